/*
 * Checks how a table of typed fields becomes a request message and how a reply is cut back into
 * text by the same kind of table. Rows written as literals go through TableOf into a FieldTable.
 * Encode and Decode then call the library with fresh buffers and hand back copies of the result
 * code, the error text and the bytes or values. Tests of what survives between calls skip these
 * helpers and keep one table or one DecodedValues across several calls. Byte strings are compared
 * as spaced hex, so encoder output can be fed straight back to the decoder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "message/FieldTable.h"
#include "message/LayoutCodes.h"
#include "message/RequestEncoder.h"
#include "message/ResponseDecoder.h"
#include "tests/support/Hex.h"

namespace oskiva {
namespace {

using test::FromHex;
using test::ToHex;

// One declared row. The members are bare pointers, so a string that is not a literal must outlive
// the call to TableOf that reads it. Name has a default because most tests depend on type, width
// and value alone.
struct Field {
    const char16_t* Type;
    int32_t Length;
    const char16_t* Value;
    const char16_t* Name = u"f";
};

// Appends the rows in list order, which is also their order in the message. 65001 is the UTF-8
// code page, so a width counts UTF-8 bytes, not characters: U+D55C fills a "char" of width 3.
std::unique_ptr<FieldTable> TableOf(const std::vector<Field>& fields) {
    auto table = std::make_unique<FieldTable>();
    for (const Field& f : fields) AppendField(*table, 65001, f.Name, f.Type, f.Length, f.Value);
    return table;
}

// Bytes covers just the Result bytes of the message and is empty when Result is zero or negative,
// so a refused table shows no partly written output here.
struct Encoded {
    int32_t Result;
    std::string Bytes;
    std::string ErrText;
};

// Encodes with a capacity of 8193, which leaves room for a message of at most 8192 bytes, since
// the total must stay below the capacity.
Encoded Encode(const std::vector<Field>& fields, bool networkByteOrder) {
    auto table = TableOf(fields);
    std::vector<uint8_t> buffer(8193, 0);
    // Starts as an empty string so that a successful call, for which the tests expect the text "",
    // compares cleanly.
    char errText[ErrTextSize] = {};
    Encoded result;
    result.Result = EncodeRequest(*table, networkByteOrder, buffer.data(), 8193, errText);
    // A negative error code cast to size_t would become a huge length, so anything not above zero
    // is turned into 0 bytes.
    result.Bytes = ToHex(buffer.data(), result.Result > 0 ? static_cast<size_t>(result.Result) : 0);
    result.ErrText = errText;
    return result;
}

TEST(EncodeRequest, WorkedExampleInBothByteOrders) {
    // 258 is 0x0102, so its two bytes swap with the byte order; "ABC" takes five zero bytes to
    // reach width 8 and stays the same in both; -2 is FE FF FF FF with the low byte first. The
    // widths 2 + 8 + 4 give the result 14.
    const std::vector<Field> fields = {{u"numeric", 2, u"258"}, {u"char", 8, u"ABC"}, {u"numeric", 4, u"-2"}};
    const Encoded little = Encode(fields, false);
    EXPECT_EQ(little.Result, 14);
    EXPECT_EQ(little.Bytes, "02 01 41 42 43 00 00 00 00 00 FE FF FF FF");
    const Encoded big = Encode(fields, true);
    EXPECT_EQ(big.Result, 14);
    EXPECT_EQ(big.Bytes, "01 02 41 42 43 00 00 00 00 00 FF FF FF FE");
}

// A number too large for its width is not refused but keeps its low bytes: 300 is 0x12C and leaves
// 2C in one byte, and 4294967296 is 2 to the 32nd and leaves four zeros. Text without leading
// digits encodes as 0. Type words match in upper, lower or mixed case, and "char" bytes ignore the
// byte order.
TEST(EncodeRequest, FieldEncodings) {
    struct Case {
        Field F;
        const char* Little;
        const char* Big;
    } const cases[] = {
        {{u"numeric", 1, u"255"}, "FF", "FF"},
        {{u"numeric", 1, u"-1"}, "FF", "FF"},
        {{u"numeric", 1, u"256"}, "00", "00"},
        {{u"numeric", 1, u"300"}, "2C", "2C"},
        {{u"numeric", 2, u"-1"}, "FF FF", "FF FF"},
        {{u"numeric", 2, u"4660"}, "34 12", "12 34"},
        {{u"numeric", 4, u"4294967296"}, "00 00 00 00", "00 00 00 00"},
        {{u"numeric", 4, u"2147483648"}, "00 00 00 80", "80 00 00 00"},
        {{u"numeric", 8, u"1"}, "01 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 01"},
        {{u"numeric", 8, u"-2"}, "FE FF FF FF FF FF FF FF", "FF FF FF FF FF FF FF FE"},
        {{u"numeric", 8, u"4294967296"}, "00 00 00 00 01 00 00 00", "00 00 00 01 00 00 00 00"},
        // Parsing: white space, one sign, digits up to the first other byte.
        {{u"numeric", 2, u"  \t12"}, "0C 00", "00 0C"},
        {{u"numeric", 2, u"+12"}, "0C 00", "00 0C"},
        {{u"numeric", 2, u"12abc"}, "0C 00", "00 0C"},
        {{u"numeric", 2, u"abc"}, "00 00", "00 00"},
        {{u"numeric", 2, u""}, "00 00", "00 00"},
        {{u"numeric", 2, u"0x10"}, "00 00", "00 00"},
        {{u"numeric", 2, u"-"}, "00 00", "00 00"},
        {{u"numeric", 2, u"--1"}, "00 00", "00 00"},
        {{u"NUMERIC", 2, u"1"}, "01 00", "00 01"},
        // "char": the text, zero bytes up to the width, cut at the width.
        {{u"char", 5, u"AB"}, "41 42 00 00 00", "41 42 00 00 00"},
        {{u"char", 2, u"ABCD"}, "41 42", "41 42"},
        {{u"Char", 3, u"\uD55C"}, "ED 95 9C", "ED 95 9C"},
    };
    for (const Case& c : cases) {
        // Shows the expected little-endian bytes beside a failure, after a pass through both hex
        // helpers.
        SCOPED_TRACE(ToHex(FromHex(c.Little)));
        EXPECT_EQ(Encode({c.F}, false).Bytes, c.Little);
        EXPECT_EQ(Encode({c.F}, true).Bytes, c.Big);
    }
}

TEST(EncodeRequest, MessageIsExactlyTheFieldsOneBehindTheOther) {
    // A width of 0 adds no byte, whatever the value holds, so "ignored" vanishes and the total is
    // 0 + 1 + 0 + 1 = 2.
    const Encoded e = Encode({{u"char", 0, u"ignored"}, {u"char", 1, u"A"}, {u"char", 0, u""}, {u"numeric", 1, u"2"}}, false);
    EXPECT_EQ(e.Result, 2);
    EXPECT_EQ(e.Bytes, "41 02");
    EXPECT_EQ(Encode({{u"char", 0, u"x"}}, false).Result, 0);  // all widths 0: an empty message
}

TEST(EncodeRequest, CharFieldWiderThanItsStorageIsZeroFilled) {
    auto table = TableOf({{u"char", 3000, u"AB"}});
    // Filled with 0xEE rather than zero, so the zeros found later must have been written by the
    // encoder, and the 0xEE left at index 3000 shows that it stopped at the end of the message.
    std::vector<uint8_t> buffer(8193, 0xEE);
    char errText[ErrTextSize] = {};
    ASSERT_EQ(EncodeRequest(*table, false, buffer.data(), 8193, errText), 3000);
    EXPECT_EQ(buffer[0], 0x41);
    for (int i = 2; i < 3000; ++i) ASSERT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(buffer[3000], 0xEE);
}

// The cases pin the order of the checks as well as their codes: an empty table first, then for
// each row in turn the capacity, the type and the width. Swapping two checks changes which code a
// row with two faults reports.
TEST(EncodeRequest, LayoutErrors) {
    // A named string, because the case below stores just its pointer; a temporary would be gone
    // before Encode reads it.
    const std::u16string longType(33, u'c');  // stored empty
    struct Case {
        // Four rows of 2048 reach 8192 and still fit, so the fifth row's single byte is what tips
        // the total to 8193. The row of 2147483647 after a row of 1 would wrap a 32-bit sum to a
        // negative total, and must still be reported as too large.
        std::vector<Field> Fields;
        int32_t Code;
        const char* Message;
    } const cases[] = {
        {{{u"char", 8192, u""}}, 8192, ""},  // control: the largest message fits
        {{}, -700, "No Variables Field(VarCount=0)"},
        {{{u"numbr", 1, u"1"}}, -701, "Undefined VarType[numeric/char](VarType=numbr)"},
        {{{u"char ", 1, u"1"}}, -701, "Undefined VarType[numeric/char](VarType=char )"},
        {{{u"string", 1, u"1"}}, -701, "Undefined VarType[numeric/char](VarType=string)"},
        {{{longType.c_str(), 1, u"1"}}, -701, "Undefined VarType[numeric/char](VarType=)"},
        {{{u"numeric", 3, u"1"}}, -702, "Undefined VarLen[2/4/8](Varlen=3)"},
        {{{u"numeric", 0, u"1"}}, -702, "Undefined VarLen[2/4/8](Varlen=0)"},
        {{{u"numeric", -4, u"1"}}, -702, "Undefined VarLen[2/4/8](Varlen=-4)"},
        {{{u"char", -1, u"1"}}, -702, "Undefined VarLen[2/4/8](Varlen=-1)"},
        {{{u"char", 8193, u""}}, -703, "Exceed Request Buffer Size(ReqBuf=8193)"},
        {{{u"char", 2048, u""}, {u"char", 2048, u""}, {u"char", 2048, u""}, {u"char", 2048, u""}, {u"char", 1, u""}},
         -703, "Exceed Request Buffer Size(ReqBuf=8193)"},
        // Capacity is judged before the type.
        {{{u"bogus", 9000, u""}}, -703, "Exceed Request Buffer Size(ReqBuf=8193)"},
        {{{u"char", 1, u""}, {u"char", 2147483647, u""}}, -703, "Exceed Request Buffer Size(ReqBuf=8193)"},
        // A row is judged only after the rows before it.
        {{{u"bogus", 1, u""}, {u"numeric", 3, u""}}, -701, "Undefined VarType[numeric/char](VarType=bogus)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        const Encoded e = Encode(c.Fields, false);
        EXPECT_EQ(e.Result, c.Code);
        EXPECT_EQ(e.ErrText, c.Message);
    }
}

// The row to blame, for those who point at it in a layout file.
TEST(EncodeRequest, NamesTheRefusedRow) {
    struct Case {
        std::vector<Field> Fields;
        // Index of the refused row, counted from 0, or -1 when there is none to name: on success
        // and for an empty table. With 4096 + 4096 + 1 the first two rows fit at 8192 and row 2 is
        // refused.
        int32_t Row;
    } const cases[] = {
        {{{u"char", 1, u""}, {u"numeric", 2, u"1"}}, -1},
        {{}, -1},
        {{{u"char", 1, u""}, {u"bogus", 1, u""}, {u"numeric", 3, u""}}, 1},
        {{{u"char", 1, u""}, {u"char", 1, u""}, {u"numeric", 3, u""}}, 2},
        {{{u"char", 4096, u""}, {u"char", 4096, u""}, {u"char", 1, u""}}, 2},
        {{{u"char", -1, u""}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Row);
        auto table = TableOf(c.Fields);
        std::vector<uint8_t> buffer(8193);
        char errText[ErrTextSize];
        // 99 is neither -1 nor a row of these tables, so a call that leaves the output untouched
        // fails the comparison.
        int32_t row = 99;
        EncodeRequest(*table, false, buffer.data(), 8193, errText, &row);
        EXPECT_EQ(row, c.Row);
    }
    auto full = TableOf({});
    // The loop runs to MaxFields inclusive, one append more than the limit. The table has to
    // remember the excess, because the error is reported at encoding time and names index
    // MaxFields, the first row that does not fit.
    for (int i = 0; i <= MaxFields; ++i) AppendField(*full, 65001, u"f", u"char", 1, u"");
    std::vector<uint8_t> buffer(8193);
    char errText[ErrTextSize];
    int32_t row = 99;
    EXPECT_EQ(EncodeRequest(*full, false, buffer.data(), 8193, errText, &row), ExceedVariablesField);
    EXPECT_EQ(row, MaxFields);
}

// One table encoded again and again: into buffers of every size around the
// message, in either byte order in turn, and with fields declared after it
// was first encoded.
TEST(EncodeRequest, SameTableIntoOtherCapacities) {
    // The message is 14 bytes long, and a capacity must be larger than the message, not equal to
    // it: 15 is accepted and 14 refused. Zero and negative capacities are refused in the same way,
    // with the number printed as given.
    auto table = TableOf({{u"numeric", 2, u"258"}, {u"char", 8, u"ABC"}, {u"numeric", 4, u"-2"}});
    struct Case {
        int32_t Capacity;
        int32_t Result;
        const char* ErrText;
    } const cases[] = {
        {8193, 14, ""}, {100000, 14, ""}, {15, 14, ""},
        {14, -703, "Exceed Request Buffer Size(ReqBuf=14)"},
        {10, -703, "Exceed Request Buffer Size(ReqBuf=10)"},  // the last row overflows
        {2, -703, "Exceed Request Buffer Size(ReqBuf=2)"},    // the first row overflows
        {0, -703, "Exceed Request Buffer Size(ReqBuf=0)"},
        {-3, -703, "Exceed Request Buffer Size(ReqBuf=-3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Capacity);
        // Only 16 bytes exist, though some cases claim a capacity of 8193 or 100000. The encoder
        // may therefore touch no more than the message itself; clearing the buffer up to its
        // stated capacity would write out of bounds.
        std::vector<uint8_t> buffer(16, 0xEE);
        char errText[ErrTextSize] = {};
        ASSERT_EQ(EncodeRequest(*table, false, buffer.data(), c.Capacity, errText), c.Result);
        EXPECT_STREQ(errText, c.ErrText);
        if (c.Result > 0) {
            // Fifteen bytes are compared, one more than the message, so the final EE proves that
            // nothing was written behind it.
            EXPECT_EQ(ToHex(buffer.data(), 15), "02 01 41 42 43 00 00 00 00 00 FE FF FF FF EE");
        }
    }
    // Only zero widths: nothing to send, unless the buffer has no byte at all.
    auto empty = TableOf({{u"char", 0, u"x"}, {u"char", 0, u""}});
    // A single byte is enough storage, because a message of total width 0 writes nothing. Capacity
    // 1 is above that total and succeeds with 0, while capacity 0 is not and gives -703.
    uint8_t byte = 0xEE;
    char errText[ErrTextSize] = {};
    EXPECT_EQ(EncodeRequest(*empty, false, &byte, 1, errText), 0);
    EXPECT_EQ(byte, 0xEE);
    EXPECT_EQ(EncodeRequest(*empty, false, &byte, 0, errText), -703);
    EXPECT_STREQ(errText, "Exceed Request Buffer Size(ReqBuf=0)");
}

TEST(EncodeRequest, SameTableInEitherByteOrderAndAfterMoreFields) {
    auto table = TableOf({{u"numeric", 2, u"258"}, {u"char", 3, u"AB"}, {u"numeric", 8, u"-2"}});
    // Captures the table by reference, so rows appended further down are seen by later calls. The
    // buffer is new each time, which leaves the table as the one thing carried from call to call.
    const auto encode = [&](bool networkByteOrder) {
        std::vector<uint8_t> buffer(8193, 0);
        char errText[ErrTextSize] = {};
        const int32_t result = EncodeRequest(*table, networkByteOrder, buffer.data(), 8193, errText);
        return ToHex(buffer.data(), result > 0 ? static_cast<size_t>(result) : 0);
    };
    const char* little = "02 01 41 42 00 FE FF FF FF FF FF FF FF";
    const char* big = "01 02 41 42 00 FF FF FF FF FF FF FF FE";
    // The sequence covers a change of order in both directions and a repeat without a change.
    // Anything the table keeps from one encoding must not leak its byte order into the next.
    EXPECT_EQ(encode(false), little);
    EXPECT_EQ(encode(true), big);
    EXPECT_EQ(encode(true), big);
    EXPECT_EQ(encode(false), little);
    EXPECT_EQ(encode(true), big);
    // Declared after a big-endian encoding, read in either order.
    AppendField(*table, 65001, u"g", u"numeric", 4, u"1");
    AppendField(*table, 65001, u"h", u"char", 2, u"Z");
    EXPECT_EQ(encode(true), std::string(big) + " 00 00 00 01 5A 00");
    EXPECT_EQ(encode(false), std::string(little) + " 01 00 00 00 5A 00");
    // A faulty row declared later is reported, and rows after it change nothing.
    AppendField(*table, 65001, u"i", u"numeric", 3, u"1");
    AppendField(*table, 65001, u"j", u"bogus", 1, u"");
    char errText[ErrTextSize] = {};
    uint8_t buffer[8193];
    EXPECT_EQ(EncodeRequest(*table, true, buffer, 8193, errText), -702);
    EXPECT_STREQ(errText, "Undefined VarLen[2/4/8](Varlen=3)");
}

// Holds copies of the values, since the DecodedValues they come from is gone once Decode returns.
// A refused reply still yields one entry per row, empty from the failing row on.
struct Decoded {
    int32_t Result;
    std::vector<std::string> Values;
    std::string ErrText;
};

// Takes the same rows as Encode, but the declared values have no influence on the result; type and
// width alone decide how the reply is cut.
Decoded Decode(const std::vector<Field>& fields, const char* replyHex, bool networkByteOrder) {
    auto request = TableOf(fields);
    auto response = std::make_unique<DecodedValues>();
    std::vector<uint8_t> reply = FromHex(replyHex);
    // Measured before the extra zero byte is added, so that byte lies behind the received length
    // and does not count as part of the reply.
    const int32_t length = static_cast<int32_t>(reply.size());
    reply.push_back(0);
    char errText[ErrTextSize] = {};
    Decoded d;
    d.Result = DecodeResponse(*request, networkByteOrder, reply.data(), length, *response, errText);
    for (int32_t i = 0; i < response->Count; ++i) d.Values.push_back(response->Value(i));
    d.ErrText = errText;
    return d;
}

// Widths 1 and 2 read as unsigned and widths 4 and 8 as signed, so FF FF is 65535 but FF FF FF FF
// is -1. The bytes 34 12 are 0x1234 = 4660 low byte first and 0x3412 = 13330 high byte first. A
// "char" value stops at its first zero byte, and the declared text does not show through.
TEST(DecodeResponse, FieldValues) {
    struct Case {
        Field F;
        const char* Reply;
        const char* Little;
        const char* Big;
    } const cases[] = {
        {{u"numeric", 1, u""}, "FF", "255", "255"},
        {{u"numeric", 2, u""}, "FF FF", "65535", "65535"},
        {{u"numeric", 4, u""}, "FF FF FF FF", "-1", "-1"},
        {{u"numeric", 8, u""}, "FF FF FF FF FF FF FF FF", "-1", "-1"},
        {{u"numeric", 2, u""}, "34 12", "4660", "13330"},
        {{u"numeric", 4, u""}, "00 00 00 80", "-2147483648", "128"},
        {{u"numeric", 4, u""}, "FF FF FF 7F", "2147483647", "-129"},
        {{u"numeric", 8, u""}, "00 00 00 00 00 00 00 80", "-9223372036854775808", "128"},
        {{u"numeric", 8, u""}, "01 00 00 00 00 00 00 00", "1", "72057594037927936"},
        {{u"char", 5, u""}, "41 42 00 43 44", "AB", "AB"},
        {{u"char", 3, u""}, "00 41 42", "", ""},
        {{u"char", 4, u"ABCDEFGH"}, "57 58 59 5A", "WXYZ", "WXYZ"},
        {{u"char", 0, u"declared"}, "41", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Reply);
        const Decoded little = Decode({c.F}, c.Reply, false);
        // Asserted rather than expected, because the next line indexes the first value and must
        // not run on an empty list.
        ASSERT_EQ(little.Values.size(), 1u);
        EXPECT_EQ(little.Values[0], c.Little);
        EXPECT_EQ(Decode({c.F}, c.Reply, true).Values[0], c.Big);
    }
}

// Every number a width can hold comes back as the text it was declared
// with: each count of digits, both signs and both ends of each range, in
// both byte orders.
TEST(DecodeResponse, NumbersOfEveryLengthComeBackAsDeclared) {
    // The ranges follow how the decoder reads each width. Widths 1 and 2 start at 0 because a
    // negative number would not come back: -1 in one byte is FF, which reads as 255.
    struct Range {
        int32_t Width;
        int64_t Min, Max;
    } const ranges[] = {{1, 0, 255}, {2, 0, 65535}, {4, INT32_MIN, INT32_MAX}, {8, INT64_MIN, INT64_MAX}};
    for (const Range& range : ranges) {
        std::vector<int64_t> values = {range.Min, range.Max, 0};
        // Stopping at INT64_MAX / 10 keeps the multiplication from overflowing. The last power
        // used is 10 to the 17th, which has 18 digits; the 19-digit numbers come from the ends of
        // the 8-byte range.
        for (int64_t power = 1; power <= INT64_MAX / 10; power *= 10) {
            for (const int64_t v : {power - 1, power, power + 1, -power, -power - 1}) {
                // Values outside the range would encode to their low bytes and come back
                // different, as 256 in one byte returns 0.
                if (v >= range.Min && v <= range.Max) values.push_back(v);
            }
        }
        for (const int64_t value : values) {
            const std::string text = std::to_string(value);
            SCOPED_TRACE(text);
            // Widening char by char is enough, since the text holds just ASCII digits and a minus
            // sign. The string must live through both calls below, because the row points into it.
            const std::u16string wide(text.begin(), text.end());
            for (const bool networkByteOrder : {false, true}) {
                const std::vector<Field> fields = {{u"numeric", range.Width, wide.c_str()}};
                const Encoded e = Encode(fields, networkByteOrder);
                ASSERT_EQ(e.Result, range.Width);
                const Decoded d = Decode(fields, e.Bytes.c_str(), networkByteOrder);
                ASSERT_EQ(d.Values.size(), 1u);
                EXPECT_EQ(d.Values[0], text);
            }
        }
    }
}

TEST(DecodeResponse, CutsTheReplyByTheFieldList) {
    // The result is the sum of the widths, 2 + 8 + 4 = 14, not the 16 bytes received. A caller can
    // thus tell a longer reply by comparing the two.
    const Decoded d =
        Decode({{u"numeric", 2, u"258"}, {u"char", 8, u"ABC"}, {u"numeric", 4, u"-2"}},
               "02 01 41 42 43 00 00 00 00 00 FE FF FF FF 99 99", false);
    EXPECT_EQ(d.Result, 14);  // the two bytes behind the fields are not looked at
    EXPECT_EQ(d.Values, (std::vector<std::string>{"258", "ABC", "-2"}));
}

TEST(DecodeResponse, FieldsBeyondTheReceivedBytesReadAsZeros) {
    // The number gets one of its four bytes and reads as 07 00 00 00, which is 7 with the low byte
    // first. The last field gets none and is empty; its declared "xyz" is no fallback.
    const Decoded d = Decode({{u"char", 2, u""}, {u"numeric", 4, u""}, {u"char", 3, u"xyz"}}, "41 42 07", false);
    EXPECT_EQ(d.Values, (std::vector<std::string>{"AB", "7", ""}));
}

// Received bytes end where the length says, whatever the buffer holds
// behind them.
TEST(DecodeResponse, BytesBehindTheReceivedLengthAreNotRead) {
    const std::vector<uint8_t> reply = FromHex("41 42 07 08 09 0A 43 44 45");
    // Indexed by the received length, from 0 to 9. The number grows as its bytes arrive: 07 is 7,
    // 07 08 is 0x0807 = 2055, 07 08 09 is 0x090807 = 591879, and with 0A it is 168364039.
    const std::vector<std::vector<std::string>> expected = {
        {"", "0", ""},   {"A", "0", ""},         {"AB", "0", ""},         {"AB", "7", ""},
        {"AB", "2055", ""}, {"AB", "591879", ""}, {"AB", "168364039", ""}, {"AB", "168364039", "C"},
        {"AB", "168364039", "CD"}, {"AB", "168364039", "CDE"},
    };
    auto request = TableOf({{u"char", 2, u""}, {u"numeric", 4, u""}, {u"char", 3, u""}});
    for (int32_t length = 0; length <= 9; ++length) {
        SCOPED_TRACE(length);
        auto response = std::make_unique<DecodedValues>();
        char errText[ErrTextSize] = {};
        // The result stays 9, the total of the widths, even for a length of 0, so a short reply is
        // not an error and cannot be recognised from the result alone.
        ASSERT_EQ(DecodeResponse(*request, false, reply.data(), length, *response, errText), 9);
        for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(response->Value(i), expected[static_cast<size_t>(length)][static_cast<size_t>(i)]);
    }
}

// A "char" value ends at its first zero byte wherever that lies in the field,
// and runs to the field's end without one, for widths around the copy's
// block sizes; the reply is exactly as long as the fields, so a read past it
// shows under AddressSanitizer, and a write past the value shows in the next.
TEST(DecodeResponse, CharValuesEndAtTheFirstZero) {
    for (const size_t width : {1, 2, 15, 16, 17, 31, 48, 63, 64, 65, 70, 79, 80, 120, 127, 128, 129, 200, 2048}) {
        for (const size_t text : {0, 1, 15, 16, 17, 31, 32, 47, 48, 63, 64, 65, 100, 119, 120, 128, 129, 2047, 2048}) {
            if (text > width) continue;
            SCOPED_TRACE(std::to_string(width) + " bytes, text of " + std::to_string(text));
            // One byte longer than the tested field; that byte belongs to the second field and is
            // set to Z below.
            std::vector<uint8_t> reply(width + 1, 0);
            // Cycling through the alphabet makes a block copied to the wrong place visible, which
            // a run of one letter would hide.
            for (size_t i = 0; i < text; ++i) reply[i] = static_cast<uint8_t>('a' + i % 26);
            // With width 17 and a text of 15, byte 15 is the zero and byte 16 becomes Y. With a
            // text of 16, byte 16 is itself the zero that ends the value, so the condition leaves
            // it alone.
            if (text + 1 < width) reply[width - 1] = 'Y';  // behind the zero: not part of the value
            reply[width] = 'Z';
            auto request = TableOf({{u"char", static_cast<int32_t>(width), u""}, {u"char", 1, u""}});
            auto response = std::make_unique<DecodedValues>();
            char errText[ErrTextSize] = {};
            const auto length = static_cast<int32_t>(reply.size());
            ASSERT_EQ(DecodeResponse(*request, false, reply.data(), length, *response, errText), length);
            EXPECT_EQ(std::string(response->Value(0)), std::string(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(text)));
            EXPECT_STREQ(response->Value(1), "Z");
        }
    }
}

// Numbers are kept as bytes by the decoder and written as text when first
// read: what is read is always the last reply's, in its byte order, whichever
// way each reply was decoded (whole, cut short, refused) and whatever was
// read in between.
TEST(DecodeResponse, EachReadShowsTheLastReply) {
    // The widths add up to 17, the result expected after each step below, including the reply of
    // three bytes.
    auto request = TableOf({{u"numeric", 2, u""}, {u"char", 3, u""}, {u"numeric", 8, u""}, {u"numeric", 4, u""}});
    auto response = std::make_unique<DecodedValues>();
    struct Step {
        const char* Reply;
        bool NetworkOrder;
        bool Read;  // its values read before the next decode
        // Left empty, like Lengths, in steps whose values are not read.
        std::vector<std::string> Values;
        std::vector<int32_t> Lengths;
    };
    // The fourth and fifth steps send the same bytes in different orders with no read between
    // them, so 01 followed by seven zeros must read as 72057594037927936 and not as the 1 of the
    // earlier order. The second and last steps share bytes too, with other replies decoded in
    // between.
    const Step steps[] = {
        {"01 02 41 42 43 FE FF FF FF FF FF FF FF 07 00 00 00", false, true, {"513", "ABC", "-2", "7"}, {3, 3, 2, 1}},
        {"01 02 41 00 43 00 00 00 00 00 00 00 0A 00 00 00 07", true, false, {}, {}},
        {"00 05 44", true, true, {"5", "D", "0", "0"}, {1, 1, 1, 1}},  // cut short: the checked path
        {"FF FF 41 42 43 01 00 00 00 00 00 00 00 FF FF FF FF", false, false, {}, {}},
        {"FF FF 41 42 43 01 00 00 00 00 00 00 00 FF FF FF FF", true, true, {"65535", "ABC", "72057594037927936", "-1"},
         {5, 3, 17, 2}},
        {"01 02 41 00 43 00 00 00 00 00 00 00 0A 00 00 00 07", true, true, {"258", "A", "10", "7"}, {3, 1, 2, 1}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Reply);
        std::vector<uint8_t> reply = FromHex(step.Reply);
        const auto length = static_cast<int32_t>(reply.size());
        reply.push_back(0);
        char errText[ErrTextSize] = {};
        ASSERT_EQ(DecodeResponse(*request, step.NetworkOrder, reply.data(), length, *response, errText), 17);
        // Overwriting the reply before the first read means that text produced late has to come
        // from bytes the decoder copied.
        std::fill(reply.begin(), reply.end(), 0xEE);  // the values never point into the reply
        if (!step.Read) continue;
        for (int32_t i = 0; i < 4; ++i) {
            // Length is asked before Value, so it must be right for a number whose text has not
            // been requested yet. It counts the sign as well: "-2" has length 2.
            EXPECT_EQ(response->Length(i), step.Lengths[static_cast<size_t>(i)]) << i;
            EXPECT_EQ(response->Value(i), step.Values[static_cast<size_t>(i)]) << i;
        }
    }
    // A refused row empties it and the rows behind it, read or not.
    auto bad = TableOf({{u"numeric", 2, u""}, {u"numeric", 3, u""}, {u"numeric", 4, u""}});
    std::vector<uint8_t> reply = FromHex("01 00 02 00 00 03 00 00 00 00");
    char errText[ErrTextSize] = {};
    const std::vector<uint8_t> whole = FromHex("01 02 41 42 43 FE FF FF FF FF FF FF FF 07 00 00 00");
    // A complete reply is decoded and deliberately left unread, so the refused reply that follows
    // meets numbers still waiting to become text. If they survived, the last rows would show "ABC"
    // and "-2" instead of nothing.
    ASSERT_EQ(DecodeResponse(*request, false, whole.data(), 17, *response, errText), 17);
    ASSERT_LT(DecodeResponse(*bad, false, reply.data(), 9, *response, errText), 0);
    EXPECT_STREQ(response->Value(0), "1");
    EXPECT_STREQ(response->Value(1), "");
    EXPECT_STREQ(response->Value(2), "");
}

TEST(DecodeResponse, CharFieldWiderThanItsStorageKeepsTheFirst2048Bytes) {
    auto request = TableOf({{u"char", 3000, u""}});
    auto response = std::make_unique<DecodedValues>();
    // The row uses up its full 3000 bytes, as the result shows, while the value keeps 2048 of
    // them; the rest is dropped without an error.
    std::vector<uint8_t> reply(3001, 'A');
    reply[3000] = 0;
    char errText[ErrTextSize] = {};
    ASSERT_EQ(DecodeResponse(*request, false, reply.data(), 3000, *response, errText), 3000);
    EXPECT_EQ(std::string(response->Value(0)), std::string(2048, 'A'));
}

TEST(DecodeResponse, LayoutErrorsStopAtTheFailingRow) {
    // Rows are decoded in order, so the "A" in front of the unknown type is already in place when
    // the call fails. Codes and messages are the same as for encoding.
    const Decoded badType = Decode({{u"char", 1, u""}, {u"varchar", 1, u""}}, "41 42", false);
    EXPECT_EQ(badType.Result, -701);
    EXPECT_EQ(badType.ErrText, "Undefined VarType[numeric/char](VarType=varchar)");
    EXPECT_EQ(badType.Values[0], "A");

    const Decoded badWidth = Decode({{u"numeric", 3, u""}}, "01 02 03", false);
    EXPECT_EQ(badWidth.Result, -702);
    EXPECT_EQ(badWidth.ErrText, "Undefined VarLen[2/4/8](Varlen=3)");
}

// The values decoded are always one reply's: the failing row and those after
// it never show what an earlier reply put there.
TEST(DecodeResponse, RowsFromTheFailingOneReadEmptyAfterAnEarlierReply) {
    // One object serves both decodes, which is the point of the test: a new one would have no
    // earlier values to show.
    auto response = std::make_unique<DecodedValues>();
    char errText[ErrTextSize];
    // Letters that do not occur in the second reply, so a leftover Y or Z can be told from a byte
    // that was decoded despite the failure.
    const uint8_t earlier[] = {'X', 'Y', 'Z', 0};
    auto good = TableOf({{u"char", 1, u""}, {u"char", 1, u""}, {u"char", 1, u""}});
    ASSERT_EQ(DecodeResponse(*good, false, earlier, 3, *response, errText), 3);
    auto bad = TableOf({{u"char", 1, u""}, {u"varchar", 1, u""}, {u"char", 1, u""}});
    const uint8_t reply[] = {'A', 'B', 'C', 0};
    EXPECT_EQ(DecodeResponse(*bad, false, reply, 3, *response, errText), -701);
    // The count covers the failing row and the one after it, so a loop over the values still
    // visits three rows and finds the last two empty.
    ASSERT_EQ(response->Count, 3);
    EXPECT_STREQ(response->Value(0), "A");
    EXPECT_STREQ(response->Value(1), "");
    EXPECT_STREQ(response->Value(2), "");
}

}  // namespace
}  // namespace oskiva
