// Byte and UTF-16 strings as hex text, "." for an empty one: the case file
// format of the differential code-page check.
#pragma once

#include <cstdio>
#include <string>

namespace oskiva::differential {

inline std::string Hex(const std::u16string& units) {
    std::string text;
    char piece[8];
    for (char16_t unit : units) {
        std::snprintf(piece, sizeof piece, "%04X", static_cast<unsigned>(unit));
        text += piece;
    }
    return text.empty() ? "." : text;
}

inline std::string Hex(const std::string& bytes) {
    std::string text;
    char piece[4];
    for (unsigned char byte : bytes) {
        std::snprintf(piece, sizeof piece, "%02X", byte);
        text += piece;
    }
    return text.empty() ? "." : text;
}

}  // namespace oskiva::differential
