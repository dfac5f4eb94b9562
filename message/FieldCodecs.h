// The field types that host records use beside "numeric" and "char": their
// type words, the widths each allows, and for each one an encoder (value
// text to exactly Width bytes) and a decoder (Width bytes to the text the
// type reads). Nothing here allocates or throws; every function is a
// straight pass over its input.
//
//   "text"          bytes given already converted to the code page, padded
//                   with spaces; read back cut at the first zero byte, with
//                   trailing spaces removed. Widths 0 to 8,192.
//   "zoned[:s]"     a decimal as ASCII digits, right-aligned, zero-padded; a
//                   value given with a sign carries it in its last digit as
//                   an overpunch (+0..+9 as '{' 'A'..'I', -0..-9 as '}'
//                   'J'..'R'). Widths 1 to 8,192: Width digits.
//   "packed[:s]"    packed decimal: 2 x Width - 1 digits, two per byte, and a
//                   sign nibble last (C or F positive, D negative; written C
//                   and D). Widths 1 to 16: at most 31 digits, the most a
//                   packed field of a host record carries and a host's
//                   decimal arithmetic handles. The digits are moved as text,
//                   never through a binary number, so no 64-bit bound
//                   applies, and the longest text read is 34 characters.
//   "int", "uint"   binary integers of 1, 2, 4 or 8 bytes in the given byte
//                   order, read back signed or unsigned at every width.
//   "hex"           raw bytes given and read as hexadecimal text, two digits
//                   per byte (read back in upper case); a shorter value is
//                   zero-filled on the right. Widths 0 to 8,192.
//
// A scale s (0 to 31, "zoned:2") puts s of the digits behind the decimal
// point: "-12.34" with scale 2 travels as -1234 and reads back as "-12.34".
// A scale must leave the field at least s digits ("zoned:2" is at least 2
// bytes wide, "packed:2" at least 2): a larger scale could only ever carry
// zeros in front of every value, which is a mistake in the layout.
//
// Decimal values are written as an optional '+' or '-', digits, and an
// optional '.' with more digits (at least one digit in all, no blanks, no
// exponent); the empty value is zero, as it is for "numeric", so that a
// layout declared for a reply needs no values. Leading zeros are not digits the field has to hold, and zeros
// behind the scale are not a fraction beyond it ("12.340" fits scale 2).
// Zero is never negative: "-0" is written with a positive sign (overpunch
// '{', sign nibble C), and a negative zero reads as "0".
#pragma once

#include <cstddef>
#include <cstdint>

