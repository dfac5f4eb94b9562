// Numbers of 1, 2, 4 or 8 bytes in a message, least significant byte first or,
// in network byte order, most significant first. The message bytes carry no
// alignment, so they are moved with memcpy, which compilers turn into one
// unaligned load or store; a width outside 1, 2, 4 and 8 stores and loads
// nothing.
#pragma once

#include <cstdint>
#include <cstring>

namespace oskiva {
namespace byte_order {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool HostIsBigEndian = true;
#else
constexpr bool HostIsBigEndian = false;
#endif

inline uint16_t Swap(uint16_t v) noexcept { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t Swap(uint32_t v) noexcept {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
inline uint64_t Swap(uint64_t v) noexcept {
    return (static_cast<uint64_t>(Swap(static_cast<uint32_t>(v))) << 32) | Swap(static_cast<uint32_t>(v >> 32));
}

// value in the message's byte order, from the host's, or back.
template <typename Unsigned>
Unsigned InOrder(Unsigned value, bool bigEndian) noexcept {
    return bigEndian != HostIsBigEndian ? Swap(value) : value;
}

template <typename Unsigned>
void Store(uint8_t* out, uint64_t value, bool bigEndian) noexcept {
    const Unsigned v = InOrder(static_cast<Unsigned>(value), bigEndian);
    std::memcpy(out, &v, sizeof v);
}

template <typename Unsigned>
uint64_t Load(const uint8_t* in, bool bigEndian) noexcept {
    Unsigned v;
    std::memcpy(&v, in, sizeof v);
    return InOrder(v, bigEndian);
}

}  // namespace byte_order

inline void StoreNumber(uint8_t* out, uint64_t value, int width, bool bigEndian) noexcept {
    switch (width) {
    case 1: out[0] = static_cast<uint8_t>(value); break;
    case 2: byte_order::Store<uint16_t>(out, value, bigEndian); break;
    case 4: byte_order::Store<uint32_t>(out, value, bigEndian); break;
    case 8: byte_order::Store<uint64_t>(out, value, bigEndian); break;
    default: break;
    }
}

inline uint64_t LoadNumber(const uint8_t* in, int width, bool bigEndian) noexcept {
    switch (width) {
    case 1: return in[0];
    case 2: return byte_order::Load<uint16_t>(in, bigEndian);
    case 4: return byte_order::Load<uint32_t>(in, bigEndian);
    case 8: return byte_order::Load<uint64_t>(in, bigEndian);
    default: return 0;
    }
}

}  // namespace oskiva
