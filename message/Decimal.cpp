#include "Decimal.h"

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

}  // namespace

uint32_t ParseDecimal32(const char* text) noexcept { return ParseDecimal<uint32_t>(text); }
uint64_t ParseDecimal64(const char* text) noexcept { return ParseDecimal<uint64_t>(text); }

}  // namespace oskiva
