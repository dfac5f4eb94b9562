// How a message is delimited on the wire: exactly RspLen bytes (Exact), every
// byte until the host closes (Close), or a length in front of each message
// (Prefixed), in binary (big- or little-endian) or as zero-padded decimal
// digits. Portable, and no I/O: the Linker sends and receives by it.
#pragma once

#include <cstdint>

namespace oskiva {

enum class FramingKind : uint8_t { Exact, Close, Prefixed };

struct Framing {
    FramingKind Kind = FramingKind::Exact;
    int32_t PrefixBytes = 0;  // of a Prefixed framing's length
    bool Ascii = false;       // the length in decimal digits, else binary
    bool LittleEndian = false;
};

constexpr int32_t MaxPrefixBytes = 8;

// A received prefix that cannot be used (the layout's own framing codes,
// -706 and -707, are in LayoutCodes.h).
constexpr int32_t LengthPrefixError = -260;

constexpr const char* PrefixNotNumberMessage = "Length Prefix Error(Prefix=%s, not a number)";
constexpr const char* PrefixAboveMessage = "Length Prefix Error(Length=%u, above 8192)";
constexpr const char* PrefixBelowMessage = "Length Prefix Error(Length=%u, below the prefix's %d bytes)";

// "" and the words "close", "binary2", "binary4", "binary2le", "binary4le",
// "ascii1" to "ascii8", ASCII letters matched without regard to case; false
// for any other text (UTF-8), with framing left as it was.
bool ParseFraming(const char* text, Framing& framing) noexcept;

// The framing's word in lower case ("" for Exact), for messages.
const char* FramingName(const Framing& framing) noexcept;

// The prefix for a message of length bytes into out (MaxPrefixBytes): its
// byte count, or ExceedLengthPrefix (errText, ErrTextSize bytes, filled) when
// the length, with the prefix's own bytes when countsPrefix, does not fit.
// 0 for Exact and Close.
int32_t WriteLengthPrefix(const Framing& framing, bool countsPrefix, int32_t length, uint8_t* out,
                          char* errText) noexcept;

// The length of the message behind a received prefix (PrefixBytes bytes),
// or LengthPrefixError (errText filled): digits that are not all decimal, a
// message above MaxMessageBytes, or, when countsPrefix, a length below the
// prefix's own size.
int32_t ReadLengthPrefix(const Framing& framing, bool countsPrefix, const uint8_t* prefix, char* errText) noexcept;

}  // namespace oskiva
