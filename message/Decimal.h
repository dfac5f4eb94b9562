// Decimal numbers in texts: read the way C's atoi family reads them but with
// wrap-around instead of undefined overflow, and written.
#pragma once

#include <cstdint>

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

}  // namespace oskiva
