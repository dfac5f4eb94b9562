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
    int written = PlatformCodePageToWide(codePage, text, out, capacity);
    // A converter that takes the terminator into a cut sequence at the end
    // of the text (Wine's UTF-8 one does) leaves no terminator: supply it, or
    // fail when there is no room for it, so no reader runs past the text.
    if (written > 0 && out[written - 1] != 0) {
        if (written < capacity) {
            out[written++] = 0;
        } else {
            written = 0;
        }
    }
    if (written == 0) out[0] = 0;
    return written;
}

}  // namespace oskiva
