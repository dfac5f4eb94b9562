// The platform's code-page converter: one implementation per platform.
#pragma once

#include <cstdint>

namespace oskiva {

// Both convert the whole zero-terminated text, its terminator included, and
// return the count written (terminator included), or 0 when the output is too
// small, the code page is not supported or the input is null. They may leave
// partial output behind on failure; TextConversion cleans that up.
int PlatformWideToCodePage(int32_t codePage, const char16_t* text, char* out, int capacity) noexcept;
int PlatformCodePageToWide(int32_t codePage, const char* text, char16_t* out, int capacity) noexcept;

}  // namespace oskiva
