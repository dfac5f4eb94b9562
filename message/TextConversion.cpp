#include "TextConversion.h"

#include <cstring>

#include "CodePageConverter.h"

namespace oskiva {
namespace {

// Plain ASCII is the same in UTF-8 as in UTF-16, one byte a unit: converted
// here without the platform's converter. Returns the count written with the
// terminator, 0 when the text does not fit, or -1 when it is not all ASCII.
int AsciiToUtf8(const char16_t* text, char* out, int capacity) noexcept {
    size_t units = 0;
    while (text[units] != 0) ++units;
    char16_t bits = 0;
    for (size_t i = 0; i < units; ++i) bits = static_cast<char16_t>(bits | text[i]);
    if (bits >= 0x80) return -1;
    if (units + 1 > static_cast<size_t>(capacity)) return 0;
    for (size_t i = 0; i < units; ++i) out[i] = static_cast<char>(text[i]);
    out[units] = 0;
    return static_cast<int>(units + 1);
}

int AsciiToWide(const char* text, char16_t* out, int capacity) noexcept {
    const size_t bytes = std::strlen(text);
    unsigned char bits = 0;
    for (size_t i = 0; i < bytes; ++i) bits = static_cast<unsigned char>(bits | static_cast<unsigned char>(text[i]));
    if (bits >= 0x80) return -1;
    if (bytes + 1 > static_cast<size_t>(capacity)) return 0;
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<char16_t>(text[i]);
    out[bytes] = 0;
    return static_cast<int>(bytes + 1);
}

}  // namespace

int WideToCodePage(int32_t codePage, const char16_t* text, char* out, int capacity) noexcept {
    if (out == nullptr || capacity < 1) return 0;
    out[0] = 0;
    int written = codePage == Utf8CodePage && text != nullptr ? AsciiToUtf8(text, out, capacity) : -1;
    if (written < 0) written = PlatformWideToCodePage(codePage, text, out, capacity);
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
    int written = codePage == Utf8CodePage && text != nullptr ? AsciiToWide(text, out, capacity) : -1;
    if (written < 0) written = PlatformCodePageToWide(codePage, text, out, capacity);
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
