// Writes the code-page tables of the native build (CodePageTables.h has
// their form) from what this system's converters answer, called exactly as
// CodePageConverter_win32.cpp calls them: no flags, the whole text with its
// terminator, no default character given. For every listed code page that
// the system knows it asks for every byte alone, every lead byte followed by
// every trail, and every UTF-16 unit alone, and stops with a message when an
// answer has a shape the tables cannot hold. A listed code page the system
// does not know, or whose characters take more than two bytes (other than
// UTF-8's, which are computed), is left out, so the native build does not
// know it either.
// scripts/codepage_tables.sh runs it under Wine:
//   codepage_tables OUTPUT_FILE
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "message/CodePageList.h"
#include "message/codepages/CodePageTables.h"

using namespace oskiva;
using namespace oskiva::codepages;

namespace {

[[noreturn]] void Fail(int32_t page, const char* what, unsigned input) {
    std::fprintf(stderr, "code page %d: %s (input %04X): the tables cannot hold this\n", page, what, input);
    std::exit(1);
}

// The one unit that bytes (with their terminator) decode to.
uint16_t DecodeOne(int32_t page, const char* bytes, unsigned input) {
    WCHAR out[8];
    const int written = MultiByteToWideChar(static_cast<UINT>(page), 0, bytes, -1, out, 8);
    if (written != 2 || out[1] != 0) Fail(page, "bytes do not decode to one unit", input);
    return out[0];
}

// The code one unit alone encodes to: a byte, or a lead and a trail.
uint16_t EncodeOne(int32_t page, WCHAR unit) {
    const WCHAR text[2] = {unit, 0};
    unsigned char out[8];
    const int written = WideCharToMultiByte(static_cast<UINT>(page), 0, text, -1, reinterpret_cast<char*>(out), 8,
                                            nullptr, nullptr);
    if (written == 2 && out[1] == 0) return out[0];
    if (written == 3 && out[0] != 0 && out[1] != 0 && out[2] == 0) return static_cast<uint16_t>(out[0] << 8 | out[1]);
    Fail(page, "a unit does not encode to one or two bytes", unit);
}

void Put16(std::vector<uint8_t>& data, size_t at, unsigned value) {
    data[at] = static_cast<uint8_t>(value);
    data[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& data, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) data[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void Append16(std::vector<uint8_t>& data, unsigned value) {
    data.push_back(static_cast<uint8_t>(value));
    data.push_back(static_cast<uint8_t>(value >> 8));
}

std::vector<uint8_t> TablePage(int32_t page, const CPINFOEXW& info, unsigned& exceptionCount) {
    std::vector<uint8_t> data(RowOffsetsOffset);
    Put16(data, 0, TableKind);
    Put16(data, 2, info.DefaultChar[1] != 0 ? static_cast<unsigned>(info.DefaultChar[0] << 8 | info.DefaultChar[1])
                                            : info.DefaultChar[0]);
    bool lead[256] = {};
    for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
        for (unsigned byte = info.LeadByte[i]; byte <= info.LeadByte[i + 1]; ++byte) lead[byte] = true;
    }
    unsigned rows = 0;
    for (unsigned byte = 1; byte < 256; ++byte) {
        const char alone[2] = {static_cast<char>(byte), 0};
        Put16(data, SingleOffset + 2 * byte, DecodeOne(page, alone, byte));
        if (lead[byte]) data[RowOfOffset + byte] = static_cast<uint8_t>(++rows);
    }
    Put16(data, 4, rows);
    data.resize(RowOffsetsOffset + 4 * rows);
    for (unsigned byte = 1; byte < 256; ++byte) {
        if (!lead[byte]) continue;
        uint16_t units[256];
        for (unsigned trail = 1; trail < 256; ++trail) {
            const char pair[3] = {static_cast<char>(byte), static_cast<char>(trail), 0};
            units[trail] = DecodeOne(page, pair, byte << 8 | trail);
        }
        // The row holds the trails from the first to the last whose unit is
        // not the one of trail 01; that one stands for all the others.
        unsigned first = 1, last = 255;
        while (first <= 255 && units[first] == units[1]) ++first;
        while (last >= first && units[last] == units[1]) --last;
        if (first > last) first = 1, last = 0;
        Put32(data, RowOffsetsOffset + 4 * (data[RowOfOffset + byte] - 1u), static_cast<uint32_t>(data.size()));
        data.push_back(static_cast<uint8_t>(first));
        data.push_back(static_cast<uint8_t>(last));
        Append16(data, units[1]);
        for (unsigned trail = first; trail <= last; ++trail) Append16(data, units[trail]);
    }
    if (data.size() % 4 != 0) data.resize(data.size() + 2);

    std::vector<uint16_t> derived(0x10000);
    DeriveEncoding(PageTables(data.data()), derived.data());
    Put32(data, 12, static_cast<uint32_t>(data.size()));
    exceptionCount = 0;
    for (unsigned unit = 1; unit < 0x10000; ++unit) {
        const uint16_t code = EncodeOne(page, static_cast<WCHAR>(unit));
        if (code == derived[unit]) continue;
        Append16(data, unit);
        Append16(data, code);
        ++exceptionCount;
    }
    Put32(data, 8, exceptionCount);
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: codepage_tables OUTPUT_FILE\n");
        return 2;
    }
    std::vector<int32_t> pages(ListedCodePages, ListedCodePages + ListedCodePageCount);
    std::sort(pages.begin(), pages.end());
    struct Written {
        int32_t Page;
        std::vector<uint8_t> Data;
    };
    std::vector<Written> written;
    for (int32_t page : pages) {
        CPINFOEXW info;
        if (!GetCPInfoExW(static_cast<UINT>(page), 0, &info)) {
            std::printf("%5d  not known to this system: left out\n", page);
            continue;
        }
        if (page == 65001) {
            std::vector<uint8_t> data(4);
            Put16(data, 0, Utf8Kind);
            written.push_back({page, data});
            std::printf("%5d  UTF-8, computed\n", page);
            continue;
        }
        if (info.MaxCharSize > 2) {
            std::printf("%5d  characters of up to %u bytes, which the tables cannot hold: left out\n", page,
                        info.MaxCharSize);
            continue;
        }
        unsigned exceptions = 0;
        written.push_back({page, TablePage(page, info, exceptions)});
        std::printf("%5d  %6u bytes, %u lead bytes, %u units encoded otherwise than inverted\n", page,
                    static_cast<unsigned>(written.back().Data.size()), PageTables(written.back().Data.data()).RowCount(),
                    exceptions);
    }

    std::vector<uint8_t> out(HeaderSize + DirectoryEntrySize * written.size());
    Put32(out, 0, Magic);
    Put16(out, 4, Version);
    Put16(out, 6, static_cast<unsigned>(written.size()));
    for (size_t i = 0; i < written.size(); ++i) {
        Put32(out, HeaderSize + DirectoryEntrySize * i, static_cast<uint32_t>(written[i].Page));
        Put32(out, HeaderSize + DirectoryEntrySize * i + 4, static_cast<uint32_t>(out.size()));
        out.insert(out.end(), written[i].Data.begin(), written[i].Data.end());
    }
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%u code pages, %u bytes\n", static_cast<unsigned>(written.size()), static_cast<unsigned>(out.size()));
    return 0;
}
