// Converts a fixed set of texts in every listed code page and prints each
// result, one per line:
//   M <code page> <bytes, hex> <UTF-16 units, hex, or -> <count> <count>
//   W <code page> <UTF-16 units, hex> <bytes, hex, or -> <count> <count>
//   P <code page> known|unknown   (and no cases for an unknown one)
// The two counts are what the conversion returns into an output exactly as
// large as the result, and one unit or byte smaller. The same program is built
// natively and for Win32, where the system's converters do the work: the
// texts depend only on the arguments, so tests/codepage_differential.sh
// compares the two outputs line by line.
//   codepage_cases random [CASES_PER_PAGE] [SEED]   random texts
//   codepage_cases exhaustive                        every byte, every pair
//       of bytes in the double-byte code pages and UTF-8, UTF-8 sequences
//       of three and four bytes, every UTF-16 unit, surrogates in pairs and
//       alone
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HexText.h"
#include "message/CodePageList.h"
#include "message/TextConversion.h"

using namespace oskiva;
using differential::Hex;

namespace {

constexpr int Room = 512;

bool DoubleByte(int32_t page) {
    for (int32_t listed : {932, 936, 949, 950, 1361, 20932, 51949, 54936, 65001}) {
        if (page == listed) return true;
    }
    return false;
}

void Bytes(int32_t page, const std::string& bytes) {
    char16_t out[Room];
    const int written = CodePageToWide(page, bytes.c_str(), out, Room);
    const std::u16string wide = written > 0 ? std::u16string(out) : std::u16string();
    const int size = written > 0 ? written : 1;
    const int exact = CodePageToWide(page, bytes.c_str(), out, size);
    const int shorter = size > 1 ? CodePageToWide(page, bytes.c_str(), out, size - 1) : 0;
    std::printf("M %d %s %s %d %d\n", page, Hex(bytes).c_str(), written > 0 ? Hex(wide).c_str() : "-", exact, shorter);
}

void Units(int32_t page, const std::u16string& text) {
    char out[Room];
    const int written = WideToCodePage(page, text.c_str(), out, Room);
    const std::string bytes = written > 0 ? std::string(out) : std::string();
    const int size = written > 0 ? written : 1;
    const int exact = WideToCodePage(page, text.c_str(), out, size);
    const int shorter = size > 1 ? WideToCodePage(page, text.c_str(), out, size - 1) : 0;
    std::printf("W %d %s %s %d %d\n", page, Hex(text).c_str(), written > 0 ? Hex(bytes).c_str() : "-", exact, shorter);
}

std::string Of(std::initializer_list<unsigned> bytes) {
    std::string text;
    for (unsigned byte : bytes) text += static_cast<char>(byte);
    return text;
}

void Exhaustive(int32_t page) {
    for (unsigned b = 1; b < 256; ++b) {
        Bytes(page, Of({b}));
        Bytes(page, Of({0x41, b}));  // after a character: a lead byte at the end
        if (!DoubleByte(page)) Bytes(page, Of({b, 0x41}));
    }
    // In UTF-8 a text with an invalid byte anywhere goes to the platform's
    // converter whole: FF after a sequence sends the valid ones there too.
    const bool utf8 = page == Utf8CodePage;
    if (DoubleByte(page)) {
        for (unsigned lead = 1; lead < 256; ++lead) {
            for (unsigned trail = 1; trail < 256; ++trail) {
                Bytes(page, Of({lead, trail}));
                if (utf8) Bytes(page, Of({lead, trail, 0xFF}));
            }
        }
    }
    if (utf8) {
        // Each kind of third and fourth byte: the end, ASCII, each range of
        // continuation bytes the checks tell apart, and lead bytes.
        static const unsigned third[] = {0x00, 0x01, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                         0xBF, 0xC0, 0xC2, 0xE0, 0xED, 0xF0, 0xF4, 0xF5, 0xFF};
        static const unsigned fourth[] = {0x00, 0x41, 0x80, 0xBF, 0xC0, 0xF0};
        for (unsigned lead = 0xC0; lead < 256; ++lead) {
            for (unsigned second = 1; second < 256; ++second) {
                for (unsigned t : third) {
                    if (t == 0) continue;
                    Bytes(page, Of({lead, second, t}));
                    Bytes(page, Of({lead, second, t, 0xFF}));
                }
            }
        }
        for (unsigned lead = 0xF0; lead < 0xF8; ++lead) {
            for (unsigned second = 0x80; second < 0xC0; ++second) {
                for (unsigned t : {0x41u, 0x80u, 0x8Fu, 0x90u, 0xBFu, 0xC0u}) {
                    for (unsigned f : fourth) {
                        if (f == 0) continue;
                        Bytes(page, Of({lead, second, t, f}));
                        Bytes(page, Of({lead, second, t, f, 0xFF}));
                    }
                }
            }
        }
    }
    for (unsigned unit = 1; unit < 0x10000; ++unit) {
        Units(page, std::u16string(1, static_cast<char16_t>(unit)));
        if (utf8) Units(page, {static_cast<char16_t>(unit), u'\xD800'});  // with a lone surrogate, as above
    }
    for (char16_t high = 0xD800; high < 0xDC00; ++high) {
        for (char16_t next : {u'\xDC00', u'\xDFFF', u'A', u'\xD800'}) Units(page, {high, next});
    }
    for (char16_t low = 0xDC00; low < 0xE000; ++low) {
        for (char16_t before : {u'\xD800', u'\xDBFF', u'A'}) Units(page, {before, low});
    }
}

void Random(int32_t page, int cases, std::mt19937& random) {
    auto below = [&](unsigned limit) { return static_cast<unsigned>(random() % limit); };
    for (int i = 0; i < cases; ++i) {
        // Bytes: ASCII, high bytes (lead and trail bytes among them) and
        // UTF-8 sequences' bytes, so that invalid and cut sequences occur.
        std::string bytes;
        const unsigned length = 1 + below(12);
        for (unsigned b = 0; b < length; ++b) {
            const unsigned kind = below(4);
            const unsigned byte = kind == 0 ? 0x20 + below(0x5F) : kind == 1 ? 0x80 + below(0x40) : 1 + below(255);
            bytes += static_cast<char>(byte);
        }
        Bytes(page, bytes);
        // Texts: ASCII, characters of the scripts the code pages hold, any
        // unit of the BMP, and surrogates, paired or not.
        std::u16string text;
        const unsigned units = 1 + below(8);
        for (unsigned u = 0; u < units; ++u) {
            switch (below(6)) {
            case 0: text.push_back(static_cast<char16_t>(0x20 + below(0x5F))); break;
            case 1: text.push_back(static_cast<char16_t>(0x80 + below(0x580))); break;
            case 2: text.push_back(static_cast<char16_t>(0x3000 + below(0x7000))); break;
            case 3: text.push_back(static_cast<char16_t>(0xAC00 + below(0x2C00))); break;
            case 4: text.push_back(static_cast<char16_t>(0xD800 + below(0x800))); break;
            default: text.push_back(static_cast<char16_t>(1 + below(0xFFFF))); break;
            }
        }
        Units(page, text);
    }
}

// Texts named where they were found to differ.
void Named() {
    Units(20127, u"\u00E9\uFF15");  // best fit: "e5", so "\uFF15" reads as 5 as a number
    for (const char* bytes : {"\xE9", "ab\xE9", "\xF0\x9F", "a\xE9\xBF", "\xC3"}) Bytes(Utf8CodePage, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    const bool exhaustive = argc > 1 && std::strcmp(argv[1], "exhaustive") == 0;
    if (argc < 2 || (!exhaustive && std::strcmp(argv[1], "random") != 0)) {
        std::fprintf(stderr, "usage: codepage_cases random [CASES_PER_PAGE] [SEED] | exhaustive\n");
        return 2;
    }
    const int perPage = argc > 2 ? std::atoi(argv[2]) : 200;
    std::mt19937 random(argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1u);
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);  // millions of lines
    Named();
    for (int32_t page : ListedCodePages) {
        // A code page the converter does not know fails every case: one line
        // says so (failing conversions are slow under Wine).
        char probe[8];
        const bool known = WideToCodePage(page, u"A", probe, sizeof probe) == 2;
        std::printf("P %d %s\n", page, known ? "known" : "unknown");
        if (!known) continue;
        if (exhaustive) {
            Exhaustive(page);
        } else {
            Random(page, perPage, random);
        }
    }
    return 0;
}
