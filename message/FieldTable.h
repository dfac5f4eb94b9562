// The fields a Linker declares (its request) and the values it decodes (its
// response), in storage sized by what a message can carry.
#pragma once

#include <cstdint>

#include "FieldCodecs.h"

namespace oskiva {

constexpr int32_t MaxFields = 100;
constexpr int VarNameSize = 129;   // 128 bytes of text, then the terminator
constexpr int VarTypeSize = 33;    // 32 bytes of text
constexpr int VarValueSize = 2049; // 2,048 bytes of text
constexpr int32_t MaxMessageBytes = 8192;  // of a request, and of a reply

// What a field's type word says, decided once when it is declared; the
// encoder and decoder still report an unknown type when they reach the row.
// The kinds from Text on are the host record types of FieldCodecs.h, in the
// order of CodecKind.
enum class FieldKind : uint8_t { Numeric, Char, Unknown, Text, Zoned, Packed, Int, Uint, Hex };

inline bool IsCodecKind(FieldKind kind) noexcept { return kind >= FieldKind::Text; }

struct FieldRow {
    char Name[VarNameSize];
    char Type[VarTypeSize];
    FieldKind Kind;
    uint8_t Scale;         // of a "zoned" or "packed" field
    int32_t Width;
    int32_t CodePage;      // of the texts
    // The code of the first check a field of a host record type fails (its
    // type word's scale, its width, its value), 0 when it passes; -701 for
    // a type word that is no type, 0 for "numeric" and "char", whose widths
    // the encoder checks.
    int32_t Check;
    uint64_t Number;       // a "numeric", "int" or "uint" field's value, read from its text
    uint16_t ValueOffset;  // of the value text in FieldTable::Values
    uint16_t ValueLength;  // bytes of value text
    // A "char" or "text" value that went into the image is at first only
    // there, at ImageOffset: its text is copied to the room kept for it in
    // FieldTable::Values when it is first read.
    uint16_t ImageOffset;
    mutable bool ValueInImage;
};

// The codec of a row of a host record type.
inline FieldCodec CodecOf(const FieldRow& row) noexcept {
    return {static_cast<CodecKind>(static_cast<int>(row.Kind) - static_cast<int>(FieldKind::Text)), row.Scale};
}

// A "char" or "text" field keeps the part of its value that a request can
// carry, at most its first Width bytes; any other field keeps its value text
// if it has at most 32 bytes. Either way a value that did not fit 2,048 bytes is empty. A
// request carries at most 8,192 bytes, so the kept "char" values of any
// layout that can be sent fit; beyond that they are empty, and the layout
// fails to encode whatever its values are.
constexpr int ShortValueSize = 33;
constexpr int RequestValuesSize = 1 + MaxMessageBytes + MaxFields * (1 + ShortValueSize);

// Rows 0 to Count - 1 are in use, in declaration order.
//
// The fields only ever grow, so the request they encode to is kept as they
// are declared: Image holds the first ImageLength bytes of the message, its
// numbers in the byte order ImageNetworkOrder says. It holds every row while
// each passes the checks of a full-size request (ImageHoldsAllRows); from the
// first row that does not, it stays as it was and the encoder checks row by
// row to report that row's fault.
struct FieldTable {
    FieldTable() noexcept { Clear(); }
    void Clear() noexcept;

    // Rows are read by one thread at a time, as the whole object is used.
    const char* Value(int32_t row) const noexcept {
        if (Rows[row].ValueInImage) CopyValueFromImage(Rows[row]);
        return Values + Rows[row].ValueOffset;
    }

