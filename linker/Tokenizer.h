// Splits a HOST text at one delimiter character, in fixed storage: nothing is
// allocated and nothing can fail but a text too long to split. A run of
// delimiters counts as one; a token may be enclosed in double quotes to hold
// the delimiter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oskiva {

class Tokenizer {
public:
    static constexpr size_t TextSize = 256;  // 255 bytes of text and the terminator
    // Every token but the last takes a byte and a delimiter at least.
    static constexpr size_t MaxTokens = TextSize / 2 + 1;

    // Copies text; the caller's text is not changed. A text longer than
    // TextSize - 1 bytes (or null) gives no tokens.
    Tokenizer(const char* text, char delimiter) noexcept;

    size_t Count() const noexcept { return Tokens; }
    // A zero-terminated token inside the copy, valid as long as the Tokenizer.
    const char* operator[](size_t index) const noexcept { return Copy + Starts[index]; }

private:
    char Copy[TextSize];
    uint8_t Starts[MaxTokens];
    size_t Tokens = 0;
};

}  // namespace oskiva
