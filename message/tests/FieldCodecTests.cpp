// The host record types: each type's values and their exact bytes, in both
// byte orders, as the formats are commonly documented (zoned decimals with
// the sign overpunched in the last digit, packed decimals with a trailing
// sign nibble, two's complement binary), then every refusal and every byte
// a decimal type cannot read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "message/FieldCodecs.h"
#include "message/FieldTable.h"
#include "message/LayoutCodes.h"
#include "tests/support/Hex.h"
#include "tests/support/PlainCodecs.h"

namespace oskiva {
namespace {

using test::FromHex;
using test::ToHex;

// Turns a type word into its codec for tests that need a valid one. The expectation is non-fatal,
// so a word that does not parse is reported by name and the test carries on with whatever the
// codec then holds. Refused words go to ParseCodecWord directly, in the TypeWords test.
FieldCodec Codec(const char* word) {
    FieldCodec codec = {CodecKind::Text, 0};
    EXPECT_EQ(ParseCodecWord(word, std::strlen(word), &codec), 0) << word;
    return codec;
}

// What one encoding left behind. After a refusal the bytes still matter: they show whether the
// field was touched.
struct Encoded {
    int32_t Code;
    std::string Bytes;  // hex
};

// Encodes one value into a field of exactly this width and checks three rules on the way: the
// width suits the codec, nothing lands behind the field, and a null output buffer gives the same
// code as a real one. The caller compares only the code and the bytes.
Encoded Encode(const char* word, int32_t width, bool bigEndian, const std::string& value) {
    const FieldCodec codec = Codec(word);
    EXPECT_EQ(CheckCodecWidth(codec, width), 0) << word << " " << width;
    // One byte more than the field, all 0xEE: the last byte is a guard, and the others show
    // whether a refused value wrote anything. The extra byte also means the buffer is never empty,
    // even for a width of 0.
    std::vector<uint8_t> out(static_cast<size_t>(width) + 1, 0xEE);
    const int32_t code = EncodeCodecValue(codec, width, bigEndian, value.data(), value.size(), out.data());
    EXPECT_EQ(out[static_cast<size_t>(width)], 0xEE) << "wrote past the width";
    // Checking without a buffer says the same.
    EXPECT_EQ(EncodeCodecValue(codec, width, bigEndian, value.data(), value.size(), nullptr), code);
    // The guard byte stays out of the hex, so an expectation lists just the field's own bytes.
    return {code, ToHex(out.data(), static_cast<size_t>(width))};
}

struct Decoded {
    std::string Text;
    ReadFault Fault;
    // Counted in bytes from the start of the field. It is compared only where a fault is expected.
    int32_t Offset;
};

// Reads a field given as hex. The number of hex bytes is the width, so "12 3F" is a packed field
// of 2 bytes and "" a field of width 0.
Decoded Decode(const char* word, bool bigEndian, const char* hex) {
    const FieldCodec codec = Codec(word);
    const std::vector<uint8_t> bytes = FromHex(hex);
    const int32_t width = static_cast<int32_t>(bytes.size());
    // Exactly the capacity the codec asks for, so every row also tests that DecodedCapacity is
    // large enough. The 'x' fill means that a terminator found below was written by the decoder.
    std::vector<char> out(static_cast<size_t>(DecodedCapacity(codec, width)), 'x');
    const ReadResult result =
        DecodeCodecValue(codec, width, bigEndian, bytes.data(), out.data(), static_cast<int32_t>(out.size()));
    // Length leaves out the terminator, and no zero byte may sit inside the text.
    EXPECT_EQ(std::strlen(out.data()), static_cast<size_t>(result.Length));
    return {std::string(out.data(), static_cast<size_t>(result.Length)), result.Fault, result.Offset};
}

// A value, its bytes in both byte orders and what those bytes read back as.
struct Row {
    const char* Word;
    const char* Value;
    // Also sets the field's width, which is the number of bytes listed here.
    const char* Little;
    const char* Big;  // nullptr: as Little (no byte order)
    // Often differs from Value, since reading normalizes: "00042" comes back as "42", and "12.3"
    // with two decimals as "12.30".
    const char* Reads;
};

// Runs each row in both byte orders, first value to bytes and then bytes to text. Decoding starts
// from the bytes in the table, not from what the encoder produced, so a mistake in one direction
// cannot hide a matching mistake in the other.
void CheckRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        // For "zoned" and "123" the four bytes 30 31 32 33 give a width of 4, which is why one
        // leading zero is expected.
        const int32_t width = static_cast<int32_t>(FromHex(row.Little).size());
        // Rows without a Big column run twice as well: the same bytes must come out, which proves
        // that the byte order has no effect on those types.
        for (const bool big : {false, true}) {
            const char* bytes = big && row.Big != nullptr ? row.Big : row.Little;
            const Encoded e = Encode(row.Word, width, big, row.Value);
            EXPECT_EQ(e.Code, 0) << row.Word << " " << row.Value;
            EXPECT_EQ(e.Bytes, bytes) << row.Word << " " << row.Value << (big ? " big" : " little");
            const Decoded d = Decode(row.Word, big, bytes);
            EXPECT_EQ(d.Fault, ReadFault::None) << row.Word << " " << bytes;
            EXPECT_EQ(d.Text, row.Reads) << row.Word << " " << bytes << (big ? " big" : " little");
        }
    }
}

