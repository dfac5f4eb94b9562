// Byte strings written as hex text in tests: "02 01 41".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oskiva::test {

inline std::vector<uint8_t> FromHex(const char* text) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (const char* p = text; *p != 0; ++p) {
        if (*p == ' ') continue;
        digits += *p;
        if (digits.size() == 2) {
            bytes.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return bytes;
}

inline std::string ToHex(const uint8_t* bytes, size_t size) {
    static const char Digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        if (i > 0) text += ' ';
        text += Digits[bytes[i] >> 4];
        text += Digits[bytes[i] & 15];
    }
    return text;
}

inline std::string ToHex(const std::vector<uint8_t>& bytes) { return ToHex(bytes.data(), bytes.size()); }

// UTF-16 text from ASCII or from UTF-8 source text of the BMP.
inline std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace oskiva::test
