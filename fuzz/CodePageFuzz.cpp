// Both code-page conversions over every code page the converter knows, into
// outputs of any capacity (exactly that large, so AddressSanitizer sees a
// write past them). A conversion fits whole with its terminator or fails
// with an empty output; converting converted text again changes nothing.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "message/TextConversion.h"

using namespace oskiva;

namespace {

// The code pages the converter accepts, found by asking it.
const std::vector<int32_t>& KnownCodePages() {
    static const std::vector<int32_t> known = [] {
        std::vector<int32_t> pages;
        for (int32_t page = 1; page <= 65535; ++page) {
            char out[8];
            if (WideToCodePage(page, u"A", out, sizeof out) == 2) pages.push_back(page);
        }
        return pages;
    }();
    return known;
}

// Mostly room enough, sometimes a few units short, sometimes anything small.
int Capacity(uint8_t choice, size_t natural) {
    if (choice < 0x80) return static_cast<int>(natural);
    if (choice < 0xC0) return static_cast<int>(natural > choice % 4 ? natural - choice % 4 : 0);
    return choice % 0x40;
}

std::string ToBytes(int32_t codePage, const std::u16string& text, int capacity) {
    std::vector<char> out(static_cast<size_t>(capacity > 0 ? capacity : 1), 'x');
    const int written = WideToCodePage(codePage, text.c_str(), out.data(), capacity);
    FUZZ_CHECK(written >= 0 && written <= capacity);
    if (written == 0) {
        for (int i = 0; i < capacity; ++i) FUZZ_CHECK(out[static_cast<size_t>(i)] == 0);
        return std::string();
    }
    FUZZ_CHECK(out[static_cast<size_t>(written - 1)] == 0 && std::strlen(out.data()) == static_cast<size_t>(written - 1));
    return std::string(out.data());
}

std::u16string ToWide(int32_t codePage, const std::string& text, int capacity) {
    std::vector<char16_t> out(static_cast<size_t>(capacity > 0 ? capacity : 1), u'x');
    const int written = CodePageToWide(codePage, text.c_str(), out.data(), capacity);
    FUZZ_CHECK(written >= 0 && written <= capacity);
    if (capacity > 0 && written == 0) FUZZ_CHECK(out[0] == 0);
    if (written == 0) return std::u16string();
    FUZZ_CHECK(out[static_cast<size_t>(written - 1)] == 0);
    return std::u16string(out.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzInput in(data, size);
    const std::vector<int32_t>& known = KnownCodePages();
    const uint8_t choice = in.Byte();
    const int32_t codePage = choice < 0xF0 ? known[in.Byte() % known.size()] : in.CodePage();

    const uint8_t capacity = in.Byte();
    if (choice & 1) {
        const std::u16string text = in.Text(3000);
        const std::string bytes = ToBytes(codePage, text, Capacity(capacity, text.size() * 4 + 1));
        // Converted text is text the code page can hold: it goes back and
        // forth unchanged from here on.
        const std::u16string wide = ToWide(codePage, bytes, static_cast<int>(bytes.size() + 1));
        if (!bytes.empty()) FUZZ_CHECK(ToBytes(codePage, wide, static_cast<int>(wide.size() * 4 + 1)) == bytes);
    } else {
        const std::vector<uint8_t> raw = in.Rest();
        const std::string bytes(raw.begin(), raw.end());
        const std::string text(bytes.c_str());
        const std::u16string wide = ToWide(codePage, text, Capacity(capacity, text.size() + 1));
        // Bytes may decode to a character that does not encode back (20932
        // decodes 8B to U+008B and encodes that as "?"), as on Windows; the
        // bytes that encoding gives go back and forth unchanged.
        const std::string back = ToBytes(codePage, wide, static_cast<int>(wide.size() * 4 + 1));
        if (!wide.empty() && !back.empty()) {
            const std::u16string again = ToWide(codePage, back, static_cast<int>(back.size() + 1));
            FUZZ_CHECK(ToBytes(codePage, again, static_cast<int>(again.size() * 4 + 1)) == back);
        }
    }
    return 0;
}