// One digit per byte, with a given sign merged into the last one. For "-123" in 4 bytes the digits
// are 0123; a negative 1 is 0x4A, so the final 3 becomes 0x4A + 2 = 0x4C. A scale only shifts the
// digits: "12.3" with two decimals is stored as 1230. Surplus decimals are accepted when they are
// zeros, as in "12.340".
TEST(FieldCodecs, ZonedDigitsAndOverpunchedSigns) {
    CheckRows({
        // Unsigned values are plain digits, right-aligned and zero-padded.
        {"zoned", "123", "30 31 32 33", nullptr, "123"},
        {"zoned", "0", "30 30 30", nullptr, "0"},
        {"zoned", "00042", "30 34 32", nullptr, "42"},
        {"zoned", "9", "39", nullptr, "9"},
        // Nothing given is zero, as for "numeric"; a lone sign is no number.
        {"zoned", "", "30 30", nullptr, "0"},
        // A given sign goes into the last digit: + as { A-I, - as } J-R.
        {"zoned", "+123", "30 31 32 43", nullptr, "123"},
        {"zoned", "-123", "30 31 32 4C", nullptr, "-123"},
        {"zoned", "+120", "31 32 7B", nullptr, "120"},
        {"zoned", "-120", "31 32 7D", nullptr, "-120"},
        {"zoned", "+1", "41", nullptr, "1"},
        {"zoned", "+9", "49", nullptr, "9"},
        {"zoned", "-1", "4A", nullptr, "-1"},
        {"zoned", "-9", "52", nullptr, "-9"},
        {"zoned", "-4", "30 30 4D", nullptr, "-4"},
        {"zoned", "+5", "45", nullptr, "5"},
        {"zoned", "-7", "50", nullptr, "-7"},
        // Zero is never negative.
        {"zoned", "-0", "30 7B", nullptr, "0"},
        // A scale puts digits behind the point.
        {"zoned:2", "-12.34", "30 31 32 33 4D", nullptr, "-12.34"},
        {"zoned:2", "12.3", "31 32 33 30", nullptr, "12.30"},
        {"zoned:2", "0.05", "30 30 35", nullptr, "0.05"},
        {"zoned:2", ".5", "35 30", nullptr, "0.50"},
        {"zoned:2", "7", "37 30 30", nullptr, "7.00"},
        {"zoned:2", "12.340", "31 32 33 34", nullptr, "12.34"},
        {"ZONED:1", "+0.1", "30 41", nullptr, "0.1"},
    });
}

// Two digits per byte, except that the last byte holds one digit and the sign, so a width of w has
// room for 2w - 1 digits. "1234" in 3 bytes is padded to 01234 and then C, giving 01 23 4C. A
// value without a sign gets the same C as one with a plus. With a scale of 3, "1.5" becomes 1500,
// stored as 01 50 0C.
TEST(FieldCodecs, PackedDigitsAndSignNibble) {
    CheckRows({
        {"packed", "123", "12 3C", nullptr, "123"},
        {"packed", "+123", "12 3C", nullptr, "123"},
        {"packed", "-123", "12 3D", nullptr, "-123"},
        {"packed", "1234", "01 23 4C", nullptr, "1234"},
        {"packed", "-12345", "12 34 5D", nullptr, "-12345"},
        {"packed", "0", "0C", nullptr, "0"},
        {"packed", "-0", "00 0C", nullptr, "0"},
        {"packed", "7", "7C", nullptr, "7"},
        {"packed:1", "", "00 0C", nullptr, "0.0"},
        {"packed", "-9", "9D", nullptr, "-9"},
        {"packed:2", "-12.34", "01 23 4D", nullptr, "-12.34"},
        {"packed:2", "0.01", "00 1C", nullptr, "0.01"},
        {"packed:3", "1.5", "01 50 0C", nullptr, "1.500"},
        // 31 digits in 16 bytes, the widest.
        {"packed", "-1234567890123456789012345678901",
         "12 34 56 78 90 12 34 56 78 90 12 34 56 78 90 1D", nullptr, "-1234567890123456789012345678901"},
        {"packed:31", "0.9999999999999999999999999999999",
         "99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 9C", nullptr, "0.9999999999999999999999999999999"},
    });
    // F is the unsigned nibble; it reads as positive.
    EXPECT_EQ(Decode("packed", false, "12 3F").Text, "123");
    // Three zero digits at one decimal shorten to "0.0": leading zeros go, but one digit stays in
    // front of the point.
    EXPECT_EQ(Decode("packed:1", false, "00 0F").Text, "0.0");
    // The encoder writes "-0" with a C, but a field may still arrive holding zero with a D. It
    // must read without a minus.
    EXPECT_EQ(Decode("packed", false, "00 0D").Text, "0");
}

