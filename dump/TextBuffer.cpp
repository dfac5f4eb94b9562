/*
 * Builds text in a fixed array handed in by the caller, cutting what does not fit and recording
 * that in Cut. While Capacity is above 0, Used stays below it and Storage[Used] is zero, so the
 * text can be read as a C string between calls. The number, hex, padding and escaping helpers all
 * write through Append, while Format prints straight into the array and restores the same state
 * itself.
 */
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
    // One place is held back for the terminator: with a capacity of 8 and 5 used, "abc" is stored
    // as "ab" and Cut is set.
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
    // vsnprintf returns the length the whole text needs without its terminator, so a result equal
    // to room has already lost a character.
    if (static_cast<size_t>(written) < room) {
        Used += static_cast<size_t>(written);
    } else {
        Used = Capacity - 1;
        Cut = true;
    }
}

void TextBuffer::AppendNumber(long long value, int width) noexcept {
    // Filled from the back; 24 places hold the 20 digits of the largest 64-bit value and a sign.
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    // Through the unsigned value, so that the most negative number has one.
    unsigned long long magnitude =
        value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = '-';
    const size_t length = static_cast<size_t>(end - p);
    // Right-aligns: -42 in width 6 gets three blanks in front. A longer number is written whole
    // and widens its column.
    if (width > 0 && length < static_cast<size_t>(width)) AppendSpaces(static_cast<size_t>(width) - length);
    Append(p, length);
}

void TextBuffer::AppendPadded(const char* text, size_t length, int width) noexcept {
    Append(text, length);
    // length and width count bytes, not characters, and a longer text is not shortened.
    if (width > 0 && length < static_cast<size_t>(width)) AppendSpaces(static_cast<size_t>(width) - length);
}

void TextBuffer::AppendSpaces(size_t count) noexcept {
    static const char Spaces[] = "                                                                ";
    while (count > 0) {
        const size_t taken = count < sizeof Spaces - 1 ? count : sizeof Spaces - 1;
        Append(Spaces, taken);
        count -= taken;
    }
}

void TextBuffer::AppendHex(unsigned long value, int digits) noexcept {
    char text[2 * sizeof value];
    int used = 0;
    // Places digits from the last one backwards; the test of used gives 0 its single digit.
    for (unsigned long rest = value; rest != 0 || used == 0; rest >>= 4) text[sizeof text - 1 - used++] = HexDigit(static_cast<unsigned>(rest), true);
    if (digits > used) {
        static const char Zeros[] = "0000000000000000";
        const int pad = digits - used;
        // Limited to 16, the number of characters in Zeros.
        Append(Zeros, static_cast<size_t>(pad < 16 ? pad : 16));
    }
    Append(text + sizeof text - used, static_cast<size_t>(used));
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
    // Plain bytes gather in a run that is written out at the next special byte or at the end: a"b
    // goes out as a, then \", then b. Bytes from 0x80 up count as plain, which keeps UTF-8
    // sequences whole.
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
