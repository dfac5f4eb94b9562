// Numbers of 1, 2, 4 or 8 bytes in a message, least significant byte first or,
// in network byte order, most significant first. Shifts only: the message
// bytes carry no alignment.
#pragma once

#include <cstdint>

namespace oskiva {

inline void StoreNumber(uint8_t* out, uint64_t value, int width, bool bigEndian) noexcept {
    for (int i = 0; i < width; ++i) {
        const int shift = 8 * (bigEndian ? width - 1 - i : i);
        out[i] = static_cast<uint8_t>(value >> shift);
    }
}

inline uint64_t LoadNumber(const uint8_t* in, int width, bool bigEndian) noexcept {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        const int shift = 8 * (bigEndian ? width - 1 - i : i);
        value |= static_cast<uint64_t>(in[i]) << shift;
    }
    return value;
}

}  // namespace oskiva