// Two bytes of 258, which is 0x0102, are 02 01 with the low byte first and 01 02 with the high
// byte first. The rows take each width to its limits, where a wrong sign extension or a lost top
// bit would show. Leading zeros and a plus sign do not survive reading, and an empty value is
// stored as zero.
TEST(FieldCodecs, BinaryIntegersInBothByteOrders) {
    CheckRows({
        {"int", "-1", "FF", "FF", "-1"},
        {"int", "-128", "80", "80", "-128"},
        {"int", "127", "7F", "7F", "127"},
        {"uint", "200", "C8", "C8", "200"},
        {"uint", "255", "FF", "FF", "255"},
        {"int", "258", "02 01", "01 02", "258"},
        {"int", "-2", "FE FF", "FF FE", "-2"},
        {"int", "-32768", "00 80", "80 00", "-32768"},
        {"int", "32767", "FF 7F", "7F FF", "32767"},
        {"uint", "65535", "FF FF", "FF FF", "65535"},
        {"uint", "4660", "34 12", "12 34", "4660"},
        {"int", "-2", "FE FF FF FF", "FF FF FF FE", "-2"},
        {"int", "-2147483648", "00 00 00 80", "80 00 00 00", "-2147483648"},
        {"uint", "4294967295", "FF FF FF FF", "FF FF FF FF", "4294967295"},
        {"uint", "2147483648", "00 00 00 80", "80 00 00 00", "2147483648"},
        {"int", "+16909060", "04 03 02 01", "01 02 03 04", "16909060"},
        {"int", "-9223372036854775808", "00 00 00 00 00 00 00 80", "80 00 00 00 00 00 00 00", "-9223372036854775808"},
        {"int", "9223372036854775807", "FF FF FF FF FF FF FF 7F", "7F FF FF FF FF FF FF FF", "9223372036854775807"},
        {"uint", "18446744073709551615", "FF FF FF FF FF FF FF FF", "FF FF FF FF FF FF FF FF", "18446744073709551615"},
        {"uint", "4294967296", "00 00 00 00 01 00 00 00", "00 00 00 01 00 00 00 00", "4294967296"},
        {"int", "-0", "00 00", "00 00", "0"},
        {"uint", "-0", "00", "00", "0"},
        {"int", "0007", "07 00 00 00", "00 00 00 07", "7"},
        {"uint", "", "00 00", "00 00", "0"},
    });
    // The same bytes read signed and unsigned at every width.
    EXPECT_EQ(Decode("uint", false, "80").Text, "128");
    // 0xC8 is 200 unsigned; with the top bit as sign it is 200 - 256 = -56.
    EXPECT_EQ(Decode("int", false, "C8").Text, "-56");
    EXPECT_EQ(Decode("uint", true, "FF FE").Text, "65534");
    EXPECT_EQ(Decode("uint", false, "FE FF FF FF").Text, "4294967294");
    // Only the top bit is set, which is 2^63: one more than the largest signed value, so it must
    // not pass through a signed type when printed.
    EXPECT_EQ(Decode("uint", false, "00 00 00 00 00 00 00 80").Text, "9223372036854775808");
}

