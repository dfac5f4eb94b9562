/*
 * Checks the path of a layout from TOML text to message bytes. ParseLayout turns the text into a
 * Layout or an error with file and line, and Declare passes the Layout to a Linker, with either
 * the request or the reply values. The LayoutFile tests mostly stop at the first step, while the
 * LayoutDeclaration tests go on to the Linker's codes, the refusal texts and the encoded bytes.
 * Many expectations contain line numbers, so adding or removing a line in a sample text changes
 * them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/Layout.h"
#include "tests/support/Hex.h"

namespace oskiva::tools {
namespace {

const char Good[] = R"(host = "127.0.0.1:7000"
rsplen = 14
codepage = 65001
network_order = true

[[field]]
name = "Len"
type = "numeric"
width = 2
value = "258"
reply = 513

[[field]]
name = "Name"
type = "char"
width = 8
value = "ABC"
)";

// Uses EXPECT_TRUE because the ASSERT macros return without a value and cannot stand in a function
// that returns a Layout. After a failure the test goes on with whatever was read.
Layout Parsed(const std::string& text) {
    Layout layout;
    std::string error;
    EXPECT_TRUE(ParseLayout(text, "t.toml", layout, error)) << error;
    return layout;
}

TEST(LayoutFile, ReadsSettingsAndFieldsInOrder) {
    const Layout layout = Parsed(Good);
    EXPECT_EQ(layout.Host, "127.0.0.1:7000");
    EXPECT_EQ(layout.RspLen, 14);
    EXPECT_TRUE(layout.NetworkOrder);
    ASSERT_EQ(layout.Fields.size(), 2u);
    EXPECT_EQ(layout.Fields[0].Name, "Len");
    EXPECT_EQ(layout.Fields[0].Value, "258");
    EXPECT_EQ(layout.Fields[0].Reply, "513");  // a TOML integer, as decimal text
    // The line recorded for a field is that of its [[field]] header, not of its name.
    EXPECT_EQ(layout.Fields[0].Line, 6u);
    EXPECT_EQ(layout.Fields[1].Type, "char");
    // A key that is left out reads as empty text.
    EXPECT_EQ(layout.Fields[1].Reply, "");
}

// The numeric cases lie just outside 32 bits or well past them: 4294967296 is 2 to the power 32,
// and -2147483649 is one below the smallest value. The duplicate case repeats "A" as "a", so field
// names are compared without regard to letter case.
TEST(LayoutFile, BadFilesNameTheFileTheLineAndTheProblem) {
    const std::string field = "[[field]]\nname = \"A\"\ntype = \"char\"\nwidth = 1\n";
    struct Case {
        std::string Text;
        const char* Error;
    } const cases[] = {
        {field, ""},  // control
        {"hots = \"x:1\"\n" + field, "t.toml:1: unknown key \"hots\""},
        {field + "widht = 2\n", "t.toml:5: unknown key \"widht\" in [[field]]"},
        {"rsplen = \"14\"\n" + field, "t.toml:1: \"rsplen\" must be an integer, not a string"},
        {"network_order = 1\n" + field, "t.toml:1: \"network_order\" must be true or false, not an integer"},
        {"codepage = 949.0\n" + field, "t.toml:1: \"codepage\" must be an integer, not a number with a fraction"},
        {"[[field]]\nname = 7\ntype = \"char\"\nwidth = 1\n", "t.toml:2: \"name\" must be a string, not an integer"},
        {field + "value = true\n", "t.toml:5: \"value\" must be a string or an integer, not a boolean"},
        {"[[field]]\nname = \"A\"\ntype = \"char\"\nwidth = 4294967296\n",
         "t.toml:4: \"width\" out of range (4294967296 is not a 32-bit integer)"},
        {"rsplen = -2147483649\n" + field, "t.toml:1: \"rsplen\" out of range (-2147483649 is not a 32-bit integer)"},
        {field + "[[field]]\nname = \"a\"\ntype = \"char\"\nwidth = 1\n",
         "t.toml:5: duplicate field name \"a\" (first on line 1)"},
        {"[[field]]\nname = \"A\"\ntype = \"char\"\n", "t.toml:1: [[field]] without \"width\""},
        {"[field]\nname = \"A\"\n", "t.toml:1: \"field\" must be tables written [[field]]"},
        {"host = \"x\n", "t.toml:1: "},  // the TOML parser's own words follow
    };
    for (const Case& c : cases) {
        Layout layout;
        std::string error;
        const bool read = ParseLayout(c.Text, "t.toml", layout, error);
        // An empty expected text means that the layout must be accepted.
        EXPECT_EQ(read, c.Error[0] == 0) << c.Text;
        // True when error starts with the expected text, which lets a case leave out the parser's
        // own words. An empty expected text matches anything, so for accepted layouts the check
        // above decides.
        EXPECT_EQ(error.rfind(c.Error, 0), 0u) << c.Text << "\ngot: " << error;
    }
}

const char WithReply[] = R"(framing = "binary2"
framing_counts_prefix = true

[[field]]
name = "Code"
type = "char"
width = 4
value = "AQ01"

[[reply]]
name = "Status"
type = "numeric"
width = 2
reply = 7

[[reply]]
name = "code"
type = "char"
width = 3
)";

TEST(LayoutFile, ReadsTheReplyLayoutAndTheFraming) {
    const Layout layout = Parsed(WithReply);
    EXPECT_EQ(layout.Framing, "binary2");
    EXPECT_EQ(layout.FramingLine, 1u);
    EXPECT_TRUE(layout.FramingCountsPrefix);
    ASSERT_EQ(layout.Fields.size(), 1u);
    ASSERT_EQ(layout.Replies.size(), 2u);
    EXPECT_EQ(layout.Replies[0].Name, "Status");
    EXPECT_EQ(layout.Replies[0].Reply, "7");
    EXPECT_EQ(layout.Replies[0].Line, 10u);
    EXPECT_EQ(layout.Replies[1].Name, "code");  // a reply field may share a request field's name
    // Compares addresses, so FieldsOf must return a reference to the layout's own list and not a
    // copy. The layout therefore has to outlive the result.
    EXPECT_EQ(&FieldsOf(layout, FieldValues::Reply), &layout.Replies);
    EXPECT_EQ(&FieldsOf(layout, FieldValues::Request), &layout.Fields);
    const Layout good = Parsed(Good);
    EXPECT_EQ(&FieldsOf(good, FieldValues::Reply), &good.Fields);  // no reply layout: the request's fields
}

// A framing word is judged in two stages: ParseLayout checks only that it is a string, so
// "nonsense" passes here, and Declare reports an unknown word later. What concerns the file's
// structure, such as a value in a [[reply]], is refused at once.
TEST(LayoutFile, RefusesWhatTheNewKeysDoNotAllow) {
    const std::string field = "[[field]]\nname = \"A\"\ntype = \"char\"\nwidth = 1\n";
    const std::string reply = "[[reply]]\nname = \"R\"\ntype = \"char\"\nwidth = 1\n";
    struct Case {
        std::string Text;
        const char* Error;
    } const cases[] = {
        {"framing = \"ascii4\"\nframing_counts_prefix = false\n" + field + reply, ""},  // control
        {"framing = \"nonsense\"\n" + field, ""},  // the core refuses it, as a script's
        {"framing = 2\n" + field, "t.toml:1: \"framing\" must be a string, not an integer"},
        {"framing_counts_prefix = \"yes\"\n" + field,
         "t.toml:1: \"framing_counts_prefix\" must be true or false, not a string"},
        {field + reply + "value = \"x\"\n",
         "t.toml:9: unknown key \"value\" in [[reply]]: a reply field sends nothing"},
        {field + reply + "widht = 1\n", "t.toml:9: unknown key \"widht\" in [[reply]]"},
        {field + "[[reply]]\nname = \"R\"\ntype = \"char\"\n", "t.toml:5: [[reply]] without \"width\""},
        {field + reply + reply, "t.toml:9: duplicate field name \"R\" (first on line 5)"},
        {field + "[reply]\nname = \"R\"\n", "t.toml:5: \"reply\" must be tables written [[reply]]"},
        {field + "reply = \"x\"\n" + reply,
         "t.toml:5: field \"A\" has a \"reply\" value, but the reply has a layout of its own"},
    };
    for (const Case& c : cases) {
        Layout layout;
        std::string error;
        const bool read = ParseLayout(c.Text, "t.toml", layout, error);
        EXPECT_EQ(read, c.Error[0] == 0) << c.Text;
        EXPECT_EQ(error.rfind(c.Error, 0), 0u) << c.Text << "\ngot: " << error;
    }
}

// The connection's keys reach the Linker as a script's settings would;
// their values are the core's to judge.
TEST(LayoutFile, TheConnectionsKeysAreTheLinkersSettings) {
    const std::string field = "[[field]]\nname = \"A\"\ntype = \"char\"\nwidth = 1\n";
    // Each key gets a value that can be recognised later. The explicit receive_timeout of 0 must
    // arrive as 0 and not be taken for a missing key.
    const Layout layout = Parsed("connect_timeout = 150\nreceive_timeout = 0\ntls = true\n"
                                 "tls_server_name = \"host.example\"\ntls_certificate_hash = \"ab:cd\"\n"
                                 "fail_over = true\n" + field);
    auto linker = std::make_unique<Linker>();
    // Declare carries the connection's settings over together with the fields, so the getters
    // below show what came from the file.
    ASSERT_EQ(Declare(layout, FieldValues::Request, *linker).Code, 0);
    EXPECT_EQ(linker->GetConnectTimeout(), 150);
    EXPECT_EQ(linker->GetReceiveTimeout(), 0);
    EXPECT_TRUE(linker->GetTls());
    EXPECT_TRUE(linker->GetFailOver());
    char16_t name[TlsNameUnits];
    linker->GetTlsServerName(name);
    EXPECT_EQ(std::u16string(name), u"host.example");
    char16_t hash[HashUnits];
    linker->GetTlsCertificateHash(hash);
    // The hash arrives as written, with its colon and in lower case.
    EXPECT_EQ(std::u16string(hash), u"ab:cd");
    // A layout without them leaves the object's own.
    auto plain = std::make_unique<Linker>();
    ASSERT_EQ(Declare(Parsed(field), FieldValues::Request, *plain).Code, 0);
    // The Linker's own default: Declare must not overwrite a setting that the file does not
    // mention.
    EXPECT_EQ(plain->GetConnectTimeout(), 2000);
    EXPECT_FALSE(plain->GetTls());
    std::string error;
    Layout refused;
    // The type of a connection key is still checked while reading; only its value is left to the
    // core.
    EXPECT_FALSE(ParseLayout("tls = \"yes\"\n" + field, "t.toml", refused, error));
    EXPECT_EQ(error, "t.toml:1: \"tls\" must be true or false, not a string");
}

TEST(LayoutFile, AMissingFileIsAnError) {
    Layout layout;
    std::string error;
    EXPECT_FALSE(ReadLayout("/nonexistent/x.toml", layout, error));
    // The path comes first, as in the other messages, but without a line number, since no line was
    // read. The ending is the system's text for a file that does not exist.
    EXPECT_EQ(error, "/nonexistent/x.toml: cannot be read: No such file or directory");
}

std::string Fields(int count, const char* type, int width, const char* table = "field") {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += std::string("[[") + table + "]]\nname = \"F" + std::to_string(i) + "\"\ntype = \"" + type +
                "\"\nwidth = " + std::to_string(width) + "\n";
    }
    return text;
}

TEST(LayoutDeclaration, TheCoreRefusesWhatAScriptCouldNotSendWithTheSameCode) {
    struct Case {
        std::string Text;
        int32_t Code;
        const char* Refusal;
    } const cases[] = {
        {Good, 0, ""},  // control
        {"", -700, "t.toml: no [[field]] (-700 No Variables Field(VarCount=0))"},
        {Fields(2, "char", 1) + "[[field]]\nname = \"X\"\ntype = \"varchar\"\nwidth = 1\n", -701,
         "t.toml:9: field \"X\": unknown type (\"numeric\", \"char\", \"text\", \"zoned\", \"packed\", \"int\", \"uint\" "
         "or \"hex\") (-701 Undefined "
         "VarType[numeric/char](VarType=varchar))"},
        {Fields(1, "numeric", 3), -702,
         "t.toml:1: field \"F0\": width out of range for its type (-702 Undefined VarLen[2/4/8](Varlen=3))"},
        {Fields(1, "char", -1), -702,
         "t.toml:1: field \"F0\": width out of range for its type (-702 Undefined VarLen[2/4/8](Varlen=-1))"},
        {Fields(3, "char", 4000), -703,
         "t.toml:9: field \"F2\": the message would be over 8,192 bytes (-703 Exceed Request Buffer "
         "Size(ReqBuf=8193))"},
        {Fields(1, "char", 8192), 0, ""},
        // The host record types: what SetField refuses, named as the rule it broke.
        {Fields(1, "packed:2", 2) + "value = \"1.234\"\n", -714,
         "t.toml:1: field \"F0\": the value has more decimals than the scale (-714 Fraction Beyond "
         "Scale[packed:2: at most 2 decimals](Field=F0))"},
        {Fields(1, "zoned:40", 2), -710,
         "t.toml:1: field \"F0\": the scale is not 0 to 31 (-710 Undefined Scale[0-31](VarType=zoned:40))"},
        {Fields(1, "packed", 17), -711,
         "t.toml:1: field \"F0\": width out of range for its type (-711 Undefined VarLen[packed 1-16](Varlen=17))"},
        {Fields(1, "uint", 1) + "value = -1\n", -715,
         "t.toml:1: field \"F0\": the value lies outside the field's range (-715 Number Out Of Range[uint 1: 0 to "
         "255](Field=F0))"},
        // More than 100 fields wins over a bad field before them, as in the core.
        {"[[field]]\nname = \"Bad\"\ntype = \"numeric\"\nwidth = 3\n" + Fields(100, "char", 1), -704,
         "t.toml:401: field \"F99\": more than 100 fields (-704 Exceed Variables Field(MaxFields=100))"},
        {Fields(101, "char", 1), -704,
         "t.toml:401: field \"F100\": more than 100 fields (-704 Exceed Variables Field(MaxFields=100))"},
    };
    for (const Case& c : cases) {
        Layout layout;
        std::string error;
        // Reading must succeed, so that a refusal below is known to come from Declare. ASSERT_TRUE
        // ends the whole test here, and the remaining cases are then not run.
        ASSERT_TRUE(ParseLayout(c.Text, "t.toml", layout, error)) << error;
        auto linker = std::make_unique<Linker>();
        const Declaration declaration = Declare(layout, FieldValues::Request, *linker);
        // Only the start of the text is shown on failure, because some cases have hundreds of
        // lines.
        EXPECT_EQ(declaration.Code, c.Code) << c.Text.substr(0, 60);
        EXPECT_EQ(declaration.Refusal, c.Refusal);
    }
}

// The reply layout and the framing reach the core as a script's calls do,
// and what it refuses is named by the file's line.
TEST(LayoutDeclaration, TheCoreRefusesAFramingAndReplyFieldsWithTheirLines) {
    // The width of 120 is chosen for the prefix cases: a two-digit ascii2 prefix ends at 99 and
    // cannot state it, while the three digits of ascii3 can.
    const std::string field = "[[field]]\nname = \"A\"\ntype = \"char\"\nwidth = 120\n";
    const std::string reply = "[[reply]]\nname = \"R\"\ntype = \"char\"\nwidth = 1\n";
    struct Case {
        std::string Text;
        int32_t Code;
        const char* Refusal;
    } const cases[] = {
        {"framing = \"ASCII3\"\n" + field + reply, 0, ""},  // control: the case of the word does not matter
        {"framing = \"binary3\"\n" + field, -706,
         "t.toml:1: framing \"binary3\": not a framing (\"\", \"close\", \"binary2\", \"binary4\", \"binary2le\", "
         "\"binary4le\", \"ascii1\" to \"ascii8\") (-706 Undefined "
         "Framing[close/binary2/binary4/binary2le/binary4le/ascii1-8](Framing=binary3))"},
        {"\nframing = \"ascii2\"\n" + field, -707,
         "t.toml:2: framing \"ascii2\": the message's length does not fit its length prefix (-707 Exceed Length "
         "Prefix(Framing=ascii2, Length=120))"},
        {"framing = \"ascii3\"\nframing_counts_prefix = true\n" + field.substr(0, field.size() - 4) + "997\n", -707,
         "t.toml:1: framing \"ascii3\": the message's length does not fit its length prefix (-707 Exceed Length "
         "Prefix(Framing=ascii3, Length=1000))"},
        {field + reply + "[[reply]]\nname = \"X\"\ntype = \"varchar\"\nwidth = 1\n", -701,
         "t.toml:9: reply field \"X\": unknown type (\"numeric\", \"char\", \"text\", \"zoned\", \"packed\", \"int\", \"uint\" "
         "or \"hex\") (-701 Undefined "
         "VarType[numeric/char](VarType=varchar))"},
        {field + "[[reply]]\nname = \"N\"\ntype = \"numeric\"\nwidth = 3\n", -702,
         "t.toml:5: reply field \"N\": width out of range for its type (-702 Undefined VarLen[2/4/8](Varlen=3))"},
        {field + Fields(101, "char", 1, "reply"), -704,
         "t.toml:405: reply field \"F100\": more than 100 fields (-704 Exceed Variables Field(MaxFields=100))"},
    };
    for (const Case& c : cases) {
        Layout layout;
        std::string error;
        ASSERT_TRUE(ParseLayout(c.Text, "t.toml", layout, error)) << error;
        auto linker = std::make_unique<Linker>();
        // Although the request's values are asked for, the reply fields are declared and checked
        // as well; the refusals that say "reply field" depend on it.
        const Declaration declaration = Declare(layout, FieldValues::Request, *linker);
        EXPECT_EQ(declaration.Code, c.Code) << c.Text.substr(0, 60);
        EXPECT_EQ(declaration.Refusal, c.Refusal);
    }
}

// The mock host's message: the reply layout's fields with their reply
// values, behind the framing's prefix, made by the same encoder.
TEST(LayoutDeclaration, TheMockHostsMessageIsTheReplyLayoutBehindItsPrefix) {
    const Layout layout = Parsed(WithReply);
    auto linker = std::make_unique<Linker>();
    // With FieldValues::Reply the Linker takes the part of the host: the [[reply]] fields become
    // what it sends.
    const Declaration declaration = Declare(layout, FieldValues::Reply, *linker);
    ASSERT_EQ(declaration.Code, 0) << declaration.Refusal;
    std::vector<uint8_t> message(MessageCapacity);
    // The buffer is given at full capacity and then cut to the length that EncodeMessage returns.
    message.resize(linker->EncodeMessage(message.data(), MessageCapacity));
    // The prefix 00 07 counts itself and the 5 bytes behind it. Status is 7 as 07 00, low byte
    // first because the layout does not ask for network order, and code has no reply value, so its
    // 3 bytes are zero.
    EXPECT_EQ(test::ToHex(message), "00 07 07 00 00 00 00");  // 2 + 5 bytes, the prefix counted
    auto client = std::make_unique<Linker>();
    // The same layout seen from the client: one field to send and two to receive.
    ASSERT_EQ(Declare(layout, FieldValues::Request, *client).Code, 0);
    EXPECT_EQ(client->ReplyFieldCount(), 2);
    EXPECT_EQ(client->RequestFieldCount(), 1);
}

TEST(LayoutDeclaration, TextsGoThroughTheSameConversionsAsAScript) {
    // The code page is applied before the fields; a value that does not fit
    // its 2,048 bytes is stored empty, with a warning, and so is a number
    // read otherwise than written.
    const std::string text =
        "codepage = 949\n[[field]]\nname = \"K\"\ntype = \"char\"\nwidth = 2\nvalue = \"\xEA\xB8\x80\"\n"
        "[[field]]\nname = \"Long\"\ntype = \"char\"\nwidth = 2\nvalue = \"" +
        std::string(2049, 'x') + "\"\n[[field]]\nname = \"N\"\ntype = \"numeric\"\nwidth = 2\nvalue = \" 12abc\"\n";
    const Layout layout = Parsed(text);
    auto linker = std::make_unique<Linker>();
    const Declaration declaration = Declare(layout, FieldValues::Request, *linker);
    ASSERT_EQ(declaration.Code, 0) << declaration.Refusal;
    std::vector<uint8_t> request(RequestCapacity);
    const int32_t length = linker->EncodeRequest(request.data(), RequestCapacity);
    request.resize(length);
    // B1 DB is the Korean character of K in code page 949, where the file has three UTF-8 bytes.
    // Long was stored empty and gives 00 00, and 0C 00 is the number 12 read from " 12abc".
    EXPECT_EQ(test::ToHex(request), "B1 DB 00 00 0C 00");
    ASSERT_EQ(declaration.Warnings.size(), 2u);
    EXPECT_EQ(declaration.Warnings[0],
              "t.toml:7: field \"Long\": the value does not fit its storage in code page 949 and is stored empty");
    EXPECT_EQ(declaration.Warnings[1], "t.toml:12: field \"N\": the value \" 12abc\" is sent as the number 12 (2 bytes)");
}

TEST(LayoutDeclaration, ReplyValuesMakeTheMockHostsMessage) {
    const Layout layout = Parsed(Good);
    auto linker = std::make_unique<Linker>();
    // This layout has no [[reply]] tables, so the request's own fields are declared with their
    // reply values.
    ASSERT_EQ(Declare(layout, FieldValues::Reply, *linker).Code, 0);
    std::vector<uint8_t> reply(RequestCapacity);
    reply.resize(linker->EncodeRequest(reply.data(), RequestCapacity));
    // Len is 513, or 0x0201, in network order and so 02 01; the request's 258 would give 01 02.
    // Name has no reply value and fills its 8 bytes with zeros.
    EXPECT_EQ(test::ToHex(reply), "02 01 00 00 00 00 00 00 00 00");
}

// Characters beyond ASCII where the TOML parser would test them for being
// blanks (its test is undefined for many of them) are refused before it is
// given the text; inside strings and comments they are read as written.
TEST(LayoutFile, CharactersBeyondAsciiOutsideStringsAreRefusedBeforeParsing) {
    struct Case {
        std::string Text;
        const char* Error;  // "" when the layout reads
    };
    const std::string field = "[[field]]\nname = \"A\"\ntype = \"char\"\nwidth = 8\n";
    // The cases come in close pairs. EF BB BF at the start is a byte order mark and accepted,
    // while EF BB BB is an ordinary character and refused there, yet accepted inside a string.
    // After a backslash at a line's end, the parser skips blanks: a letter b may follow, but an
    // accented letter as the next character is refused. E3 80 80 is a wide blank outside any
    // string. In the first case \x65 spells the letter e, which would otherwise be read as part of
    // the escape before it.
    const Case cases[] = {
        {field + "value = \"Gr\xC3\xBC\xC3\x9F\x65\" # W\xC3\xA4hrung\n", ""},  // control
        {"\xEF\xBB\xBF" + field, ""},                                            // a byte order mark
        {field + "value = '\xEF\xBB\xBB'\n", ""},
        {field + "value = \"\"\"a \\\n   b\xC3\xA9\"\"\"\n", ""},
        {field + "value = [\"x\", '\xC3\xA9']\n", "t.toml:5: "},  // not a string: refused by the parser
        {"\xEF\xBB\xBB", "t.toml:1: characters beyond ASCII"},
        {"rsplen = t\xC3\xA9\n", "t.toml:1: characters beyond ASCII"},
        {"rsplen = 12'\xC3\xA9'\n", "t.toml:1: characters beyond ASCII"},
        {field + "value = \"\"\"a \\\n   \xC3\xA9\"\"\"\n", "t.toml:6: characters beyond ASCII"},
        {field + "\xE3\x80\x80value = \"x\"\n", "t.toml:5: characters beyond ASCII"},
    };
    for (const Case& c : cases) {
        Layout layout;
        std::string error;
        const bool read = ParseLayout(c.Text, "t.toml", layout, error);
        EXPECT_EQ(read, c.Error[0] == 0) << c.Text << "\n" << error;
        // Accepted layouts have no message to compare. For refused ones only the beginning must
        // match, as the rest of the wording is left open.
        if (!read) {
            EXPECT_EQ(error.compare(0, std::strlen(c.Error), c.Error), 0) << c.Text << "\n" << error;
        }
    }
}

}  // namespace
}  // namespace oskiva::tools
