// The few ASCII rules the texts of messages, names and registry scripts
// share: letters A-Z folded onto a-z (and nothing else), and hex digits.
#pragma once

namespace oskiva {

template <typename Char>
constexpr Char FoldAscii(Char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c + ('a' - 'A')) : c;
}

constexpr char HexDigits[] = "0123456789ABCDEF";

// The hex digit of the low four bits of value; lower: a-f instead of A-F.
constexpr char HexDigit(unsigned value, bool lower = false) noexcept {
    return lower ? FoldAscii(HexDigits[value & 15]) : HexDigits[value & 15];
}

}  // namespace oskiva
