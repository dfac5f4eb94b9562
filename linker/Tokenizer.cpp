#include "Tokenizer.h"

namespace oskiva {

Tokenizer::Tokenizer(const char* text, char delimiter) : Copy(text) {
    char* const begin = &Copy[0];
    char* const end = begin + Copy.size();
    char* p = begin;
    while (p != end) {
        while (p != end && *p == delimiter) ++p;
        const bool quoted = p != end && *p == '"';
        if (quoted) ++p;
        Tokens.push_back(p);
        if (quoted) {
            // The token ends at a quote followed by the delimiter or the end;
            // any other quote is part of it.
            while (p != end && !(*p == '"' && (p + 1 == end || p[1] == delimiter))) ++p;
            if (p != end) {
                const bool delimiterFollows = p + 1 != end;
                *p++ = 0;
                if (delimiterFollows) ++p;
            }
        } else {
            while (p != end && *p != delimiter) ++p;
            if (p != end) *p++ = 0;
        }
    }
}

}  // namespace oskiva
