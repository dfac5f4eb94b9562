// Splits a text at one delimiter character. A run of delimiters counts as one;
// a token may be enclosed in double quotes to hold the delimiter.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace oskiva {

class Tokenizer {
public:
    // Copies text; the caller's text is not changed. Throws std::bad_alloc
    // when the copy or the list cannot be allocated.
    Tokenizer(const char* text, char delimiter);

    size_t Count() const noexcept { return Tokens.size(); }
    // A zero-terminated token inside the copy, valid as long as the Tokenizer.
    const char* operator[](size_t index) const noexcept { return Tokens[index]; }

private:
    std::string Copy;
    std::vector<const char*> Tokens;
};

}  // namespace oskiva
