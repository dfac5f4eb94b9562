// Writes random conversion cases for every code page the converter knows,
// with this build's results, one per line:
//   W <code page> <UTF-16 units, hex> <bytes, hex, or ->
//   M <code page> <bytes, hex> <UTF-16 units, hex, or ->
// The Win32 program CodePageCheck reads them back and converts each with the
// system's converters, so the two builds can be compared.
//   codepage_cases [CASES_PER_PAGE] [SEED]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "HexText.h"
#include "message/TextConversion.h"

using namespace oskiva;
using differential::Hex;

namespace {

constexpr int Room = 512;

std::string ToBytes(int32_t page, const std::u16string& text, bool& ok) {
    char out[Room];
    ok = WideToCodePage(page, text.c_str(), out, Room) > 0;
    return ok ? std::string(out) : std::string();
}

std::u16string ToWide(int32_t page, const std::string& text, bool& ok) {
    char16_t out[Room];
    ok = CodePageToWide(page, text.c_str(), out, Room) > 0;
    return ok ? std::u16string(out) : std::u16string();
}

}  // namespace

int main(int argc, char** argv) {
    const int perPage = argc > 1 ? std::atoi(argv[1]) : 200;
    std::mt19937 random(argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1u);
    std::vector<int32_t> pages;
    for (int32_t page = 1; page <= 65535; ++page) {
        char out[8];
        if (WideToCodePage(page, u"A", out, sizeof out) == 2) pages.push_back(page);
    }
    auto below = [&](unsigned limit) { return static_cast<unsigned>(random() % limit); };
    for (int32_t page : pages) {
        for (int i = 0; i < perPage; ++i) {
            // Bytes: random ones, so invalid and incomplete sequences occur too.
            std::string bytes;
            const unsigned length = 1 + below(12);
            for (unsigned b = 0; b < length; ++b) {
                const unsigned byte = below(4) == 0 ? 0x20 + below(0x5F) : 1 + below(255);
                bytes += static_cast<char>(byte);
            }
            bool ok;
            const std::u16string wide = ToWide(page, bytes, ok);
            std::printf("M %d %s %s\n", page, Hex(bytes).c_str(), ok ? Hex(wide).c_str() : "-");
            // Texts: what those bytes decoded to (characters of the code page),
            // with random characters of the BMP mixed in.
            std::u16string text;
            for (char16_t unit : wide) {
                if (unit != 0xFFFD) text.push_back(unit);
            }
            const unsigned extra = below(3);
            for (unsigned e = 0; e < extra; ++e) {
                char16_t unit = static_cast<char16_t>(1 + below(0xFFFD));
                if (unit >= 0xD800 && unit <= 0xDFFF) unit = static_cast<char16_t>(unit - 0x800);
                text.push_back(unit);
            }
            if (text.empty()) text.push_back(u'a');
            const std::string back = ToBytes(page, text, ok);
            std::printf("W %d %s %s\n", page, Hex(text).c_str(), ok ? Hex(back).c_str() : "-");
        }
    }
    return 0;
}
