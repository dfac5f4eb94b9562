#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "message/CodePageConverter.h"
#include "message/TextConversion.h"
#include "tests/support/Hex.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace oskiva {
namespace {

using test::FromHex;
using test::ToHex;

struct ConversionCase {
    int32_t CodePage;
    const char16_t* Text;
    const char* Bytes;  // without the terminator
};

const ConversionCase RoundTrips[] = {
    {65001, u"abc", "61 62 63"},
    {65001, u"한글", "ED 95 9C EA B8 80"},
    {65001, u"", ""},
    {949, u"한글", "C7 D1 B1 DB"},
    {949, u"A가", "41 B0 A1"},
    {932, u"日本", "93 FA 96 7B"},
    {932, u"\uFF71", "B1"},  // half-width katakana: one byte
    {1252, u"\u00E9\u20AC", "E9 80"},
};

TEST(TextConversion, RoundTripsInEachCodePage) {
    for (const ConversionCase& c : RoundTrips) {
        SCOPED_TRACE(c.CodePage);
        const std::vector<uint8_t> expected = FromHex(c.Bytes);
        char out[32];
        const int written = WideToCodePage(c.CodePage, c.Text, out, sizeof out);
        ASSERT_EQ(written, static_cast<int>(expected.size()) + 1);
        EXPECT_EQ(ToHex(reinterpret_cast<uint8_t*>(out), expected.size()), ToHex(expected));
        EXPECT_EQ(out[expected.size()], 0);

        char16_t back[32];
        const int units = CodePageToWide(c.CodePage, out, back, 32);
        EXPECT_EQ(std::u16string(back), std::u16string(c.Text));
        EXPECT_EQ(units, static_cast<int>(std::u16string(c.Text).size()) + 1);
    }
}

// More code pages used in turn than a thread keeps converters for: each
// conversion still uses its own code page, in both directions.
TEST(TextConversion, CodePagesUsedInTurnEachConvertWithTheirOwn) {
    const ConversionCase inTurn[] = {
        {949, u"\uD55C", "C7 D1"},    {932, u"\u65E5", "93 FA"},   {1252, u"\u20AC", "80"},
        {1251, u"\u0416", "C6"},      {65001, u"\u20AC", "E2 82 AC"}, {1361, u"\uD55C", "D0 65"},
    };
    for (int round = 0; round < 3; ++round) {
        for (const ConversionCase& c : inTurn) {
            SCOPED_TRACE(c.CodePage);
            char out[16];
            ASSERT_GT(WideToCodePage(c.CodePage, c.Text, out, sizeof out), 0);
            EXPECT_EQ(ToHex(reinterpret_cast<uint8_t*>(out), std::strlen(out)), c.Bytes);
            char16_t back[16];
            ASSERT_GT(CodePageToWide(c.CodePage, out, back, 16), 0);
            EXPECT_EQ(std::u16string(back), std::u16string(c.Text));
        }
    }
}

TEST(TextConversion, UnrepresentableCharacterBecomesTheDefaultCharacter) {
    char out[8];
    ASSERT_EQ(WideToCodePage(1252, u"a\uD55Cb", out, sizeof out), 4);
    EXPECT_STREQ(out, "a?b");
}

// Where a code page has no exact character, both builds convert as the
// Windows converters do: best-fit characters, undefined bytes, a lead byte
// without its trail, invalid UTF-8.
TEST(TextConversion, InexactCharactersConvertAsWindowsConvertsThem) {
    const ConversionCase toBytes[] = {
        {20127, u"\u00E9\uFF15", "65 35"},  // so "\uFF15" is 5 as a number, on Linux as in the DLL
        {1252, u"\uFF3D\u0101", "5D 61"},
        {949, u"\uFF21\xD800", "A3 C1 3F"},  // a lone surrogate is the default character
        {932, u"\u00A5\u203E", "5C 3F"},
    };
    for (const ConversionCase& c : toBytes) {
        SCOPED_TRACE(c.CodePage);
        char out[16];
        ASSERT_GT(WideToCodePage(c.CodePage, c.Text, out, sizeof out), 0);
        EXPECT_EQ(ToHex(reinterpret_cast<uint8_t*>(out), std::strlen(out)), c.Bytes);
    }
    const ConversionCase toText[] = {
        {1252, u"\u0081\u009D", "81 9D"},
        {20127, u"iA", "E9 41"},
        {932, u"\u30FB\u3000", "81 20 81 40"},  // a lead byte and a byte that is no trail: one character
        {936, u"A?", "41 81"},                  // a lead byte at the end stands alone
        {65001, u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", "E0 80 80 F4 90 80 80 C0 80"},
    };
    for (const ConversionCase& c : toText) {
        SCOPED_TRACE(c.Bytes);
        const std::vector<uint8_t> bytes = FromHex(c.Bytes);
        const std::string text(bytes.begin(), bytes.end());
        char16_t out[16];
        ASSERT_GT(CodePageToWide(c.CodePage, text.c_str(), out, 16), 0);
        EXPECT_EQ(std::u16string(out), std::u16string(c.Text));
    }
}

TEST(TextConversion, TextThatDoesNotFitBecomesEmptyAndLeavesNoBytesBehind) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(WideToCodePage(65001, u"abcdefgh", out, sizeof out), 0);  // needs 9 bytes
    for (char byte : out) EXPECT_EQ(byte, 0);

    // Exactly the capacity, terminator included, fits.
    EXPECT_EQ(WideToCodePage(65001, u"abcdefg", out, sizeof out), 8);
    EXPECT_STREQ(out, "abcdefg");

    char16_t wide[4];
    EXPECT_EQ(CodePageToWide(65001, "abcd", wide, 4), 0);
    EXPECT_EQ(wide[0], 0);
}

TEST(TextConversion, SuccessPutsOneMoreZeroBehindTheTerminator) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    ASSERT_EQ(WideToCodePage(65001, u"ab", out, sizeof out), 3);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], 'x');
}

