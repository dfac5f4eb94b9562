#include "FieldCodecs.h"

#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Ascii.h"
#include "ByteOrder.h"
#include "Decimal.h"
#include "LayoutCodes.h"

namespace oskiva {
namespace {

// Each type's encoder and decoder is a call of its own, so that the one at hand keeps
// the registers to itself.
#if defined(__GNUC__)
#define OSKIVA_OWN_CALL __attribute__((noinline))
#define OSKIVA_INLINE inline __attribute__((always_inline))
#else
#define OSKIVA_OWN_CALL
#define OSKIVA_INLINE inline
#endif

constexpr const char* WordOf[] = {"text", "zoned", "packed", "int", "uint", "hex"};

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

bool IsDecimal(CodecKind kind) noexcept { return kind == CodecKind::Zoned || kind == CodecKind::Packed; }

// Whether the eight bytes of x are all digits '0' to '9': each high nibble
// 3, and no low nibble that 6 carries past 15.
inline bool EightDigits(uint64_t x) noexcept {
    constexpr uint64_t High = 0xF0F0F0F0F0F0F0F0ull;
    return (x & High) == 0x3030303030303030ull && (((x & ~High) + 0x0606060606060606ull) & High) == 0;
}

// Eight bytes of text, the first in the lowest byte of the result.
inline uint64_t LoadEight(const char* p) noexcept {
    return byte_order::Load<uint64_t>(reinterpret_cast<const uint8_t*>(p), false);
}

constexpr uint64_t EightZeros = 0x3030303030303030ull;

// The number eight digits loaded by LoadEight make: pairs, then fours, then
// all eight added side by side in the lanes of one word.
inline uint32_t EightDigitsValue(uint64_t x) noexcept {
    x -= EightZeros;
    x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFull;
    x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFull;
    return static_cast<uint32_t>(x * 10000 + (x >> 32));
}

// The high bit of each byte of x that is not a digit '0' to '9': a byte's
// low seven bits plus 0x50 reach it from '0' on, plus 0x46 from '9' + 1 on,
// and neither sum carries into the next byte.
inline uint64_t NotDigits(uint64_t x) noexcept {
    constexpr uint64_t High = 0x8080808080808080ull;
    const uint64_t low = x & ~High;
    return (~(low + 0x5050505050505050ull) | (low + 0x4646464646464646ull) | x) & High;
}

inline const char* FirstMarked(const char* p, uint64_t marks) noexcept {
#if defined(__GNUC__)
    return p + __builtin_ctzll(marks) / 8;
#else
    while ((marks & 0x80) == 0) {
        marks >>= 8;
        ++p;
    }
    return p;
#endif
}

// The first byte at or after p, before end, that is not a digit (or end),
// of a text that starts at begin: eight at a time, and the last few within
// the eight bytes before end where the text has them.
inline const char* SkipDigits(const char* begin, const char* p, const char* end) noexcept {
    for (; end - p >= 8; p += 8) {
        if (const uint64_t marks = NotDigits(LoadEight(p))) return FirstMarked(p, marks);
    }
    if (p == end) return p;
    if (end - begin >= 8) {
        const uint64_t marks = NotDigits(LoadEight(end - 8)) >> (8 * (8 - (end - p)));
        return marks != 0 ? FirstMarked(p, marks) : end;
    }
    while (p < end && IsDigit(*p)) ++p;
    return p;
}

// Leading '0's from p, leaving at least keep characters before end.
inline const char* SkipZeros(const char* p, const char* end, ptrdiff_t keep) noexcept {
    while (end - p >= 8 + keep && LoadEight(p) == EightZeros) p += 8;
    while (end - p > keep && *p == '0') ++p;
    return p;
}

// Copies count bytes (at most 32), in moves of eight, four or single bytes
// that may overlap, instead of a call for a few bytes.
inline void CopyShort(void* to, const void* from, size_t count) noexcept {
    uint8_t* t = static_cast<uint8_t*>(to);
    const uint8_t* f = static_cast<const uint8_t*>(from);
    if (count >= 8) {
        for (size_t i = 0; i + 8 < count; i += 8) std::memcpy(t + i, f + i, 8);
        std::memcpy(t + count - 8, f + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(t, f, 4);
        std::memcpy(t + count - 4, f + count - 4, 4);
    } else if (count > 0) {
        t[0] = f[0];
        t[count / 2] = f[count / 2];
        t[count - 1] = f[count - 1];
    }
}


// Digits a decimal field of this width holds.
int32_t DigitsOf(FieldCodec codec, int32_t width) noexcept {
    return codec.Kind == CodecKind::Packed ? 2 * width - 1 : width;
}

// The narrowest width that leaves a decimal field its scale's digits.
int32_t MinimumWidth(FieldCodec codec) noexcept {
    switch (codec.Kind) {
    case CodecKind::Zoned: return codec.Scale > 1 ? codec.Scale : 1;
    case CodecKind::Packed: return (codec.Scale + 2) / 2;
    default: return 0;
    }
}

int32_t MaximumWidth(FieldCodec codec) noexcept {
    return codec.Kind == CodecKind::Packed ? PackedMaxWidth : CodecMaxWidth;
}

// "zoned:2", or the bare word.
int WordText(FieldCodec codec, char* out, int capacity) noexcept {
    const char* word = WordOf[static_cast<int>(codec.Kind)];
    const int written = codec.Scale > 0 ? std::snprintf(out, static_cast<size_t>(capacity), "%s:%d", word, codec.Scale)
                                        : std::snprintf(out, static_cast<size_t>(capacity), "%s", word);
    return written < 0 ? 0 : written < capacity ? written : capacity - 1;
}

// A decimal value text, taken apart: the integer digits (leading zeros
// kept while they fit) and the decimals without the zeros behind the scale.
struct DecimalParts {
    const char* Integer;
    size_t IntegerLength;
    const char* Fraction;
    size_t FractionLength;
    bool Signed;    // a sign was given
    bool Negative;  // '-' was given and the value is not zero
};

// Whether the digits from p to end are all '0' (eight at a time).
inline bool AllZeros(const char* p, const char* end) noexcept { return SkipZeros(p, end, 0) == end; }

// Checks value for a field of digits digits, scale of them decimals: 0 with
// parts set, or the first code the value breaks.
int32_t SplitDecimal(const char* value, size_t length, int scale, size_t digits, DecimalParts* parts) noexcept {
    const char* p = value;
    const char* end = value + length;
    parts->Signed = p < end && (*p == '+' || *p == '-');
    const bool minus = parts->Signed && *p == '-';
    if (parts->Signed) ++p;
    const char* integer = p;
    p = SkipDigits(value, p, end);
    const char* integerEnd = p;
    const char* fraction = p;
    if (p < end && *p == '.') {
        fraction = ++p;
        p = SkipDigits(value, p, end);
    }
    const char* fractionEnd = p;
    // No digits at all is a number only when nothing at all was given: the
    // empty value is zero, as it is for "numeric".
    if (p != end || (integerEnd == integer && fractionEnd == fraction && length > 0)) return InvalidNumber;
    while (fractionEnd - fraction > scale && fractionEnd[-1] == '0') --fractionEnd;
    if (fractionEnd - fraction > scale) return FractionBeyondScale;
    // Leading zeros are no digits the field has to hold.
    const size_t room = digits - static_cast<size_t>(scale);
    if (static_cast<size_t>(integerEnd - integer) > room) {
        integer = SkipZeros(integer, integerEnd, 0);
        if (static_cast<size_t>(integerEnd - integer) > room) return TooManyDigits;
    }
    parts->Integer = integer;
    parts->IntegerLength = static_cast<size_t>(integerEnd - integer);
    parts->Fraction = fraction;
    parts->FractionLength = static_cast<size_t>(fractionEnd - fraction);
    parts->Negative = minus && !(AllZeros(integer, integerEnd) && AllZeros(fraction, fractionEnd));
    return 0;
}

// The value's digits, right-aligned and zero-padded in exactly digits bytes.
void WriteDigits(const DecimalParts& parts, int scale, char* out, size_t digits) noexcept {
    const size_t pad = digits - parts.IntegerLength - static_cast<size_t>(scale);
    if (digits <= 32) {
        // A short field: all '0's, then the digits over them, in moves of a
        // few bytes instead of calls.
        if (digits >= 8) {
            for (size_t i = 0; i + 8 < digits; i += 8) std::memcpy(out + i, "00000000", 8);
            std::memcpy(out + digits - 8, "00000000", 8);
        } else {
            std::memset(out, '0', digits);
        }
        CopyShort(out + pad, parts.Integer, parts.IntegerLength);
        CopyShort(out + pad + parts.IntegerLength, parts.Fraction, parts.FractionLength);
        return;
    }
    std::memset(out, '0', pad);
    std::memcpy(out + pad, parts.Integer, parts.IntegerLength);
    char* fraction = out + pad + parts.IntegerLength;
    std::memcpy(fraction, parts.Fraction, parts.FractionLength);
    std::memset(fraction + parts.FractionLength, '0', static_cast<size_t>(scale) - parts.FractionLength);
}

// Packs 2 x width characters '0' to '0' + 15 (width at most 16), two to a
// byte, into width bytes at out.
inline void PackPairs(const char* text, int32_t width, uint8_t* out) noexcept {
#if defined(__SSE2__)
    // In each 16-bit lane the first character is the low byte: shifted up a
    // nibble it is the byte's high nibble, and the second shifted down is its
    // low one.
    const __m128i zeros = _mm_set1_epi8('0');
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i a = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), zeros);
    const __m128i b = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16)), zeros);
    const __m128i pairsA = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(a, 4), _mm_srli_epi16(a, 8)), lowBytes);
    const __m128i pairsB = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(b, 4), _mm_srli_epi16(b, 8)), lowBytes);
    alignas(16) uint8_t packed[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(packed), _mm_packus_epi16(pairsA, pairsB));
    CopyShort(out, packed, static_cast<size_t>(width));
