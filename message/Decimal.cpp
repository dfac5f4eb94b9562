#include "Decimal.h"

#include <cstring>

namespace oskiva {
namespace {

template <typename Unsigned>
Unsigned ParseDecimal(const char* text) noexcept {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    Unsigned value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = static_cast<Unsigned>(value * 10u + static_cast<Unsigned>(*p - '0'));
    return negative ? static_cast<Unsigned>(0u - value) : value;
}

// "00" to "99": two digits a step instead of one division per digit.
constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

#if defined(__GNUC__)
#define OSKIVA_INLINE inline __attribute__((always_inline))
#else
#define OSKIVA_INLINE inline
#endif

OSKIVA_INLINE void WritePair(char* out, uint32_t value) noexcept { std::memcpy(out, DigitPairs + 2 * value, 2); }

// Exactly 8 digits of value < 10^8, leading zeros kept: 32-bit arithmetic,
// and the four pairs independent of each other.
OSKIVA_INLINE void WriteEightDigits(char* out, uint32_t value) noexcept {
    const uint32_t high = value / 10000;
    const uint32_t low = value % 10000;
    WritePair(out, high / 100);
    WritePair(out + 2, high % 100);
    WritePair(out + 4, low / 100);
    WritePair(out + 6, low % 100);
}

// value < 10^8 without leading zeros; returns the digits written.
OSKIVA_INLINE int WriteUpToEightDigits(char* out, uint32_t value) noexcept {
    const int digits = value < 10 ? 1 : value < 100 ? 2 : value < 1000 ? 3 : value < 10000 ? 4
                     : value < 100000 ? 5 : value < 1000000 ? 6 : value < 10000000 ? 7 : 8;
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

}  // namespace

int WriteDecimal(char* out, uint64_t value, bool negative) noexcept {
    char* p = out;
    if (negative) *p++ = '-';
    constexpr uint64_t E8 = 100000000;
    if (value < E8) {
        p += WriteUpToEightDigits(p, static_cast<uint32_t>(value));
    } else if (value < E8 * E8) {
        p += WriteUpToEightDigits(p, static_cast<uint32_t>(value / E8));
        WriteEightDigits(p, static_cast<uint32_t>(value % E8));
        p += 8;
    } else {
        const uint64_t high = value / E8;
        p += WriteUpToEightDigits(p, static_cast<uint32_t>(high / E8));
        WriteEightDigits(p, static_cast<uint32_t>(high % E8));
        WriteEightDigits(p + 8, static_cast<uint32_t>(value % E8));
        p += 16;
    }
    *p = 0;
    return static_cast<int>(p - out);
}

uint32_t ParseDecimal32(const char* text) noexcept { return ParseDecimal<uint32_t>(text); }
uint64_t ParseDecimal64(const char* text) noexcept { return ParseDecimal<uint64_t>(text); }

bool DecimalFitsWidth(const char* text, int32_t width) noexcept {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    const uint64_t limit = negative ? (width == 8 ? (1ull << 63) : (1ull << (8 * width - 1)))
                                    : (width == 8 ? ~0ull : (1ull << (8 * width)) - 1);
    uint64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    return true;
}

}  // namespace oskiva
