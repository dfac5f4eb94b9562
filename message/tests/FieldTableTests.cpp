#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "message/FieldTable.h"
#include "message/LayoutCodes.h"
#include "message/RequestEncoder.h"

namespace oskiva {
namespace {

std::unique_ptr<FieldTable> NewTable() { return std::make_unique<FieldTable>(); }

std::u16string Repeat(const char16_t* piece, size_t times) {
    std::u16string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(TextEquals, FoldsOnlyAsciiLetters) {
    struct Case {
        const char* A;
        const char* B;
        bool Equal;
    } const cases[] = {
        {"numeric", "numeric", true},
        {"NUMERIC", "numeric", true},
        {"NuMeRiC", "nUmErIc", true},
        {"", "", true},
        {"char", "char ", false},
        {" char", "char", false},
        {"cha", "char", false},
        {"[", "{", false},  // 0x5B and 0x7B differ by 0x20 but are no letters
        {"\xC3\xA9", "\xC3\x89", false},  // é and É in UTF-8
        {"\xED\x95\x9C", "\xED\x95\x9C", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.A) + " / " + c.B);
        EXPECT_EQ(TextEquals(c.A, c.B), c.Equal);
        EXPECT_EQ(TextEquals(c.B, c.A), c.Equal);
    }
}

TEST(AppendField, StoresTextsAtTheirLimitsAndEmptiesLongerOnes) {
    struct Case {
        std::u16string Name, Type, Value;
        const char* Why;
        bool NameKept, TypeKept, ValueKept;
    } const cases[] = {
        {std::u16string(128, u'n'), std::u16string(32, u't'), std::u16string(2048, u'v'), "at the limits", true, true, true},
        {std::u16string(129, u'n'), std::u16string(33, u't'), std::u16string(2049, u'v'), "one byte over", false, false, false},
        {u"n", u"t", Repeat(u"\uD55C", 682), "682 Hangul syllables: 2,046 bytes", true, true, true},
        {u"n", u"t", Repeat(u"\uD55C", 683), "683 Hangul syllables: 2,049 bytes", true, true, false},
        {Repeat(u"\uD55C", 43), u"t", u"v", "a name of 129 bytes in UTF-8", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        auto table = NewTable();
        AppendField(*table, 65001, c.Name.c_str(), c.Type.c_str(), 7, u"v");
        AppendField(*table, 65001, u"n", u"char", 2048, c.Value.c_str());  // keeps up to 2,048 bytes
        ASSERT_EQ(table->Count, 2);
        const FieldRow& row = table->Rows[0];
        EXPECT_EQ(std::string(row.Name).empty(), !c.NameKept);
        EXPECT_EQ(std::string(row.Type).empty(), !c.TypeKept);
        EXPECT_EQ(std::string(table->Value(1)).empty(), !c.ValueKept);
        EXPECT_EQ(row.Width, 7);
    }
}

TEST(AppendField, NullTextsAndInvalidCodePageStoreEmptyTexts) {
    auto table = NewTable();
    AppendField(*table, 65001, nullptr, nullptr, -4, nullptr);
    AppendField(*table, 12345, u"name", u"char", 3, u"abc");
    ASSERT_EQ(table->Count, 2);
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_STREQ(table->Rows[i].Name, "");
        EXPECT_STREQ(table->Rows[i].Type, "");
        EXPECT_STREQ(table->Value(i), "");
    }
    EXPECT_EQ(table->Rows[0].Width, -4);
}

TEST(FindField, FirstOfDuplicateNamesWinsAndOnlyAsciiCaseFolds) {
    auto table = NewTable();
    AppendField(*table, 65001, u"Amount", u"char", 1, u"first");
    AppendField(*table, 65001, u"AMOUNT", u"char", 1, u"second");
    AppendField(*table, 65001, u"\u00C9t\u00E9", u"char", 1, u"accented");

    EXPECT_EQ(FindField(*table, 3, "amount"), 0);
    EXPECT_EQ(FindField(*table, 3, "\xC3\x89T\xC3\xA9"), 2);    // ÉTé: only the ASCII T folds
    EXPECT_EQ(FindField(*table, 3, "\xC3\xA9t\xC3\xA9"), -1);   // été: É and é differ
    EXPECT_EQ(FindField(*table, 3, "missing"), -1);
    EXPECT_EQ(FindField(*table, 2, "\xC3\x89T\xC3\xA9"), -1);   // only the rows asked for
    EXPECT_EQ(FindField(*table, 7, "\xC3\x89T\xC3\xA9"), 2);    // never past the declared rows
}

TEST(AppendField, FullTableRefusesFurtherFieldsAndEncodingThenFails) {
    auto table = NewTable();
    for (int i = 0; i < MaxFields; ++i) AppendField(*table, 65001, u"f", u"char", 1, u"x");
    AppendField(*table, 65001, u"extra", u"char", 1, u"y");
    EXPECT_EQ(table->Count, MaxFields);
    EXPECT_EQ(table->Refused, 1);

    uint8_t buffer[8193] = {};
    char errText[ErrTextSize] = {};
    EXPECT_EQ(EncodeRequest(*table, false, buffer, sizeof buffer, errText), ExceedVariablesField);
    EXPECT_STREQ(errText, "Exceed Variables Field(MaxFields=100)");
}

// A value that does not fit is stored empty, and nothing the converter wrote
// before it gave up may stay behind the terminator: a wide "char" field sends
// the whole storage.
TEST(AppendField, ValueThatDoesNotFitLeavesOnlyZerosInAWideCharField) {
    auto table = NewTable();
    const std::u16string value(2049, u'A');
    AppendField(*table, 65001, u"f", u"char", 2049, value.c_str());

    uint8_t buffer[8193];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    char errText[ErrTextSize] = {};
    ASSERT_EQ(EncodeRequest(*table, false, buffer, sizeof buffer, errText), 2049);
    for (int i = 0; i < 2049; ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;
}

}  // namespace
}  // namespace oskiva
