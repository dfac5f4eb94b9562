// Field declarations taken from a fuzzer's input, for the encoder, decoder and
// exchange targets.
#pragma once

#include "FuzzInput.h"
#include "linker/Linker.h"

namespace oskiva::fuzz {

// Mostly the type words in any letter case, sometimes any text.
inline std::u16string TypeWord(FuzzInput& in) {
    static const char16_t* const Words[] = {u"char",  u"numeric",  u"CHAR",  u"Numeric", u"char ", u"",
                                            u"text",  u"zoned:2",  u"Zoned", u"packed",  u"int",   u"UINT",
                                            u"hex",   u"packed:3", u"zoned:40"};
    const uint8_t choice = in.Byte();
    if (choice < 0xF0) return Words[choice % 15];
    return in.Text(40);
}

// Up to maxFields fields with any width, names past their 128-byte storage
// and values past their 2,048-byte storage; returns how many were declared.
inline int DeclareFields(FuzzInput& in, Linker& linker, int maxFields, size_t maxValueUnits) {
    const int count = in.Byte() % (maxFields + 1);
    for (int i = 0; i < count; ++i) {
        const std::u16string type = TypeWord(in);
        const int32_t width = in.Width();
        const std::u16string name = in.Text(140);
        const std::u16string value = in.Text(maxValueUnits);
        linker.SetField(name.c_str(), type.c_str(), width, value.c_str());
    }
    return count;
}

// The code page and byte order from the input; they come first because
// SetField converts with the code page in force.
inline void Settings(FuzzInput& in, Linker& linker) {
    linker.PutCodePage(in.CodePage());
    if (in.Byte() & 1) linker.ApplyNetworkByteOrder();
}

}  // namespace oskiva::fuzz
