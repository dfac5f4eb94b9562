#include "TextConversion.h"

#include <cstring>

#include "CodePageConverter.h"

namespace oskiva {

int WideToCodePage(int32_t codePage, const char16_t* text, char* out, int capacity) noexcept {
    if (out == nullptr || capacity < 1) return 0;
    out[0] = 0;
    const int written = PlatformWideToCodePage(codePage, text, out, capacity);
    if (written == 0) {
        // The converter may have written part of the text before giving up;
        // callers rely on every byte behind a stored text being zero.
        std::memset(out, 0, static_cast<size_t>(capacity));
        return 0;
    }
    if (written < capacity) out[written] = 0;
    return written;
}

int CodePageToWide(int32_t codePage, const char* text, char16_t* out, int capacity) noexcept {
    if (out == nullptr || capacity < 1) return 0;
    out[0] = 0;
    const int written = PlatformCodePageToWide(codePage, text, out, capacity);
    if (written == 0) out[0] = 0;
    return written;
}

}  // namespace oskiva
