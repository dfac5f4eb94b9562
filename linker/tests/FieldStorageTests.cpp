// Outcomes that depend on how the declared and decoded fields are stored,
// seen only through the Linker's own members: the bytes a layout encodes to,
// which error a layout with several faults reports, what a decoded reply
// leaves in each field, and what each text reads back as.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "linker/Linker.h"
#include "tests/support/Hex.h"

namespace oskiva {
namespace {

using test::FromHex;
using test::ToHex;

struct Field {
    std::u16string Type;
    int32_t Width;
    std::u16string Value;
    std::u16string Name = u"f";
};

// The code page is set first because the field texts are converted as they are stored. SetField's
// result is dropped here; a faulty or refused row is reported by the encode or decode that
// follows.
std::unique_ptr<Linker> Declare(const std::vector<Field>& fields, int32_t codePage = 65001) {
    auto linker = std::make_unique<Linker>();
    linker->PutCodePage(codePage);
    for (const Field& f : fields) linker->SetField(f.Name.c_str(), f.Type.c_str(), f.Width, f.Value.c_str());
    return linker;
}

// Each UTF-16 unit is cut to one char so that the tables can hold plain literals. A type word
// outside ASCII would be garbled; tests with such words use ErrMsg below.
std::string Message(const Linker& linker) {
    char16_t wide[ErrMsgUnits];
    linker.GetErrMsg(wide);
    std::string text;
    for (const char16_t* p = wide; *p != 0; ++p) text += static_cast<char>(*p);  // ASCII messages only
    return text;
}

std::u16string GetVal(const Linker& linker, const char16_t* name) {
    char16_t result[ValueUnits];
    linker.GetVal(name, result);
    return result;
}

std::vector<Field> Repeat(const Field& field, int times) { return std::vector<Field>(static_cast<size_t>(times), field); }

std::vector<Field> Join(std::vector<Field> a, const std::vector<Field>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Which check a layout with several faults fails first: the checks run row by
// row, and within a row the request capacity comes before the type and width.
TEST(FieldStorage, EncodingReportsTheFirstFaultInRowOrder) {
    // Widths add up row by row, and the largest total accepted is 8192: 8189 + 3 fits, so the
    // width 3 is judged and fails, while 8190 + 3 = 8193 already fails on capacity. ReqBuf=8193 is
    // not the layout's total: five rows of 2048 make 10240 and report the same number.
    struct Case {
        const char* Why;
        std::vector<Field> Fields;
        int32_t Code;
        const char* Message;
    } const cases[] = {
        {"bad width, then bad type", {{u"numeric", 3, u"1"}, {u"bogus", 1, u""}}, -702,
         "Undefined VarLen[2/4/8](Varlen=3)"},
        {"negative char width, then bad numeric width", {{u"char", -1, u""}, {u"numeric", 3, u""}}, -702,
         "Undefined VarLen[2/4/8](Varlen=-1)"},
        {"a negative width passes the capacity check", {{u"char", 8192, u""}, {u"numeric", -4, u""}}, -702,
         "Undefined VarLen[2/4/8](Varlen=-4)"},
        {"unknown type with a negative width", {{u"bogus", -5, u""}}, -701,
         "Undefined VarType[numeric/char](VarType=bogus)"},
        {"capacity before the width of the same row", {{u"char", 8190, u""}, {u"numeric", 3, u""}}, -703,
         "Exceed Request Buffer Size(ReqBuf=8193)"},
        {"one byte less: the width is judged", {{u"char", 8189, u""}, {u"numeric", 3, u""}}, -702,
         "Undefined VarLen[2/4/8](Varlen=3)"},
        {"capacity before the type of the same row", {{u"char", 8000, u""}, {u"bogus", 193, u""}}, -703,
         "Exceed Request Buffer Size(ReqBuf=8193)"},
        {"an earlier row's fault beats a later overflow", {{u"numeric", 5, u""}, {u"char", 9000, u""}}, -702,
         "Undefined VarLen[2/4/8](Varlen=5)"},
        {"overflow from many char rows", Repeat({u"char", 2048, u"x"}, 5), -703,
         "Exceed Request Buffer Size(ReqBuf=8193)"},
        {"a full table is reported before any row",
         Join({{u"bogus", 1, u""}}, Repeat({u"char", 1, u""}, 100)), -704, "Exceed Variables Field(MaxFields=100)"},
        {"a type that did not fit its storage", {{std::u16string(33, u'n'), 1, u""}}, -701,
         "Undefined VarType[numeric/char](VarType=)"},
    };
    // The full-table layout has 1 + 100 rows, so the last one is refused, and that outranks the
    // bogus type in row 0. The 33-letter type is one past the limit and is stored empty, hence the
    // empty VarType in its message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        auto linker = Declare(c.Fields);
        uint8_t buffer[RequestCapacity];
        EXPECT_EQ(linker->EncodeRequest(buffer, RequestCapacity), c.Code);
        EXPECT_EQ(Message(*linker), c.Message);
        EXPECT_EQ(linker->GetResultCode(), c.Code);
    }
}

// The bytes of layouts whose values are longer, shorter or wider than the
// field, and of values that did not fit their storage.
TEST(FieldStorage, CharFieldsSendTheirTextThenZerosUpToTheWidth) {
    // 2048 bytes is the longest value kept. One more and the value is stored empty, not cut, so
    // its field sends only zeros. The width does cut: 100 sends the first 100 of the 2048 bytes.
    const std::u16string full(2048, u'A');
    const std::u16string over(2049, u'B');
    struct Case {
        const char* Why;
        std::vector<Field> Fields;
        int32_t Length;
        size_t TextBytes;   // bytes of text at the start; every other byte is zero
        uint8_t TextByte;
    } const cases[] = {
        {"2,048-byte text in a wider field", {{u"char", 3000, full}}, 3000, 2048, 'A'},
        {"2,048-byte text cut by the width", {{u"char", 100, full}}, 100, 100, 'A'},
        {"2,049-byte text is stored empty", {{u"char", 3000, over}}, 3000, 0, 0},
        {"empty text", {{u"char", 8192, u""}}, 8192, 0, 0},
        {"text exactly the width", {{u"char", 2048, full}}, 2048, 2048, 'A'},
        {"text behind a zero-width field", {{u"char", 0, u"zz"}, {u"char", 4, full}}, 4, 4, 'A'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        auto linker = Declare(c.Fields);
        // The fill differs from zero and from the text bytes, so a padding byte the encoder leaves
        // unwritten shows up.
        std::vector<uint8_t> buffer(RequestCapacity, 0xEE);
        ASSERT_EQ(linker->EncodeRequest(buffer.data(), RequestCapacity), c.Length);
        for (int32_t i = 0; i < c.Length; ++i) {
            ASSERT_EQ(buffer[i], static_cast<size_t>(i) < c.TextBytes ? c.TextByte : 0) << "byte " << i;
        }
        // The byte behind the layout must keep its fill. The 8192-byte case reads index 8192 here,
        // so RequestCapacity has to be larger than that.
        EXPECT_EQ(buffer[c.Length], 0xEE);
    }
}

TEST(FieldStorage, NumbersAreReadFromTheStoredText) {
    // The low byte goes first. 18446744073709551617 is 2^64 + 1 and 4294967297 is 2^32 + 1, so
    // both leave 1; -65537 is -65536 - 1, whose low 16 bits are FF FF. In the last row 1 + 2047
    // spaces makes exactly 2048 bytes, which is kept, and the spaces do not change the number.
    struct Case {
        Field F;
        const char* Bytes;
    } const cases[] = {
        {{u"numeric", 4, u"-1"}, "FF FF FF FF"},
        {{u"numeric", 8, u"18446744073709551617"}, "01 00 00 00 00 00 00 00"},  // wraps modulo 2^64
        {{u"numeric", 4, u"4294967297"}, "01 00 00 00"},                        // wraps modulo 2^32
        {{u"numeric", 2, u"-65537"}, "FF FF"},
        {{u"numeric", 2, u"7" + std::u16string(2048, u'0')}, "00 00"},  // 2,049 bytes: stored empty
        {{u"numeric", 2, u"1" + std::u16string(2047, u' ')}, "01 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Bytes);
        auto linker = Declare({c.F});
        uint8_t buffer[RequestCapacity];
        const int32_t length = linker->EncodeRequest(buffer, RequestCapacity);
        // A fault code is negative and would turn into a huge size in the cast below, so the test
        // has to stop here.
        ASSERT_EQ(length, c.F.Width);
        EXPECT_EQ(ToHex(buffer, static_cast<size_t>(length)), c.Bytes);
    }
}

// Rows are read by index because GetVal reaches only the first of several equal names.
std::vector<std::u16string> DecodedValues(const Linker& linker) {
    std::vector<std::u16string> values;
    for (int32_t i = 0; i < linker.ResponseFieldCount(); ++i) {
        values.push_back(test::Utf16(linker.ResponseField(i).Value));
    }
    return values;
}

// The length is taken before the zero is added, so the zero lies behind the reply and does not
// count as received. It also gives an empty reply a real address. The result is the layout's
// length, 9 even for a one-byte reply to a 9-byte layout, or the code of the first fault.
int32_t Decode(Linker& linker, const char* replyHex) {
    std::vector<uint8_t> reply = FromHex(replyHex);
    const auto length = static_cast<int32_t>(reply.size());
    reply.push_back(0);
    return linker.DecodeResponse(reply.data(), length);
}

// Each decoded field holds only its own bytes: nothing of an earlier, longer
// value, of the declared value or of the bytes behind the field.
TEST(FieldStorage, EachDecodeReplacesEveryValueWhole) {
    // The layout is 4 + 2 + 3 = 9 bytes, and this first reply fills each field to its width, so a
    // later, shorter value would show any bytes left over. A two-byte number is read unsigned: FF
    // FF gives 65535.
    auto linker = Declare({{u"char", 4, u"decl"}, {u"numeric", 2, u"9"}, {u"char", 3, u"xyz"}});
    ASSERT_EQ(Decode(*linker, "41 42 43 44 FF FF 45 46 47"), 9);
    EXPECT_EQ(DecodedValues(*linker), (std::vector<std::u16string>{u"ABCD", u"65535", u"EFG"}));

    // The same object decodes these replies in turn. In the first, 5A 00 43 44 ends at its zero
    // and reads Z, 07 00 is 7, and 00 47 47 starts with a zero and reads empty. A lone 01 for the
    // number is completed with a zero byte and gives 1.
    struct Case {
        const char* Reply;
        std::vector<std::u16string> Values;
    } const cases[] = {
        {"5A 00 43 44 07 00 00 47 47", {u"Z", u"7", u""}},
        {"41", {u"A", u"0", u""}},  // beyond the received bytes: zeros
        {"", {u"", u"0", u""}},
        {"41 42 43 44 01", {u"ABCD", u"1", u""}},  // a number cut by the end of the reply
        {"41 42 43 44 FF FF 45 46 47", {u"ABCD", u"65535", u"EFG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Reply);
        EXPECT_EQ(Decode(*linker, c.Reply), 9);
        EXPECT_EQ(DecodedValues(*linker), c.Values);
        EXPECT_EQ(GetVal(*linker, u"F"), c.Values[0]);  // the first of the duplicate names
    }
}

TEST(FieldStorage, DecodeStopsAtTheFirstFaultAndLaterFieldsReadEmpty) {
    // The reply is 41 42 43 in each case. Rows before the fault keep their decoded value; the
    // faulty row and those behind it are still listed but empty, although bytes for them arrived.
    // The overlong layout returns 9000 + 1 = 9001.
    struct Case {
        const char* Why;
        std::vector<Field> Fields;
        int32_t Code;
        const char* Message;
        std::vector<std::u16string> Values;
    } const cases[] = {
        {"bad type in the middle", {{u"char", 1, u"a"}, {u"varchar", 1, u"b"}, {u"char", 1, u"c", u"g"}}, -701,
         "Undefined VarType[numeric/char](VarType=varchar)", {u"A", u"", u""}},
        {"bad width first", {{u"numeric", 3, u"1"}, {u"char", 1, u"c", u"g"}}, -702,
         "Undefined VarLen[2/4/8](Varlen=3)", {u"", u""}},
        // The decoder judges no capacity: a layout too long to send decodes.
        {"overlong layout", {{u"char", 9000, u""}, {u"numeric", 1, u"", u"g"}}, 9001, "", {u"ABC", u"0"}},
        {"overlong layout, then a bad type", {{u"char", 9000, u""}, {u"bogus", 1, u"", u"g"}}, -701,
         "Undefined VarType[numeric/char](VarType=bogus)", {u"ABC", u""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        auto linker = Declare(c.Fields);
        EXPECT_EQ(Decode(*linker, "41 42 43"), c.Code);
        EXPECT_EQ(Message(*linker), c.Message);
        EXPECT_EQ(DecodedValues(*linker), c.Values);
        // The last row of each layout is the one named g, so the lookup by name must agree with
        // the read by index.
        EXPECT_EQ(GetVal(*linker, u"g"), c.Values.back());
    }
}

std::u16string ErrMsg(const Linker& linker) {
    char16_t wide[ErrMsgUnits];
    linker.GetErrMsg(wide);
    return wide;
}

// The message names the type word as it was declared, whatever code page
// holds it.
TEST(FieldStorage, UnknownTypeWordReadsTheSameInEveryCodePage) {
    struct Case {
        int32_t CodePage;
        std::u16string Type;
    } const cases[] = {
        {949, u"\uD55C\uAE00"}, {932, u"\u6587\u5B57"}, {1252, u"caf\u00E9"}, {65001, u"\uD55C"},
        {949, u"varchar"}, {65001, u"varchar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.CodePage);
        const std::u16string expected = u"Undefined VarType[numeric/char](VarType=" + c.Type + u")";
        auto linker = Declare({{u"char", 1, u""}, {c.Type, 1, u""}}, c.CodePage);
        uint8_t buffer[RequestCapacity];
        EXPECT_EQ(linker->EncodeRequest(buffer, RequestCapacity), -701);
        EXPECT_EQ(ErrMsg(*linker), expected);
        // A second object does the decoding, so its message cannot be one left over from the
        // encode above.
        auto decoding = Declare({{u"char", 1, u""}, {c.Type, 1, u""}}, c.CodePage);
        EXPECT_EQ(Decode(*decoding, "41 42"), -701);
        EXPECT_EQ(ErrMsg(*decoding), expected);
    }
}

// Texts at their limits and one byte past them, as the stored fields show them.
TEST(FieldStorage, TextsAreKeptWholeOrReadEmpty) {
    // A name holds up to 128 bytes and a type up to 32; one letter more and the text is stored
    // empty, not cut. The rest of the row must not suffer, so the width and value are checked too.
    const std::u16string name128(128, u'n'), name129(129, u'n');
    const std::u16string type32(32, u't'), type33(33, u't');
    struct Case {
        Field F;
        bool NameKept, TypeKept;
    } const cases[] = {
        {{u"char", 1, u"v", name128}, true, true},
        {{u"char", 1, u"v", name129}, false, true},
        {{type32, 1, u"v", u"n"}, true, true},
        {{type33, 1, u"v", u"n"}, true, false},
    };
    for (const Case& c : cases) {
        auto linker = Declare({c.F});
        const FieldView view = linker->RequestField(0);
        EXPECT_EQ(test::Utf16(view.Name), c.NameKept ? c.F.Name : u"");
        EXPECT_EQ(test::Utf16(view.Type), c.TypeKept ? c.F.Type : u"");
        EXPECT_EQ(view.Width, 1);
        EXPECT_STREQ(view.Value, "v");
    }
}

TEST(FieldStorage, ViewsOfDeclaredAndDecodedFields) {
    auto linker = Declare({{u"numeric", 4, u" 12", u"Amount"}, {u"CHAR", 5, u"\uD55C", u"Name"}}, 949);
    ASSERT_EQ(linker->RequestFieldCount(), 2);
    EXPECT_STREQ(linker->RequestField(0).Name, "Amount");
    EXPECT_STREQ(linker->RequestField(0).Type, "numeric");
    EXPECT_STREQ(linker->RequestField(0).Value, " 12");
    EXPECT_STREQ(linker->RequestField(1).Type, "CHAR");
    EXPECT_STREQ(linker->RequestField(1).Value, "\xC7\xD1");  // in code page 949
    EXPECT_EQ(linker->ResponseFieldCount(), 0);

    // The layout is 4 + 5 = 9 bytes. A four-byte number is read signed, so FE FF FF FF gives -2.
    // In C7 D1 41 00 42 the text ends at the zero, and 42 is dropped.
    ASSERT_EQ(Decode(*linker, "FE FF FF FF C7 D1 41 00 42"), 9);
    ASSERT_EQ(linker->ResponseFieldCount(), 2);
    EXPECT_STREQ(linker->ResponseField(0).Name, "Amount");
    EXPECT_STREQ(linker->ResponseField(0).Value, "-2");
    EXPECT_STREQ(linker->ResponseField(1).Type, "CHAR");
    EXPECT_EQ(linker->ResponseField(1).Width, 5);
    // The literal is split because a hex escape takes in the hex digits that follow it and would
    // swallow the A.
    EXPECT_STREQ(linker->ResponseField(1).Value, "\xC7\xD1" "A");
    EXPECT_EQ(GetVal(*linker, u"name"), u"\uD55C" u"A");

    // Fields declared after a decode are not in the decoded list.
    linker->SetField(u"Later", u"char", 1, u"");
    EXPECT_EQ(linker->ResponseFieldCount(), 2);
    EXPECT_EQ(GetVal(*linker, u"Later"), u"");
}

// Names are found with only ASCII letters folded, the first of equal names
// winning, among all 100 rows.
TEST(FieldStorage, GetValFindsTheFirstEqualNameAmongAllRows) {
    std::vector<Field> fields;
    for (int i = 0; i < 98; ++i) fields.push_back({u"numeric", 1, u"", u"field" + test::Utf16(std::to_string(i))});
    fields.push_back({u"numeric", 1, u"", u"\u00C9t\u00E9"});
    // Row 99 repeats the name of row 97 in capitals; a search that took the last match would read
    // 99 instead of 97.
    fields.push_back({u"numeric", 1, u"", u"FIELD97"});
    auto linker = Declare(fields);
    std::vector<uint8_t> reply(100);
    // Each field is one byte wide and byte i holds i, so a decoded value is its row number and
    // tells which row a name found.
    for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(linker->DecodeResponse(reply.data(), 100), 100);

    struct Case {
        const char16_t* Name;
        const char16_t* Value;
    } const cases[] = {
        {u"field0", u"0"},     {u"FIELD0", u"0"},   {u"Field50", u"50"}, {u"field97", u"97"},
        {u"\u00C9T\u00E9", u"98"}, {u"\u00E9t\u00E9", u""}, {u"field98", u""},  {u"field", u""},
        {u"field00", u""},     {u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(test::ToHex(reinterpret_cast<const uint8_t*>(c.Name), 2));
        EXPECT_EQ(GetVal(*linker, c.Name), c.Value);
    }
}

// An object takes 100 fields in its whole life, exchanges and decodes
// included; only Reset makes room again.
TEST(FieldStorage, HundredFieldsForTheObjectsLife) {
    auto linker = Declare(Repeat({u"char", 1, u"x"}, 100));
    uint8_t buffer[RequestCapacity];
    ASSERT_EQ(linker->EncodeRequest(buffer, RequestCapacity), 100);
    const std::vector<uint8_t> reply(100, 'r');
    ASSERT_EQ(linker->DecodeResponse(reply.data(), 100), 100);

    // The 101st field is refused and the count stays at 100, yet the same rows that encoded before
    // now give -704. The second call shows that reporting the refusal does not clear it.
    linker->SetField(u"extra", u"char", 1, u"y");
    EXPECT_EQ(linker->RequestFieldCount(), 100);
    EXPECT_EQ(linker->EncodeRequest(buffer, RequestCapacity), -704);
    EXPECT_EQ(linker->EncodeRequest(buffer, RequestCapacity), -704);

    // Reset has to drop the rows and the remembered refusal together, or the encode below would
    // still fail.
    linker->Reset();
    linker->SetField(u"again", u"char", 2, u"ok");
    EXPECT_EQ(linker->EncodeRequest(buffer, RequestCapacity), 2);
    EXPECT_EQ(ToHex(buffer, 2), "6F 6B");
}

}  // namespace
}  // namespace oskiva