// Values around the lengths where the encoders change step (eight and
// sixteen digits, the 20 of 2^64), with many leading zeros, at each width's
// bounds, and with one bad byte in each place: the codecs say exactly what
// the plain one-character-at-a-time encoders say, and "int" and "uint" read
// back as printf writes them.
std::vector<std::string> EdgeValues() {
    // The edge forms: no text at all counts as zero, while signs or points without a digit are no
    // number.
    std::vector<std::string> values = {"", "+", "-", ".", "-.", "0", "-0", "+0", "00000000000000000000000000000007"};
    // Both sides of each integer width's limits. The group after 18446744073709551615 raises one
    // digit of it at a time, in different places, so an overflow check that looks at only some of
    // the digits is caught. The last two go further, to twenty nines and to a number of 21 digits.
    const char* const bounds[] = {"127", "128", "255", "256", "32767", "32768", "65535", "65536", "2147483647",
                                  "2147483648", "4294967295", "4294967296", "9223372036854775807",
                                  "9223372036854775808", "18446744073709551615", "18446744073709551616",
                                  "18446744073709551625", "18446744073709552615", "18446744083709551615",
                                  "18456744073709551615", "19446744073709551615", "99999999999999999999",
                                  "100000000000000000000"};
    for (const char* bound : bounds) {
        for (const char* sign : {"", "-", "+"}) {
            // Leading zeros must not count as digits. The longest run makes even "127" longer than
            // the 20 digits of 2^64, yet it still fits a signed byte.
            for (const char* zeros : {"", "0", "00000000", "000000000000000000000"}) {
                values.push_back(std::string(sign) + zeros + bound);
            }
        }
    }
    // Every length to 34 digits, with and without a point, then with one
    // byte replaced by one that is not a digit.
    const std::string digits = "9876543210123456789012345678901234";
    // '/' and ':' are the direct neighbours of '0' and '9' in ASCII. 0xB0 and 0xB9 are '0' and '9'
    // with the top bit set, so a check that ignores that bit would take them for digits. The zero
    // byte shows that the given length ends a value, not a terminator. A '.' or '+' may leave a
    // valid number in some places, so not every changed value is refused.
    const char bad[] = {'/', ':', ' ', '.', '+', 'a', '\0', static_cast<char>(0xB0), static_cast<char>(0xB9)};
    for (size_t n = 1; n <= digits.size(); ++n) {
        const std::string whole = digits.substr(digits.size() - n);
        // The last n digits plain, negative and split by a point in the middle: n = 3 gives "234",
        // "-234" and "2.34", and n = 1 gives ".4", with nothing before the point.
        for (const std::string& value : {whole, "-" + whole, whole.substr(0, n / 2) + "." + whole.substr(n / 2)}) {
            values.push_back(value);
            // Covers the sign and the point too, so the replaced byte reaches every position that
            // a step of several characters at once might load.
            for (size_t at = 0; at < value.size(); ++at) {
                for (const char b : bad) {
                    std::string broken = value;
                    broken[at] = b;
                    values.push_back(broken);
                }
            }
        }
    }
    // Zero with a sign, as long as a field of 8 bytes or fewer holds: a sign
    // nibble C however many '0's and decimals it has.
    for (size_t n = 7; n <= 16; ++n) {
        for (const char* sign : {"-", "+"}) {
            // This form and the two after it have n digits each, with no, one or two of them
            // behind the point. For n = 7 they are "-0000000", "-000000.0" and "-00000.00".
            values.push_back(sign + std::string(n, '0'));
            values.push_back(sign + std::string(n - 1, '0') + ".0");
            values.push_back(sign + std::string(n - 2, '0') + ".00");
        }
    }
    // Fifteen decimals and no integer digit, all a field of 8 bytes holds.
    for (const char* value : {".123456789012345", "-.123456789012345", "+.000000000000000", "-0.12345678901234"}) {
        // Meant for the "packed:15" layout at width 8, which has room for 2 * 8 - 1 = 15 digits,
        // all of them decimals. Layouts with a smaller scale answer most of these with a refusal,
        // which is compared as well.
        values.push_back(value);
    }
    return values;
}

// Takes every value through every layout, width and byte order and holds EncodeCodecValue against
// test::PlainEncode, code first and bytes second. The checks in the loop are fatal, because one
// mismatch would otherwise repeat over thousands of values.
TEST(FieldCodecs, FastPathsMatchThePlainWay) {
    const std::vector<std::string> values = EdgeValues();
    struct Layout {
        const char* Word;
        std::vector<int32_t> Widths;
    };
    // The widths sit on both sides of the encoders' steps: 7, 8, 9 and 16, 17 for zoned digits,
    // and 4, 5 and 8, 9 for packed ones, which hold 7, 9, 15 and 17 digits. A new step length in
    // the encoders needs its neighbours added here.
    const Layout layouts[] = {
        {"int", {1, 2, 4, 8}},
        {"uint", {1, 2, 4, 8}},
        {"zoned", {1, 3, 7, 8, 9, 16, 17, 20, 24, 40}},
        {"zoned:2", {2, 8, 9, 17, 40}},
        {"packed", {1, 2, 4, 5, 8, 9, 16}},
        {"packed:2", {2, 4, 8, 9, 16}},
        {"packed:15", {8}},
        {"packed:31", {16}},
    };
    int checked = 0;
    for (const Layout& layout : layouts) {
        const FieldCodec codec = Codec(layout.Word);
        for (const int32_t width : layout.Widths) {
            for (const bool big : {false, true}) {
                for (const std::string& value : values) {
                    int32_t plainCode = 0;
                    std::vector<uint8_t> plain;
                    ASSERT_TRUE(test::PlainEncode(codec, width, big, value, &plainCode, &plain));
                    std::vector<uint8_t> out(static_cast<size_t>(width), 0xEE);
                    const int32_t code = EncodeCodecValue(codec, width, big, value.data(), value.size(), out.data());
                    ASSERT_EQ(code, plainCode) << layout.Word << " " << width << " \"" << value << "\"";
                    // A refusal has no bytes to compare; that it leaves the field alone is tested
                    // in RefusedValues.
                    if (code != 0) continue;
                    ASSERT_EQ(ToHex(out.data(), out.size()), ToHex(plain.data(), plain.size()))
                        << layout.Word << " " << width << " \"" << value << "\"";
                    ++checked;
                    if (codec.Kind != CodecKind::Int && codec.Kind != CodecKind::Uint) continue;
                    // The longest texts have 20 characters, "-9223372036854775808" and
                    // "18446744073709551615", and the terminator makes 21.
                    char text[21];
                    const ReadResult read = DecodeCodecValue(codec, width, big, out.data(), text, sizeof text);
                    ASSERT_EQ(std::string(text, static_cast<size_t>(read.Length)),
                              test::PlainDecodeBinary(codec.Kind == CodecKind::Int, width, big, out.data()))
                        << layout.Word << " " << width << " " << ToHex(out.data(), out.size());
                }
            }
        }
    }
    EXPECT_GT(checked, 1000);  // the table reaches the encoders, not only their refusals
}

