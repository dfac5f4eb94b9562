/*
 * Checks how a message is rendered as text: which fields a mask hides, how the bounded buffer
 * cuts, and the exact rows, byte lines and shortness notes the dump functions write. Most dump
 * tests follow one path: declare fields on a Linker, encode a request or decode a reply, wrap its
 * tables and code page in MessageFields, then dump into a TextBuffer over an array and compare the
 * text. The declared layout supplies offsets and widths, while the byte array and its length are
 * passed separately, so a test can dump fewer bytes than the layout covers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dump/MessageDump.h"
#include "linker/Linker.h"
#include "tests/support/Hex.h"

namespace oskiva {
namespace {

using test::FromHex;

TEST(FieldMask, MatchesNamesLikeGetVal) {
    struct Case {
        const char* Patterns;
        const char* Name;
        bool Masked;
    };
    // A pattern must cover the whole name: "Pass" does not hide "Password", and "C*d*o" fails on
    // "CardNoX" because of the final X. A star may stand for nothing, so "Card*" takes "Card".
    // Blanks around a pattern are ignored, and empty patterns between semicolons match nothing
    // instead of everything.
    const Case cases[] = {
        {"Password", "Password", true},  // control: an exact name
        {"password", "PASSWORD", true},
        {"", "Password", false},
        {"Pin;Password", "password", true},
        {" Pin ; Card* ", "CardNo", true},
        {"Card*", "Card", true},
        {"*No", "CardNo", true},
        {"*No", "CardNumber", false},
        {"C*d*o", "CardNo", true},
        {"C*d*o", "CardNoX", false},
        {"*", "anything", true},
        {";;", "x", false},
        {"Pass", "Password", false},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9", true},  // only A-Z fold
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9", false},
    };
    for (const Case& c : cases) {
        // Both strings go into the failure text because the loop would otherwise not show which
        // pair failed.
        EXPECT_EQ(FieldMask(c.Patterns).Masks(c.Name), c.Masked) << c.Patterns << " / " << c.Name;
    }
}

TEST(FieldMask, AListTooLongKeepsThePatternsThatFitWhole) {
    // The x pattern and ";Secret;" take PatternBytes - 10 + 8 bytes, which leaves 2 of
    // PatternBytes for the 20 y's. "Secret" must survive, and the name made of 20 y's must not
    // match the pattern that did not fit.
    std::string patterns(FieldMask::PatternBytes - 10, 'x');
    patterns += ";Secret;" + std::string(20, 'y');
    const FieldMask mask(patterns.c_str());
    EXPECT_TRUE(mask.Masks("Secret"));
    EXPECT_FALSE(mask.Masks(std::string(20, 'y').c_str()));
}

TEST(TextBuffer, CutsWhatDoesNotFitAndSaysSo) {
    // Eight bytes hold seven characters and the terminator. After "abc42" two places are left, so
    // "tail" goes in as "ta" and only then is the cut reported.
    char storage[8];
    TextBuffer out(storage, sizeof storage);
    out.Append("abc");
    out.Format("%d", 42);
    EXPECT_STREQ(out.Text(), "abc42");
    EXPECT_FALSE(out.Truncated());
    out.Append("tail");
    EXPECT_STREQ(out.Text(), "abc42ta");
    EXPECT_TRUE(out.Truncated());
}

// The number, padding and hex appends write what snprintf writes, and are cut
// where it is.
TEST(TextBuffer, NumbersPaddingAndHexReadAsPrintfWritesThem) {
    // 99999 and 100000 lie on either side of the widths 5 and 6. LLONG_MIN has no positive
    // counterpart in long long, so an append that simply negates its argument would overflow
    // there; its 20 characters also exceed each tested width but 25.
    const long long numbers[] = {0, 7, -7, 99999, 100000, 123456789, -12345, LLONG_MAX, LLONG_MIN, INT_MIN};
    for (const long long number : numbers) {
        for (const int width : {0, 1, 5, 6, 25}) {
            char expected[64], storage[64];
            std::snprintf(expected, sizeof expected, "%*lld", width, number);
            TextBuffer out(storage, sizeof storage);
            out.AppendNumber(number, width);
            EXPECT_STREQ(out.Text(), expected) << number << " " << width;
        }
    }
    // The 16-character text exactly fills width 16 and gets no padding. The last one has 27
    // characters and is written whole at widths 0, 3 and 16, since a width here is a minimum and
    // never cuts.
    for (const char* text : {"", "Pin", "sixteen_letters_", "longer than sixteen letters"}) {
        for (const int width : {0, 3, 16, 47, 80}) {
            char expected[128], storage[128];
            std::snprintf(expected, sizeof expected, "%-*s|", width, text);
            TextBuffer out(storage, sizeof storage);
            out.AppendPadded(text, std::strlen(text), width);
            // The bar after the padding proves that the next append starts at the padded width,
            // not right behind the text.
            out.Append("|");
            EXPECT_STREQ(out.Text(), expected) << text << " " << width;
        }
    }
    // The values stay within 32 bits, so eight digits hold each of them. Digits are lower case
    // with leading zeros: 0xABCDEF gives "00abcdef".
    for (const unsigned long value : {0ul, 0x10ul, 0xABCDEFul, 0x7FFFFFFFul, 0xFFFFFFFFul}) {
        char expected[32], storage[32];
        std::snprintf(expected, sizeof expected, "%08lx", value);
        TextBuffer out(storage, sizeof storage);
        out.AppendHex(value, 8);
        EXPECT_STREQ(out.Text(), expected) << value;
    }
    // Cut short as Format would cut the same text.
    for (size_t capacity = 1; capacity < 24; ++capacity) {
        // The whole text has 2 + 6 + 4 + 8 = 20 characters, so capacities 1 to 20 cut it at each
        // possible place, inside padding and digits too, and 21 to 23 hold it. Capacity 1 has room
        // for the terminator alone.
        char expected[24], storage[24];
        TextBuffer printed(expected, capacity), appended(storage, capacity);
        printed.Format("ab%6lld%-4s%08x", -42ll, "x", 0xBEEFu);
        appended.Append("ab");
        appended.AppendNumber(-42, 6);
        appended.AppendPadded("x", 1, 4);
        appended.AppendHex(0xBEEF, 8);
        EXPECT_STREQ(appended.Text(), printed.Text()) << capacity;
        EXPECT_EQ(appended.Truncated(), printed.Truncated()) << capacity;
        EXPECT_EQ(appended.Length(), printed.Length()) << capacity;
    }
}

// The declared message of a Linker, and its decoded reply.
MessageFields RequestOf(const Linker& linker) { return {linker.GetRequestTable(), nullptr, linker.GetCodePage()}; }
// The result points into the Linker's response table, so it must not outlive that Linker. Offsets
// and widths still come from the request table; the response table adds the decoded values.
MessageFields ReplyOf(const Linker& linker) {
    return {linker.GetRequestTable(), &linker.GetResponseTable(), linker.GetCodePage()};
}

// A three-field request of 2 + 4 + 18 = 24 bytes. Name is wider than the 16 bytes one row shows,
// and its value holds a quote, a backslash and a control character to exercise the escaping.
struct DumpFixture {
    std::unique_ptr<Linker> Core = std::make_unique<Linker>();
    std::vector<uint8_t> Request = std::vector<uint8_t>(RequestCapacity);
    int32_t Length = 0;

    explicit DumpFixture(bool bigEndian) {
        // The byte order has to be set before EncodeRequest below, which fixes the bytes: 4660 is
        // 0x1234, stored as 34 12 without this call and as 12 34 with it.
        if (bigEndian) Core->ApplyNetworkByteOrder();
        Core->SetField(u"Code", u"numeric", 2, u"4660");
        Core->SetField(u"Pin", u"char", 4, u"1234");
        Core->SetField(u"Name", u"char", 18, u"A\"B\\\x01");
        Length = Core->EncodeRequest(Request.data(), RequestCapacity);
    }
    std::string Dump(const char* mask) const {
        // Shared by all calls and overwritten by the next one. That does no harm because the
        // returned std::string is a copy.
        static char storage[8192];
        TextBuffer out(storage, sizeof storage);
        DumpFields(RequestOf(*Core), Request.data(), Length, FieldMask(mask), out);
        return out.Text();
    }
};

// Must agree character for character with the heading DumpFields writes, since several tests
// compare the complete output.
const char Header[] =
    "offset  width  field             bytes                                            value\n";

TEST(MessageDump, RequestRowsShowOffsetWidthNameBytesAndValue) {
    const DumpFixture little(false);
    ASSERT_EQ(little.Length, 24);
    // Name's 18 bytes break after 16, and the remaining two go on a line of their own under the
    // bytes column. The value stands once, on the first line, without the zero bytes that fill the
    // field.
    EXPECT_EQ(little.Dump(""),
              std::string(Header) +
                  "     0      2  Code              34 12                                            \"4660\"\n"
                  "     2      4  Pin               31 32 33 34                                      \"1234\"\n"
                  "     6     18  Name              41 22 42 5C 01 00 00 00 00 00 00 00 00 00 00 00  "
                  "\"A\\\"B\\\\\\x01\"\n"
                  "                                 00 00\n");
    const DumpFixture big(true);
    EXPECT_NE(big.Dump("").find("Code              12 34 "), std::string::npos);
}

TEST(MessageDump, AMaskedFieldShowsNeitherItsBytesNorItsValue) {
    const DumpFixture fixture(false);
    // "pin" matches Pin despite its case and "NA*" matches Name, which leaves Code as the one
    // readable field.
    const std::string dump = fixture.Dump("pin;NA*");
    EXPECT_EQ(dump.find("31 32"), std::string::npos);
    EXPECT_EQ(dump.find("1234"), std::string::npos);
    EXPECT_EQ(dump.find("41 22"), std::string::npos);
    // A masked field keeps its row with offset, width and name; a single star replaces the bytes,
    // so the layout can still be followed.
    EXPECT_NE(dump.find("     2      4  Pin               *"), std::string::npos);
    EXPECT_NE(dump.find("\"4660\""), std::string::npos);
}

TEST(MessageDump, RawBytesMaskTheSameRanges) {
    const DumpFixture fixture(false);
    char storage[4096];
    TextBuffer out(storage, sizeof storage);
    // Ten bytes cover Code, Pin and the first four of Name. Pin has to be hidden in both columns:
    // as ** among the pairs and as dots among the characters, where the unprintable 12 is a dot as
    // well.
    DumpBytes(RequestOf(*fixture.Core), fixture.Request.data(), 10, FieldMask("Pin"), out);
    EXPECT_STREQ(out.Text(), "00000000  34 12 ** ** ** ** 41 22  42 5C                    |4.....A\"B\\|\n");
}

TEST(MessageDump, HexLineIsOneLineOfPairsWithMaskedFieldsAsStars) {
    const DumpFixture fixture(true);
    struct Case {
        const char* Mask;
        int32_t Length;
        const char* Line;
    } const cases[] = {
        {"", 7, "12 34 31 32 33 34 41"},
        {"pin", 7, "12 34 ** ** ** ** 41"},
        {"Code;Name", 7, "** ** 31 32 33 34 **"},
        {"", 1, "12"},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        char storage[256];
        TextBuffer out(storage, sizeof storage);
        DumpHexLine(RequestOf(*fixture.Core), fixture.Request.data(), c.Length, FieldMask(c.Mask), out);
        EXPECT_STREQ(out.Text(), c.Line) << c.Mask;
    }
}

TEST(MessageDump, ReplyRowsShowDecodedValuesAndOnlyReceivedBytes) {
    auto core = std::make_unique<Linker>();
    core->SetField(u"Code", u"numeric", 2, u"0");
    core->SetField(u"Text", u"char", 3, u"");
    const auto reply = FromHex("01 00 41 42 43");
    ASSERT_EQ(core->DecodeResponse(reply.data(), 5), 5);
    char storage[4096];
    TextBuffer out(storage, sizeof storage);
    // All 5 bytes were decoded but only 3 are passed here. The bytes column stops at that length,
    // with 41 alone for Text, while the value "ABC" comes from the decoded reply.
    DumpFields(ReplyOf(*core), reply.data(), 3, FieldMask(""), out);
    EXPECT_EQ(std::string(out.Text()),
              std::string(Header) +
                  "     0      2  Code              01 00                                            \"1\"\n"
                  "     2      3  Text              41                                               \"ABC\"\n");
}

// A message that ends before its rows do says where: the field it cuts and
// the fields beyond its end; one that holds them all says nothing.
TEST(MessageDump, AShortMessageNamesTheFieldItCutsAndThoseBeyondIt) {
    // Code starts at 0, Empty and Text at 2, Tail at 6 and Last at 10, for 11 bytes in all. Empty
    // has no width and so is never counted as lying beyond the end: at length 2 the note names
    // Text and three fields, at length 0 four.
    auto core = std::make_unique<Linker>();
    core->SetField(u"Code", u"numeric", 2, u"0");
    core->SetField(u"Empty", u"char", 0, u"");
    core->SetField(u"Text", u"char", 4, u"");
    core->SetField(u"Tail", u"numeric", 4, u"0");
    core->SetField(u"Last", u"char", 1, u"");
    struct Case {
        int32_t Length;
        const char* Line;
    } const cases[] = {
        {11, ""},  // control: every byte
        {12, ""},
        {10, "short: 10 of the layout's 11 bytes; \"Last\" lies beyond its end\n"},
        {4, "short: 4 of the layout's 11 bytes; \"Text\" is cut after 2 of its 4 bytes; 2 fields from \"Tail\" on lie "
            "beyond its end\n"},
        {2, "short: 2 of the layout's 11 bytes; 3 fields from \"Text\" on lie beyond its end\n"},
        {0, "short: 0 of the layout's 11 bytes; 4 fields from \"Code\" on lie beyond its end\n"},
    };
    for (const Case& c : cases) {
        char storage[512];
        TextBuffer out(storage, sizeof storage);
        DumpShortMessage(RequestOf(*core), c.Length, out);
        EXPECT_STREQ(out.Text(), c.Line) << c.Length;
    }
    // The same total that the notes above give as the layout's size.
    EXPECT_EQ(MessageWidth(core->GetRequestTable()), 11);
}

TEST(MessageDump, ValuesInAnotherCodePageShowAsUtf8) {
    auto core = std::make_unique<Linker>();
    // Set before encoding, so that the one-character value becomes the two bytes B1 DB, which fill
    // the field of width 2.
    core->PutCodePage(949);
    core->SetField(u"\uD55C", u"char", 2, u"\uAE00");
    std::vector<uint8_t> request(RequestCapacity);
    ASSERT_EQ(core->EncodeRequest(request.data(), RequestCapacity), 2);
    char storage[4096];
    TextBuffer out(storage, sizeof storage);
    // The mask is UTF-8 although the Linker works in code page 949, so the name must be converted
    // before it is compared. The name itself stays visible in the masked row.
    DumpFields(RequestOf(*core), request.data(), 2, FieldMask("\xED\x95\x9C"), out);
    EXPECT_NE(std::string(out.Text()).find("\xED\x95\x9C"), std::string::npos);
    EXPECT_NE(std::string(out.Text()).find("*"), std::string::npos);
    // Without this the second dump would be appended to the masked one.
    out.Clear();
    DumpFields(RequestOf(*core), request.data(), 2, FieldMask(""), out);
    EXPECT_NE(std::string(out.Text()).find("B1 DB  "), std::string::npos);
    EXPECT_NE(std::string(out.Text()).find("\"\xEA\xB8\x80\""), std::string::npos);
}

// A field of negative width takes no bytes: the fields behind it start where
// it does, and no dump reads before the message, whatever its length (a
// heap buffer of exactly that length, so that AddressSanitizer sees a read
// outside it).
TEST(MessageDump, NegativeWidthsTakeNoBytesAndNothingOutsideTheMessageIsRead) {
    // If -16 were counted, B would start before the message and C at 0 instead of 16. INT32_MIN is
    // the extreme case, as it cannot be negated in 32 bits. With length 0 the rows still appear,
    // with an empty bytes column.
    struct Case {
        int32_t Width;
        size_t Length;
        const char* Row;  // the row of the field behind it
    } const cases[] = {
        {0, 16, "     0     16  B                 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  \"y\"\n"},
        {-16, 16, "     0     16  B                 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  \"y\"\n"},
        {INT32_MIN, 16, "     0     16  B                 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  \"y\"\n"},
        {-16, 0, "     0     16  B                                                                  \"y\"\n"},
        {INT32_MIN, 0, "     0     16  B                                                                  \"y\"\n"},
    };
    for (const Case& c : cases) {
        auto core = std::make_unique<Linker>();
        core->SetField(u"A", u"char", c.Width, u"x");
        core->SetField(u"B", u"char", 16, u"y");
        core->SetField(u"C", u"char", 2, u"z");
        std::unique_ptr<uint8_t[]> message(new uint8_t[c.Length + 1]);
        // The bytes are letters from A on and nothing is encoded, so the "y" in B's row can only
        // be the declared value, not one read from the message.
        for (size_t i = 0; i < c.Length; ++i) message[i] = static_cast<uint8_t>('A' + i);
        const int32_t length = static_cast<int32_t>(c.Length);
        static char storage[8192];
        TextBuffer out(storage, sizeof storage);
        DumpFields(RequestOf(*core), message.get(), length, FieldMask(""), out);
        EXPECT_NE(std::string(out.Text()).find(c.Row), std::string::npos) << c.Width << "\n" << out.Text();
        // C starts exactly where the 16-byte message ends, or beyond it when the length is 0, and
        // must still get its row.
        EXPECT_NE(std::string(out.Text()).find("    16      2  C  "), std::string::npos) << out.Text();
        out.Clear();
        DumpHexLine(RequestOf(*core), message.get(), length, FieldMask("B"), out);
        EXPECT_EQ(std::string(out.Text()), c.Length == 0 ? "" : "** ** ** ** ** ** ** ** ** ** ** ** ** ** ** **");
    }
}

// A name that cannot be read in the current CodePage (not at all, or only as
// substitutes) matches no pattern for certain: while any mask is set, its
// field is masked (fail closed).
TEST(MessageDump, ANameThatCannotBeReadIsMaskedWhileAnyMaskIsSet) {
    struct Case {
        const char* Mask;
        bool Masked;
    } const cases[] = {
        {"", false},  // control: no mask, nothing masked
        {"Pin", true},
        {"Other", true},
    };
    for (const Case& c : cases) {
        auto core = std::make_unique<Linker>();
        core->SetField(u"Pin", u"char", 4, u"4711");
        core->SetField(u"\uD55C", u"char", 1, u"k");  // a name that reads empty in code page 20127 too
        std::vector<uint8_t> request(RequestCapacity);
        ASSERT_EQ(core->EncodeRequest(request.data(), RequestCapacity), 5);
        for (const int32_t codePage : {12345, 1200, 20127}) {
            // Changed only after encoding, so the bytes stay 34 37 31 31 6B in each round and only
            // the reading of the names differs.
            core->PutCodePage(codePage);
            char storage[4096];
            TextBuffer out(storage, sizeof storage);
            // All three dumps go into one buffer, so a masked value that shows up in any of them
            // makes the searches below fail.
            DumpFields(RequestOf(*core), request.data(), 5, FieldMask(c.Mask), out);
            DumpBytes(RequestOf(*core), request.data(), 5, FieldMask(c.Mask), out);
            DumpHexLine(RequestOf(*core), request.data(), 5, FieldMask(c.Mask), out);
            const std::string dump = out.Text();
            SCOPED_TRACE(std::string(c.Mask) + " in " + std::to_string(codePage) + "\n" + dump);
            if (codePage == 20127) {
                // "Pin" reads, and is masked only by a pattern that matches it;
                // the other name reads only as substitutes.
                EXPECT_EQ(dump.find("34 37 31 31") == std::string::npos, c.Mask == std::string("Pin"));
                // Under the mask "Other" the two fields part ways: Pin is readable and does not
                // match, so it is shown, while the byte 6B of the unreadable name is hidden.
                EXPECT_EQ(dump.find("6B") == std::string::npos, c.Masked);
            } else {
                EXPECT_EQ(dump.find("34 37 31 31") == std::string::npos, c.Masked);
                // The character column comes from DumpBytes alone. The five pairs in a row,
                // searched for next, can come from DumpBytes or DumpHexLine but not from
                // DumpFields, which puts the two fields on separate rows.
                EXPECT_EQ(dump.find("|4711k|") == std::string::npos, c.Masked);
                EXPECT_EQ(dump.find("34 37 31 31 6B") == std::string::npos, c.Masked);
            }
        }
    }
}

// The host record types: a request shows what its bytes read as (what the
// receiver reads, whatever was written), and a reply field that did not read
// says why on a line of its own, without its byte when it is masked.
TEST(MessageDump, HostRecordTypesShowWhatTheirBytesRead) {
    auto core = std::make_unique<Linker>();
    core->ApplyNetworkByteOrder();
    core->SetField(u"Count", u"zoned", 4, u"+0042");
    core->SetField(u"Amount", u"packed:2", 3, u"");
    core->SetField(u"Delta", u"int", 2, u"-02");
    std::vector<uint8_t> request(RequestCapacity);
    const int32_t length = core->EncodeRequest(request.data(), RequestCapacity);
    ASSERT_EQ(length, 9);
    static char storage[8192];
    TextBuffer out(storage, sizeof storage);
    // The final true asks for values read back from the bytes: "+0042" shows as "42", the empty
    // packed amount as "0.00" and "-02" as "-2".
    DumpFields({core->GetRequestTable(), nullptr, core->GetCodePage(), true}, request.data(), length, FieldMask(""),
               out);
    EXPECT_EQ(std::string(out.Text()),
              std::string(Header) +
                  "     0      4  Count             30 30 34 42                                      \"42\"\n"
                  "     4      3  Amount            00 00 0C                                         \"0.00\"\n"
                  "     7      2  Delta             FF FE                                            \"-2\"\n");

    // The second byte of Count, 5A, is no digit. Decoding still takes all 9 bytes, and the field
    // reads empty instead of failing the reply.
    const std::vector<uint8_t> reply = FromHex("30 5A 34 42 00 00 0C FF FE");
    ASSERT_EQ(core->DecodeResponse(reply.data(), 9), 9);
    for (const char* mask : {"", "count"}) {
        TextBuffer decoded(storage, sizeof storage);
        DumpFields(ReplyOf(*core), reply.data(), 9, FieldMask(mask), decoded);
        const std::string dump = decoded.Text();
        // The unmasked reason gives the byte and its offset. Under the mask both are left out,
        // since the byte is part of the hidden content, but the reason remains.
        const std::string why = mask[0] == 0 ? "read empty: byte 5A at offset 1: not a digit or an overpunch\n"
                                             : "read empty: not a digit or an overpunch\n";
        EXPECT_NE(dump.find("\n                                 " + why), std::string::npos) << dump;
        // Amount follows the unreadable field and must still be decoded and shown, whichever mask
        // is set.
        EXPECT_NE(dump.find("\"0.00\"\n"), std::string::npos) << dump;
    }
}

}  // namespace
}  // namespace oskiva