#else
    for (int32_t i = 0; i < width; ++i) {
        out[i] = static_cast<uint8_t>((text[2 * i] - '0') << 4 | (text[2 * i + 1] - '0'));
    }
#endif
}

constexpr char PositiveOverpunch[] = "{ABCDEFGHI";
constexpr char NegativeOverpunch[] = "}JKLMNOPQR";

#if defined(__GNUC__)
// The low nibbles of the eight bytes of x, the last byte's lowest.
inline uint32_t Nibbles(uint64_t x) noexcept {
    // The last byte first; then each pair of bytes into one, and the four
    // into a word.
    x = __builtin_bswap64(x) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | x >> 4) & 0x00FF00FF00FF00FFull;
    x = (x | x >> 8) & 0x0000FFFF0000FFFFull;
    return static_cast<uint32_t>(x | x >> 16);
}

// The length bytes (1 to 7) at p, the first lowest: two moves of four
// bytes that may overlap, or three single bytes.
inline uint64_t FewBytes(const char* p, size_t length) noexcept {
    if (length >= 4) {
        uint32_t low, high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + length - 4, 4);
        return low | uint64_t{high} << (8 * (length - 4));
    }
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return u[0] | uint64_t{u[length / 2]} << (8 * (length / 2)) | uint64_t{u[length - 1]} << (8 * (length - 1));
}