TEST(TextConversion, InvalidCodePageAndNullInputGiveEmptyText) {
    char out[8] = "old";
    for (int32_t codePage : {12345, -5, 1200}) {
        SCOPED_TRACE(codePage);
        EXPECT_EQ(WideToCodePage(codePage, u"abc", out, sizeof out), 0);
        EXPECT_STREQ(out, "");
        char16_t wide[8] = u"old";
        EXPECT_EQ(CodePageToWide(codePage, "abc", wide, 8), 0);
        EXPECT_EQ(wide[0], 0);
    }
    EXPECT_EQ(WideToCodePage(65001, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    char16_t wide[8] = u"old";
    EXPECT_EQ(CodePageToWide(65001, nullptr, wide, 8), 0);
    EXPECT_EQ(wide[0], 0);
}

// Plain ASCII in UTF-8 is converted a block of units at a time: every
// length around the block sizes, at every alignment of the text, with one
// character outside ASCII at the start, inside a block, across blocks, in the
// middle and at the end, and the capacity exactly fitting, one short, or
// with room to spare (where the longest steps are taken).
TEST(TextConversion, Utf8TextsOfEveryLengthAndAlignment) {
    struct Other {
        char16_t Unit;
        const char* Utf8;
    } const others[] = {{0, ""}, {u'\u00E9', "\xC3\xA9"}, {u'\u0100', "\xC4\x80"}, {u'\uD55C', "\xED\x95\x9C"}};
    for (size_t length = 0; length <= 140; ++length) {
        for (size_t offset = 0; offset < 9; ++offset) {
            for (const Other& other : others) {
                for (const size_t at : {size_t{0}, size_t{7}, size_t{8}, size_t{15}, size_t{16}, size_t{17}, length / 2, length - 1}) {
                    if (other.Unit == 0 ? at != 0 : at >= length) continue;
                    SCOPED_TRACE(testing::Message() << length << " units at offset " << offset << ", other at " << at);
                    // Zeros before the text in its first block must not end
                    // it; units that are not zero follow it.
                    std::u16string buffer(offset + length + 40, u'x');
                    std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset), u'\0');
                    std::string expected;
                    for (size_t i = 0; i < length; ++i) {
                        const char c = static_cast<char>('a' + i % 26);
                        buffer[offset + i] = static_cast<char16_t>(c);
                        expected += c;
                    }
                    if (other.Unit != 0) {
                        buffer[offset + at] = other.Unit;
                        expected.replace(at, 1, other.Utf8);
                    }
                    buffer[offset + length] = 0;
                    const char16_t* text = buffer.data() + offset;

                    std::vector<char> out(expected.size() + 8, 'y');
                    const int fits = static_cast<int>(expected.size()) + 1;
                    ASSERT_EQ(WideToCodePage(65001, text, out.data(), fits), fits);
                    EXPECT_EQ(std::string(out.data()), expected);
                    EXPECT_EQ(out[static_cast<size_t>(fits)], 'y');  // nothing written past the capacity
                    EXPECT_EQ(WideToCodePage(65001, text, out.data(), fits - 1), 0);
                    EXPECT_EQ(std::string(out.data(), static_cast<size_t>(fits - 1)), std::string(fits - 1, '\0'));
                    static char roomy[2049];
                    ASSERT_EQ(WideToCodePage(65001, text, roomy, sizeof roomy), fits);
                    EXPECT_EQ(std::string(roomy), expected);

                    // And back, from bytes at every alignment too.
                    std::string bytes(offset, 'x');
                    bytes += expected;
                    std::vector<char16_t> wide(expected.size() + 8, u'y');
                    const int units = static_cast<int>(length) + 1;
                    for (const int capacity : {units, static_cast<int>(wide.size()) - 1}) {
                        ASSERT_EQ(CodePageToWide(65001, bytes.c_str() + offset, wide.data(), capacity), units);
                        EXPECT_EQ(std::u16string(wide.data()), std::u16string(text));
                        EXPECT_EQ(wide[static_cast<size_t>(units)], u'y');
                    }
                    EXPECT_EQ(CodePageToWide(65001, bytes.c_str() + offset, wide.data(), units - 1), 0);
                    EXPECT_EQ(wide[0], 0);
                }
            }
        }
    }
}

