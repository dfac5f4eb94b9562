#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "message/TextConversion.h"
#include "tests/support/Hex.h"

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

TEST(TextConversion, InvalidBytesBecomeReplacementCharacters) {
    char16_t wide[8];
    ASSERT_GT(CodePageToWide(65001, "a\xFF" "b", wide, 8), 0);
    EXPECT_EQ(wide[0], u'a');
    EXPECT_EQ(wide[1], 0xFFFD);
    EXPECT_EQ(wide[2], u'b');
}

}  // namespace
}  // namespace oskiva