// One bit for each byte of x that is not a digit, the first byte's lowest.
inline uint32_t NotDigitBits(uint64_t x) noexcept {
    return static_cast<uint32_t>(((NotDigits(x) >> 7) * 0x0102040810204080ull) >> 56);
}

// The lowest count nibbles of x (count at most 15).
inline uint64_t LowNibbles(uint64_t x, size_t count) noexcept { return x & ((uint64_t{1} << (4 * count)) - 1); }

// A packed field of at most 8 bytes, from a value that needs none of the
// plain way's care (leading zeros that do not fit, zeros behind the scale,
// or an error to tell): its last 16 characters checked and made nibbles a
// word at a time, without laying the digits out first. False leaves the
// value to the plain way.
OSKIVA_INLINE bool EncodeShortPacked(FieldCodec codec, int32_t width, const char* value, size_t length, uint8_t* out,
                                     int32_t* result) noexcept {
    if (width > 8 || length == 0) return false;
    const bool minus = value[0] == '-';
    const size_t first = minus || value[0] == '+' ? 1 : 0;
    // At most 15 digits and a point behind the sign.
    const size_t body = length - first;
    if (body > 16) return false;
    // The 16 bytes before the end, those before the value zeros (the value's
    // own bytes only, moved a word or a few bytes at a time).
    const uint64_t last = length >= 8 ? LoadEight(value + length - 8) : FewBytes(value, length) << (8 * (8 - length));
    const uint64_t before = length >= 16 ? LoadEight(value + length - 16)
                            : length > 8 ? (LoadEight(value) << (8 * (15 - length))) << 8
                                         : 0;
    // Bit k for the byte 16 - k before the end that is not a digit, but for
    // those before the sign's end: nothing else but one '.'.
    const uint32_t others = (NotDigitBits(before) | NotDigitBits(last) << 8) & (~uint32_t{0} << (16 - body));
    if ((others & (others - 1)) != 0) return false;
    const size_t decimals = others != 0 ? 15 - static_cast<size_t>(__builtin_ctz(others)) : 0;
    if (others != 0 && value[length - 1 - decimals] != '.') return false;
    const size_t integers = body - decimals - (others != 0 ? 1 : 0);
    const size_t scale = static_cast<size_t>(codec.Scale);
    const size_t digits = static_cast<size_t>(DigitsOf(codec, width));
    if (integers + decimals == 0 || integers > digits - scale || decimals > scale) return false;
    *result = 0;
    if (out == nullptr) return true;
    // One nibble a character, the last lowest; the integer digits above the
    // point's (in two shifts, as 15 decimals put them 64 bits up), the
    // decimals below it.
    const uint64_t nibbles = uint64_t{Nibbles(before)} << 32 | Nibbles(last);
    const uint64_t above = others != 0 ? (nibbles >> (4 * decimals)) >> 4 : nibbles;
    const uint64_t number =
        LowNibbles(above, integers) << (4 * scale) | LowNibbles(nibbles, decimals) << (4 * (scale - decimals));
    const uint64_t packed = number << 4 | (minus && number != 0 ? 0xD : 0xC);
    // The first byte of the field its highest.
    const uint64_t bytes = __builtin_bswap64(packed << (8 * (8 - width)));
    if (width == 8) {
        std::memcpy(out, &bytes, 8);
    } else {
        uint8_t eight[8];
        std::memcpy(eight, &bytes, 8);
        CopyShort(out, eight, static_cast<size_t>(width));
    }
    return true;
}
#endif

OSKIVA_OWN_CALL int32_t EncodeDecimal(FieldCodec codec, int32_t width, const char* value, size_t length, uint8_t* out) noexcept {
    DecimalParts parts;
    const size_t digits = static_cast<size_t>(DigitsOf(codec, width));
    if (const int32_t code = SplitDecimal(value, length, codec.Scale, digits, &parts)) return code;
    if (out == nullptr) return 0;
    if (codec.Kind == CodecKind::Zoned) {
        char* text = reinterpret_cast<char*>(out);
        WriteDigits(parts, codec.Scale, text, digits);
        if (parts.Signed) {
            const int last = text[digits - 1] - '0';
            text[digits - 1] = parts.Negative ? NegativeOverpunch[last] : PositiveOverpunch[last];
        }
        return 0;
    }
    // The digits as text right-aligned behind '0's, the sign behind them as
    // the character 0xC or 0xD above '0', then two to a byte.
    char text[2 * PackedMaxWidth];
    std::memset(text, '0', sizeof text);
    char* const point = text + digits - codec.Scale;
    CopyShort(point - parts.IntegerLength, parts.Integer, parts.IntegerLength);
    CopyShort(point, parts.Fraction, parts.FractionLength);
    text[digits] = static_cast<char>('0' + (parts.Negative ? 0xD : 0xC));
    PackPairs(text, width, out);
    return 0;
}

// Packed fields of up to 8 bytes on a path of their own, what it leaves the
// plain way.
OSKIVA_OWN_CALL int32_t EncodePacked(FieldCodec codec, int32_t width, const char* value, size_t length, uint8_t* out) noexcept {
#if defined(__GNUC__)
    int32_t result;
    if (EncodeShortPacked(codec, width, value, length, out, &result)) return result;
#endif
    return EncodeDecimal(codec, width, value, length, out);
}

