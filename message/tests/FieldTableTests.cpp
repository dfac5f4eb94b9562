/*
 * Follows fields from UTF-16 input into a table and from there into an encoded message.
 * AppendField converts the texts to bytes of a code page and stores them within fixed limits; a
 * text that is too long or cannot be converted becomes empty, but its row remains. FindField and
 * Value read the table back, and EncodeRequest builds the message from it. Encoding in network
 * byte order changes number bytes that the table holds, so values are read both before and after
 * it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "message/FieldTable.h"
#include "message/LayoutCodes.h"
#include "message/RequestEncoder.h"

namespace oskiva {
namespace {

// Each test starts with a table of its own, so no row or stored value carries over from another
// one.
std::unique_ptr<FieldTable> NewTable() { return std::make_unique<FieldTable>(); }

std::u16string Repeat(const char16_t* piece, size_t times) {
    std::u16string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Only the letters A to Z may fold. The second bytes of é and É in UTF-8, 0xA9 and 0x89, differ by
// 0x20 just as ASCII letters do, so folding every byte would make them equal.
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
        // The swapped call catches a comparison that folds one side only or stops at the end of
        // the shorter text.
        EXPECT_EQ(TextEquals(c.B, c.A), c.Equal);
    }
}

// The limits of 128, 32 and 2,048 count converted bytes, not characters: a Hangul syllable takes 3
// bytes in UTF-8, so 43 of them are 129 bytes and too long for a name. Each text is judged alone,
// and one that is emptied leaves the others in its row intact.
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
        // The value is tested in a second row with a real type, because the type and width of a
        // row decide how much of its value is kept.
        AppendField(*table, 65001, u"n", u"char", 2048, c.Value.c_str());  // keeps up to 2,048 bytes
        ASSERT_EQ(table->Count, 2);
        const FieldRow& row = table->Rows[0];
        EXPECT_EQ(std::string(row.Name).empty(), !c.NameKept);
        EXPECT_EQ(std::string(row.Type).empty(), !c.TypeKept);
        EXPECT_EQ(std::string(table->Value(1)).empty(), !c.ValueKept);
        EXPECT_EQ(row.Width, 7);
    }
}

// Neither a null text nor an unusable code page drops the row: it still counts, with empty texts,
// so later rows keep their positions.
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
    // The width is stored as given, even when negative; appending does not judge it.
    EXPECT_EQ(table->Rows[0].Width, -4);
}

// The search runs from the first row, so "amount" finds row 0 although row 1 matches as well. The
// number passed limits the rows searched and is itself capped by the table's count: 7 still finds
// row 2 of three.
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

// The field after the last free row changes no row; it only raises Refused. That is enough for
// EncodeRequest to fail, so a message lacking a field is never produced.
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
    // One byte more than a value may have, while the field itself is wide enough to send every
    // byte of the storage.
    const std::u16string value(2049, u'A');
    AppendField(*table, 65001, u"f", u"char", 2049, value.c_str());

    uint8_t buffer[8193];
    // The buffer starts as 0xEE, so the zeros checked below must come from the encoder.
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    char errText[ErrTextSize] = {};
    ASSERT_EQ(EncodeRequest(*table, false, buffer, sizeof buffer, errText), 2049);
    for (int i = 0; i < 2049; ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;
}

// Every row's value text as the encoder, the dump and the tools read it,
// from a table that held longer values before it was cleared (so that no
// zero left over ends a text that lacks its own), read before and after an
// encoding in network byte order turns the image's numbers over; and the
// message encoded.
TEST(AppendField, ValuesReadBackAsKeptWhereverTheirBytesWent) {
    struct Row {
        const char16_t* Type;
        int32_t Width;
        std::u16string Value;
    };
    // A syllable takes 2 bytes in this code page, so 1,024 of them fill the 2,048 bytes exactly
    // and one more is too many.
    const std::string hangul2048 = [] {
        std::string bytes;
        for (int i = 0; i < 1024; ++i) bytes += "\xC7\xD1";  // U+D55C in code page 949
        return bytes;
    }();
    const std::u16string v2048(2048, u'v');
    struct Case {
        const char* Why;
        int32_t CodePage;
        std::vector<Row> Rows;
        // The texts as kept, which may be shorter than the input. In a "text" field of width 3,
        // "a" and a syllable need 4 bytes, so the whole syllable goes and the message gets "a" and
        // two spaces. In the last case the sixth long value finds no room, yet the short one after
        // it still fits.
        std::vector<std::string> Values;
        std::string Message;  // empty: the layout does not encode
    } const cases[] = {
        {"a value filling its width, another behind it", 65001, {{u"char", 5, u"abcde"}, {u"char", 3, u"xyz"}},
         {"abcde", "xyz"}, "abcdexyz"},
        {"a value at the end of the message", 65001, {{u"char", 1, u"q"}, {u"char", 4, u"wxyz"}}, {"q", "wxyz"}, "qwxyz"},
        {"a text padded with spaces, cut between characters", 65001,
         {{u"text", 4, u"ab"}, {u"text", 3, u"a\uD55C"}, {u"char", 2, u"c"}}, {"ab", "a", "c"},
         std::string("ab  a  c\0", 9)},
        {"numbers turned over between texts", 65001, {{u"char", 2, u"ab"}, {u"numeric", 2, u"258"}, {u"char", 2, u"cd"}},
         {"ab", "258", "cd"}, "ab\x01\x02" "cd"},
        {"the image stops at a row with a bad width", 65001,
         {{u"char", 3, u"abc"}, {u"numeric", 3, u"1"}, {u"char", 2, u"de"}}, {"abc", "1", "de"}, ""},
        {"a field wider than any message, then one more", 65001, {{u"char", 9000, u"long"}, {u"char", 2, u"xy"}},
         {"long", "xy"}, ""},
        {"2,048 bytes of Hangul in code page 949, and one character more", 949,
         {{u"char", 2048, Repeat(u"\uD55C", 1024)}, {u"char", 2048, Repeat(u"\uD55C", 1025)}},
         {hangul2048, ""}, hangul2048 + std::string(2048, '\0')},
        {"a 949 text cut between characters", 949, {{u"text", 2047, Repeat(u"\uD55C", 1024)}},
         {hangul2048.substr(0, 2046)}, hangul2048.substr(0, 2046) + " "},
        {"values beyond the message, until they have no room", 65001,
         {{u"char", 2048, v2048}, {u"char", 2048, v2048}, {u"char", 2048, v2048}, {u"char", 2048, v2048},
          {u"char", 2048, v2048}, {u"char", 2048, v2048}, {u"char", 3, u"abc"}},
         {std::string(2048, 'v'), std::string(2048, 'v'), std::string(2048, 'v'), std::string(2048, 'v'),
          std::string(2048, 'v'), "", "abc"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        auto table = NewTable();
        const std::u16string old(2048, u'z');
        // Leaves 8,192 bytes of 'z' behind, so a value without its own terminator would read on
        // into them.
        for (int i = 0; i < 4; ++i) AppendField(*table, 65001, u"old", u"char", 2048, old.c_str());
        table->Clear();
        for (const Row& row : c.Rows) AppendField(*table, c.CodePage, u"f", row.Type, row.Width, row.Value.c_str());
        ASSERT_EQ(table->Count, static_cast<int32_t>(c.Rows.size()));
        // Reads the table anew at each call, so the same check can run before and after the
        // encoding.
        const auto values = [&] {
            std::vector<std::string> texts;
            for (int32_t i = 0; i < table->Count; ++i) texts.emplace_back(table->Value(i));
            return texts;
        };
        EXPECT_EQ(values(), c.Values);
        std::vector<uint8_t> buffer(8193);
        char errText[ErrTextSize] = {};
        const int32_t length = EncodeRequest(*table, true, buffer.data(), 8193, errText);
        // A failed encoding gives no positive length and is compared as an empty message.
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + (length > 0 ? length : 0)), c.Message);
        EXPECT_EQ(length > 0, !c.Message.empty()) << errText;
        // The numbers in the image are now in network byte order, but a value such as "258" must
        // still read as it was given.
        EXPECT_EQ(values(), c.Values);
    }
}

}  // namespace
}  // namespace oskiva