// The two types treat a misfit differently. Hex fills from the left and pads with zero bytes, so
// "0A" in 3 bytes reads back as "0A0000", and it refuses a value that is too long. Text pads with
// spaces that vanish again on reading, and cuts a long value. Leading spaces in a text are data
// and stay.
TEST(FieldCodecs, HexAndText) {
    CheckRows({
        {"hex", "0A1B", "0A 1B", nullptr, "0A1B"},
        {"hex", "ff00", "FF 00", nullptr, "FF00"},
        {"hex", "0A", "0A 00 00", nullptr, "0A0000"},
        {"hex", "", "00 00", nullptr, "0000"},
        {"HEX", "DeadBeef", "DE AD BE EF", nullptr, "DEADBEEF"},
        {"text", "AB", "41 42 20 20", nullptr, "AB"},
        {"text", " A", "20 41 20", nullptr, " A"},
        {"text", "", "20 20", nullptr, ""},
        {"Text", "ABCD", "41 42 43 44", nullptr, "ABCD"},
    });
    // A value longer than the field is cut at its width.
    EXPECT_EQ(Encode("text", 3, false, "ABCDE").Bytes, "41 42 43");
    // Reading: cut at the first zero, then the trailing spaces go.
    EXPECT_EQ(Decode("text", false, "41 20 00 42").Text, "A");
    EXPECT_EQ(Decode("text", false, "00 41").Text, "");
    // Only spaces are trimmed at the end: the tab before them stays.
    EXPECT_EQ(Decode("text", false, "41 09 20").Text, "A\t");
    const uint8_t spaces[] = {' ', 'x', ' ', ' '};
    // The length runs to the last byte that is not a space, here the 'x' at index 1, and so
    // includes the leading space.
    EXPECT_EQ(TextValueLength(spaces, 4), 2);
    EXPECT_EQ(TextValueLength(spaces, 0), 0);
}

// Width 0 is legal for text and hex only. Text cuts any value down to nothing and succeeds, while
// hex has room for 0 digits and therefore refuses "00" but takes an empty value.
TEST(FieldCodecs, ZeroWidthFields) {
    EXPECT_EQ(Encode("text", 0, false, "abc").Code, 0);
    EXPECT_EQ(Encode("hex", 0, false, "").Code, 0);
    EXPECT_EQ(Encode("hex", 0, false, "00").Code, TooManyDigits);
    EXPECT_EQ(Decode("text", false, "").Text, "");
    EXPECT_EQ(Decode("hex", false, "").Text, "");
}

