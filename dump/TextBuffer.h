// Text written into caller-owned storage, always zero-terminated. What does
// not fit is dropped and the buffer remembers that it was cut. Never
// allocates.
#pragma once

#include <cstddef>

namespace oskiva {

class TextBuffer {
public:
    TextBuffer(char* storage, size_t capacity) noexcept;
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    void Append(const char* text) noexcept;
    void Append(const char* text, size_t length) noexcept;
    void Format(const char* format, ...) noexcept
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    // What Format would write for "%*lld" (right-aligned in width), "%-*s"
    // (left-aligned, padded to width), count spaces and "%0*x", without its
    // cost: records are made of these.
    void AppendNumber(long long value, int width = 0) noexcept;
    void AppendPadded(const char* text, size_t length, int width) noexcept;
    void AppendSpaces(size_t count) noexcept;
    void AppendHex(unsigned long value, int digits) noexcept;
    void Clear() noexcept;

    const char* Text() const noexcept { return Storage; }
    size_t Length() const noexcept { return Used; }
    bool Truncated() const noexcept { return Cut; }

private:
    char* Storage;
    size_t Capacity;
    size_t Used = 0;
    bool Cut = false;
};

// A UTF-8 text as one line in double quotes: control characters as \xNN,
// quotes and backslashes escaped, everything else as it is.
void AppendQuoted(const char* utf8, TextBuffer& out) noexcept;
// The same without the quotes.
void AppendEscaped(const char* utf8, TextBuffer& out) noexcept;

}  // namespace oskiva