// The number the count digits before end make (count 0 to 8), or false for
// a byte that is not a digit: one step per digit, unrolled, as short values
// have too few digits for eight at a time to pay.
OSKIVA_INLINE bool FewDigits(const char* end, size_t count, uint64_t* value) noexcept {
    uint32_t number = 0;
    const unsigned char* e = reinterpret_cast<const unsigned char*>(end);
#define OSKIVA_DIGIT(k)                                \
    case k: {                                          \
        const uint32_t digit = e[-(k)] - uint32_t{'0'}; \
        if (digit > 9) return false;                   \
        number = number * 10 + digit;                  \
    }                                                  \
        [[fallthrough]];
    switch (count) {
        OSKIVA_DIGIT(8)
        OSKIVA_DIGIT(7)
        OSKIVA_DIGIT(6)
        OSKIVA_DIGIT(5)
        OSKIVA_DIGIT(4)
        OSKIVA_DIGIT(3)
        OSKIVA_DIGIT(2)
        OSKIVA_DIGIT(1)
    default: break;
    }
#undef OSKIVA_DIGIT
    *value = number;
    return true;
}

// The range check of one width, then the store.
template <typename Unsigned>
inline int32_t StoreBinary(bool isSigned, bool minus, uint64_t magnitude, bool networkOrder, uint8_t* out) noexcept {
    constexpr uint64_t most = static_cast<Unsigned>(~Unsigned{0});
    const uint64_t limit = isSigned ? most / 2 + (minus ? 1 : 0) : minus ? 0 : most;
    if (magnitude > limit) return NumberOutOfRange;
    if (out != nullptr) byte_order::Store<Unsigned>(out, minus ? 0 - magnitude : magnitude, networkOrder);
    return 0;
}

OSKIVA_INLINE int32_t StoreBinary(FieldCodec codec, int32_t width, bool minus, uint64_t magnitude,
                                  bool networkOrder, uint8_t* out) noexcept {
    const bool isSigned = codec.Kind == CodecKind::Int;
    switch (width) {
    case 1: return StoreBinary<uint8_t>(isSigned, minus, magnitude, networkOrder, out);
    case 2: return StoreBinary<uint16_t>(isSigned, minus, magnitude, networkOrder, out);
    case 4: return StoreBinary<uint32_t>(isSigned, minus, magnitude, networkOrder, out);
    default: return StoreBinary<uint64_t>(isSigned, minus, magnitude, networkOrder, out);
    }
}

// EncodeBinary's digits from p to end when there are more than sixteen: a
// call of its own, so that the shorter values' path keeps few registers.
OSKIVA_OWN_CALL int32_t EncodeManyDigits(FieldCodec codec, int32_t width, bool networkOrder, const char* value,
                                         size_t length, uint8_t* out) noexcept {
    const bool minus = *value == '-';
    const char* end = value + length;
    const char* p = SkipZeros(value + (minus || *value == '+' ? 1 : 0), end, 1);
    // The digits before the last multiple of eight, then eight at a time;
    // the sum wraps, as the check below allows for.
    const size_t count = static_cast<size_t>(end - p);
    const size_t head = count % 8;
    uint64_t magnitude = 0;
    if (!FewDigits(p + head, head, &magnitude)) return InvalidNumber;
    const uint64_t headValue = magnitude;
    for (const char* q = p + head; q < end; q += 8) {
        const uint64_t eight = LoadEight(q);
        if (!EightDigits(eight)) return InvalidNumber;
        magnitude = magnitude * 100000000 + EightDigitsValue(eight);
    }
    // Up to 19 digits cannot pass 2^64 - 1; 20 may (their first four above
    // 1844, or 1844 and the other sixteen above 6744073709551615); more
    // always do.
    constexpr uint64_t E16 = 10000000000000000ull;
    if (count > 20 || (count == 20 && (headValue > 1844 || (headValue == 1844 &&
                                                           magnitude - headValue * E16 > 6744073709551615ull)))) {
        return NumberOutOfRange;
    }
    return StoreBinary(codec, width, minus, magnitude, networkOrder, out);
}

inline int32_t EncodeBinary(FieldCodec codec, int32_t width, bool networkOrder, const char* value, size_t length,
                            uint8_t* out) noexcept {
    const char* p = value;
    const char* end = value + length;
    bool minus = false;
    if (length > 0) {
        minus = *p == '-';
        p += minus || *p == '+' ? 1 : 0;
        if (p == end) return InvalidNumber;  // a sign alone; the empty value is zero
    }
    const size_t count = static_cast<size_t>(end - p);
    uint64_t magnitude = 0;
    if (count <= 8) {
        if (!FewDigits(end, count, &magnitude)) return InvalidNumber;
    } else if (count <= 16) {
        // Too few digits to pass 2^64 - 1: those before the last eight, then
        // those eight at once.
        const uint64_t eight = LoadEight(end - 8);
        if (!FewDigits(end - 8, count - 8, &magnitude) || !EightDigits(eight)) return InvalidNumber;
        magnitude = magnitude * 100000000 + EightDigitsValue(eight);
    } else {
        return EncodeManyDigits(codec, width, networkOrder, value, length, out);
    }
    return StoreBinary(codec, width, minus, magnitude, networkOrder, out);
}

