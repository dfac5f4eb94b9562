// Reads the cases CodePageCases wrote and converts each with this build's
// converters (on Win32 the system's WideCharToMultiByte and
// MultiByteToWideChar). Prints, for each code page and direction that
// differs, the count and the first cases. KNOWN_FILE lists the pairs known to
// differ ("1252 W", "949 M"); the check fails when any other pair differs,
// and names the known ones that agree now, so the list can shrink.
//   codepage_check CASES_FILE [KNOWN_FILE]
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "HexText.h"
#include "message/TextConversion.h"

using namespace oskiva;
using differential::Hex;

namespace {

constexpr int Room = 512;

int Digit(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

std::string Bytes(const char* hex) {
    std::string bytes;
    if (hex[0] == '.') return bytes;
    for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) bytes += static_cast<char>(Digit(hex[i]) * 16 + Digit(hex[i + 1]));
    return bytes;
}

std::u16string Units(const char* hex) {
    std::u16string units;
    if (hex[0] == '.') return units;
    for (size_t i = 0; std::strlen(hex + i) >= 4; i += 4) {
        units += static_cast<char16_t>(Digit(hex[i]) << 12 | Digit(hex[i + 1]) << 8 | Digit(hex[i + 2]) << 4 | Digit(hex[i + 3]));
    }
    return units;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    std::set<std::pair<int, char>> known;
    if (argc == 3) {
        std::FILE* list = std::fopen(argv[2], "r");
        if (list == nullptr) return 2;
        int knownPage;
        char knownKind;
        while (std::fscanf(list, " %d %c", &knownPage, &knownKind) == 2) known.insert({knownPage, knownKind});
        std::fclose(list);
    }
    std::FILE* file = std::fopen(argv[1], "r");
    if (file == nullptr) return 2;
    std::map<std::pair<int, char>, int> differing;
    long cases = 0;
    char kind;
    int page;
    static char input[4096], expected[4096];
    while (std::fscanf(file, " %c %d %4095s %4095s", &kind, &page, input, expected) == 4) {
        ++cases;
        std::string actual;
        if (kind == 'M') {
            char16_t out[Room];
            const std::string bytes = Bytes(input);
            actual = CodePageToWide(page, bytes.c_str(), out, Room) > 0 ? Hex(std::u16string(out)) : "-";
        } else {
            char out[Room];
            const std::u16string text = Units(input);
            actual = WideToCodePage(page, text.c_str(), out, Room) > 0 ? Hex(std::string(out)) : "-";
        }
        if (actual == expected) continue;
        if (++differing[{page, kind}] <= 3) {
            std::printf("  %d %s %s: native %s, here %s\n", page, kind == 'M' ? "to UTF-16" : "from UTF-16", input,
                        expected, actual.c_str());
        }
    }
    std::fclose(file);
    int unexpected = 0;
    for (const auto& entry : differing) {
        const bool listed = known.count(entry.first) != 0;
        if (!listed) ++unexpected;
        std::printf("code page %d %c (%s): %d cases differ%s\n", entry.first.first, entry.first.second,
                    entry.first.second == 'M' ? "to UTF-16" : "from UTF-16", entry.second,
                    listed ? ", known" : ", NOT KNOWN");
    }
    for (const auto& pair : known) {
        if (differing.count(pair) == 0) std::printf("code page %d %c: agrees now, no longer a known difference\n", pair.first, pair.second);
    }
    std::printf("%ld cases, %zu code page and direction pairs differ, %d of them not known\n", cases,
                differing.size(), unexpected);
    return unexpected == 0 ? 0 : 1;
}