#ifndef _WIN32
// A text whose terminator is the last unit before a page that cannot be
// read: the blocks read to find the terminator never reach into that page,
// whether the text is plain ASCII or not, long or short.
TEST(TextConversion, ATextEndingAtAPageThatCannotBeReadIsConverted) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Room for 2,048 units and the terminator, then the page that cannot be read.
    const size_t room = (4098 + page - 1) / page * page;
    void* pages = mmap(nullptr, room + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(pages) + room, page, PROT_NONE), 0);
    char16_t* const end = reinterpret_cast<char16_t*>(static_cast<char*>(pages) + room) - 1;  // the terminator
    *end = 0;
    static char out[3 * 2048 + 1];
    for (const size_t length : {0, 1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 100, 2048}) {
        for (const char16_t last : {u'z', u'\u00E9'}) {
            SCOPED_TRACE(testing::Message() << length << " units, the last " << static_cast<unsigned>(last));
            char16_t* const text = end - length;
            std::fill(text, end, u'a');
            if (length > 0) end[-1] = last;
            std::string expected(length, 'a');
            if (length > 0) expected.replace(length - 1, 1, last == u'z' ? "z" : "\xC3\xA9");
            EXPECT_EQ(WideToCodePage(65001, text, out, sizeof out), static_cast<int>(expected.size()) + 1);
            EXPECT_EQ(std::string(out), expected);
            EXPECT_EQ(Utf16Length(text), length);
        }
    }
    munmap(pages, room + page);
}
#endif