OSKIVA_OWN_CALL int32_t EncodeText(int32_t width, const char* value, size_t length, uint8_t* out) noexcept {
    if (out != nullptr) {
        const size_t kept = length < static_cast<size_t>(width) ? length : static_cast<size_t>(width);
        if (kept > 0) std::memcpy(out, value, kept);
        std::memset(out + kept, ' ', static_cast<size_t>(width) - kept);
    }
    return 0;
}

// 0-15 for a hexadecimal digit of either case, 16 for anything else.
struct HexValues {
    uint8_t Of[256];
    constexpr HexValues() : Of() {
        for (int i = 0; i < 256; ++i) Of[i] = 16;
        for (int i = 0; i < 10; ++i) Of['0' + i] = static_cast<uint8_t>(i);
        for (int i = 0; i < 6; ++i) Of['A' + i] = Of['a' + i] = static_cast<uint8_t>(10 + i);
    }
};
constexpr HexValues Hex;

OSKIVA_OWN_CALL int32_t EncodeHex(int32_t width, const char* value, size_t length, uint8_t* out) noexcept {
    const uint8_t* digits = reinterpret_cast<const uint8_t*>(value);
    for (size_t i = 0; i < length; ++i) {
        if (Hex.Of[digits[i]] > 15) return InvalidHexDigits;
    }
    if (length % 2 != 0) return OddHexDigits;
    if (length > 2 * static_cast<size_t>(width)) return TooManyDigits;
    if (out == nullptr) return 0;
    const size_t bytes = length / 2;
    for (size_t i = 0; i < bytes; ++i) {
        out[i] = static_cast<uint8_t>(Hex.Of[digits[2 * i]] << 4 | Hex.Of[digits[2 * i + 1]]);
    }
    std::memset(out + bytes, 0, static_cast<size_t>(width) - bytes);
    return 0;
}

// A run of digits: short ones in moves of a few bytes, long ones by a call.
inline void CopyDigits(char* to, const char* from, size_t count) noexcept {
    if (count <= 32) {
        CopyShort(to, from, count);
    } else {
        std::memcpy(to, from, count);
    }
}

// The decimal text of digits (count bytes '0'-'9'), scale of them behind the
// point, without leading zeros (the first that is not '0' is at first);
// returns the characters written.
int32_t WriteDecimalText(const char* digits, int32_t first, int32_t count, int scale, bool negative,
                         char* out) noexcept {
    char* p = out;
    if (negative && first < count) *p++ = '-';
    const int32_t point = count - scale;
    if (first < point) {
        CopyDigits(p, digits + first, static_cast<size_t>(point - first));
        p += point - first;
    } else {
        *p++ = '0';
    }
    if (scale > 0) {
        *p++ = '.';
        CopyDigits(p, digits + point, static_cast<size_t>(scale));
        p += scale;
    }
    *p = 0;
    return static_cast<int32_t>(p - out);
}

// What a zoned field's last byte says: its digit and whether it is negative,
// or -1 for a byte that is neither a digit nor an overpunch.
struct LastZoned {
    int8_t Digit[256];
    bool Negative[256];
    constexpr LastZoned() : Digit(), Negative() {
        for (int i = 0; i < 256; ++i) Digit[i] = -1;
        for (int i = 0; i < 10; ++i) {
            Digit['0' + i] = static_cast<int8_t>(i);
            Digit[static_cast<uint8_t>(PositiveOverpunch[i])] = static_cast<int8_t>(i);
            Digit[static_cast<uint8_t>(NegativeOverpunch[i])] = static_cast<int8_t>(i);
            Negative[static_cast<uint8_t>(NegativeOverpunch[i])] = true;
        }
    }
};
constexpr LastZoned Zoned;

ReadResult Fault(ReadFault fault, int32_t offset, uint8_t byte, char* out) noexcept {
    out[0] = 0;
    return {0, fault, offset, byte};
}

OSKIVA_OWN_CALL ReadResult DecodeZoned(FieldCodec codec, int32_t width, const uint8_t* in, char* out) noexcept {
    const int32_t last = width - 1;
    // Eight bytes at a time while they are all digits, then one at a time
    // (which finds the byte that is not); first is the first digit that is
    // not 0, the last place's when there is none before it.
    int32_t first = -1;
    int32_t i = 0;
    for (; i + 8 <= last && EightDigits(byte_order::Load<uint64_t>(in + i, false)); i += 8) {
        if (first < 0 && byte_order::Load<uint64_t>(in + i, false) != 0x3030303030303030ull) {
            first = i;
            while (in[first] == '0') ++first;
        }
    }
    for (; i < last; ++i) {
        if (!IsDigit(static_cast<char>(in[i]))) return Fault(ReadFault::ZonedByte, i, in[i], out);
        if (first < 0 && in[i] != '0') first = i;
    }
    const int digit = Zoned.Digit[in[last]];
    if (digit < 0) return Fault(ReadFault::ZonedByte, last, in[last], out);
    const bool zero = digit == 0 && first < 0;
    // The digits are the field's bytes but for the last, which is written
    // behind them in its place.
    const int32_t length = WriteDecimalText(reinterpret_cast<const char*>(in), first < 0 ? last : first, width,
                                            codec.Scale, Zoned.Negative[in[last]] && !zero, out);
    out[length - 1] = static_cast<char>('0' + digit);
    return {length, ReadFault::None, 0, 0};
}

// The digits of a packed field as text, count = 2 x width - 1 of them at
// digits (room for 32), and where the first that is not 0 is (count when
// all are); or a fault.
struct PackedDigits {
    ReadFault Fault;
    int32_t Offset;
    int32_t First;
    int Sign;
};

