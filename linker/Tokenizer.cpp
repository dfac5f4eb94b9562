#include "Tokenizer.h"

#include <cstring>

namespace oskiva {

Tokenizer::Tokenizer(const char* text, char delimiter) noexcept {
    Copy[0] = 0;
    const size_t length = text != nullptr ? std::strlen(text) : TextSize;
    if (length >= TextSize) return;
    std::memcpy(Copy, text, length + 1);
    char* const end = Copy + length;
    char* p = Copy;
    while (p != end) {
        while (p != end && *p == delimiter) ++p;
        const bool quoted = p != end && *p == '"';
        if (quoted) ++p;
        Starts[Tokens++] = static_cast<uint8_t>(p - Copy);
        if (quoted) {
            // The token ends at a quote followed by the delimiter or the end;
            // any other quote is part of it. The delimiter goes with it.
            while (p != end && !(*p == '"' && (p + 1 == end || p[1] == delimiter))) ++p;
            if (p != end) *p++ = 0;
            if (p != end) ++p;
        } else {
            while (p != end && *p != delimiter) ++p;
            if (p != end) *p++ = 0;
        }
    }
}

}  // namespace oskiva
