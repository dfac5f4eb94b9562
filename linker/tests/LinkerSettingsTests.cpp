/*
 * Checks how a Linker takes its settings and what its getters give back: host texts, code pages,
 * lookups in decoded replies, and Reset. The code page works at two moments, when PutHost and
 * SetField store a text and when GetVal and GetRspVal read one, so the place of PutCodePage among
 * the calls decides the outcome; error messages do not depend on it. Replies are mostly handed
 * straight to DecodeResponse, while the tests that need a received reply run StartAction against a
 * TestPeer. One list of defaults judges both a new object and one after Reset.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "linker/Linker.h"
#include "tests/support/Hex.h"
#include "tests/support/TestPeer.h"

namespace oskiva {
namespace {

using test::Utf16;

std::unique_ptr<Linker> NewLinker() { return std::make_unique<Linker>(); }

test::Scenario Replying(test::Bytes reply) {
    test::Scenario scenario;
    scenario.Do = test::Scenario::Action::Reply;
    scenario.RequestBytes = 1;
    scenario.Reply = std::move(reply);
    return scenario;
}

std::u16string ErrMsg(const Linker& linker) {
    char16_t result[ErrMsgUnits];
    linker.GetErrMsg(result);
    return result;
}

std::u16string GetVal(const Linker& linker, const char16_t* name) {
    char16_t result[ValueUnits];
    linker.GetVal(name, result);
    return result;
}

std::u16string GetRspVal(const Linker& linker) {
    char16_t result[ValueUnits];
    linker.GetRspVal(result);
    return result;
}

// What a new object and one after Reset read back through its interface.
void ExpectDefaults(const Linker& linker) {
    // A setting added to Linker needs its line here; otherwise neither the test of a new object
    // nor the test of Reset notices a wrong value.
    EXPECT_EQ(linker.GetCodePage(), 65001);
    EXPECT_EQ(ErrMsg(linker), u"");
    EXPECT_EQ(linker.RequestFieldCount(), 0);
    EXPECT_EQ(linker.ResponseFieldCount(), 0);
    EXPECT_EQ(linker.LastReplyBytes()[0], 0);
    EXPECT_FALSE(linker.GetConnection().IsOpen());
    EXPECT_STREQ(linker.GetConnection().GetHostName(), "");
    EXPECT_STREQ(linker.GetConnection().GetSecondaryHostName(), "");
    EXPECT_EQ(linker.GetConnection().GetPort(), 0);
    EXPECT_EQ(linker.GetConnection().GetSecondaryPort(), 0);
    EXPECT_EQ(linker.GetRspLen(), 0);
    EXPECT_EQ(linker.GetResultCode(), 0);
    EXPECT_FALSE(linker.UsesNetworkByteOrder());
    EXPECT_EQ(GetVal(linker, u"x"), u"");
    EXPECT_EQ(GetRspVal(linker), u"");
}

TEST(Linker, NewObjectHasItsDefaults) { ExpectDefaults(*NewLinker()); }

TEST(Linker, SettingsAreStoredUnchecked) {
    auto linker = NewLinker();
    // Even a number that is no code page is stored; it shows only later, when a text is converted
    // with it and comes out empty.
    for (int32_t codePage : {0, -5, 12345, 949}) {
        linker->PutCodePage(codePage);
        EXPECT_EQ(linker->GetCodePage(), codePage);
    }
    linker->PutRspLen(-3);
    EXPECT_EQ(linker->GetRspLen(), -3);
    // The second call shows that this sets the order and does not toggle it.
    linker->ApplyNetworkByteOrder();
    linker->ApplyNetworkByteOrder();
    EXPECT_TRUE(linker->UsesNetworkByteOrder());
}

TEST(Linker, ErrMsgIsAlwaysReadAsUtf8) {
    // The message names a type stored in code page 949; it is read as UTF-8
    // whatever CodePage says now.
    auto linker = NewLinker();
    // The code page must be set before SetField, which converts the type word with it. The message
    // then holds the word as the UTF-8 bytes ED 95 9C.
    linker->PutCodePage(949);
    linker->SetField(u"a", u"\uD55C", 1, u"");
    uint8_t request[RequestCapacity];
    EXPECT_EQ(linker->EncodeRequest(request, RequestCapacity), UndefinedVarType);
    EXPECT_STREQ(linker->GetErrText(), "Undefined VarType[numeric/char](VarType=\xED\x95\x9C)");
    EXPECT_EQ(ErrMsg(*linker), u"Undefined VarType[numeric/char](VarType=\uD55C)");
    linker->PutCodePage(12345);
    EXPECT_EQ(ErrMsg(*linker), u"Undefined VarType[numeric/char](VarType=\uD55C)");
}

constexpr int32_t K = INT32_MIN;  // the port keeps its earlier value

struct HostCase {
    const char* Text;
    const char* HostName;
    int32_t Port;
    const char* SecondaryHostName;
    int32_t SecondaryPort;
};

TEST(Linker, HostTextsAndPorts) {
    // Runs of separators count as one, and what follows the port's own ':' is ignored. A second
    // part without a port repeats the first host, while a first part without one makes the whole
    // text unusable. 4294967297 is 2^32 + 1 and wraps to port 1. In [::1]7000 no ':' follows the
    // bracket, so the text is split as a plain one: host [ and then 1]7000, which reads as 1.
    const HostCase cases[] = {
        {"srv:700", "srv", 700, "", K},
        {"srv:700;", "srv", 700, "", K},
        {";srv:700", "srv", 700, "", K},
        {"10.0.0.5:700;10.0.0.6:701", "10.0.0.5", 700, "10.0.0.6", 701},
        {"srv:700;;bak:701", "srv", 700, "bak", 701},
        {"srv:700;bak", "srv", 700, "srv", 700},
        {"srv:700;;", "srv", 700, "srv", 700},
        {"srv::700", "srv", 700, "", K},
        {"srv:700:9", "srv", 700, "", K},
        {"srv:x7", "srv", 0, "", K},
        {"srv: 700", "srv", 700, "", K},
        {"srv :700", "srv ", 700, "", K},
        {"srv", "", K, "", K},
        {"srv:", "", K, "", K},
        {":700", "", K, "", K},
        {"srv;bak:701", "", K, "", K},
        {"a:1;b:2;c:3", "", K, "", K},
        {"", "", K, "", K},
        {"\"srv:700\";bak:701", "srv", 700, "bak", 701},
        {"srv:-1", "srv", -1, "", K},
        {"srv:4294967297", "srv", 1, "", K},
        // An IPv6 address in brackets; brackets without a ':' inside, or
        // not followed by one, are part of the host name as they always were.
        {"[::1]:7000", "::1", 7000, "", K},
        {"[fe80::1%3]:7000", "fe80::1%3", 7000, "", K},
        {"[::1]:7000;[2001:db8::5]:7001", "::1", 7000, "2001:db8::5", 7001},
        {"srv:700;[::2]:701:9", "srv", 700, "::2", 701},
        {"[::1]::7000;bak", "::1", 7000, "::1", 7000},
        {"[::1]:", "", K, "", K},
        {"[]:7000", "[]", 7000, "", K},
        {"[srv]:700", "[srv]", 700, "", K},
        {"[::1]7000", "[", 1, "", K},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.Text);
        auto linker = NewLinker();
        // Known hosts and ports go in first, so that a cleared host and a kept port (11 and 12)
        // can be told apart from new ones.
        linker->PutHost(u"old:11;old:12");
        linker->PutHost(Utf16(c.Text).c_str());
        const Connection& connection = linker->GetConnection();
        EXPECT_STREQ(connection.GetHostName(), c.HostName);
        EXPECT_EQ(connection.GetPort(), c.Port == K ? 11 : c.Port);
        EXPECT_STREQ(connection.GetSecondaryHostName(), c.SecondaryHostName);
        EXPECT_EQ(connection.GetSecondaryPort(), c.SecondaryPort == K ? 12 : c.SecondaryPort);
    }
}

TEST(Linker, UnusableHostClearsTheHostTextsButKeepsThePorts) {
    auto linker = NewLinker();
    linker->PutHost(u"srv:700");
    linker->PutHost(u"srv");
    EXPECT_STREQ(linker->GetConnection().GetHostName(), "");
    EXPECT_EQ(linker->GetConnection().GetPort(), 700);

    linker->PutHost(nullptr);
    EXPECT_STREQ(linker->GetConnection().GetHostName(), "");

    // 8 + 248 = 256 bytes is one too many for the whole text, and 8 + 247 = 255 still passes. The
    // long second part has no port and is not stored, so the 127-byte limit on a host does not
    // apply to it.
    const std::u16string tooLong = u"srv:700;" + std::u16string(248, u'x');  // 256 bytes
    linker->PutHost(tooLong.c_str());
    EXPECT_STREQ(linker->GetConnection().GetHostName(), "");
    linker->PutHost((u"srv:700;" + std::u16string(247, u'x')).c_str());  // 255 bytes: parsed
    EXPECT_STREQ(linker->GetConnection().GetHostName(), "srv");
}

TEST(Linker, HostPartThatDoesNotFitItsMemberLeavesBothEmpty) {
    auto linker = NewLinker();
    const std::u16string host127(127, u'h');
    linker->PutHost((host127 + u":1").c_str());
    EXPECT_EQ(std::strlen(linker->GetConnection().GetHostName()), 127u);

    // One part that is too long clears both hosts, even where srv:3 would fit, and none of the new
    // ports is taken: port 1 stays from the call above.
    for (const std::u16string& text : {std::u16string(128, u'h') + u":2", u"srv:3;" + std::u16string(128, u'b') + u":4"}) {
        linker->PutHost(text.c_str());
        EXPECT_STREQ(linker->GetConnection().GetHostName(), "");
        EXPECT_STREQ(linker->GetConnection().GetSecondaryHostName(), "");
        EXPECT_EQ(linker->GetConnection().GetPort(), 1);
    }
}

TEST(Linker, HostIsConvertedWithTheCodePageInForce) {
    auto linker = NewLinker();
    linker->PutCodePage(949);
    linker->PutHost(u"\uD55C:1");
    EXPECT_STREQ(linker->GetConnection().GetHostName(), "\xC7\xD1");
    // The host was converted when it was put, so a later change of code page leaves the stored
    // bytes alone.
    linker->PutCodePage(65001);
    EXPECT_STREQ(linker->GetConnection().GetHostName(), "\xC7\xD1");
    linker->PutCodePage(12345);  // no such code page: the conversion fails
    linker->PutHost(u"srv:1");
    EXPECT_STREQ(linker->GetConnection().GetHostName(), "");
}

TEST(Linker, GetValSearchesOnlyTheResponseTable) {
    auto linker = NewLinker();
    linker->SetField(u"Name", u"char", 4, u"req");
    EXPECT_EQ(GetVal(*linker, u"Name"), u"");

    const uint8_t reply[] = {'a', 'b', 'c', 'd', 0};
    linker->DecodeResponse(reply, 4);
    EXPECT_EQ(GetVal(*linker, u"NAME"), u"abcd");
    EXPECT_EQ(GetVal(*linker, u"other"), u"");
    EXPECT_EQ(GetVal(*linker, nullptr), u"");
}

TEST(Linker, EmptyOrOverlongNameFindsTheFirstFieldStoredWithoutAName) {
    auto linker = NewLinker();
    linker->SetField(u"a", u"char", 1, u"");
    // A name of 129 bytes is one too long and is stored empty. The 200-letter name looked up below
    // is emptied the same way, so it finds this second row, whose byte is y.
    linker->SetField(std::u16string(129, u'n').c_str(), u"char", 1, u"");
    const uint8_t reply[] = {'x', 'y', 0};
    linker->DecodeResponse(reply, 2);
    EXPECT_EQ(GetVal(*linker, u""), u"y");
    EXPECT_EQ(GetVal(*linker, std::u16string(200, u'z').c_str()), u"y");
}

TEST(Linker, InvalidCodePageGivesEmptyValues) {
    auto linker = NewLinker();
    linker->SetField(u"a", u"char", 2, u"");
    const uint8_t reply[] = {'x', 'y', 0};
    linker->DecodeResponse(reply, 2);
    EXPECT_EQ(GetVal(*linker, u"a"), u"xy");
    // The value was readable just before, so the empty result comes from the conversion GetVal
    // makes on each call.
    linker->PutCodePage(12345);
    EXPECT_EQ(GetVal(*linker, u"a"), u"");
}

TEST(Linker, InvalidCodePageGivesAnEmptyReply) {
    test::TestPeer peer(Replying({'x', 'y'}));
    auto linker = NewLinker();
    linker->SetField(u"a", u"char", 2, u"ab");
    linker->PutHost(peer.HostText().c_str());
    linker->PutRspLen(2);
    ASSERT_EQ(linker->StartAction(), 0);
    EXPECT_EQ(GetRspVal(*linker), u"xy");
    linker->PutCodePage(12345);
    EXPECT_EQ(GetRspVal(*linker), u"");
}

TEST(Linker, ResetReturnsToTheConstructedState) {
    test::TestPeer peer(Replying({'r', 'e'}));
    auto linker = NewLinker();
    linker->SetField(u"a", u"char", 1, u"x");
    linker->PutHost(peer.HostText().c_str());
    linker->PutRspLen(2);
    ASSERT_EQ(linker->StartAction(), 0);  // a reply and its values
    // One field is already there, so MaxFields more make one too many and the last is refused.
    for (int i = 0; i < MaxFields; ++i) linker->SetField(u"a", u"char", 1, u"x");  // one refused
    EXPECT_EQ(linker->StartAction(), ExceedVariablesField);  // a result and a message
    linker->PutHost(u"srv:700;bak:701");
    linker->PutCodePage(949);
    linker->PutRspLen(5);
    linker->ApplyNetworkByteOrder();
    linker->Reset();
    ExpectDefaults(*linker);

    // Nothing of the refused field is left: one field encodes again.
    linker->SetField(u"b", u"char", 1, u"y");
    uint8_t request[RequestCapacity];
    // A refusal that outlived Reset would give ExceedVariablesField here instead of the one byte.
    EXPECT_EQ(linker->EncodeRequest(request, RequestCapacity), 1);
}

}  // namespace
}  // namespace oskiva