#if defined(__SSE2__)
// Sixteen bytes at a time: each byte's two nibbles side by side, checked and
// turned into digits at once.
inline PackedDigits SplitPacked(int32_t width, const uint8_t* in, char* digits) noexcept {
    // Gathered in registers (bytes stored one by one and loaded as a block
    // would stall the load), by loads that overlap where the width is not
    // theirs: never a byte past the field, and a byte loaded twice lands in
    // the same place.
    uint64_t front = 0;
    uint64_t back = 0;
    if (width >= 8) {
        front = byte_order::Load<uint64_t>(in, false);
        if (width > 8) back = byte_order::Load<uint64_t>(in + width - 8, false) >> (8 * (16 - width));
    } else if (width >= 4) {
        front = byte_order::Load<uint32_t>(in, false) |
                byte_order::Load<uint32_t>(in + width - 4, false) << (8 * (width - 4));
    } else {
        for (int32_t i = 0; i < width; ++i) front |= static_cast<uint64_t>(in[i]) << (8 * i);
    }
    const __m128i low4 = _mm_set1_epi8(0x0F);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i bytes = _mm_set_epi64x(static_cast<long long>(back), static_cast<long long>(front));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low4);
    const __m128i low = _mm_and_si128(bytes, low4);
    const __m128i first = _mm_unpacklo_epi8(high, low);
    const __m128i second = _mm_unpackhi_epi8(high, low);
    const uint32_t above = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(first, nine))) |
                           static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(second, nine))) << 16;
    const __m128i zero = _mm_setzero_si128();
    const uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(first, zero))) |
                           static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(second, zero))) << 16;
    const int32_t count = 2 * width - 1;
    const uint32_t digitPlaces = (1u << count) - 1;  // count is at most 31
    if (const uint32_t bad = above & digitPlaces) {
        const int32_t at = __builtin_ctz(bad) / 2;
        return {ReadFault::PackedDigit, at, 0, 0};
    }
    const __m128i ascii = _mm_set1_epi8('0');
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digits), _mm_add_epi8(first, ascii));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digits + 16), _mm_add_epi8(second, ascii));
    const uint32_t nonZero = ~zeros & digitPlaces;
    return {ReadFault::None, 0, nonZero != 0 ? __builtin_ctz(nonZero) : count, in[width - 1] & 0xF};
}
#else
// Each byte of a packed field but its last as its two digits, or 0 where a
// nibble is above 9.
struct PackedPairs {
    uint16_t Of[256];
    constexpr PackedPairs() : Of() {
        for (int i = 0; i < 256; ++i) {
            const int high = i >> 4;
            const int low = i & 0xF;
            // The digits in memory order, whatever the host's byte order.
            const uint8_t first = static_cast<uint8_t>('0' + high);
            const uint8_t second = static_cast<uint8_t>('0' + low);
            Of[i] = high > 9 || low > 9 ? 0
                                        : static_cast<uint16_t>(byte_order::HostIsBigEndian ? first << 8 | second
                                                                                            : second << 8 | first);
        }
    }
};
constexpr PackedPairs Pairs;

inline PackedDigits SplitPacked(int32_t width, const uint8_t* in, char* digits) noexcept {
    const int32_t last = width - 1;
    for (int32_t i = 0; i < last; ++i) {
        const uint16_t pair = Pairs.Of[in[i]];
        if (pair == 0) return {ReadFault::PackedDigit, i, 0, 0};
        std::memcpy(digits + 2 * i, &pair, 2);
    }
    if ((in[last] >> 4) > 9) return {ReadFault::PackedDigit, last, 0, 0};
    digits[2 * last] = static_cast<char>('0' + (in[last] >> 4));
    const int32_t count = 2 * width - 1;
    int32_t first = 0;
    while (first < count && digits[first] == '0') ++first;
    return {ReadFault::None, 0, first, in[last] & 0xF};
}
#endif

OSKIVA_OWN_CALL ReadResult DecodePacked(FieldCodec codec, int32_t width, const uint8_t* in, char* out) noexcept {
    char digits[2 * PackedMaxWidth];
    const PackedDigits split = SplitPacked(width, in, digits);
    if (split.Fault != ReadFault::None) return Fault(split.Fault, split.Offset, in[split.Offset], out);
    const int sign = split.Sign;
    if (sign != 0xC && sign != 0xD && sign != 0xF) return Fault(ReadFault::PackedSign, width - 1, in[width - 1], out);
    const int32_t count = 2 * width - 1;
    const int32_t point = count - codec.Scale;
    char* p = out;
    if (sign == 0xD && split.First < count) *p++ = '-';
    if (split.First < point) {
        CopyShort(p, digits + split.First, static_cast<size_t>(point - split.First));
        p += point - split.First;
    } else {
        *p++ = '0';
    }
    if (codec.Scale > 0) {
        *p++ = '.';
        CopyShort(p, digits + point, static_cast<size_t>(codec.Scale));
        p += codec.Scale;
    }
    *p = 0;
    return {static_cast<int32_t>(p - out), ReadFault::None, 0, 0};
}

