// Fields declared from a fuzzer's input for the dump and the trace, some of
// them secret: named "Pin" (in some letter case) under a mask that matches
// that name. Each input is run twice, as variant 0 and 1, which differ only
// in the secret fields: their values have the case of their letters swapped
// and their bytes in the message are changed. A masked field's value must
// never show, so both variants must print the same.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "FieldsInput.h"
#include "FuzzInput.h"
#include "linker/Linker.h"

namespace oskiva::fuzz {

// Code pages, some of which cannot convert what others stored.
inline int32_t MaskCodePage(FuzzInput& in) {
    static const int32_t Pages[] = {65001, 37, 932, 949, 1252, 20127, 28591, 1200, 12345, 0};
    const uint8_t choice = in.Byte();
    if (choice < 0xF0) return Pages[choice % (sizeof Pages / sizeof Pages[0])];
    return static_cast<int32_t>(in.Bits32());
}

struct MaskChoice {
    std::string Patterns;
    bool HidesPin;  // whether the patterns match "Pin" for certain
};

inline MaskChoice Mask(FuzzInput& in) {
    static const char* const Known[] = {"pin", "PIN;x*", "*", "p*n", "  Card* ; pIN ", "*i*", "a;b;P*"};
    const uint8_t choice = in.Byte();
    if (choice < 0x10) return {"", false};
    if (choice < 0xE0) return {Known[choice % (sizeof Known / sizeof Known[0])], true};
    const std::u16string text = in.Text(40);
    return {std::string(text.begin(), text.end()), false};  // any bytes, cut to 8 bits a unit
}

inline std::u16string SwapCase(std::u16string text) {
    for (char16_t& unit : text) {
        if ((unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z')) unit ^= 0x20;
    }
    return text;
}

// Where a declared field lies: fields follow each other, each its width;
// a width of 0 or below takes no bytes.
struct Span {
    int64_t Offset;
    int64_t Bytes;
};

struct Declared {
    std::vector<Span> Secrets;
    int64_t Total = 0;
};

// Up to maxFields fields; secret ones only when the mask hides "Pin".
inline Declared DeclareMaskedFields(FuzzInput& in, Linker& linker, int variant, bool hidesPin, int maxFields,
                                    size_t maxValueUnits) {
    static const char16_t* const Pins[] = {u"Pin", u"PIN", u"pin", u"pIn"};
    Declared declared;
    const int count = in.Byte() % (maxFields + 1);
    for (int i = 0; i < count; ++i) {
        const uint8_t kind = in.Byte();
        const bool secret = hidesPin && (kind & 3) == 0;
        const std::u16string type = TypeWord(in);
        const int32_t width = in.Width();
        const std::u16string name = secret ? Pins[(kind >> 2) & 3] : in.Text(140);
        std::u16string value = in.Text(maxValueUnits);
        if (secret) {
            value = u"Kq" + value;  // letters, so that the variants differ
            if (variant == 1) value = SwapCase(value);
        }
        const int32_t before = linker.RequestFieldCount();
        linker.SetField(name.c_str(), type.c_str(), width, value.c_str());
        if (linker.RequestFieldCount() == before) continue;
        const int64_t bytes = width > 0 ? width : 0;
        if (secret) declared.Secrets.push_back({declared.Total, bytes});
        declared.Total += bytes;
    }
    return declared;
}

// The bytes inside secret fields changed for variant 1.
inline void ChangeSecretBytes(std::vector<uint8_t>& bytes, const Declared& declared, int variant) {
    if (variant == 0) return;
    for (const Span& span : declared.Secrets) {
        for (int64_t at = span.Offset; at < span.Offset + span.Bytes && at < static_cast<int64_t>(bytes.size()); ++at) {
            bytes[static_cast<size_t>(at)] ^= 0x5A;
        }
    }
}

}  // namespace oskiva::fuzz
