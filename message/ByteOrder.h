// Numbers in a message: the numeric widths as one table, in the manner of a
// struct module's format codes. Each width has its size, whether its value
// reads back signed, and how it is stored and loaded, least significant byte
// first or, in network order, most significant first. The message bytes carry
// no alignment, so they are moved with memcpy, which compilers turn into one
// unaligned load or store.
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

inline uint8_t Swap(uint8_t v) noexcept { return v; }
inline uint16_t Swap(uint16_t v) noexcept { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t Swap(uint32_t v) noexcept {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
inline uint64_t Swap(uint64_t v) noexcept {
    return (static_cast<uint64_t>(Swap(static_cast<uint32_t>(v))) << 32) | Swap(static_cast<uint32_t>(v >> 32));
}

// value in the message's byte order, from the host's, or back.
template <typename Unsigned>
Unsigned InOrder(Unsigned value, bool networkOrder) noexcept {
    return networkOrder != HostIsBigEndian ? Swap(value) : value;
}

template <typename Unsigned>
void Store(uint8_t* out, uint64_t value, bool networkOrder) noexcept {
    const Unsigned v = InOrder(static_cast<Unsigned>(value), networkOrder);
    std::memcpy(out, &v, sizeof v);
}

template <typename Unsigned>
uint64_t Load(const uint8_t* in, bool networkOrder) noexcept {
    Unsigned v;
    std::memcpy(&v, in, sizeof v);
    return InOrder(v, networkOrder);
}

}  // namespace byte_order

struct NumericFormat {
    int32_t Size;  // bytes, the field's width
    bool Signed;   // the value reads back as a signed number
    void (*Store)(uint8_t* out, uint64_t value, bool networkOrder) noexcept;
    uint64_t (*Load)(const uint8_t* in, bool networkOrder) noexcept;
};

// The only widths a numeric field may have.
constexpr NumericFormat NumericFormats[] = {
    {1, false, byte_order::Store<uint8_t>, byte_order::Load<uint8_t>},
    {2, false, byte_order::Store<uint16_t>, byte_order::Load<uint16_t>},
    {4, true, byte_order::Store<uint32_t>, byte_order::Load<uint32_t>},
    {8, true, byte_order::Store<uint64_t>, byte_order::Load<uint64_t>},
};

// The format of a numeric field width bytes wide, or null for a width no
// numeric field may have.
inline const NumericFormat* FindNumericFormat(int32_t width) noexcept {
    for (const NumericFormat& format : NumericFormats) {
        if (format.Size == width) return &format;
    }
    return nullptr;
}

inline bool IsNumericWidth(int32_t width) noexcept { return FindNumericFormat(width) != nullptr; }

// A width outside the table stores and loads nothing.
inline void StoreNumber(uint8_t* out, uint64_t value, int32_t width, bool networkOrder) noexcept {
    if (const NumericFormat* format = FindNumericFormat(width)) format->Store(out, value, networkOrder);
}

inline uint64_t LoadNumber(const uint8_t* in, int32_t width, bool networkOrder) noexcept {
    const NumericFormat* format = FindNumericFormat(width);
    return format != nullptr ? format->Load(in, networkOrder) : 0;
}

}  // namespace oskiva
