// The host record types: declared, checked where their value is given,
// encoded with "numeric" and "char" around them, and read back from replies.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "message/FieldCodecs.h"
#include "message/FieldTable.h"
#include "message/LayoutCodes.h"
#include "message/RequestEncoder.h"
#include "message/ResponseDecoder.h"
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

// A number field keeps its value as given, converted to the code page, for
// GetVal and the dump (up to 32 bytes), whatever the codec makes of it.
TEST(FieldTypes, NumberFieldsKeepTheirValueTextInTheCodePage) {
    struct Case {
        int32_t CodePage;
        const char16_t* Type;
        int32_t Width;
        std::u16string Value;
        int32_t Code;
        std::string Kept;
        const char* Message;  // little-endian, when the field encodes
    } const cases[] = {
        {65001, u"int", 2, u"-2", 0, "-2", "FE FF"},
        {65001, u"uint", 4, u"4660", 0, "4660", "34 12 00 00"},
        {65001, u"packed", 2, u"+123", 0, "+123", "12 3C"},
        {65001, u"hex", 2, u"0a1B", 0, "0a1B", "0A 1B"},
        {65001, u"zoned", 32, std::u16string(32, u'7'), 0, std::string(32, '7'), nullptr},
        {65001, u"zoned", 33, std::u16string(33, u'7'), 0, "", nullptr},  // too long to keep
        {65001, u"int", 2, u"\u0661", InvalidNumber, "\xD9\xA1", nullptr},  // an Arabic-Indic one is no digit
        {65001, u"zoned", 3, u"1\u00E9", InvalidNumber, "1\xC3\xA9", nullptr},
        // Units whose low byte is a digit, or that are negative as 16-bit numbers, among eight or more.
        {65001, u"hex", 8, u"0\u013011223344556677", InvalidHexDigits, "0\xC4\xB0" "11223344556677", nullptr},
        {65001, u"zoned", 12, u"1\u8030345678901", InvalidNumber, "1\xE8\x80\xB0" "345678901", nullptr},
        {65001, u"hex", 8, u"00112233445566\u01307", InvalidHexDigits, "00112233445566\xC4\xB0" "7", nullptr},
        {65001, u"uint", 8, u"1234567890123", 0, "1234567890123", "CB 04 FB 71 1F 01 00 00"},
        {1252, u"zoned", 3, u"1\u00E9", InvalidNumber, "1\xE9", nullptr},
        {1252, u"uint", 1, u"255", 0, "255", "FF"},
#ifdef _WIN32
        {65000, u"int", 1, u"+5", 0, "+-5", "05"},  // UTF-7 writes '+' as "+-"
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.CodePage << " " << std::string(c.Kept));
        auto table = std::make_unique<FieldTable>();
        EXPECT_EQ(AppendField(*table, c.CodePage, u"n", c.Type, c.Width, c.Value.c_str()), c.Code);
        EXPECT_EQ(std::string(table->Value(0)), c.Kept);
        if (c.Message != nullptr) {
            EXPECT_EQ(EncodeHex(*table, false), c.Message);
        }
    }
}