// Values a type cannot carry: the code, and nothing written. The first row of
// each type is a control that must succeed.
TEST(FieldCodecs, RefusedValues) {
    // Digits are counted after scaling: "12.3" in "packed:2" is 1230, four digits, but 2 bytes
    // hold three. Leading zeros do not count, so "0001234" fails because of 1234 alone. The form
    // of a number is judged apart from its size: "1.0" is invalid for "int" although it is whole,
    // while "-1" for "uint" is a proper number out of range.
    struct Case {
        const char* Word;
        int32_t Width;
        const char* Value;
        int32_t Code;
    } const cases[] = {
        {"zoned", 3, "123", 0},
        {"zoned", 3, "12a", InvalidNumber},
        {"zoned", 3, "abc", InvalidNumber},
        {"zoned", 3, "-", InvalidNumber},
        {"zoned", 3, ".", InvalidNumber},
        {"zoned", 3, " 12", InvalidNumber},
        {"zoned", 3, "12 ", InvalidNumber},
        {"zoned", 3, "+-1", InvalidNumber},
        {"zoned", 3, "1.2.3", InvalidNumber},
        {"zoned", 3, "1e2", InvalidNumber},
        {"zoned", 3, "1,5", InvalidNumber},
        {"zoned", 3, "1234", TooManyDigits},
        {"zoned", 3, "-1000", TooManyDigits},
        {"zoned", 3, "0001234", TooManyDigits},
        {"zoned", 3, "1.5", FractionBeyondScale},
        {"zoned:2", 4, "12.34", 0},
        {"zoned:2", 4, "12.345", FractionBeyondScale},
        {"zoned:2", 4, "123.4", TooManyDigits},
        {"zoned:2", 4, "0.001", FractionBeyondScale},
        {"packed", 2, "999", 0},
        {"packed", 2, "1000", TooManyDigits},
        {"packed", 2, "12x", InvalidNumber},
        {"packed:2", 2, "1.23", 0},
        {"packed:2", 2, "12.3", TooManyDigits},
        {"packed:2", 2, "1.234", FractionBeyondScale},
        {"packed", 16, "12345678901234567890123456789012", TooManyDigits},
        {"int", 1, "-128", 0},
        {"int", 1, "-129", NumberOutOfRange},
        {"int", 1, "128", NumberOutOfRange},
        {"int", 2, "32768", NumberOutOfRange},
        {"int", 4, "2147483648", NumberOutOfRange},
        {"int", 8, "9223372036854775808", NumberOutOfRange},
        {"int", 8, "-9223372036854775809", NumberOutOfRange},
        {"int", 8, "99999999999999999999999", NumberOutOfRange},
        {"int", 2, "1.0", InvalidNumber},
        {"int", 2, "+", InvalidNumber},
        {"int", 2, "0x10", InvalidNumber},
        {"uint", 1, "255", 0},
        {"uint", 1, "256", NumberOutOfRange},
        {"uint", 2, "-1", NumberOutOfRange},
        {"uint", 8, "18446744073709551616", NumberOutOfRange},
        {"uint", 4, "4294967296", NumberOutOfRange},
        {"hex", 2, "ABCD", 0},
        {"hex", 2, "ABC", OddHexDigits},
        {"hex", 2, "A", OddHexDigits},
        {"hex", 2, "AG", InvalidHexDigits},
        {"hex", 2, "0x", InvalidHexDigits},
        {"hex", 2, "AB CD", InvalidHexDigits},
        {"hex", 2, "ABCDEF", TooManyDigits},
    };
    for (const Case& c : cases) {
        const Encoded e = Encode(c.Word, c.Width, false, c.Value);
        EXPECT_EQ(e.Code, c.Code) << c.Word << " " << c.Width << " '" << c.Value << "'";
        // The fill must be intact over the whole width: a refusal may not leave half a value in
        // the field.
        if (c.Code != 0) {
            EXPECT_EQ(e.Bytes, ToHex(std::vector<uint8_t>(static_cast<size_t>(c.Width), 0xEE))) << c.Value;
        }
    }
}

// Bytes a decimal type cannot read: the field reads empty, and says which
// byte and why.
TEST(FieldCodecs, UnreadableDecimalBytes) {
    // Offsets count bytes, not digits: in "12 F3 4C" the bad nibble is in byte 1. The last byte of
    // a packed field can fail through its sign nibble, as in the single byte "00", whose low
    // nibble 0 is not a sign.
    struct Case {
        const char* Word;
        const char* Bytes;
        ReadFault Fault;
        int32_t Offset;
    } const cases[] = {
        {"zoned", "30 31 4C", ReadFault::None, 0},
        {"zoned", "20 31 32", ReadFault::ZonedByte, 0},   // a leading space
        {"zoned", "31 43 32", ReadFault::ZonedByte, 1},   // an overpunch before the last place
        {"zoned", "31 32 61", ReadFault::ZonedByte, 2},   // a lower-case letter
        {"zoned", "31 32 53", ReadFault::ZonedByte, 2},   // 'S' is past 'R'
        {"zoned", "31 32 00", ReadFault::ZonedByte, 2},
        {"zoned", "2D 31", ReadFault::ZonedByte, 0},      // a '-' in front is not the zoned form
        {"packed", "12 3C", ReadFault::None, 0},
        {"packed", "1A 3C", ReadFault::PackedDigit, 0},
        {"packed", "12 F3 4C", ReadFault::PackedDigit, 1},
        {"packed", "12 3A", ReadFault::PackedSign, 1},
        {"packed", "12 3B", ReadFault::PackedSign, 1},
        {"packed", "12 3E", ReadFault::PackedSign, 1},
        {"packed", "12 33", ReadFault::PackedSign, 1},
        {"packed", "00", ReadFault::PackedSign, 0},
    };
    for (const Case& c : cases) {
        const Decoded d = Decode(c.Word, false, c.Bytes);
        EXPECT_EQ(d.Fault, c.Fault) << c.Word << " " << c.Bytes;
        // A fault must also leave an empty, terminated text, so a caller that ignores the fault
        // does not see part of a number. Every fault listed here needs its own wording too.
        if (c.Fault != ReadFault::None) {
            EXPECT_EQ(d.Text, "") << c.Bytes;
            EXPECT_EQ(d.Offset, c.Offset) << c.Bytes;
            EXPECT_STRNE(ReadFaultText(c.Fault), "");
        }
    }
}

