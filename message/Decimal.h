// Decimal numbers in texts, read the way C's atoi family reads them but with
// wrap-around instead of undefined overflow.
#pragma once

#include <cstdint>

namespace oskiva {

// Skips leading white space (0x09-0x0D, 0x20), takes one optional sign and the
// digits that follow; no digits give 0, and anything after them is ignored.
// Arithmetic wraps modulo 2^32 or 2^64.
uint32_t ParseDecimal32(const char* text) noexcept;
uint64_t ParseDecimal64(const char* text) noexcept;

}  // namespace oskiva
