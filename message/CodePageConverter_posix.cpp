// Code-page conversion on POSIX systems, the way the Windows converters do
// it with the flags the component uses. Single- and double-byte code pages
// convert through tables made from the Windows converters' own answers
// (codepages/CodePageTables.h has their form, scripts/codepage_tables.sh
// makes them again); UTF-8 is computed. A code page the tables do not hold is
// not supported and behaves as an invalid code page.
//
// The input is the whole text with its terminator, as Windows is given it,
// and what the converters do at its end follows from that: a lead byte
// before the terminator stands alone, and a UTF-8 sequence that needs more
// bytes than are left takes the terminator with it.
#include <atomic>
#include <cstring>
#include <mutex>

#include "CodePageConverter.h"
#include "CodePageList.h"
#include "codepages/CodePageTables.h"

// The tables, built into the program from codepages/CodePageTables.bin.
extern "C" {
extern const unsigned char oskiva_codepage_tables[];
extern const size_t oskiva_codepage_tables_size;
}

namespace oskiva {
namespace {

using codepages::PageTables;
using codepages::Read16;
using codepages::Read32;

constexpr int32_t Utf8 = 65001;
constexpr char16_t Replacement = 0xFFFD;

// The page of a code page in the tables, and its place among them; null when
// the tables do not hold it.
const uint8_t* FindPage(int32_t codePage, unsigned& index) noexcept {
    const uint8_t* data = oskiva_codepage_tables;
    if (oskiva_codepage_tables_size < codepages::HeaderSize || Read32(data) != codepages::Magic ||
        Read16(data + 4) != codepages::Version) {
        return nullptr;
    }
    unsigned low = 0, high = Read16(data + 6);
    while (low < high) {
        const unsigned middle = (low + high) / 2;
        const uint8_t* entry = data + codepages::HeaderSize + codepages::DirectoryEntrySize * middle;
        const int32_t page = static_cast<int32_t>(Read32(entry));
        if (page == codePage) {
            index = middle;
            return data + Read32(entry + 4);
        }
        if (page < codePage) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return nullptr;
}

// The encoding of each table page, made from its tables on first use and
// kept for the life of the process: a unit's code is then one look-up.
uint16_t Encodings[ListedCodePageCount][0x10000];
std::atomic<bool> EncodingReady[ListedCodePageCount];
std::mutex EncodingBuild;

const uint16_t* Encoding(unsigned index, const PageTables& page) noexcept {
    if (index >= static_cast<unsigned>(ListedCodePageCount)) return nullptr;
    if (!EncodingReady[index].load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(EncodingBuild);
        if (!EncodingReady[index].load(std::memory_order_relaxed)) {
            codepages::DeriveEncoding(page, Encodings[index]);
            codepages::ApplyExceptions(page, Encodings[index]);
            EncodingReady[index].store(true, std::memory_order_release);
        }
    }
    return Encodings[index];
}

int TableToWide(const PageTables& page, const unsigned char* p, char16_t* out, int capacity) noexcept {
    for (int written = 0; written < capacity; ++written) {
        const unsigned byte = *p;
        if (byte == 0) {
            out[written] = 0;
            return written + 1;
        }
        const unsigned row = page.RowOf(byte);
        if (row == 0 || p[1] == 0) {
            out[written] = page.Single(byte);
            ++p;
        } else {
            out[written] = PageTables::InRow(page.Row(row - 1), p[1]);
            p += 2;
        }
    }
    return 0;
}

int TableFromWide(const uint16_t* encoding, const char16_t* text, char* out, int capacity) noexcept {
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    const unsigned char* const end = o + capacity;
    for (;; ++text) {
        const uint16_t code = encoding[*text];
        if (code < 0x100) {
            if (o == end) return 0;
            *o++ = static_cast<unsigned char>(code);
            if (code == 0) break;
        } else {
            if (end - o < 2) return 0;
            o[0] = static_cast<unsigned char>(code >> 8);
            o[1] = static_cast<unsigned char>(code);
            o += 2;
        }
    }
    return static_cast<int>(o - reinterpret_cast<unsigned char*>(out));
}

// UTF-8 into UTF-16 as Windows decodes it. A lead byte names how many
// continuation bytes follow; when fewer bytes than that are left, the rest
// of the input (terminator included) becomes one U+FFFD. Otherwise each
// continuation byte is taken while it is one, and the first one is also
// checked for an overlong form, a surrogate or a code beyond U+10FFFF; a
// sequence that fails becomes one U+FFFD for the bytes taken so far, and
// decoding goes on at the byte that failed.
int Utf8ToWide(const unsigned char* text, char16_t* out, int capacity) noexcept {
    const unsigned char* p = text;
    const unsigned char* const end = text + std::strlen(reinterpret_cast<const char*>(text)) + 1;
    int written = 0;
    auto put = [&](char16_t unit) noexcept {
        if (written == capacity) return false;
        out[written++] = unit;
        return true;
    };
    while (p < end) {
        const unsigned lead = *p++;
        if (lead < 0x80) {
            if (!put(static_cast<char16_t>(lead))) return 0;
            continue;
        }
        const unsigned trails = lead < 0xC2 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF5 ? 3 : 0;
        if (trails > static_cast<unsigned>(end - p)) {
            if (!put(Replacement)) return 0;
            break;
        }
        uint32_t code = lead & (0x3Fu >> trails);
        bool whole = trails != 0;
        for (unsigned k = 0; k < trails; ++k) {
            if ((*p & 0xC0) != 0x80) {
                whole = false;
                break;
            }
            code = code << 6 | (*p++ & 0x3F);
            // The first continuation byte settles the range: the code so far
            // is the character's top bits.
            if (k == 0 && trails == 2 && (code < 0x20 || (code >= 0x360 && code < 0x380))) whole = false;
            if (k == 0 && trails == 3 && (code < 0x10 || code >= 0x110)) whole = false;
            if (!whole) break;
        }
        if (!whole) {
            if (!put(Replacement)) return 0;
        } else if (code < 0x10000) {
            if (!put(static_cast<char16_t>(code))) return 0;
        } else {
            if (!put(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)))) return 0;
            if (!put(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)))) return 0;
        }
    }
    return written;
}