TEST(FieldCodecs, OutputTooSmallReadsEmpty) {
    const FieldCodec codec = Codec("zoned:2");
    const uint8_t bytes[] = {'1', '2'};
    // Filled beforehand, so that the empty text expected after the refusal must have been written
    // by the decoder.
    char out[8] = "xxxxxxx";
    // "0.12" needs 5 bytes; the capacity covers the longest text, 6.
    EXPECT_EQ(DecodedCapacity(codec, 2), 6);
    // Room is judged by the capacity, not by the value at hand: 5 bytes would hold "0.12" and its
    // terminator, but "-0.12" needs 6, so 5 is refused.
    EXPECT_EQ(DecodeCodecValue(codec, 2, false, bytes, out, 5).Fault, ReadFault::NoRoom);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(DecodeCodecValue(codec, 2, false, bytes, out, 6).Length, 4);
    EXPECT_STREQ(out, "0.12");
}

// Letter case is ignored, spaces are not. Only "zoned" and "packed" take a scale, of one or two
// digits from 0 to 31. A bad scale behind one of these has its own code, whereas "text:2" or
// "int:0" counts as an unknown type.
TEST(FieldCodecs, TypeWords) {
    struct Case {
        const char* Word;
        int32_t Code;
        // The defaults let refused rows end after the code; kind and scale are not compared for
        // them.
        CodecKind Kind = CodecKind::Text;
        int Scale = 0;
    } const cases[] = {
        {"text", 0, CodecKind::Text, 0},     {"TEXT", 0, CodecKind::Text, 0},
        {"zoned", 0, CodecKind::Zoned, 0},   {"Zoned:2", 0, CodecKind::Zoned, 2},
        {"zoned:0", 0, CodecKind::Zoned, 0}, {"zoned:31", 0, CodecKind::Zoned, 31},
        {"packed:07", 0, CodecKind::Packed, 7}, {"PACKED", 0, CodecKind::Packed, 0},
        {"int", 0, CodecKind::Int, 0},       {"uInt", 0, CodecKind::Uint, 0},
        {"hex", 0, CodecKind::Hex, 0},
        {"zoned:32", UndefinedScale},        {"packed:", UndefinedScale},
        {"zoned:123", UndefinedScale},       {"zoned:-1", UndefinedScale},
        {"zoned: 2", UndefinedScale},        {"packed:2a", UndefinedScale},
        {"text:2", UndefinedVarType},        {"int:0", UndefinedVarType},
        {"numeric", UndefinedVarType},       {"char", UndefinedVarType},
        {"", UndefinedVarType},              {" zoned", UndefinedVarType},
        {"zoned ", UndefinedVarType},        {"zone", UndefinedVarType},
        {"packedd", UndefinedVarType},       {"\xC5\xBEoned", UndefinedVarType},
    };
    for (const Case& c : cases) {
        // Starts from a scale no word can give, so a parse that succeeds without setting the scale
        // fails the comparison, even for "hex", whose kind is already there.
        FieldCodec codec = {CodecKind::Hex, 99};
        EXPECT_EQ(ParseCodecWord(c.Word, std::strlen(c.Word), &codec), c.Code) << c.Word;
        if (c.Code == 0) {
            EXPECT_EQ(codec.Kind, c.Kind) << c.Word;
            EXPECT_EQ(codec.Scale, c.Scale) << c.Word;
        }
    }
    // The length given is the word: what follows it is not read.
    FieldCodec codec = {CodecKind::Text, 0};
    // Seven characters are "zoned:2". With the 'x' included, the scale would be refused as it is
    // for "packed:2a".
    EXPECT_EQ(ParseCodecWord("zoned:2x", 7, &codec), 0);
    EXPECT_EQ(codec.Scale, 2);
}

