// Conversion between UTF-16 and zero-terminated multibyte text in a Windows
// code page, into storage of fixed capacity. A text fits whole, terminator
// included, or becomes the empty text; it is never cut short.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oskiva {

constexpr int32_t Utf8CodePage = 65001;

// Returns the bytes written, terminator included, or 0 on failure (the text
// does not fit, the code page is invalid, text is null). On failure the whole
// output buffer is zero, so nothing of a partial conversion stays behind it.
int WideToCodePage(int32_t codePage, const char16_t* text, char* out, int capacity) noexcept;

// Returns the UTF-16 units written, terminator included, or 0 on failure; the
// output is then the empty text.
int CodePageToWide(int32_t codePage, const char* text, char16_t* out, int capacity) noexcept;
// The same for a text whose length (its bytes before the terminator, which
// it still has) is known: no scan for the terminator.
int CodePageToWide(int32_t codePage, const char* text, size_t length, char16_t* out, int capacity) noexcept;

// The bytes a text of units UTF-16 units takes at most in any code page,
// UTF-8 included (three bytes a unit), with its terminator.
constexpr size_t ConvertedCapacity(size_t units) noexcept { return 3 * units + 1; }

// The UTF-16 units of text before its terminator; 0 for null.
size_t Utf16Length(const char16_t* text) noexcept;

// Each of units UTF-16 units as one byte: a unit of ASCII as itself, any
// other as 0x80. Returns whether every unit was ASCII.
bool NarrowUnits(const char16_t* text, size_t units, char* out) noexcept;

}  // namespace oskiva
