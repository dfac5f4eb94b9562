// Counts heap allocations: this program replaces the global allocation
// functions, so it holds nothing else.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "linker/Linker.h"
#include "tests/support/CountedAllocations.h"
#include "tests/support/TestPeer.h"

namespace oskiva {
namespace {

using test::Allocations;

TEST(Allocation, SetFieldAndASuccessfulExchangeAllocateNothing) {
    // A first exchange opens the converters and starts the socket library;
    // the peer shows that it reached the socket layer.
    test::Scenario warmEcho;
    warmEcho.RequestBytes = 1;
    test::TestPeer warmPeer(warmEcho);
    test::Scenario echo;
    echo.RequestBytes = 7;
    test::TestPeer peer(echo);
    auto linker = std::make_unique<Linker>();
    linker->PutHost(warmPeer.HostText().c_str());
    linker->PutRspLen(1);
    linker->SetField(u"warm", u"char", 1, u"w");
    ASSERT_EQ(linker->StartAction(), 0);
    ASSERT_EQ(warmPeer.Requests(1).size(), 1u);
    linker->PutHost(peer.HostText().c_str());
    linker->PutRspLen(7);

    const long before = Allocations;
    linker->SetField(u"a", u"char", 2, u"AB");
    linker->SetField(u"b", u"numeric", 4, u"7");
    EXPECT_EQ(Allocations, before) << "SetField";

    const long beforeExchange = Allocations;
    EXPECT_EQ(linker->StartAction(), 0);
    EXPECT_EQ(Allocations, beforeExchange) << "StartAction";
}

TEST(Allocation, AReplyLayoutAPrefixAndTheHexReadsAllocateNothing) {
    // The peer answers the prefixed request with "00 06" and six bytes.
    test::Scenario reply;
    reply.Do = test::Scenario::Action::Reply;
    reply.RequestBytes = 8;
    reply.Reply = {0, 6, 'O', 'K', 7, 0, 0, 0};
    test::TestPeer peer(reply);
    auto linker = std::make_unique<Linker>();
    linker->PutHost(peer.HostText().c_str());
    linker->PutFraming(u"binary2");
    // Converters opened, and the reply table allocated (once in an object's
    // life, by its first SetReplyField; ClearFields keeps it), before counting.
    linker->SetField(u"warm", u"char", 1, u"w");
    linker->SetReplyField(u"warm", u"char", 1);
    linker->ClearFields();

    const long before = Allocations;
    linker->SetField(u"a", u"char", 2, u"AB");
    linker->SetField(u"b", u"numeric", 4, u"7");
    linker->SetReplyField(u"s", u"char", 2);
    linker->SetReplyField(u"n", u"numeric", 4);
    EXPECT_EQ(Allocations, before) << "SetField, SetReplyField";

    const long beforeExchange = Allocations;
    ASSERT_EQ(linker->StartAction(), 0);
    EXPECT_EQ(Allocations, beforeExchange) << "StartAction";
    const long beforeReads = Allocations;
    static char16_t hex[HexUnits];
    linker->GetRspHex(hex);
    linker->GetValHex(u"n", hex);
    char16_t value[ValueUnits];
    linker->GetVal(u"n", value);
    linker->ClearFields();
    EXPECT_EQ(Allocations, beforeReads) << "reads, ClearFields";
    EXPECT_EQ(std::u16string(value), u"7");
}

// Out of memory for the reply table: the fields are lost, and the exchange
// fails as for fields a full table refused, before anything is sent.
TEST(Allocation, AReplyTableThatCannotBeAllocatedFailsTheExchange) {
    test::Scenario echo;
    echo.RequestBytes = 1;
    test::TestPeer peer(echo);
    auto linker = std::make_unique<Linker>();
    linker->PutHost(peer.HostText().c_str());
    linker->PutRspLen(1);
    linker->SetField(u"a", u"char", 1, u"A");
    test::RefuseNothrow = true;
    linker->SetReplyField(u"r", u"char", 1);
    test::RefuseNothrow = false;
    EXPECT_EQ(linker->ReplyFieldCount(), 0);
    EXPECT_EQ(linker->StartAction(), ExceedVariablesField);
    EXPECT_TRUE(linker->RefusedRowIsReply());
    EXPECT_STREQ(linker->GetErrText(), "Exceed Variables Field(MaxFields=100)");
    EXPECT_EQ(peer.Accepted(), 0u);

    linker->ClearFields();
    linker->SetField(u"a", u"char", 1, u"A");
    linker->SetReplyField(u"r", u"char", 1);
    EXPECT_EQ(linker->StartAction(), 0);
    char16_t value[ValueUnits];
    linker->GetVal(u"r", value);
    EXPECT_EQ(std::u16string(value), u"A");
}

TEST(Allocation, TheHostRecordTypesAllocateNothing) {
    test::Scenario echo;
    echo.RequestBytes = 4 + 5 + 3 + 2 + 2;
    test::TestPeer peer(echo);
    auto linker = std::make_unique<Linker>();
    linker->PutHost(peer.HostText().c_str());
    linker->PutRspLen(echo.RequestBytes);
    linker->SetField(u"warm", u"char", 1, u"w");  // converters opened before counting
    linker->ClearFields();

    const long before = Allocations;
    linker->SetField(u"t", u"text", 4, u"\uD55C\uAE00");  // cut between characters
    linker->SetField(u"z", u"zoned:2", 5, u"-1.5");
    linker->SetField(u"p", u"packed", 3, u"12345");
    linker->SetField(u"i", u"int", 2, u"-2");
    linker->SetField(u"h", u"hex", 2, u"0A0B");
    EXPECT_EQ(linker->SetField(u"bad", u"zoned", 2, u"x"), InvalidNumber);  // its message formatted
    EXPECT_EQ(Allocations, before) << "SetField";
    linker->ClearFields();
    linker->SetField(u"t", u"text", 4, u"\uD55C\uAE00");
    linker->SetField(u"z", u"zoned:2", 5, u"-1.5");
    linker->SetField(u"p", u"packed", 3, u"12345");
    linker->SetField(u"i", u"int", 2, u"-2");
    linker->SetField(u"h", u"hex", 2, u"0A0B");

    const long beforeExchange = Allocations;
    ASSERT_EQ(linker->StartAction(), 0);
    char16_t value[ValueUnits];
    for (const char16_t* name : {u"t", u"z", u"p", u"i", u"h"}) linker->GetVal(name, value);
    EXPECT_EQ(Allocations, beforeExchange) << "StartAction, GetVal";
    EXPECT_EQ(std::u16string(value), u"0A0B");
}

}  // namespace
}  // namespace oskiva