    int32_t Count;
    // Fields refused because all rows were in use; the encoder fails while
    // this is non-zero, so no request goes out without a declared field.
    int32_t Refused;
    int32_t ValuesUsed;
    uint32_t NameHashes[MaxFields];  // checked before a name is compared
    FieldRow Rows[MaxFields];
    mutable char Values[RequestValuesSize];  // Values[0] is the empty text
    bool ImageHoldsAllRows;
    bool ImageNetworkOrder;
    int32_t ImageLength;
    uint8_t Image[MaxMessageBytes];

private:
    void CopyValueFromImage(const FieldRow& row) const noexcept;
};

// The values of the last decoded reply, one per request row: a "char" or
// "text" value is at most its reply bytes, a number at most 20 characters, a
// "zoned" value at most its bytes and 3 more, a "packed" one at most 34
// characters, a "hex" one two characters per byte.
constexpr int NumberTextSize = 21;
constexpr int ResponseValuesSize = 1 + 2 * MaxMessageBytes + MaxFields * (1 + NumberTextSize);

// A received field of a decimal type that did not read: why, and the byte.
struct UnreadField {
    int32_t Row;
    ReadFault Fault;
    uint8_t Byte;
    int32_t Offset;  // of the byte in the field
};

struct DecodedValues {
    DecodedValues() noexcept { Clear(); }
    void Clear() noexcept;

    // A number's text is written when it is first read: decoding only keeps
    // its bytes, since most callers read a few of many fields. Rows are read
    // by one thread at a time, as the whole object is used.
    const char* Value(int32_t row) const noexcept {
        if (PendingWidths[row] != 0) WritePendingNumber(row);
        return Values + Offsets[row];
    }
    // The bytes of Value(row) before its terminator.
    int32_t Length(int32_t row) const noexcept {
        if (PendingWidths[row] != 0) WritePendingNumber(row);
        return Lengths[row];
    }

    // Why row read empty although its bytes were received, or null: the
    // bytes of a "zoned" or "packed" field that are no such number.
    const UnreadField* Unread(int32_t row) const noexcept {
        for (int32_t i = 0; i < UnreadCount; ++i) {
            if (UnreadFields[i].Row == row) return &UnreadFields[i];
        }
        return nullptr;
    }

    int32_t Count;
    int32_t ValuesUsed;
    uint16_t Offsets[MaxFields];
    mutable uint16_t Lengths[MaxFields];
    // The width of a number whose text is still to be written (0 for none),
    // its bytes as the reply had them, and the reply's byte order; an "int"
    // or "uint" field's width carries PendingSigned or PendingUnsigned, a
    // "numeric" one's none: its width says how it reads.
    static constexpr uint8_t PendingWidthBits = 0x0F;
    static constexpr uint8_t PendingSigned = 0x10;
    static constexpr uint8_t PendingUnsigned = 0x20;
    mutable uint8_t PendingWidths[MaxFields];
    uint8_t PendingBytes[MaxFields][8];
    bool NetworkOrder;
    int32_t UnreadCount;
    UnreadField UnreadFields[MaxFields];
    mutable char Values[ResponseValuesSize];  // Values[0] is the empty text

private:
    void WritePendingNumber(int32_t row) const noexcept;  // in ResponseDecoder.cpp
};

// Byte-by-byte equality, with only the ASCII letters A-Z folded onto a-z.
bool TextEquals(const char* a, const char* b) noexcept;

// Appends one field, its texts converted from UTF-16 into codePage; a text
// that does not fit its storage is stored empty. A field of a host record
// type is checked here, where its value is given: the result is then the
// row's Check (the field is stored all the same, and a request with it
// fails to encode with that code), and errText (ErrTextSize bytes), when
// given, holds the message. Every other field gives 0 and is checked only
// by the encoder, as is a field the full table refused.
int32_t AppendField(FieldTable& table, int32_t codePage, const char16_t* name, const char16_t* type,
                    int32_t length, const char16_t* value, char* errText = nullptr) noexcept;

// The first of rows 0 to count - 1 whose name equals name, or -1.
int32_t FindField(const FieldTable& table, int32_t count, const char* name) noexcept;

// A row's type word as UTF-8, for messages, whatever the code page it is
// stored in (errText-sized output).
void TypeAsUtf8(const FieldRow& row, char* out, int capacity) noexcept;
// The same for its name.
void NameAsUtf8(const FieldRow& row, char* out, int capacity) noexcept;

// The message of a row's Check (UndefinedScale, or a code of FieldCodecs.h)
// into errText (ErrTextSize bytes); returns the code.
int32_t FailRowCheck(const FieldRow& row, char* errText) noexcept;

}  // namespace oskiva
