/*
 * Converts between framing words, Framing values and the length prefixes they describe. One table
 * serves both directions: ParseFraming looks up a word to get its Framing, and FramingName looks
 * up a Framing to get its word. WriteLengthPrefix and ReadLengthPrefix mirror each other, so both
 * ends must agree on countsPrefix. Nothing is kept between calls, and failures go through Fail,
 * which fills errText and returns a negative code.
 */
#include "Framing.h"

#include "Ascii.h"
#include "FieldTable.h"
#include "LayoutCodes.h"

namespace oskiva {
namespace {

struct FramingWord {
    const char* Word;
    Framing Value;
};

// ParseFraming folds only its input, so words here must be lower case. Each value must be
// distinct, as FramingName returns the first match.
constexpr FramingWord Words[] = {
    {"", {FramingKind::Exact, 0, false, false}},
    {"close", {FramingKind::Close, 0, false, false}},
    {"binary2", {FramingKind::Prefixed, 2, false, false}},
    {"binary4", {FramingKind::Prefixed, 4, false, false}},
    {"binary2le", {FramingKind::Prefixed, 2, false, true}},
    {"binary4le", {FramingKind::Prefixed, 4, false, true}},
    {"ascii1", {FramingKind::Prefixed, 1, true, false}},
    {"ascii2", {FramingKind::Prefixed, 2, true, false}},
    {"ascii3", {FramingKind::Prefixed, 3, true, false}},
    {"ascii4", {FramingKind::Prefixed, 4, true, false}},
    {"ascii5", {FramingKind::Prefixed, 5, true, false}},
    {"ascii6", {FramingKind::Prefixed, 6, true, false}},
    {"ascii7", {FramingKind::Prefixed, 7, true, false}},
    {"ascii8", {FramingKind::Prefixed, 8, true, false}},
};

bool Same(const Framing& a, const Framing& b) noexcept {
    return a.Kind == b.Kind && a.PrefixBytes == b.PrefixBytes && a.Ascii == b.Ascii &&
           a.LittleEndian == b.LittleEndian;
}

// The largest length a prefix holds: 10^n - 1 digits, or 2^(8n) - 1.
uint64_t Largest(const Framing& framing) noexcept {
    // For three ASCII digits this runs 1, 10, 100, 1000 and gives 999. Four binary bytes reach
    // 2^32, hence 64 bits.
    uint64_t largest = 1;
    for (int32_t i = 0; i < framing.PrefixBytes; ++i) largest *= framing.Ascii ? 10 : 256;
    return largest - 1;
}

}  // namespace

bool ParseFraming(const char* text, Framing& framing) noexcept {
    if (text == nullptr) text = "";
    for (const FramingWord& word : Words) {
        const char* a = text;
        const char* b = word.Word;
        while (*a != 0 && FoldAscii(*a) == *b) ++a, ++b;
        // Both must end together: "binary2" is a prefix of "binary2le" but does not match it.
        if (*a == 0 && *b == 0) {
            framing = word.Value;
            return true;
        }
    }
    return false;
}

const char* FramingName(const Framing& framing) noexcept {
    for (const FramingWord& word : Words) {
        if (Same(word.Value, framing)) return word.Word;
    }
    return "";
}

int32_t WriteLengthPrefix(const Framing& framing, bool countsPrefix, int32_t length, uint8_t* out,
                          char* errText) noexcept {
    if (framing.Kind != FramingKind::Prefixed) return 0;
    const int32_t bytes = framing.PrefixBytes;
    // A negative length counts as zero. With ascii4 and countsPrefix, 25 becomes 29 and is written
    // "0029".
    uint64_t value = static_cast<uint64_t>(length < 0 ? 0 : length) + (countsPrefix ? bytes : 0);
    if (value > Largest(framing)) {
        // The length reported includes the prefix's own bytes when they are counted.
        return Fail(errText, ExceedLengthPrefix, ExceedLengthPrefixMessage, FramingName(framing),
                    static_cast<int32_t>(value));
    }
    for (int32_t i = 0; i < bytes; ++i) {
        // Digits and big-endian bytes are written from the last one back.
        const int32_t at = framing.LittleEndian ? i : bytes - 1 - i;
        if (framing.Ascii) {
            out[at] = static_cast<uint8_t>('0' + value % 10);
            value /= 10;
        } else {
            out[at] = static_cast<uint8_t>(value & 0xFF);
            value >>= 8;
        }
    }
    return bytes;
}

int32_t ReadLengthPrefix(const Framing& framing, bool countsPrefix, const uint8_t* prefix, char* errText) noexcept {
    const int32_t bytes = framing.PrefixBytes;
    uint64_t value = 0;
    for (int32_t i = 0; i < bytes; ++i) {
        // Takes the most significant byte first in either order: little-endian 2C 01 is read as
        // 01, then 2C, giving 300.
        const uint8_t byte = prefix[framing.LittleEndian ? bytes - 1 - i : i];
        if (!framing.Ascii) {
            value = (value << 8) | byte;
        } else if (byte >= '0' && byte <= '9') {
            value = value * 10 + (byte - '0');
        } else {
            // The whole prefix is shown in hex, as its bytes may be unprintable: "12:4" reads
            // 31323A34.
            char hex[2 * MaxPrefixBytes + 1];
            for (int32_t k = 0; k < bytes; ++k) {
                hex[2 * k] = HexDigit(prefix[k] >> 4);
                hex[2 * k + 1] = HexDigit(prefix[k]);
            }
            hex[2 * bytes] = 0;
            return Fail(errText, LengthPrefixError, PrefixNotNumberMessage, static_cast<const char*>(hex));
        }
    }
    // At most 8 digits or 4 bytes: the value fits 32 bits.
    const auto shown = static_cast<unsigned>(value);
    // Must precede the unsigned subtraction, which would wrap: 1 - 2 would be refused as too long
    // instead.
    if (countsPrefix && value < static_cast<uint64_t>(bytes)) {
        return Fail(errText, LengthPrefixError, PrefixBelowMessage, shown, bytes);
    }
    const uint64_t length = countsPrefix ? value - bytes : value;
    // The limit applies to the message without its prefix, while the error shows the number
    // received.
    if (length > static_cast<uint64_t>(MaxMessageBytes)) return Fail(errText, LengthPrefixError, PrefixAboveMessage, shown);
    return static_cast<int32_t>(length);
}

}  // namespace oskiva
