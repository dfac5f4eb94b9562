// The host record types through the Linker: SetField's code and ErrMsg, an
// exchange refused before anything is sent, and values that go to a peer and
// come back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "linker/Linker.h"
#include "tests/support/Hex.h"
#include "tests/support/RecordingSockets.h"
#include "tests/support/TestPeer.h"

namespace oskiva {
namespace {

using test::FromHex;
using test::RecordingSockets;
using test::Scenario;
using test::TestPeer;

constexpr TimeLimit Short{0, 300000};

std::u16string ErrMsg(const Linker& linker) {
    char16_t result[ErrMsgUnits];
    linker.GetErrMsg(result);
    return result;
}

TEST(FieldTypeLinker, SetFieldGivesTheCodeAndStartActionSendsNothing) {
    RecordingSockets sockets;
    Scenario echo;
    echo.RequestBytes = 1;
    TestPeer peer(echo);
    struct Case {
        const char16_t* Type;
        int32_t Width;
        const char16_t* Value;
        int32_t Code;
        const char16_t* Message;
    } const cases[] = {
        {u"packed:2", 3, u"-1.5", 0, u""},  // control
        {u"packed:2", 3, u"-1.555", -714, u"Fraction Beyond Scale[packed:2: at most 2 decimals](Field=Amount)"},
        {u"Zoned:40", 3, u"1", -710, u"Undefined Scale[0-31](VarType=Zoned:40)"},
        {u"uint", 16, u"1", -702, u"Undefined VarLen[2/4/8](Varlen=16)"},
        {u"hex", 1, u"ZZ", -716, u"Invalid Hex Digits[hex: digits 0-9, A-F](Field=Amount)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        auto linker = std::make_unique<Linker>(ConnectionOptions{Short, Short, &sockets});
        linker->PutHost(peer.HostText().c_str());
        linker->PutRspLen(0);
        EXPECT_EQ(linker->SetField(u"Amount", c.Type, c.Width, c.Value), c.Code);
        EXPECT_EQ(ErrMsg(*linker), c.Message);
        if (c.Code == 0) continue;
        // Later fields, good or not checked here, leave the message alone.
        EXPECT_EQ(linker->SetField(u"Other", u"char", 2, u"x"), 0);
        EXPECT_EQ(linker->SetField(u"Other", u"numeric", 3, u"x"), 0);
        EXPECT_EQ(linker->SetField(u"Other", u"varchar", 2, u"x"), 0);
        EXPECT_EQ(ErrMsg(*linker), c.Message);
        EXPECT_EQ(linker->StartAction(), c.Code);
        EXPECT_EQ(ErrMsg(*linker), c.Message);
        EXPECT_EQ(linker->GetRefusedRow(), 0);
    }
    EXPECT_EQ(sockets.CreateCalls, 0);
    EXPECT_EQ(peer.Accepted(), 0u);
}

std::u16string Val(const Linker& linker, const char16_t* name) {
    char16_t result[ValueUnits];
    linker.GetVal(name, result);
    return result;
}

// Each type's value sent to a peer that echoes the request, and read back as
// the type reads it, in both byte orders.
TEST(FieldTypeLinker, EachTypeComesBackFromAPeer) {
    struct Field {
        const char16_t* Name;
        const char16_t* Type;
        int32_t Width;
        const char16_t* Value;
        const char16_t* Reads;
    } const fields[] = {
        {u"Holder", u"text", 8, u"\uD55C Lee", u"\uD55C Lee"},
        {u"Amount", u"zoned:2", 7, u"-1234.5", u"-1234.50"},
        {u"Count", u"packed", 4, u"+1234567", u"1234567"},
        {u"Delta", u"int", 2, u"-2", u"-2"},
        {u"Total", u"uint", 8, u"18446744073709551615", u"18446744073709551615"},
        {u"Flags", u"hex", 3, u"0a0B", u"0A0B00"},
        {u"Code", u"char", 3, u"AB", u"AB"},
        {u"Branch", u"numeric", 2, u"7", u"7"},
    };
    const int32_t total = 8 + 7 + 4 + 2 + 8 + 3 + 3 + 2;
    for (const bool network : {false, true}) {
        SCOPED_TRACE(network);
        Scenario echo;
        echo.RequestBytes = total;
        TestPeer peer(echo);
        auto linker = std::make_unique<Linker>(ConnectionOptions{Short, Short, nullptr});
        linker->PutHost(peer.HostText().c_str());
        linker->PutRspLen(total);
        if (network) linker->ApplyNetworkByteOrder();
        for (const Field& f : fields) EXPECT_EQ(linker->SetField(f.Name, f.Type, f.Width, f.Value), 0);
        ASSERT_EQ(linker->StartAction(), 0) << std::string(linker->GetErrText());
        for (const Field& f : fields) EXPECT_EQ(Val(*linker, f.Name), f.Reads) << f.Type;
    }
}

// A reply layout of the new types, answered by a peer: what cannot be read
// reads empty and says why, and the exchange succeeds; a short reply leaves
// a decimal cut by its end empty.
TEST(FieldTypeLinker, ReplyLayoutOfTheNewTypes) {
    struct Case {
        const char16_t* Framing;
        const char* Reply;
        std::vector<std::u16string> Reads;
        int32_t Unread;  // the row that did not read, or -1
    } const cases[] = {
        {u"", "31 32 4C 12 3D FF FE 41 20", {u"-123", u"-123", u"-2", u"A"}, -1},
        {u"", "31 5A 4C 12 3D FF FE 41 20", {u"", u"-123", u"-2", u"A"}, 0},
        {u"close", "31 32 4C 12", {u"-123", u"", u"", u""}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Reply);
        Scenario answer;
        answer.Do = Scenario::Action::ReplyThenClose;
        answer.RequestBytes = 1;
        answer.Reply = FromHex(c.Reply);
        TestPeer peer(answer);
        auto linker = std::make_unique<Linker>(ConnectionOptions{Short, Short, nullptr});
        linker->PutHost(peer.HostText().c_str());
        linker->PutFraming(c.Framing);
        linker->ApplyNetworkByteOrder();
        linker->SetField(u"Ask", u"char", 1, u"Q");
        linker->SetReplyField(u"Count", u"zoned", 3);
        linker->SetReplyField(u"Amount", u"packed", 2);
        linker->SetReplyField(u"Delta", u"int", 2);
        linker->SetReplyField(u"Name", u"text", 2);
        ASSERT_EQ(linker->StartAction(), 0) << std::string(linker->GetErrText());
        const char16_t* names[] = {u"Count", u"Amount", u"Delta", u"Name"};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(Val(*linker, names[i]), c.Reads[static_cast<size_t>(i)]) << i;
        for (int32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(linker->GetResponseTable().Unread(i) != nullptr, i == c.Unread) << i;
        }
    }
}

}  // namespace
}  // namespace oskiva