// "int" and "uint" fields declared after the message went out in network
// byte order join it in that order, and read the same either way.
TEST(FieldTypes, NumbersDeclaredAfterTheMessageWasTurnedOver) {
    auto table = TableOf({{u"int", 2, u"-2"}});
    EXPECT_EQ(EncodeHex(*table, true), "FF FE");
    AppendField(*table, 65001, u"u", u"uint", 4, u"4660");
    AppendField(*table, 65001, u"z", u"zoned", 2, u"-5");
    AppendField(*table, 65001, u"i", u"int", 8, u"-9223372036854775808");
    EXPECT_EQ(EncodeHex(*table, true), "FF FE 00 00 12 34 30 4E 80 00 00 00 00 00 00 00");
    EXPECT_EQ(EncodeHex(*table, false), "FE FF 34 12 00 00 30 4E 00 00 00 00 00 00 00 80");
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

std::vector<uint8_t> BytesOf(const char* hex) { return test::FromHex(hex); }

struct Read {
    int32_t Result;
    std::vector<std::string> Values;
};

// Decodes reply (hex) by fields, as an exact reply or a short one.
Read DecodeBy(const FieldTable& layout, const char* hex, bool networkOrder, bool shortIsData, DecodedValues& response) {
    const std::vector<uint8_t> reply = BytesOf(hex);
    char errText[ErrTextSize] = {};
    Read read;
    read.Result = DecodeResponse(layout, networkOrder, reply.data(), static_cast<int32_t>(reply.size()), response,
                                 errText, shortIsData);
    for (int32_t i = 0; i < response.Count; ++i) read.Values.emplace_back(response.Value(i), response.Length(i));
    return read;
}

// Each type's bytes as the formats are described (the zoned sign overpunched
// in the last digit, the packed sign in the last nibble, binary integers in
// two's complement), read back in both byte orders.
TEST(FieldTypes, EachTypeReadBackInBothByteOrders) {
    struct Case {
        const char16_t* Type;
        const char* Little;
        const char* Big;  // nullptr: as Little
        const char* Reads;
    } const cases[] = {
        {u"zoned", "30 31 32 33", nullptr, "123"},
        {u"zoned", "30 31 32 4C", nullptr, "-123"},
        {u"zoned", "31 32 43", nullptr, "123"},
        {u"zoned", "30 30 7D", nullptr, "0"},
        {u"zoned:2", "30 31 32 33 4D", nullptr, "-12.34"},
        {u"zoned:2", "30 30 35", nullptr, "0.05"},
        {u"packed", "12 3C", nullptr, "123"},
        {u"packed", "12 3D", nullptr, "-123"},
        {u"packed", "12 3F", nullptr, "123"},
        {u"packed", "00 00 0C", nullptr, "0"},
        {u"packed:2", "01 23 4D", nullptr, "-12.34"},
        {u"int", "FE FF", "FF FE", "-2"},
        {u"uint", "FE FF", "FF FE", "65534"},
        {u"int", "80", nullptr, "-128"},
        {u"uint", "80", nullptr, "128"},
        {u"int", "FF FF FF 7F", "7F FF FF FF", "2147483647"},
        {u"uint", "FF FF FF FF", nullptr, "4294967295"},
        {u"int", "00 00 00 00 00 00 00 80", "80 00 00 00 00 00 00 00", "-9223372036854775808"},
        {u"uint", "FF FF FF FF FF FF FF FF", nullptr, "18446744073709551615"},
        {u"hex", "DE AD 00 0F", nullptr, "DEAD000F"},
        {u"text", "41 42 20 20", nullptr, "AB"},
        {u"text", "20 41 00 42", nullptr, " A"},
    };
    auto response = std::make_unique<DecodedValues>();
    for (const Case& c : cases) {
        for (const bool big : {false, true}) {
            const char* bytes = big && c.Big != nullptr ? c.Big : c.Little;
            SCOPED_TRACE(bytes);
            const int32_t width = static_cast<int32_t>(BytesOf(bytes).size());
            // Between two "char" fields, so that each starts where it should.
            auto table = TableOf({{u"char", 1, u""}, {c.Type, width, u""}, {u"char", 1, u""}});
            const std::string reply = std::string("41 ") + bytes + " 5A";
            for (const bool shortIsData : {false, true}) {
                const Read read = DecodeBy(*table, reply.c_str(), big, shortIsData, *response);
                EXPECT_EQ(read.Result, width + 2);
                EXPECT_EQ(read.Values, (std::vector<std::string>{"A", c.Reads, "Z"}));
                EXPECT_EQ(response->Unread(1), nullptr);
            }
        }
    }
}

// A reply that ends inside or before a field: a decimal or a binary integer
// cut by the end of a short reply reads empty, the received part of "text"
// and "hex" reads as it came; an exact reply cut short (RspLen below the
// layout) reads "int" and "uint" as "numeric" does, with zeros behind.
TEST(FieldTypes, FieldsCutByTheEndOfTheReply) {
    struct Case {
        const char16_t* Type;
        int32_t Width;
        const char* Reply;
        const char* Short;
        const char* Exact;
    } const cases[] = {
        {u"zoned", 3, "31 32", "", ""},
        {u"packed", 2, "12", "", ""},
        {u"int", 2, "05", "", "5"},
        {u"uint", 4, "", "", "0"},
        {u"text", 4, "41 42", "AB", "AB"},
        {u"text", 4, "", "", ""},
        {u"hex", 4, "41 42", "4142", "4142"},
        {u"hex", 2, "", "", ""},
    };
    auto response = std::make_unique<DecodedValues>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Reply);
        auto table = TableOf({{c.Type, c.Width, u""}});
        EXPECT_EQ(DecodeBy(*table, c.Reply, false, true, *response).Values, std::vector<std::string>{c.Short});
        EXPECT_EQ(DecodeBy(*table, c.Reply, false, false, *response).Values, std::vector<std::string>{c.Exact});
        EXPECT_EQ(response->Unread(0), nullptr);
    }
}

