#include "TextBuffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "message/Ascii.h"

namespace oskiva {

TextBuffer::TextBuffer(char* storage, size_t capacity) noexcept : Storage(storage), Capacity(capacity) {
    if (Capacity > 0) Storage[0] = 0;
}

void TextBuffer::Append(const char* text) noexcept { Append(text, std::strlen(text)); }

void TextBuffer::Append(const char* text, size_t length) noexcept {
    if (Capacity == 0) {
        Cut = Cut || length > 0;
        return;
    }
    const size_t room = Capacity - 1 - Used;
    const size_t taken = length < room ? length : room;
    std::memcpy(Storage + Used, text, taken);
    Used += taken;
    Storage[Used] = 0;
    if (taken < length) Cut = true;
}

void TextBuffer::Format(const char* format, ...) noexcept {
    if (Capacity == 0) {
        Cut = true;
        return;
    }
    // Straight into the storage: what does not fit is cut there.
    const size_t room = Capacity - Used;
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(Storage + Used, room, format, arguments);
    va_end(arguments);
    if (written < 0) {
        Storage[Used] = 0;
        return;
    }
    if (static_cast<size_t>(written) < room) {
        Used += static_cast<size_t>(written);
    } else {
        Used = Capacity - 1;
        Cut = true;
    }
}

void TextBuffer::Clear() noexcept {
    Used = 0;
    Cut = false;
    if (Capacity > 0) Storage[0] = 0;
}

void AppendQuoted(const char* text, TextBuffer& out) noexcept {
    out.Append("\"", 1);
    AppendEscaped(text, out);
    out.Append("\"", 1);
}

void AppendEscaped(const char* text, TextBuffer& out) noexcept {
    const char* run = text;
    for (const char* p = text;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool plain = c >= 0x20 && c != 0x7F && c != '"' && c != '\\';
        if (c != 0 && plain) continue;
        out.Append(run, static_cast<size_t>(p - run));
        if (c == 0) break;
        if (c == '"' || c == '\\') {
            const char escaped[2] = {'\\', static_cast<char>(c)};
            out.Append(escaped, 2);
        } else {
            const char escaped[4] = {'\\', 'x', HexDigit(c >> 4, true), HexDigit(c, true)};
            out.Append(escaped, 4);
        }
        run = p + 1;
    }
}

}  // namespace oskiva
