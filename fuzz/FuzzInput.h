// Reads a fuzzer's input as a stream of choices. Once the input runs out every
// choice reads as zero, so any prefix of an input is an input too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oskiva::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : Data(data), Size(size) {}

    bool Empty() const { return Size == 0; }

    uint8_t Byte() {
        if (Size == 0) return 0;
        --Size;
        return *Data++;
    }

    uint32_t Bits32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(Byte()) << (8 * i);
        return value;
    }

    // Mostly a code page the converters know, sometimes one they do not, or
    // any 32-bit number.
    int32_t CodePage() {
        static const int32_t Known[] = {65001, 949, 932, 936, 950, 1252, 1251, 437, 20127, 28591, 54936, 1361,
                                        0,     -5,  12345, 1200};
        const uint8_t choice = Byte();
        if (choice < 0xF0) return Known[choice % (sizeof Known / sizeof Known[0])];
        return static_cast<int32_t>(Bits32());
    }

    // A field width: mostly near the interesting limits, sometimes any 32-bit value.
    int32_t Width() {
        static const int32_t Edges[] = {0, 1, 2, 3, 4, 8, -1, 2047, 2048, 2049, 8192, 8193, INT32_MAX, INT32_MIN};
        const uint8_t choice = Byte();
        if (choice < 0x80) return choice % 20;
        if (choice < 0xC0) return Edges[choice % (sizeof Edges / sizeof Edges[0])];
        return static_cast<int32_t>(Bits32());
    }

    // A UTF-16 text of up to maxUnits units. Each unit is one byte below 0x7F
    // (ASCII), or 0x7F then a count and a byte (a run of count x 16 copies,
    // for long texts from short inputs), or a lead byte above 0x7F and two
    // more bytes giving any unit, low byte first (surrogates and zero included).
    std::u16string Text(size_t maxUnits) {
        const size_t units = (static_cast<size_t>(Byte()) | static_cast<size_t>(Byte()) << 8) % (maxUnits + 1);
        std::u16string text;
        while (text.size() < units && !Empty()) {
            const uint8_t lead = Byte();
            if (lead < 0x7F) {
                text += static_cast<char16_t>(lead);
            } else if (lead == 0x7F) {
                const size_t run = static_cast<size_t>(Byte()) * 16;
                const char16_t unit = static_cast<char16_t>(Byte());
                text.append(std::min(run, units - text.size()), unit);
            } else {
                const uint8_t low = Byte();
                text += static_cast<char16_t>(low | Byte() << 8);
            }
        }
        return text;
    }

    std::vector<uint8_t> Bytes(size_t count) {
        std::vector<uint8_t> bytes;
        while (bytes.size() < count && !Empty()) bytes.push_back(Byte());
        return bytes;
    }

    std::vector<uint8_t> Rest() { return Bytes(Size); }

private:
    const uint8_t* Data;
    size_t Size;
};

}  // namespace oskiva::fuzz