// Bytes a decimal type cannot read make that field read empty and say why;
// the fields around it and the reply as a whole are not failed for it, and
// the next reply starts clean.
TEST(FieldTypes, UnreadableDecimalFieldReadsEmptyAndSaysWhy) {
    auto table = TableOf({{u"zoned", 3, u""}, {u"packed", 2, u""}, {u"char", 1, u""}, {u"zoned:2", 3, u""}});
    auto response = std::make_unique<DecodedValues>();
    for (const bool shortIsData : {false, true}) {
        const Read read = DecodeBy(*table, "31 41 32 12 3A 5A 30 31 32", false, shortIsData, *response);
        EXPECT_EQ(read.Result, 9);
        EXPECT_EQ(read.Values, (std::vector<std::string>{"", "", "Z", "0.12"}));
        const UnreadField* zoned = response->Unread(0);
        ASSERT_NE(zoned, nullptr);
        EXPECT_EQ(zoned->Fault, ReadFault::ZonedByte);
        EXPECT_EQ(zoned->Offset, 1);
        EXPECT_EQ(zoned->Byte, 0x41);
        const UnreadField* packed = response->Unread(1);
        ASSERT_NE(packed, nullptr);
        EXPECT_EQ(packed->Fault, ReadFault::PackedSign);
        EXPECT_EQ(packed->Offset, 1);
        EXPECT_EQ(packed->Byte, 0x3A);
        EXPECT_EQ(response->Unread(2), nullptr);
        EXPECT_EQ(response->Unread(3), nullptr);
    }
    const Read good = DecodeBy(*table, "31 32 33 12 3C 5A 30 31 32", false, false, *response);
    EXPECT_EQ(good.Values, (std::vector<std::string>{"123", "123", "Z", "0.12"}));
    EXPECT_EQ(response->Unread(0), nullptr);
    EXPECT_EQ(response->Unread(1), nullptr);
}

// A value reads at most 2,048 characters, as a "char" one does: "text" its
// first 2,048 bytes, "hex" its first 1,024; a wide "zoned" field reads when
// its number is short enough, and says why it is empty when it is not.
TEST(FieldTypes, WideFieldsKeepWhatAValueHolds) {
    auto response = std::make_unique<DecodedValues>();
    const auto decode = [&](const char16_t* type, const std::string& bytes) {
        auto table = TableOf({{type, static_cast<int32_t>(bytes.size()), u""}});
        char errText[ErrTextSize] = {};
        EXPECT_EQ(DecodeResponse(*table, false, reinterpret_cast<const uint8_t*>(bytes.data()),
                                 static_cast<int32_t>(bytes.size()), *response, errText),
                  static_cast<int32_t>(bytes.size()));
        return std::string(response->Value(0));
    };
    EXPECT_EQ(decode(u"text", std::string(3000, 'A')), std::string(2048, 'A'));
    std::string hex;
    for (int i = 0; i < 1024; ++i) hex += "5A";
    EXPECT_EQ(decode(u"hex", std::string(2000, 'Z')), hex);
    EXPECT_EQ(decode(u"zoned:2", std::string(7998, '0') + "1J"), "-0.11");
    EXPECT_EQ(response->Unread(0), nullptr);
    EXPECT_EQ(decode(u"zoned", std::string(3000, '1')), "");
    ASSERT_NE(response->Unread(0), nullptr);
    EXPECT_EQ(response->Unread(0)->Fault, ReadFault::NoRoom);
}

}  // namespace
}  // namespace oskiva
