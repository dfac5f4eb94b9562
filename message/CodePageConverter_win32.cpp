// Code-page conversion on Windows: the system's converters, called with no
// flags, the whole text with its terminator, and no default character.
#include <windows.h>

#include "CodePageConverter.h"

namespace oskiva {

static_assert(sizeof(char16_t) == sizeof(WCHAR), "UTF-16 units are WCHARs");

int PlatformWideToCodePage(int32_t codePage, const char16_t* text, char* out, int capacity) noexcept {
    if (text == nullptr) return 0;
    return WideCharToMultiByte(static_cast<UINT>(codePage), 0, reinterpret_cast<LPCWCH>(text), -1, out,
                               capacity, nullptr, nullptr);
}

int PlatformCodePageToWide(int32_t codePage, const char* text, char16_t* out, int capacity) noexcept {
    if (text == nullptr) return 0;
    return MultiByteToWideChar(static_cast<UINT>(codePage), 0, text, -1, reinterpret_cast<LPWSTR>(out),
                               capacity);
}

}  // namespace oskiva
