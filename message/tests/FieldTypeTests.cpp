// The host record types in a request: declared, checked where their value is
// given, and encoded with "numeric" and "char" around them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "message/FieldCodecs.h"
#include "message/FieldTable.h"
#include "message/LayoutCodes.h"
#include "message/RequestEncoder.h"
#include "tests/support/Hex.h"

namespace oskiva {
namespace {

using test::ToHex;

struct Field {
    const char16_t* Type;
    int32_t Width;
    std::u16string Value;
    const char16_t* Name = u"Amount";
};

std::unique_ptr<FieldTable> TableOf(const std::vector<Field>& fields, int32_t codePage = 65001) {
    auto table = std::make_unique<FieldTable>();
    for (const Field& f : fields) AppendField(*table, codePage, f.Name, f.Type, f.Width, f.Value.c_str());
    return table;
}

std::string EncodeHex(FieldTable& table, bool networkOrder) {
    std::vector<uint8_t> buffer(8193, 0xEE);
    char errText[ErrTextSize] = {};
    const int32_t length = EncodeRequest(table, networkOrder, buffer.data(), 8193, errText);
    EXPECT_GE(length, 0) << errText;
    return ToHex(buffer.data(), length > 0 ? static_cast<size_t>(length) : 0);
}

TEST(FieldTypes, EachTypeInTheMessageInBothByteOrders) {
    const std::vector<Field> fields = {
        {u"numeric", 2, u"258"},       {u"int", 2, u"-2"},      {u"UINT", 4, u"4660"},
        {u"zoned:2", 5, u"-12.34"},    {u"packed", 2, u"123"},  {u"text", 4, u"AB"},
        {u"hex", 3, u"0A1b"},          {u"char", 3, u"C"},      {u"int", 8, u"-9223372036854775808"},
    };
    const char* little =
        "02 01 FE FF 34 12 00 00 30 31 32 33 4D 12 3C 41 42 20 20 0A 1B 00 43 00 00 00 00 00 00 00 00 00 80";
    const char* big =
        "01 02 FF FE 00 00 12 34 30 31 32 33 4D 12 3C 41 42 20 20 0A 1B 00 43 00 00 80 00 00 00 00 00 00 00";
    auto table = TableOf(fields);
    EXPECT_EQ(EncodeHex(*table, false), little);
    // The same table turned over, and back.
    EXPECT_EQ(EncodeHex(*table, true), big);
    EXPECT_EQ(EncodeHex(*table, false), little);
    EXPECT_EQ(EncodeHex(*TableOf(fields), true), big);
}

// A value a type cannot carry is refused where it is given, with the code
// and message that encoding the request then gives; the first row is a
// control, and a word that is no type is still only the encoder's -701.
TEST(FieldTypes, RefusedAtDeclarationAndAgainWhenEncoded) {
    struct Case {
        Field F;
        int32_t Code;
        const char* Message;
    } const cases[] = {
        {{u"zoned", 5, u"-42"}, 0, ""},
        {{u"zoned:32", 5, u"1"}, -710, "Undefined Scale[0-31](VarType=zoned:32)"},
        {{u"packed:2", 1, u"1"}, -711, "Undefined VarLen[packed:2 2-16](Varlen=1)"},
        {{u"text", 8193, u""}, -711, "Undefined VarLen[text 0-8192](Varlen=8193)"},
        {{u"int", 3, u"1"}, -702, "Undefined VarLen[2/4/8](Varlen=3)"},
        {{u"hex", -1, u""}, -702, "Undefined VarLen[2/4/8](Varlen=-1)"},
        {{u"zoned", 5, u"12a"}, -712, "Invalid Number[zoned: digits, one sign, one point](Field=Amount)"},
        // U+0131 and U+0132 are no digits, whatever their low bytes.
        {{u"int", 2, u"\u0131\u0132"}, -712, "Invalid Number[int: digits and one sign](Field=Amount)"},
        {{u"packed", 2, u"1000"}, -713, "Too Many Digits[packed 2: at most 3 digits](Field=Amount)"},
        {{u"zoned", 5, std::u16string(2049, u'0')}, -713, "Too Many Digits[zoned 5: at most 5 digits](Field=Amount)"},
        {{u"zoned:2", 5, u"1.234"}, -714, "Fraction Beyond Scale[zoned:2: at most 2 decimals](Field=Amount)"},
        {{u"uint", 1, u"256"}, -715, "Number Out Of Range[uint 1: 0 to 255](Field=Amount)"},
        {{u"hex", 2, u"0G"}, -716, "Invalid Hex Digits[hex: digits 0-9, A-F](Field=Amount)"},
        {{u"hex", 2, u"ABC"}, -717, "Odd Hex Digits[hex: two digits per byte](Field=Amount)"},
        {{u"int", 2, u"1", u"\uD55C\uAE00"}, 0, ""},
        {{u"int", 2, u"x", u"\uD55C\uAE00"}, -712, "Invalid Number[int: digits and one sign](Field=\xED\x95\x9C\xEA\xB8\x80)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Message) + " " + std::to_string(c.Code));
        for (const int32_t codePage : {65001, 949}) {
            auto table = std::make_unique<FieldTable>();
            AppendField(*table, codePage, u"First", u"char", 2, u"ok");
            char errText[ErrTextSize] = "untouched";
            EXPECT_EQ(AppendField(*table, codePage, c.F.Name, c.F.Type, c.F.Width, c.F.Value.c_str(), errText), c.Code);
            EXPECT_STREQ(errText, c.Code == 0 ? "untouched" : c.Message);

            uint8_t buffer[8193];
            char encoded[ErrTextSize] = "";
            int32_t row = -2;
            const int32_t result = EncodeRequest(*table, false, buffer, sizeof buffer, encoded, &row);
            if (c.Code == 0) {
                EXPECT_EQ(result, 2 + c.F.Width);
                continue;
            }
            EXPECT_EQ(result, c.Code);
            EXPECT_STREQ(encoded, c.Message);
            EXPECT_EQ(row, 1);
        }
    }

    // "numeric", "char" and unknown words are judged by the encoder alone,
    // in row order, whatever the rows behind them.
    for (const char16_t* type : {u"numeric", u"char", u"varchar", u"zoned "}) {
        auto table = std::make_unique<FieldTable>();
        char errText[ErrTextSize] = "untouched";
        EXPECT_EQ(AppendField(*table, 65001, u"f", type, 3, u"x", errText), 0);
        EXPECT_STREQ(errText, "untouched");
        EXPECT_EQ(AppendField(*table, 65001, u"g", u"zoned", 2, u"x", errText), -712);
        uint8_t buffer[8193];
        int32_t row = -2;
        const int32_t result = EncodeRequest(*table, false, buffer, sizeof buffer, errText, &row);
        EXPECT_EQ(result, type[0] == u'c' ? -712 : type[0] == u'n' ? -702 : -701);
        EXPECT_EQ(row, type[0] == u'c' ? 1 : 0);
    }
}

// "text" is cut between characters of its code page, where "char" keeps
// its first Width bytes whatever they are.
TEST(FieldTypes, TextIsCutBetweenCharacters) {
    struct Case {
        int32_t CodePage;
        const char16_t* Type;
        int32_t Width;
        const char16_t* Value;
        const char* Bytes;
    } const cases[] = {
        {65001, u"text", 4, u"\uAC00\uB098", "EA B0 80 20"},
        {65001, u"text", 6, u"\uAC00\uB098", "EA B0 80 EB 82 98"},
        {65001, u"text", 2, u"\uAC00", "20 20"},
        {65001, u"text", 5, u"a\U0001F600", "61 F0 9F 98 80"},
        {65001, u"text", 4, u"a\U0001F600", "61 20 20 20"},
        {65001, u"text", 3, u"ab\u00E9", "61 62 20"},
        {949, u"text", 3, u"\uAC00\uB098", "B0 A1 20"},
        {949, u"text", 3, u"a\uAC00\uB098", "61 B0 A1"},
        {65001, u"char", 4, u"\uAC00\uB098", "EA B0 80 EB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Bytes);
        auto table = TableOf({{c.Type, c.Width, c.Value}}, c.CodePage);
        EXPECT_EQ(EncodeHex(*table, false), c.Bytes);
    }
}

}  // namespace
}  // namespace oskiva