namespace oskiva {

enum class CodecKind : uint8_t { Text, Zoned, Packed, Int, Uint, Hex };

struct FieldCodec {
    CodecKind Kind;
    uint8_t Scale;  // decimals of "zoned" and "packed", 0 for the others
};

// The largest field of these types: a whole message.
constexpr int32_t CodecMaxWidth = 8192;
constexpr int32_t PackedMaxWidth = 16;
constexpr int CodecMaxScale = 31;

// Result codes of these types (the -7xx range; -706 to -709 are left to the
// message layout's own next codes). The messages follow the layout's: a
// name, the rule in brackets, then what broke it.
constexpr int32_t UndefinedScale = -710;        // "zoned:99": the scale is not 0 to 31
constexpr int32_t UndefinedCodecVarLen = -711;  // a width the type cannot have, where -702's text would be wrong
constexpr int32_t InvalidNumber = -712;         // not digits with one sign and one point
constexpr int32_t TooManyDigits = -713;         // more digits than the field holds
constexpr int32_t FractionBeyondScale = -714;   // more decimals than the scale
constexpr int32_t NumberOutOfRange = -715;      // outside an "int" or "uint" width's range
constexpr int32_t InvalidHexDigits = -716;      // a character that is not a hexadecimal digit
constexpr int32_t OddHexDigits = -717;          // an odd count of hexadecimal digits

constexpr const char* UndefinedScaleMessage = "Undefined Scale[0-31](VarType=%s)";
constexpr const char* UndefinedCodecVarLenMessage = "Undefined VarLen[%s](Varlen=%d)";
constexpr const char* InvalidNumberMessage = "Invalid Number[%s](Field=%s)";
constexpr const char* TooManyDigitsMessage = "Too Many Digits[%s](Field=%s)";
constexpr const char* FractionBeyondScaleMessage = "Fraction Beyond Scale[%s](Field=%s)";
constexpr const char* NumberOutOfRangeMessage = "Number Out Of Range[%s](Field=%s)";
constexpr const char* InvalidHexDigitsMessage = "Invalid Hex Digits[%s](Field=%s)";
constexpr const char* OddHexDigitsMessage = "Odd Hex Digits[%s](Field=%s)";

// The type word of the length given (ASCII case ignored): 0 with codec set,
// UndefinedScale for a decimal word with a scale that is not 0 to 31 (one or
// two digits), and -701 (UndefinedVarType) for any other word, "numeric" and
// "char" included: those two stay the field table's own.
int32_t ParseCodecWord(const char* word, size_t length, FieldCodec* codec) noexcept;

// 0 when a field of this codec may be width bytes wide; -702 (with its usual
// message) for "int" and "uint" outside 1, 2, 4 and 8 and for a negative
// "text" or "hex" width, as for "numeric" and "char"; UndefinedCodecVarLen
// otherwise, its rule given by DescribeWidths.
int32_t CheckCodecWidth(FieldCodec codec, int32_t width) noexcept;

// The widths the codec allows, as the rule of UndefinedCodecVarLenMessage:
// "zoned:2 2-8192", "packed 1-16". Returns the characters written
// (terminator not counted); capacity 32 always suffices.
int DescribeWidths(FieldCodec codec, char* out, int capacity) noexcept;

// Encodes value (length bytes: UTF-8 text for the numeric types, the bytes
// already converted to the code page and cut for "text") into exactly width
// bytes at out, for a width CheckCodecWidth accepts. Returns 0, or one of the
// codes above and writes nothing; out may be null to check a value only.
// "text" never fails; a "text" value longer than width is cut at width
// bytes, so the caller cuts it first where a character must stay whole.
int32_t EncodeCodecValue(FieldCodec codec, int32_t width, bool networkOrder, const char* value, size_t length,
                         uint8_t* out) noexcept;

// The rule a value broke, as the [..] part of the code's message: "zoned 5:
// at most 5 digits", "int 2: -32768 to 32767". Returns the characters
// written; capacity 64 always suffices.
int DescribeRule(FieldCodec codec, int32_t width, int32_t code, char* out, int capacity) noexcept;

// Replaces text (ErrTextSize bytes) with the message of code for the field
// named fieldName (for UndefinedScale, fieldName is the type word; for
// UndefinedCodecVarLen and -702 the width is shown instead).
void FormatCodecError(char* text, int32_t code, FieldCodec codec, int32_t width, const char* fieldName) noexcept;

// Why a received field read empty.
enum class ReadFault : uint8_t {
    None,
    ZonedByte,    // a byte that is neither a digit nor, in the last place, an overpunch
    PackedDigit,  // a digit nibble above 9
    PackedSign,   // a sign nibble other than C, D and F
    NoRoom,       // the output is smaller than DecodedCapacity
};

// The fault in words, for the trace: "not a digit or an overpunch".
const char* ReadFaultText(ReadFault fault) noexcept;

struct ReadResult {
    int32_t Length;   // characters written, the terminator not counted; 0 on a fault
    ReadFault Fault;
    int32_t Offset;   // of the faulty byte in the field
    uint8_t Byte;     // the faulty byte
};

// Bytes of output the decoder needs for a field, the terminator included.
int32_t DecodedCapacity(FieldCodec codec, int32_t width) noexcept;

// Decodes width bytes at in into the text the type reads, zero-terminated:
// decimal text for the numeric types, hexadecimal for "hex", and for "text"
// the bytes still in the code page (TextValueLength of them), for a width
// CheckCodecWidth accepts. On a fault the
// output is the empty text and the result says why.
ReadResult DecodeCodecValue(FieldCodec codec, int32_t width, bool networkOrder, const uint8_t* in, char* out,
                            int32_t capacity) noexcept;

// The bytes of a "text" field that make its value, in place: up to the first
// zero byte, trailing spaces removed.
int32_t TextValueLength(const uint8_t* in, int32_t width) noexcept;

}  // namespace oskiva