// The bits of a binary field and its sign bit, by width.
template <typename Unsigned>
inline ReadResult DecodeBinaryOf(bool isSigned, bool networkOrder, const uint8_t* in, char* out) noexcept {
    const uint64_t bits = byte_order::Load<Unsigned>(in, networkOrder);
    constexpr uint64_t signBit = uint64_t{1} << (8 * sizeof(Unsigned) - 1);
    if (isSigned && (bits & signBit) != 0) {
        // The two's complement magnitude within the width.
        return {WriteDecimalOf(out, static_cast<Unsigned>(0 - bits), true), ReadFault::None, 0, 0};
    }
    return {WriteDecimalOf(out, static_cast<Unsigned>(bits), false), ReadFault::None, 0, 0};
}

OSKIVA_OWN_CALL ReadResult DecodeBinary(FieldCodec codec, int32_t width, bool networkOrder, const uint8_t* in,
                                        char* out) noexcept {
    const bool isSigned = codec.Kind == CodecKind::Int;
    switch (width) {
    case 1: return DecodeBinaryOf<uint8_t>(isSigned, networkOrder, in, out);
    case 2: return DecodeBinaryOf<uint16_t>(isSigned, networkOrder, in, out);
    case 4: return DecodeBinaryOf<uint32_t>(isSigned, networkOrder, in, out);
    default: return DecodeBinaryOf<uint64_t>(isSigned, networkOrder, in, out);
    }
}

OSKIVA_OWN_CALL ReadResult DecodeText(int32_t width, const uint8_t* in, char* out) noexcept {
    const int32_t length = TextValueLength(in, width);
    if (length > 0) std::memcpy(out, in, static_cast<size_t>(length));
    out[length] = 0;
    return {length, ReadFault::None, 0, 0};
}

OSKIVA_OWN_CALL ReadResult DecodeHex(int32_t width, const uint8_t* in, char* out) noexcept {
    for (int32_t i = 0; i < width; ++i) {
        out[2 * i] = HexDigit(in[i] >> 4);
        out[2 * i + 1] = HexDigit(in[i]);
    }
    out[2 * width] = 0;
    return {2 * width, ReadFault::None, 0, 0};
}

}  // namespace

int32_t ParseCodecWord(const char* word, size_t length, FieldCodec* codec) noexcept {
    size_t nameLength = 0;
    while (nameLength < length && word[nameLength] != ':') ++nameLength;
    for (int kind = 0; kind < 6; ++kind) {
        const char* name = WordOf[kind];
        if (std::strlen(name) != nameLength) continue;
        size_t i = 0;
        while (i < nameLength && FoldAscii(word[i]) == name[i]) ++i;
        if (i != nameLength) continue;
        FieldCodec found = {static_cast<CodecKind>(kind), 0};
        if (nameLength < length) {
            if (!IsDecimal(found.Kind)) return UndefinedVarType;
            const char* scale = word + nameLength + 1;
            const size_t digits = length - nameLength - 1;
            if (digits < 1 || digits > 2 || !IsDigit(scale[0]) || (digits == 2 && !IsDigit(scale[1]))) return UndefinedScale;
            const int value = digits == 1 ? scale[0] - '0' : (scale[0] - '0') * 10 + (scale[1] - '0');
            if (value > CodecMaxScale) return UndefinedScale;
            found.Scale = static_cast<uint8_t>(value);
        }
        *codec = found;
        return 0;
    }
    return UndefinedVarType;
}

int32_t CheckCodecWidth(FieldCodec codec, int32_t width) noexcept {
    switch (codec.Kind) {
    case CodecKind::Int:
    case CodecKind::Uint: return IsNumericWidth(width) ? 0 : UndefinedVarLen;
    case CodecKind::Text:
    case CodecKind::Hex:
        if (width < 0) return UndefinedVarLen;
        break;
    default: break;
    }
    return width < MinimumWidth(codec) || width > MaximumWidth(codec) ? UndefinedCodecVarLen : 0;
}

int DescribeWidths(FieldCodec codec, char* out, int capacity) noexcept {
    char word[16];
    WordText(codec, word, sizeof word);
    const int written = codec.Kind == CodecKind::Int || codec.Kind == CodecKind::Uint
                            ? std::snprintf(out, static_cast<size_t>(capacity), "%s 1/2/4/8", word)
                            : std::snprintf(out, static_cast<size_t>(capacity), "%s %d-%d", word,
                                            static_cast<int>(MinimumWidth(codec)), static_cast<int>(MaximumWidth(codec)));
    return written < 0 ? 0 : written < capacity ? written : capacity - 1;
}

int32_t EncodeCodecValue(FieldCodec codec, int32_t width, bool networkOrder, const char* value, size_t length,
                         uint8_t* out) noexcept {
    switch (codec.Kind) {
    case CodecKind::Text: return EncodeText(width, value, length, out);
    case CodecKind::Zoned: return EncodeDecimal(codec, width, value, length, out);
    case CodecKind::Packed:
        return width <= 8 ? EncodePacked(codec, width, value, length, out) : EncodeDecimal(codec, width, value, length, out);
    case CodecKind::Int:
    case CodecKind::Uint: return EncodeBinary(codec, width, networkOrder, value, length, out);
    case CodecKind::Hex: return EncodeHex(width, value, length, out);
    }
    return UndefinedVarType;
}