// A decimal field must have room for its scale. "packed:31" needs 16 bytes, since 15 hold only 2 *
// 15 - 1 = 29 digits, and "zoned:2" needs 2. The code depends on the type: text and hex answer a
// negative width with UndefinedVarLen and one above 8192 with UndefinedCodecVarLen, while zoned
// and packed use the second code for both ends.
TEST(FieldCodecs, Widths) {
    struct Case {
        const char* Word;
        int32_t Width;
        int32_t Code;
    } const cases[] = {
        {"int", 1, 0}, {"int", 2, 0}, {"int", 4, 0}, {"uint", 8, 0},
        {"int", 3, UndefinedVarLen}, {"uint", 0, UndefinedVarLen}, {"int", 16, UndefinedVarLen}, {"uint", -1, UndefinedVarLen},
        {"text", 0, 0}, {"text", 8192, 0}, {"text", -1, UndefinedVarLen}, {"text", 8193, UndefinedCodecVarLen},
        {"hex", 0, 0}, {"hex", INT32_MIN, UndefinedVarLen}, {"hex", INT32_MAX, UndefinedCodecVarLen},
        {"zoned", 1, 0}, {"zoned", 8192, 0}, {"zoned", 0, UndefinedCodecVarLen}, {"zoned", -5, UndefinedCodecVarLen},
        {"zoned", 8193, UndefinedCodecVarLen}, {"zoned:2", 2, 0}, {"zoned:2", 1, UndefinedCodecVarLen},
        {"packed", 1, 0}, {"packed", 16, 0}, {"packed", 17, UndefinedCodecVarLen}, {"packed", 0, UndefinedCodecVarLen},
        {"packed:2", 2, 0}, {"packed:2", 1, UndefinedCodecVarLen}, {"packed:3", 2, 0}, {"packed:31", 16, 0},
        {"packed:31", 15, UndefinedCodecVarLen}, {"packed:1", 1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckCodecWidth(Codec(c.Word), c.Width), c.Code) << c.Word << " " << c.Width;
    // A field of these types is never wider than a message.
    static_assert(CodecMaxWidth == MaxMessageBytes, "a field is at most one message");
}

// The limits in the brackets are worked out from the codec and the width: "packed:2" in 3 bytes
// allows 2 * 3 - 1 = 5 digits, and its smallest width is 2 because one byte holds a single digit.
// Value errors end with the field's name, width errors with the width instead.
TEST(FieldCodecs, Messages) {
    struct Case {
        const char* Word;
        int32_t Width;
        int32_t Code;
        const char* Message;
    } const cases[] = {
        {"zoned", 5, InvalidNumber, "Invalid Number[zoned: digits, one sign, one point](Field=Amount)"},
        {"int", 2, InvalidNumber, "Invalid Number[int: digits and one sign](Field=Amount)"},
        {"zoned", 5, TooManyDigits, "Too Many Digits[zoned 5: at most 5 digits](Field=Amount)"},
        {"packed:2", 3, TooManyDigits, "Too Many Digits[packed:2 3: at most 5 digits, 2 after the point](Field=Amount)"},
        {"hex", 4, TooManyDigits, "Too Many Digits[hex 4: at most 8 digits](Field=Amount)"},
        {"zoned:2", 5, FractionBeyondScale, "Fraction Beyond Scale[zoned:2: at most 2 decimals](Field=Amount)"},
        {"packed", 5, FractionBeyondScale, "Fraction Beyond Scale[packed: a whole number](Field=Amount)"},
        {"int", 2, NumberOutOfRange, "Number Out Of Range[int 2: -32768 to 32767](Field=Amount)"},
        {"int", 8, NumberOutOfRange,
         "Number Out Of Range[int 8: -9223372036854775808 to 9223372036854775807](Field=Amount)"},
        {"uint", 8, NumberOutOfRange, "Number Out Of Range[uint 8: 0 to 18446744073709551615](Field=Amount)"},
        {"hex", 4, InvalidHexDigits, "Invalid Hex Digits[hex: digits 0-9, A-F](Field=Amount)"},
        {"hex", 4, OddHexDigits, "Odd Hex Digits[hex: two digits per byte](Field=Amount)"},
        {"packed:2", 1, UndefinedCodecVarLen, "Undefined VarLen[packed:2 2-16](Varlen=1)"},
        {"zoned", 0, UndefinedCodecVarLen, "Undefined VarLen[zoned 1-8192](Varlen=0)"},
        {"int", 3, UndefinedVarLen, "Undefined VarLen[2/4/8](Varlen=3)"},
    };
    for (const Case& c : cases) {
        char text[ErrTextSize];
        FormatCodecError(text, c.Code, Codec(c.Word), c.Width, "Amount");
        EXPECT_STREQ(text, c.Message);
    }
    char text[ErrTextSize];
    // For this code the last argument is the type word as it was written, not a field name. The
    // codec's own scale of 0 does not appear in the text.
    FormatCodecError(text, UndefinedScale, FieldCodec{CodecKind::Zoned, 0}, 4, "zoned:99");
    EXPECT_STREQ(text, "Undefined Scale[0-31](VarType=zoned:99)");
    // The longest rule and width texts fit the room the header promises.
    char rule[64];
    // A text cut to fit the 64 bytes would be 63 long, so staying below that shows that it is
    // complete.
    EXPECT_LT(DescribeRule(Codec("packed:31"), 16, TooManyDigits, rule, sizeof rule), 63);
    EXPECT_LT(DescribeRule(Codec("int"), 8, NumberOutOfRange, rule, sizeof rule), 63);
    // The buffer is larger, but 32 is the size passed, so a complete text has to stay below 31.
    EXPECT_LT(DescribeWidths(Codec("packed:31"), rule, 32), 31);
    EXPECT_LT(DescribeWidths(Codec("zoned:31"), rule, 32), 31);
}

}  // namespace
}  // namespace oskiva
