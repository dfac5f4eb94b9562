// Code-page conversion on POSIX systems through iconv. Windows code-page
// numbers map onto iconv names; a number without a name is not supported and
// behaves as an invalid code page. Where iconv stops at a character it cannot
// convert, the Windows converters substitute, so this does too: the default
// character "?" towards a code page (U+FFFD's bytes towards UTF-8), and
// U+FFFD towards UTF-16 for each byte that forms no valid character.
#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "CodePageConverter.h"

namespace oskiva {
namespace {

struct CodePageName {
    int32_t CodePage;
    const char* Name;
};

constexpr CodePageName KnownCodePages[] = {
    {65001, "UTF-8"},     {20127, "ASCII"},     {437, "CP437"},       {850, "CP850"},
    {852, "CP852"},       {855, "CP855"},       {857, "CP857"},       {860, "CP860"},
    {861, "CP861"},       {862, "CP862"},       {863, "CP863"},       {865, "CP865"},
    {866, "CP866"},       {869, "CP869"},       {874, "CP874"},       {932, "CP932"},
    {936, "CP936"},       {949, "CP949"},       {950, "CP950"},       {1250, "CP1250"},
    {1251, "CP1251"},     {1252, "CP1252"},     {1253, "CP1253"},     {1254, "CP1254"},
    {1255, "CP1255"},     {1256, "CP1256"},     {1257, "CP1257"},     {1258, "CP1258"},
    {1361, "JOHAB"},      {20866, "KOI8-R"},    {21866, "KOI8-U"},    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"}, {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"}, {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"}, {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {51949, "EUC-KR"}, {20932, "EUC-JP"},
    {54936, "GB18030"},
};

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* Utf16Name = "UTF-16BE";
#else
constexpr const char* Utf16Name = "UTF-16LE";
#endif

const char* IconvName(int32_t codePage) noexcept {
    for (const CodePageName& known : KnownCodePages) {
        if (known.CodePage == codePage) return known.Name;
    }
    return nullptr;
}

// Open converters kept per thread, one entry per code page with both
// directions, for the next call: opening one is far dearer than a
// conversion. A few code pages fit; the least recently used one is closed to
// make room for another.
class ConverterCache {
public:
    ConverterCache() = default;
    ~ConverterCache() {
        for (Entry& entry : Entries) entry.Close();
    }
    ConverterCache(const ConverterCache&) = delete;
    ConverterCache& operator=(const ConverterCache&) = delete;

    iconv_t For(int32_t codePage, bool toWide) noexcept {
        Entry* entry = Find(codePage);
        if (entry == nullptr) return Invalid();
        entry->LastUse = ++Clock;
        iconv_t& handle = toWide ? entry->ToWide : entry->ToCodePage;
        if (handle == Invalid()) {
            const char* name = IconvName(codePage);
            handle = toWide ? iconv_open(Utf16Name, name) : iconv_open(name, Utf16Name);
        } else {
            iconv(handle, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        }
        return handle;
    }

    static iconv_t Invalid() noexcept { return reinterpret_cast<iconv_t>(-1); }

private:
    struct Entry {
        int32_t CodePage = 0;
        uint32_t LastUse = 0;
        iconv_t ToWide = Invalid();
        iconv_t ToCodePage = Invalid();
        void Close() noexcept {
            if (ToWide != Invalid()) iconv_close(ToWide);
            if (ToCodePage != Invalid()) iconv_close(ToCodePage);
            ToWide = ToCodePage = Invalid();
        }
    };

    Entry* Find(int32_t codePage) noexcept {
        Entry* oldest = &Entries[0];
        for (Entry& entry : Entries) {
            if (entry.CodePage == codePage && entry.LastUse != 0) return &entry;
            if (entry.LastUse < oldest->LastUse) oldest = &entry;
        }
        if (IconvName(codePage) == nullptr) return nullptr;
        oldest->Close();
        oldest->CodePage = codePage;
        return oldest;
    }

    Entry Entries[4];
    uint32_t Clock = 0;
};

thread_local ConverterCache Converters;

bool Put(char*& out, size_t& left, const void* bytes, size_t count) noexcept {
    if (left < count) return false;
    std::memcpy(out, bytes, count);
    out += count;
    left -= count;
    return true;
}

// Runs iconv over the whole input; on an invalid or incomplete sequence puts
// substitute in place of skip input bytes. False when the output is too small.
bool Convert(iconv_t cd, char* in, size_t inLeft, char*& out, size_t& outLeft, const void* substitute,
             size_t substituteSize, size_t (*skip)(const char*, size_t)) noexcept {
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) return false;
        if (errno != EILSEQ && errno != EINVAL) return false;
        if (!Put(out, outLeft, substitute, substituteSize)) return false;
        const size_t skipped = skip(in, inLeft);
        in += skipped;
        inLeft -= skipped;
    }
    return iconv(cd, nullptr, nullptr, &out, &outLeft) != static_cast<size_t>(-1);
}

// Skips one UTF-16 character: a surrogate pair whole, anything else one unit.
size_t SkipWideCharacter(const char* in, size_t left) noexcept {
    if (left < 4) return left < 2 ? left : 2;
    char16_t unit;
    std::memcpy(&unit, in, sizeof unit);
    char16_t next;
    std::memcpy(&next, in + 2, sizeof next);
    const bool pair = unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF;
    return pair ? 4 : 2;
}

size_t SkipByte(const char*, size_t) noexcept { return 1; }

}  // namespace

int PlatformWideToCodePage(int32_t codePage, const char16_t* text, char* out, int capacity) noexcept {
    if (text == nullptr || out == nullptr || capacity < 1) return 0;
    iconv_t cd = Converters.For(codePage, false);
    if (cd == ConverterCache::Invalid()) return 0;

    size_t units = 0;
    while (text[units] != 0) ++units;
    char* in = const_cast<char*>(reinterpret_cast<const char*>(text));
    char* cursor = out;
    size_t left = static_cast<size_t>(capacity);
    static const char Utf8Replacement[] = "\xEF\xBF\xBD";
    const bool utf8 = codePage == 65001;
    const char* substitute = utf8 ? Utf8Replacement : "?";
    const size_t substituteSize = utf8 ? 3 : 1;
    if (!Convert(cd, in, units * 2, cursor, left, substitute, substituteSize, SkipWideCharacter)) return 0;
    if (!Put(cursor, left, "", 1)) return 0;
    return static_cast<int>(cursor - out);
}

int PlatformCodePageToWide(int32_t codePage, const char* text, char16_t* out, int capacity) noexcept {
    if (text == nullptr || out == nullptr || capacity < 1) return 0;
    iconv_t cd = Converters.For(codePage, true);
    if (cd == ConverterCache::Invalid()) return 0;

    char* in = const_cast<char*>(text);
    char* cursor = reinterpret_cast<char*>(out);
    size_t left = static_cast<size_t>(capacity) * 2;
    const char16_t replacement = 0xFFFD;
    const char16_t terminator = 0;
    if (!Convert(cd, in, std::strlen(text), cursor, left, &replacement, 2, SkipByte)) return 0;
    if (!Put(cursor, left, &terminator, 2)) return 0;
    return static_cast<int>((cursor - reinterpret_cast<char*>(out)) / 2);
}

}  // namespace oskiva