int DescribeRule(FieldCodec codec, int32_t width, int32_t code, char* out, int capacity) noexcept {
    char word[16];
    WordText(codec, word, sizeof word);
    const size_t room = static_cast<size_t>(capacity);
    int written = 0;
    switch (code) {
    case InvalidNumber:
        written = IsDecimal(codec.Kind) ? std::snprintf(out, room, "%s: digits, one sign, one point", word)
                                        : std::snprintf(out, room, "%s: digits and one sign", word);
        break;
    case TooManyDigits: {
        const int digits = codec.Kind == CodecKind::Hex ? 2 * width : DigitsOf(codec, width);
        written = codec.Scale > 0 ? std::snprintf(out, room, "%s %d: at most %d digits, %d after the point", word,
                                                  static_cast<int>(width), digits, codec.Scale)
                                  : std::snprintf(out, room, "%s %d: at most %d digits", word, static_cast<int>(width), digits);
        break;
    }
    case FractionBeyondScale:
        written = codec.Scale > 0 ? std::snprintf(out, room, "%s: at most %d decimals", word, codec.Scale)
                                  : std::snprintf(out, room, "%s: a whole number", word);
        break;
    case NumberOutOfRange: {
        const int bits = 8 * width;
        if (codec.Kind == CodecKind::Uint) {
            const uint64_t most = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
            written = std::snprintf(out, room, "%s %d: 0 to %llu", word, static_cast<int>(width),
                                    static_cast<unsigned long long>(most));
        } else {
            const uint64_t most = (uint64_t{1} << (bits - 1)) - 1;
            written = std::snprintf(out, room, "%s %d: -%llu to %llu", word, static_cast<int>(width),
                                    static_cast<unsigned long long>(most + 1), static_cast<unsigned long long>(most));
        }
        break;
    }
    case InvalidHexDigits: written = std::snprintf(out, room, "%s: digits 0-9, A-F", word); break;
    case OddHexDigits: written = std::snprintf(out, room, "%s: two digits per byte", word); break;
    default: written = std::snprintf(out, room, "%s", word); break;
    }
    return written < 0 ? 0 : written < capacity ? written : capacity - 1;
}

void FormatCodecError(char* text, int32_t code, FieldCodec codec, int32_t width, const char* fieldName) noexcept {
    char rule[64];
    switch (code) {
    case UndefinedScale: FormatErrText(text, UndefinedScaleMessage, fieldName); return;
    case UndefinedVarLen: FormatErrText(text, UndefinedVarLenMessage, static_cast<int>(width)); return;
    case UndefinedCodecVarLen:
        DescribeWidths(codec, rule, sizeof rule);
        FormatErrText(text, UndefinedCodecVarLenMessage, rule, static_cast<int>(width));
        return;
    default: break;
    }
    DescribeRule(codec, width, code, rule, sizeof rule);
    switch (code) {
    case InvalidNumber: FormatErrText(text, InvalidNumberMessage, rule, fieldName); break;
    case TooManyDigits: FormatErrText(text, TooManyDigitsMessage, rule, fieldName); break;
    case FractionBeyondScale: FormatErrText(text, FractionBeyondScaleMessage, rule, fieldName); break;
    case NumberOutOfRange: FormatErrText(text, NumberOutOfRangeMessage, rule, fieldName); break;
    case InvalidHexDigits: FormatErrText(text, InvalidHexDigitsMessage, rule, fieldName); break;
    case OddHexDigits: FormatErrText(text, OddHexDigitsMessage, rule, fieldName); break;
    default: FormatErrText(text, "%s", ""); break;
    }
}

const char* ReadFaultText(ReadFault fault) noexcept {
    switch (fault) {
    case ReadFault::None: return "";
    case ReadFault::ZonedByte: return "not a digit or an overpunch";
    case ReadFault::PackedDigit: return "a digit nibble above 9";
    case ReadFault::PackedSign: return "a sign nibble other than C, D or F";
    case ReadFault::NoRoom: return "no room for the text";
    }
    return "";
}

int32_t DecodedCapacity(FieldCodec codec, int32_t width) noexcept {
    switch (codec.Kind) {
    case CodecKind::Text: return width + 1;
    // A sign, the digits, a zero before the point when every digit is a
    // decimal, the point, the terminator.
    case CodecKind::Zoned:
    case CodecKind::Packed: return DigitsOf(codec, width) + 4;
    case CodecKind::Int:
    case CodecKind::Uint: return 21;
    case CodecKind::Hex: return 2 * width + 1;
    }
    return 1;
}

ReadResult DecodeCodecValue(FieldCodec codec, int32_t width, bool networkOrder, const uint8_t* in, char* out,
                            int32_t capacity) noexcept {
    // The binary types first: their room is the same at every width.
    if (codec.Kind == CodecKind::Int || codec.Kind == CodecKind::Uint) {
        if (capacity >= 21) return DecodeBinary(codec, width, networkOrder, in, out);
    }
    if (capacity < DecodedCapacity(codec, width)) {
        if (capacity > 0) out[0] = 0;
        return {0, ReadFault::NoRoom, 0, 0};
    }
    switch (codec.Kind) {
    case CodecKind::Text: return DecodeText(width, in, out);
    case CodecKind::Zoned: return DecodeZoned(codec, width, in, out);
    case CodecKind::Packed: return DecodePacked(codec, width, in, out);
    case CodecKind::Int:
    case CodecKind::Uint: return DecodeBinary(codec, width, networkOrder, in, out);
    case CodecKind::Hex: return DecodeHex(width, in, out);
    }
    return Fault(ReadFault::NoRoom, 0, 0, out);
}

int32_t TextValueLength(const uint8_t* in, int32_t width) noexcept {
    if (width <= 0) return 0;
    const void* zero = std::memchr(in, 0, static_cast<size_t>(width));
    int32_t length = zero != nullptr ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - in) : width;
    while (length > 0 && in[length - 1] == ' ') --length;
    return length;
}

}  // namespace oskiva