// UTF-16 into UTF-8: a surrogate without its partner becomes U+FFFD.
int WideToUtf8(const char16_t* text, char* out, int capacity) noexcept {
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    const unsigned char* const end = o + capacity;
    for (;; ++text) {
        uint32_t code = *text;
        if (code >= 0xD800 && code <= 0xDFFF) {
            if (code <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (text[1] - 0xDC00u);
                ++text;
            } else {
                code = Replacement;
            }
        }
        const int length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (end - o < length) return 0;
        if (length == 1) {
            *o++ = static_cast<unsigned char>(code);
            if (code == 0) break;
            continue;
        }
        for (int k = length - 1; k > 0; --k) {
            o[k] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            code >>= 6;
        }
        o[0] = static_cast<unsigned char>((0xF00u >> length) | code);
        o += length;
    }
    return static_cast<int>(o - reinterpret_cast<unsigned char*>(out));
}

}  // namespace

int PlatformWideToCodePage(int32_t codePage, const char16_t* text, char* out, int capacity) noexcept {
    if (text == nullptr || out == nullptr || capacity < 1) return 0;
    unsigned index = 0;
    const uint8_t* data = FindPage(codePage, index);
    if (data == nullptr) return 0;
    const PageTables page(data);
    if (page.Kind() == codepages::Utf8Kind) return codePage == Utf8 ? WideToUtf8(text, out, capacity) : 0;
    if (page.Kind() != codepages::TableKind) return 0;
    const uint16_t* encoding = Encoding(index, page);
    return encoding == nullptr ? 0 : TableFromWide(encoding, text, out, capacity);
}

int PlatformCodePageToWide(int32_t codePage, const char* text, char16_t* out, int capacity) noexcept {
    if (text == nullptr || out == nullptr || capacity < 1) return 0;
    unsigned index = 0;
    const uint8_t* data = FindPage(codePage, index);
    if (data == nullptr) return 0;
    const PageTables page(data);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    if (page.Kind() == codepages::Utf8Kind) return codePage == Utf8 ? Utf8ToWide(bytes, out, capacity) : 0;
    if (page.Kind() != codepages::TableKind) return 0;
    return TableToWide(page, bytes, out, capacity);
}

}  // namespace oskiva
