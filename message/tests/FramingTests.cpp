/*
 * Checks the words that name a reply's framing, the length prefixes written and read under them,
 * and how a reply shorter than its layout is decoded. The first half parses a word into a Framing
 * and hands it to WriteLengthPrefix and ReadLengthPrefix, first against fixed bytes and then
 * against each other. The second half builds FieldTable layouts and decodes replies by them with
 * short replies taken either way. It ends by holding CheckLayout, which needs no reply, to the
 * codes and texts the decoder gives for the same rows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "message/FieldTable.h"
#include "message/Framing.h"
#include "message/LayoutCodes.h"
#include "message/ResponseDecoder.h"
#include "tests/support/Hex.h"

namespace oskiva {
namespace {

using test::FromHex;
using test::ToHex;

// A word that does not parse marks the test failed but does not stop it, so the caller goes on
// with whatever the framing holds.
Framing Parsed(const char* text) {
    Framing framing;
    EXPECT_TRUE(ParseFraming(text, framing)) << text;
    return framing;
}

TEST(Framing, WordsInAnyCaseAndNothingElse) {
    struct Case {
        const char* Text;
        FramingKind Kind;
        int32_t PrefixBytes;
        bool Ascii;
        bool LittleEndian;
    } const accepted[] = {
        {"", FramingKind::Exact, 0, false, false},
        {"close", FramingKind::Close, 0, false, false},
        {"CLOSE", FramingKind::Close, 0, false, false},
        {"binary2", FramingKind::Prefixed, 2, false, false},
        {"Binary4", FramingKind::Prefixed, 4, false, false},
        {"binary2LE", FramingKind::Prefixed, 2, false, true},
        {"BINARY4le", FramingKind::Prefixed, 4, false, true},
        {"ascii1", FramingKind::Prefixed, 1, true, false},
        {"Ascii4", FramingKind::Prefixed, 4, true, false},
        {"ASCII8", FramingKind::Prefixed, 8, true, false},
    };
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.Text);
        Framing framing;
        framing.Kind = FramingKind::Close;  // overwritten, "" included
        // Stops the test on a refusal, as the four fields below say nothing about a word that was
        // not parsed.
        ASSERT_TRUE(ParseFraming(c.Text, framing));
        EXPECT_EQ(framing.Kind, c.Kind);
        EXPECT_EQ(framing.PrefixBytes, c.PrefixBytes);
        EXPECT_EQ(framing.Ascii, c.Ascii);
        EXPECT_EQ(framing.LittleEndian, c.LittleEndian);
    }
    // A word must match whole: shortened, lengthened or padded with a space it is refused, and so
    // are digits outside 1 to 8 for ascii or other than 2 and 4 for binary. Big-endian has no
    // suffix of its own, so "binary2be" is no word.
    for (const char* text : {"ascii0", "ascii9", "ascii10", "binary", "binary3", "binary8", "binary2be", " close",
                             "close ", "clos", "closed", "asc", "\xC3\xA7lose", "binary4le\x01"}) {
        SCOPED_TRACE(text);
        // Starts from a framing whose two checked fields differ from what "" gives, so a parser
        // that cleared or half filled its output before refusing would be noticed.
        Framing framing = Parsed("binary2le");
        EXPECT_FALSE(ParseFraming(text, framing));
        EXPECT_EQ(framing.PrefixBytes, 2);  // left as it was
        EXPECT_TRUE(framing.LittleEndian);
    }
}

TEST(Framing, PrefixesWritten) {
    struct Case {
        const char* Framing;
        // When set, the number in the prefix includes the prefix's own bytes: 258 under binary2
        // goes out as 260, "01 04". The limit is applied to that sum, so ascii2 takes 97 (99 in
        // all) and refuses 98 (100), and the error text names the sum.
        bool Counts;
        int32_t Length;
        const char* Prefix;  // hex, or the message of -707
    } const cases[] = {
        {"binary2", false, 258, "01 02"},
        {"binary2le", false, 258, "02 01"},
        {"binary4", false, 258, "00 00 01 02"},
        {"binary4le", false, 258, "02 01 00 00"},
        {"binary2", true, 258, "01 04"},
        {"binary4le", true, 8192, "04 20 00 00"},
        {"ascii4", false, 12, "30 30 31 32"},
        {"ascii4", true, 12, "30 30 31 36"},
        {"ascii1", false, 9, "39"},
        {"ascii8", false, 8192, "30 30 30 30 38 31 39 32"},
        {"ascii2", false, 99, "39 39"},
        {"ascii2", true, 97, "39 39"},
        {"ascii2", false, 120, "Exceed Length Prefix(Framing=ascii2, Length=120)"},
        {"ascii2", true, 98, "Exceed Length Prefix(Framing=ascii2, Length=100)"},
        {"ascii1", true, 9, "Exceed Length Prefix(Framing=ascii1, Length=10)"},
        {"binary2", false, 65536, "Exceed Length Prefix(Framing=binary2, Length=65536)"},
        {"binary2", true, 65534, "Exceed Length Prefix(Framing=binary2, Length=65536)"},
        {"binary2", false, 65535, "FF FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Framing) + " " + std::to_string(c.Length));
        uint8_t out[MaxPrefixBytes];
        char errText[ErrTextSize] = "";
        const int32_t result = WriteLengthPrefix(Parsed(c.Framing), c.Counts, c.Length, out, errText);
        // The result picks the comparison, not the row: a row that expects bytes but is refused
        // compares its hex with the error text, and so still fails.
        if (result == ExceedLengthPrefix) {
            EXPECT_STREQ(errText, c.Prefix);
        } else {
            // The result becomes a size below, where a negative one would turn into a huge count.
            ASSERT_GT(result, 0);
            EXPECT_EQ(ToHex(out, static_cast<size_t>(result)), c.Prefix);
        }
    }
    uint8_t out[MaxPrefixBytes];
    char errText[ErrTextSize];
    // Framings without a prefix write nothing and return 0, even when the prefix is asked to count
    // itself.
    EXPECT_EQ(WriteLengthPrefix(Parsed(""), true, 10, out, errText), 0);
    EXPECT_EQ(WriteLengthPrefix(Parsed("close"), true, 10, out, errText), 0);
}

TEST(Framing, PrefixesRead) {
    struct Case {
        const char* Framing;
        bool Counts;
        const char* Prefix;
        // The message's length without the prefix, or the error code. The 8192 limit applies after
        // the prefix's own bytes are taken off: under a counting binary4, 8196 gives 8192 and
        // passes, while 8197 is refused. The error text quotes the number as it was received.
        int32_t Length;
        const char* Message;  // of -260
    } const cases[] = {
        {"binary2", false, "01 02", 258, ""},
        {"binary2le", false, "02 01", 258, ""},
        {"binary4", false, "00 00 20 00", 8192, ""},
        {"binary4le", false, "00 20 00 00", 8192, ""},
        {"binary4", true, "00 00 20 04", 8192, ""},
        {"ascii4", false, "30 30 31 32", 12, ""},
        {"ascii4", true, "30 30 31 36", 12, ""},
        {"ascii4", false, "30 30 30 30", 0, ""},
        {"binary2", true, "00 02", 0, ""},
        {"binary2", false, "20 01", LengthPrefixError, "Length Prefix Error(Length=8193, above 8192)"},
        {"binary4", true, "00 00 20 05", LengthPrefixError, "Length Prefix Error(Length=8197, above 8192)"},
        {"binary4le", false, "FF FF FF FF", LengthPrefixError, "Length Prefix Error(Length=4294967295, above 8192)"},
        {"ascii8", false, "39 39 39 39 39 39 39 39", LengthPrefixError, "Length Prefix Error(Length=99999999, above 8192)"},
        {"ascii4", false, "30 30 41 32", LengthPrefixError, "Length Prefix Error(Prefix=30304132, not a number)"},
        {"ascii4", false, "20 20 31 32", LengthPrefixError, "Length Prefix Error(Prefix=20203132, not a number)"},
        {"ascii4", false, "2B 30 31 32", LengthPrefixError, "Length Prefix Error(Prefix=2B303132, not a number)"},
        {"ascii2", false, "31 00", LengthPrefixError, "Length Prefix Error(Prefix=3100, not a number)"},
        {"binary4", true, "00 00 00 03", LengthPrefixError, "Length Prefix Error(Length=3, below the prefix's 4 bytes)"},
        {"ascii2", true, "30 31", LengthPrefixError, "Length Prefix Error(Length=1, below the prefix's 2 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Framing) + " " + c.Prefix);
        // ReadLengthPrefix is given no size, so each row must supply as many bytes as its
        // framing's prefix has.
        const std::vector<uint8_t> prefix = FromHex(c.Prefix);
        char errText[ErrTextSize] = "";
        EXPECT_EQ(ReadLengthPrefix(Parsed(c.Framing), c.Counts, prefix.data(), errText), c.Length);
        EXPECT_STREQ(errText, c.Message);
    }
}

TEST(Framing, EveryLengthReadsBackAsWritten) {
    for (const char* name : {"binary2", "binary4", "binary2le", "binary4le", "ascii1", "ascii2", "ascii3", "ascii4",
                             "ascii5", "ascii8"}) {
        for (bool counts : {false, true}) {
            SCOPED_TRACE(std::string(name) + (counts ? " counting" : ""));
            const Framing framing = Parsed(name);
            int32_t written = 0;
            for (int32_t length = 0; length <= MaxMessageBytes; ++length) {
                uint8_t prefix[MaxPrefixBytes];
                char errText[ErrTextSize];
                // The number written only grows with the length, so the first refusal ends the
                // range. A refusal that comes too early shows in the count below.
                if (WriteLengthPrefix(framing, counts, length, prefix, errText) < 0) break;
                ASSERT_EQ(ReadLengthPrefix(framing, counts, prefix, errText), length);
                ++written;
            }
            // Each length up to the largest the prefix holds.
            const int32_t own = counts ? framing.PrefixBytes : 0;
            // Only ascii prefixes of one to three digits run out before the message limit: a
            // counting ascii1 holds 9, less its own byte, so lengths 0 to 8 pass and 9 are
            // written. Four digits hold 9999, more than 8192 plus 4, so there the message limit
            // rules.
            const int32_t largest = framing.Ascii && framing.PrefixBytes < 4
                                        ? (framing.PrefixBytes == 1 ? 9 : framing.PrefixBytes == 2 ? 99 : 999) - own
                                        : MaxMessageBytes;
            EXPECT_EQ(written, largest + 1);
        }
    }
}

// A reply layout: 2 "char", a number of 4, 3 "char".
std::unique_ptr<FieldTable> ReplyLayout() {
    // The rows carry no values, only types and widths, which put the fields at offsets 0, 2 and 6
    // of a 9-byte reply.
    auto table = std::make_unique<FieldTable>();
    AppendField(*table, 65001, u"s", u"char", 2, u"");
    AppendField(*table, 65001, u"n", u"numeric", 4, u"");
    AppendField(*table, 65001, u"t", u"char", 3, u"");
    return table;
}

std::vector<std::string> Decoded(const FieldTable& layout, const char* reply, bool shortIsData) {
    std::vector<uint8_t> bytes = FromHex(reply);
    bytes.reserve(1);  // a real buffer, even for no bytes
    auto values = std::make_unique<DecodedValues>();
    char errText[ErrTextSize];
    // A reply that is too short or too long for the layout is no error, so a negative result fails
    // the test in both modes.
    EXPECT_GE(DecodeResponse(layout, false, bytes.data(), static_cast<int32_t>(bytes.size()), *values, errText,
                             shortIsData), 0);
    std::vector<std::string> out;
    // Copied into strings, as the decoded values are freed on return.
    for (int32_t i = 0; i < values->Count; ++i) out.emplace_back(values->Value(i));
    return out;
}

// The two modes differ only in a number that is cut. From "07 00" the exact mode fills up with
// zeros and reads 7, while the other reads empty rather than trust half a number. Cut text gives
// its received part in both, and bytes behind the layout are ignored.
TEST(ShortReply, CutFieldsReadEmptyOrTheirReceivedPart) {
    using Values = std::vector<std::string>;
    struct Case {
        const char* Reply;
        Values Exact;      // beyond the end: zeros
        Values ShortData;  // beyond the end: empty
    } const cases[] = {
        {"4F 4B 07 00 00 00 41 42 43", {"OK", "7", "ABC"}, {"OK", "7", "ABC"}},
        {"4F 4B 07 00 00 00 41 42 43 44 45", {"OK", "7", "ABC"}, {"OK", "7", "ABC"}},
        {"4F 4B 07 00 00 00 41", {"OK", "7", "A"}, {"OK", "7", "A"}},
        {"4F 4B 07 00 00 00", {"OK", "7", ""}, {"OK", "7", ""}},
        {"4F 4B 07 00", {"OK", "7", ""}, {"OK", "", ""}},
        {"4F", {"O", "0", ""}, {"O", "", ""}},
        {"", {"", "0", ""}, {"", "", ""}},
    };
    const auto layout = ReplyLayout();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Reply);
        EXPECT_EQ(Decoded(*layout, c.Reply, false), c.Exact);
        EXPECT_EQ(Decoded(*layout, c.Reply, true), c.ShortData);
    }
}

TEST(ShortReply, LayoutFaultsFoundBeforeAnythingIsReceived) {
    struct Case {
        std::vector<std::pair<const char16_t*, int32_t>> Rows;
        int32_t Code;
        // Counted from 0, or -1 when the layout has no fault.
        int32_t Row;
        const char* Message;
    } const cases[] = {
        {{{u"char", 2}, {u"numeric", 8}}, 0, -1, ""},
        {{{u"char", 2}, {u"varchar", 1}}, UndefinedVarType, 1, "Undefined VarType[numeric/char](VarType=varchar)"},
        {{{u"numeric", 3}}, UndefinedVarLen, 0, "Undefined VarLen[2/4/8](Varlen=3)"},
        {{{u"char", 1}, {u"char", -1}}, UndefinedVarLen, 1, "Undefined VarLen[2/4/8](Varlen=-1)"},
        // Wider than a message: no fault of a row, the reply's end cuts it.
        {{{u"char", 8000}, {u"char", 8000}}, 0, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        auto table = std::make_unique<FieldTable>();
        // The result is not looked at: for these types a bad word or width is not reported when
        // the row is added, but when the layout is checked or used.
        for (const auto& row : c.Rows) AppendField(*table, 65001, u"f", row.first, row.second, u"");
        char errText[ErrTextSize] = "";
        // A value no case expects, so that a row number left unset is noticed.
        int32_t row = 5;
        EXPECT_EQ(CheckLayout(*table, table->Count, errText, row), c.Code);
        EXPECT_EQ(row, c.Row);
        EXPECT_STREQ(errText, c.Message);
        // The decoder refuses the same row with the same code.
        auto values = std::make_unique<DecodedValues>();
        char decodeText[ErrTextSize] = "";
        const uint8_t reply[16] = {};
        const int32_t decoded = DecodeResponse(*table, false, reply, 16, *values, decodeText);
        // Success returns a count of zero or more, which is folded to 0 to match CheckLayout's
        // code.
        EXPECT_EQ(decoded < 0 ? decoded : 0, c.Code);
        EXPECT_STREQ(decodeText, c.Message);
    }
    auto full = std::make_unique<FieldTable>();
    // Runs one past the limit: rows 0 to 99 are allowed, and row 100, the first too many, is the
    // one reported.
    for (int i = 0; i <= MaxFields; ++i) AppendField(*full, 65001, u"f", u"char", 1, u"");
    char errText[ErrTextSize];
    int32_t row = -1;
    EXPECT_EQ(CheckLayout(*full, full->Count, errText, row), ExceedVariablesField);
    EXPECT_EQ(row, MaxFields);
    EXPECT_STREQ(errText, "Exceed Variables Field(MaxFields=100)");
}

}  // namespace
}  // namespace oskiva