// UTF-8 is converted here, not by the platform, wherever the text is
// well-formed; every text, well-formed or not, converts exactly as the
// platform converts it: the same count, the same output up to the capacity,
// the text fitting exactly, one unit or byte short, or with room to spare.
TEST(TextConversion, Utf8ConvertsAsThePlatformDoes) {
    const std::u16string fromUtf16[] = {
        u"a", u"\u007F\u0080", u"\u00E9t\u00E9", u"\u07FF\u0800", u"\uD55C\uAE00 \uC774\uB984", u"\uFFFD\uFFFF\uFFFE",
        u"\uD7FF\uE000", u"\U00010000", u"x\U0001F600y", u"\U0010FFFF", u"\U00010000\U0010FFFF\u00E9",
        // Lone surrogates (hex escapes: they are no characters of their own).
        u"\xD800", u"\xDFFF", u"a\xDC00" u"b", u"\xD83D", u"a\xD83Dx", u"\xDE00\xD83D", u"\xD83D\xD83D\xDE00",
        u"\u00E9\xD800\u00E9",
    };
    for (const std::u16string& text : fromUtf16) {
        SCOPED_TRACE(ToHex(reinterpret_cast<const uint8_t*>(text.data()), text.size() * 2));
        char expected[64];
        std::memset(expected, 0, sizeof expected);
        const int needed = PlatformWideToCodePage(65001, text.c_str(), expected, sizeof expected);
        ASSERT_GT(needed, 0);
        for (const int capacity : {needed - 1, needed, needed + 1, 63}) {
            SCOPED_TRACE(capacity);
            // What the platform's result becomes: all zeros on failure, one
            // more zero behind the terminator on success.
            char platform[64];
            std::memset(platform, 'x', sizeof platform);
            const int platformResult = PlatformWideToCodePage(65001, text.c_str(), platform, capacity);
            if (platformResult == 0) {
                std::memset(platform, 0, static_cast<size_t>(capacity));
            } else if (platformResult < capacity) {
                platform[platformResult] = 0;
            }
            char ours[64];
            std::memset(ours, 'x', sizeof ours);
            EXPECT_EQ(WideToCodePage(65001, text.c_str(), ours, capacity), platformResult);
            EXPECT_EQ(ToHex(reinterpret_cast<uint8_t*>(ours), static_cast<size_t>(capacity)),
                      ToHex(reinterpret_cast<uint8_t*>(platform), static_cast<size_t>(capacity)));
            EXPECT_EQ(ours[capacity], 'x');  // nothing written past the capacity
        }
    }

    const char* fromUtf8[] = {
        "a", "\x7F", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF",
        "\xED\x95\x9C\xEA\xB8\x80 \xEC\x9D\xB4", "\xF0\x90\x80\x80", "x\xF0\x9F\x98\x80y", "\xF4\x8F\xBF\xBF",
        // Overlong forms, surrogates, beyond U+10FFFF, stray and missing
        // continuation bytes, cut short at the end and in the middle.
        "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xED\xA0\x80", "\xED\xBF\xBF",
        "\xED\xA0\xBD\xED\xB8\x80", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\x80", "a\xBF" "b",
        "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xE2\x82x", "\xF0\x9F\x98" "a", "\xC3\xA9\xC3",
    };
    for (const char* text : fromUtf8) {
        SCOPED_TRACE(ToHex(reinterpret_cast<const uint8_t*>(text), std::strlen(text)));
        char16_t expected[64];
        const int needed = PlatformCodePageToWide(65001, text, expected, 64);
        ASSERT_GT(needed, 0);
        for (const int capacity : {needed - 1, needed, needed + 1, 63}) {
            if (capacity < 1) continue;
            SCOPED_TRACE(capacity);
            char16_t platform[64];
            const int platformResult = PlatformCodePageToWide(65001, text, platform, capacity);
            char16_t ours[64];
            std::fill(std::begin(ours), std::end(ours), u'x');
            ASSERT_EQ(CodePageToWide(65001, text, ours, capacity), platformResult);
            if (platformResult == 0) {
                EXPECT_EQ(ours[0], 0);
            } else {
                EXPECT_EQ(std::u16string(ours, static_cast<size_t>(platformResult)),
                          std::u16string(platform, static_cast<size_t>(platformResult)));
            }
            EXPECT_EQ(ours[capacity], u'x');
        }
    }
}

TEST(TextConversion, InvalidBytesBecomeReplacementCharacters) {
    char16_t wide[8];
    ASSERT_GT(CodePageToWide(65001, "a\xFF" "b", wide, 8), 0);
    EXPECT_EQ(wide[0], u'a');
    EXPECT_EQ(wide[1], 0xFFFD);
    EXPECT_EQ(wide[2], u'b');
}

}  // namespace
}  // namespace oskiva
