/*
 * Converts decimal text to integers and back; the parsers wrap silently on overflow, so
 * DecimalFitsWidth walks the same white space, sign and digits to tell whether a number would fit
 * a field.
 */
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
    // Negates modulo the type's width: "-1" read in 32 bits gives 4294967295.
    return negative ? static_cast<Unsigned>(0u - value) : value;
}

}  // namespace

int WriteDecimal(char* out, uint64_t value, bool negative) noexcept {
    using decimal::WriteEightDigits;
    using decimal::WriteUpToEightDigits;
    char* p = out;
    if (negative) *p++ = '-';
    constexpr uint64_t E8 = 100000000;
    if (value < E8) {
        p += WriteUpToEightDigits(p, static_cast<uint32_t>(value));
    } else if (value < E8 * E8) {
        p += WriteUpToEightDigits(p, static_cast<uint32_t>(value / E8));
        // The lower part keeps its leading zeros because they stand inside the number: 12300000045
        // splits into 123 and 45, written 123 then 00000045.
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
    // One byte takes -128 to 255, as the field may be read either way; width 8 is apart because
    // shifting by 64 bits is undefined.
    const uint64_t limit = negative ? (width == 8 ? (1ull << 63) : (1ull << (8 * width - 1)))
                                    : (width == 8 ? ~0ull : (1ull << (8 * width)) - 1);
    uint64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tested before multiplying, so magnitude cannot wrap: with limit 255, 25 then 6 fails
        // since (255 - 6) / 10 is 24, while 25 then 5 passes.
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    return true;
}

}  // namespace oskiva
