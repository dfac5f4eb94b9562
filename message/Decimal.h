// Decimal numbers in texts: read the way C's atoi family reads them but with
// wrap-around instead of undefined overflow, and written.
#pragma once

#include <cstdint>
#include <cstring>

namespace oskiva {

// Skips leading white space (0x09-0x0D, 0x20), takes one optional sign and the
// digits that follow; no digits give 0, and anything after them is ignored.
// Arithmetic wraps modulo 2^32 or 2^64.
uint32_t ParseDecimal32(const char* text) noexcept;
uint64_t ParseDecimal64(const char* text) noexcept;

// Whether the number at the start of text, read as ParseDecimal64 reads it,
// lies within a numeric field of width bytes (1, 2, 4 or 8), read as signed
// or as unsigned: false when storing it would wrap.
bool DecimalFitsWidth(const char* text, int32_t width) noexcept;

// Writes value in decimal, after a '-' when negative is set, and a terminator
// behind it (at most 21 bytes in all); returns the characters written, the
// terminator not counted.
int WriteDecimal(char* out, uint64_t value, bool negative) noexcept;

namespace decimal {

#if defined(__GNUC__)
#define OSKIVA_DECIMAL_INLINE inline __attribute__((always_inline))
#else
#define OSKIVA_DECIMAL_INLINE inline
#endif

// "00" to "99": two digits a step instead of one division per digit.
inline constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

OSKIVA_DECIMAL_INLINE void WritePair(char* out, uint32_t value) noexcept { std::memcpy(out, DigitPairs + 2 * value, 2); }

// Exactly 8 digits of value < 10^8, leading zeros kept: 32-bit arithmetic,
// and the four pairs independent of each other.
OSKIVA_DECIMAL_INLINE void WriteEightDigits(char* out, uint32_t value) noexcept {
    const uint32_t high = value / 10000;
    const uint32_t low = value % 10000;
    WritePair(out, high / 100);
    WritePair(out + 2, high % 100);
    WritePair(out + 4, low / 100);
    WritePair(out + 6, low % 100);
}

// value < 10^8 without leading zeros; returns the digits written. A value
// known to be below 10^5 (16 bits) asks fewer questions of its length.
template <bool BelowE5 = false>
OSKIVA_DECIMAL_INLINE int WriteUpToEightDigits(char* out, uint32_t value) noexcept {
    const int digits = value < 10 ? 1 : value < 100 ? 2 : value < 1000 ? 3 : value < 10000 ? 4
                     : BelowE5 || value < 100000 ? 5 : value < 1000000 ? 6 : value < 10000000 ? 7 : 8;
    char* p = out + digits;
    while (value >= 100) {
        p -= 2;
        WritePair(p, value % 100);
        value /= 100;
    }
    if (value >= 10) {
        WritePair(p - 2, value);
    } else {
        p[-1] = static_cast<char>('0' + value);
    }
    return digits;
}

}  // namespace decimal

// WriteDecimal for a magnitude of one binary width (uint8_t to uint64_t),
// inline, with only the steps that width can need: the same text.
template <typename Unsigned>
OSKIVA_DECIMAL_INLINE int WriteDecimalOf(char* out, Unsigned magnitude, bool negative) noexcept {
    constexpr uint32_t E8 = 100000000;
    char* p = out;
    *p = '-';
    p += negative ? 1 : 0;
    if (sizeof(Unsigned) <= 2) {
        p += decimal::WriteUpToEightDigits<true>(p, magnitude);
    } else if (magnitude < E8) {
        p += decimal::WriteUpToEightDigits(p, static_cast<uint32_t>(magnitude));
    } else if (sizeof(Unsigned) <= 4 || magnitude < static_cast<uint64_t>(E8) * E8) {
        p += decimal::WriteUpToEightDigits(p, static_cast<uint32_t>(magnitude / E8));
        decimal::WriteEightDigits(p, static_cast<uint32_t>(magnitude % E8));
        p += 8;
    } else {
        const uint64_t high = static_cast<uint64_t>(magnitude) / E8;
        p += decimal::WriteUpToEightDigits(p, static_cast<uint32_t>(high / E8));
        decimal::WriteEightDigits(p, static_cast<uint32_t>(high % E8));
        decimal::WriteEightDigits(p + 8, static_cast<uint32_t>(static_cast<uint64_t>(magnitude) % E8));
        p += 16;
    }
    *p = 0;
    return static_cast<int>(p - out);
}

}  // namespace oskiva
