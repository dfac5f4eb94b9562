// The code pages whose conversions the native build reproduces: the
// generator asks the system's converters for each of them, and the
// differential check compares the two builds on each. Outside this list the
// native converter knows no code page.
#pragma once

#include <cstdint>

namespace oskiva {

constexpr int32_t ListedCodePages[] = {
    65001, 20127, 437,   850,   852,   855,   857,   860,   861,   862,   863,   865,   866,   869,   874,
    932,   936,   949,   950,   1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,  1361,  20866,
    21866, 28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599, 28603, 28605, 51949, 20932, 54936,
};

constexpr int ListedCodePageCount = static_cast<int>(sizeof ListedCodePages / sizeof ListedCodePages[0]);

}  // namespace oskiva
