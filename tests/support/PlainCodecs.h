// The numeric host record types written the plain way, one character at a
// time with no tricks: what the codecs' faster paths (eight digits at a
// time, unrolled loops, per-width writers) must match byte for byte and code
// for code, in the tests and in the fuzzer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "message/FieldCodecs.h"

namespace oskiva::test {

// "int" or "uint" of width bytes (1, 2, 4 or 8): 0 with out set, or the code.
inline int32_t PlainEncodeBinary(bool isSigned, int32_t width, bool bigEndian, const std::string& value,
                                 std::vector<uint8_t>* out) {
    size_t i = 0;
    bool minus = false;
    if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
        minus = value[0] == '-';
        i = 1;
    }
    if (i == value.size() && !value.empty()) return InvalidNumber;
    for (size_t j = i; j < value.size(); ++j) {
        if (value[j] < '0' || value[j] > '9') return InvalidNumber;
    }
    // The magnitude, or "over" once it passes 2^64 - 1.
    uint64_t magnitude = 0;
    bool over = false;
    for (; i < value.size(); ++i) {
        const uint64_t digit = static_cast<uint64_t>(value[i] - '0');
        if (magnitude > (UINT64_MAX - digit) / 10) over = true;
        magnitude = magnitude * 10 + digit;
    }
    const int bits = 8 * width;
    const uint64_t half = uint64_t{1} << (bits - 1);  // 2^(bits - 1)
    bool fits;
    if (isSigned) {
        fits = minus ? magnitude <= half : magnitude < half;
    } else {
        fits = minus ? magnitude == 0 : magnitude <= half - 1 + half;
    }
    if (over || !fits) return NumberOutOfRange;
    const uint64_t number = minus ? 0 - magnitude : magnitude;
    out->assign(static_cast<size_t>(width), 0);
    for (int k = 0; k < width; ++k) {
        (*out)[static_cast<size_t>(bigEndian ? width - 1 - k : k)] = static_cast<uint8_t>(number >> (8 * k));
    }
    return 0;
}

// "zoned:scale" or "packed:scale" of width bytes: 0 with out set, or the
// first code the value breaks (not a number, then decimals beyond the
// scale, then too many digits).
inline int32_t PlainEncodeDecimal(bool packed, int scale, int32_t width, const std::string& value,
                                  std::vector<uint8_t>* out) {
    size_t i = 0;
    bool sign = false;
    bool minus = false;
    if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
        sign = true;
        minus = value[0] == '-';
        i = 1;
    }
    std::string integer, fraction;
    bool point = false;
    for (; i < value.size(); ++i) {
        const char c = value[i];
        if (c >= '0' && c <= '9') {
            (point ? fraction : integer) += c;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return InvalidNumber;
        }
    }
    if (integer.empty() && fraction.empty() && !value.empty()) return InvalidNumber;
    while (fraction.size() > static_cast<size_t>(scale) && fraction.back() == '0') fraction.pop_back();
    if (fraction.size() > static_cast<size_t>(scale)) return FractionBeyondScale;
    while (!integer.empty() && integer[0] == '0') integer.erase(0, 1);
    const size_t digits = packed ? 2 * static_cast<size_t>(width) - 1 : static_cast<size_t>(width);
    if (integer.size() + static_cast<size_t>(scale) > digits) return TooManyDigits;
    std::string all = std::string(digits - static_cast<size_t>(scale) - integer.size(), '0') + integer + fraction +
                      std::string(static_cast<size_t>(scale) - fraction.size(), '0');
    const bool negative = minus && all.find_first_not_of('0') != std::string::npos;
    out->clear();
    if (!packed) {
        out->assign(all.begin(), all.end());
        if (sign) {
            const int last = all.back() - '0';
            out->back() = static_cast<uint8_t>((negative ? "}JKLMNOPQR" : "{ABCDEFGHI")[last]);
        }
        return 0;
    }
    std::vector<int> nibbles;
    for (const char c : all) nibbles.push_back(c - '0');
    nibbles.push_back(negative ? 0xD : 0xC);
    for (size_t k = 0; k < nibbles.size(); k += 2) out->push_back(static_cast<uint8_t>(nibbles[k] << 4 | nibbles[k + 1]));
    return 0;
}

// Any codec's value the plain way, where there is one: false for "text"
// and "hex", which have no faster path to check.
inline bool PlainEncode(FieldCodec codec, int32_t width, bool bigEndian, const std::string& value, int32_t* code,
                        std::vector<uint8_t>* out) {
    switch (codec.Kind) {
    case CodecKind::Int:
    case CodecKind::Uint:
        *code = PlainEncodeBinary(codec.Kind == CodecKind::Int, width, bigEndian, value, out);
        return true;
    case CodecKind::Zoned:
    case CodecKind::Packed:
        *code = PlainEncodeDecimal(codec.Kind == CodecKind::Packed, codec.Scale, width, value, out);
        return true;
    default: return false;
    }
}

// The text an "int" or "uint" field's bytes read as, by printf.
inline std::string PlainDecodeBinary(bool isSigned, int32_t width, bool bigEndian, const uint8_t* bytes) {
    uint64_t number = 0;
    for (int k = 0; k < width; ++k) {
        number |= static_cast<uint64_t>(bytes[bigEndian ? width - 1 - k : k]) << (8 * k);
    }
    char text[32];
    const int bits = 8 * width;
    if (isSigned) {
        // Sign-extended from the width's top bit.
        const uint64_t top = uint64_t{1} << (bits - 1);
        const int64_t value = (number & top) != 0 ? static_cast<int64_t>(number | ~(top - 1 + top)) : static_cast<int64_t>(number);
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    } else {
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(number));
    }
    return text;
}

}  // namespace oskiva::test
