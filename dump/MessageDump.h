// Annotated dumps of a request or a reply, standing on the message alone:
// its declared rows, the values shown beside them and the code page their
// texts are in. Shared by the command-line tools and the exchange trace;
// everything writes into fixed storage and never allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FieldMask.h"
#include "TextBuffer.h"
#include "message/FieldTable.h"
#include "message/TextConversion.h"

namespace oskiva {

// One message's fields as a dump shows them.
struct MessageFields {
    const FieldTable& Rows;        // the declared rows, in order
    const DecodedValues* Decoded;  // the values a reply decoded to; null: the declared values
    int32_t CodePage;              // of the names and values
    // The byte order of a request's "int" and "uint" fields, which a dump of
    // the declared values reads from the bytes as the receiver does.
    bool NetworkOrder = false;

    int32_t Count() const noexcept { return Rows.Count; }
    // The value shown for a row: declared, or decoded ("" for a row the
    // reply did not reach).
    const char* Value(int32_t row) const noexcept {
        if (Decoded == nullptr) return Rows.Value(row);
        return row < Decoded->Count ? Decoded->Value(row) : "";
    }
};

// The value shown for row index, whose bytes the message holds present of
// (at bytes): a declared field of a host record type ("zoned", "packed",
// "int", ...) as its bytes read, what the receiver reads, whatever was
// written (in out); any other, Value(index).
const char* ShownValue(const MessageFields& fields, int32_t index, const uint8_t* bytes, int32_t present,
                       char (&out)[VarValueSize]) noexcept;

// Where a declared field lies in the message: fields follow each other in
// declaration order, each exactly its width.
struct FieldSpan {
    int64_t Offset;
    int32_t Width;
};
FieldSpan SpanOf(const FieldTable& rows, int32_t index) noexcept;
// The bytes all the rows take: the length of the message they lay out.
int64_t MessageWidth(const FieldTable& rows) noexcept;

// A text in codePage (a field's name or value) as UTF-8; the empty text when
// it cannot be converted. Returns the bytes written.
size_t ToUtf8(int32_t codePage, const char* text, char* out, size_t capacity) noexcept;

// UTF-8 of a name or value of the message.
constexpr size_t Utf8NameBytes = ConvertedCapacity(VarNameSize - 1);
constexpr size_t Utf8ValueBytes = ConvertedCapacity(VarValueSize - 1);

// The UTF-8 name of declared field index into name (at least Utf8NameBytes
// bytes), and whether mask hides the field's value. A name that cannot be
// read for certain (stored empty, not convertible from the code page, or
// changed by the conversion) is not matched: while any pattern is set, such
// a field is masked.
bool MaskedField(const MessageFields& message, const FieldMask& mask, int32_t index, char* name,
                 size_t capacity) noexcept;

// One row per declared field: offset, width, name, the field's bytes in hex
// (16 a row, continued on further rows) and its value. A masked field shows
// "*" for its bytes and its value. Fields lying beyond length show no bytes.
// A declared field of a host record type ("zoned", "packed", "int", ...)
// shows the value its bytes read as, what the receiver reads; a decoded one
// that did not read says why on a line of its own.
void DumpFields(const MessageFields& message, const uint8_t* bytes, int32_t length, const FieldMask& mask,
                TextBuffer& out) noexcept;

// Offset, 16 bytes in hex and their printable text a row, for bytes laid out
// by the declared rows (a reply received part-way, for example). Bytes
// inside a masked field show as "**" and ".".
void DumpBytes(const MessageFields& message, const uint8_t* bytes, int32_t length, const FieldMask& mask,
               TextBuffer& out) noexcept;

// For a message of length bytes that ends before its rows do (a short
// reply), one line that says so: how many of the rows' bytes it has, the
// field it cuts and how many fields lie wholly beyond its end (which read
// empty), the first of them named. Nothing for a message that holds all.
void DumpShortMessage(const MessageFields& message, int32_t length, TextBuffer& out) noexcept;

// The bytes as one line of hex pairs separated by blanks, with no line end,
// for golden files and machine-readable output. Bytes inside a masked field
// show as "**".
void DumpHexLine(const MessageFields& message, const uint8_t* bytes, int32_t length, const FieldMask& mask,
                 TextBuffer& out) noexcept;

}  // namespace oskiva
