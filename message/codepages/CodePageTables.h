// The form of the code-page tables (message/codepages/CodePageTables.bin):
// written by the generator from what the system's converters answer, read by
// the POSIX converter. All numbers are little-endian.
//
//   header     u32 magic "OCPT", u16 version, u16 page count
//   directory  per page, by ascending number: u32 code page, u32 offset
//   page       u16 kind, u16 default code, u16 row count, u16 0,
//              u32 exception count, u32 offset of the exceptions,
//              u16 single[256]   the unit of each byte alone; for a lead
//                                byte, the unit it gives followed by the end
//              u8 row of[256]    0 for a byte that leads no pair, else the
//                                number of its row plus one
//              u32 row offset[row count]
//              rows              u8 first, u8 last, u16 outside,
//                                u16 unit[last - first + 1]: the unit of the
//                                lead followed by each trail from first to
//                                last, and outside for every other trail
//              exceptions        u16 unit, u16 code, by ascending unit
// Offsets count from the start of the data (directory) or of the page.
// A UTF-8 page has its kind and nothing else: that conversion is computed.
//
// The encoding is not stored: it is the decoding inverted (DeriveEncoding,
// the first byte or pair in byte order that gives a unit is its code, every
// other unit gets the default code), then the exceptions, which hold every
// unit that the system converts otherwise: best-fit characters, a duplicate
// that encodes to its other code, a unit that decodes but does not encode.
// A code is one byte below 0x100, else a lead byte and a trail byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oskiva::codepages {

constexpr uint32_t Magic = 0x5450434F;  // "OCPT"
constexpr uint16_t Version = 1;
constexpr uint16_t TableKind = 1;
constexpr uint16_t Utf8Kind = 2;

constexpr size_t HeaderSize = 8;
constexpr size_t DirectoryEntrySize = 8;
constexpr size_t PageHeaderSize = 16;
constexpr size_t SingleOffset = PageHeaderSize;
constexpr size_t RowOfOffset = SingleOffset + 512;
constexpr size_t RowOffsetsOffset = RowOfOffset + 256;

inline uint16_t Read16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Read32(const uint8_t* p) noexcept {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// One page of the data, read in place.
class PageTables {
public:
    explicit PageTables(const uint8_t* page) noexcept : Page(page) {}

    uint16_t Kind() const noexcept { return Read16(Page); }
    uint16_t DefaultCode() const noexcept { return Read16(Page + 2); }
    unsigned RowCount() const noexcept { return Read16(Page + 4); }
    uint32_t ExceptionCount() const noexcept { return Read32(Page + 8); }
    const uint8_t* Exceptions() const noexcept { return Page + Read32(Page + 12); }

    uint16_t Single(unsigned byte) const noexcept { return Read16(Page + SingleOffset + 2 * byte); }
    // 0 for a byte that leads no pair, else its row plus one.
    unsigned RowOf(unsigned byte) const noexcept { return Page[RowOfOffset + byte]; }
    const uint8_t* Row(unsigned row) const noexcept { return Page + Read32(Page + RowOffsetsOffset + 4 * row); }

    static uint16_t InRow(const uint8_t* row, unsigned trail) noexcept {
        const unsigned first = row[0], last = row[1];
        return trail < first || trail > last ? Read16(row + 2) : Read16(row + 4 + 2 * (trail - first));
    }

private:
    const uint8_t* Page;
};

// Fills encoding[65536] with the inverted decoding, before the exceptions.
inline void DeriveEncoding(const PageTables& page, uint16_t* encoding) noexcept {
    for (size_t unit = 0; unit < 0x10000; ++unit) encoding[unit] = page.DefaultCode();
    uint64_t taken[0x10000 / 64] = {};
    auto take = [&](uint16_t unit, uint16_t code) {
        const uint64_t bit = uint64_t{1} << (unit % 64);
        if ((taken[unit / 64] & bit) != 0) return;
        taken[unit / 64] |= bit;
        encoding[unit] = code;
    };
    take(0, 0);
    for (unsigned byte = 1; byte < 256; ++byte) {
        if (page.RowOf(byte) == 0) take(page.Single(byte), static_cast<uint16_t>(byte));
    }
    for (unsigned lead = 1; lead < 256; ++lead) {
        if (page.RowOf(lead) == 0) continue;
        const uint8_t* row = page.Row(page.RowOf(lead) - 1);
        for (unsigned trail = row[0]; trail <= row[1]; ++trail) {
            take(PageTables::InRow(row, trail), static_cast<uint16_t>(lead << 8 | trail));
        }
    }
}

inline void ApplyExceptions(const PageTables& page, uint16_t* encoding) noexcept {
    const uint8_t* exception = page.Exceptions();
    for (uint32_t i = 0; i < page.ExceptionCount(); ++i, exception += 4) {
        encoding[Read16(exception)] = Read16(exception + 2);
    }
}

}  // namespace oskiva::codepages
