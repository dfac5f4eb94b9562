/*
 * Runs whole exchanges of a Linker against a loopback peer that echoes the request, sends a
 * prepared reply, closes or stays silent. A test declares fields, a host and a reply length, calls
 * StartAction, then compares the code, the message, the bytes the peer received and the decoded
 * fields. The Linker works through RecordingSockets, which lets a test force a send failure or
 * prove that no socket was created. Several tests make a second call on the same Linker, because
 * fields, the last reply and the error message outlive a call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "linker/Linker.h"
#include "tests/support/Hex.h"
#include "tests/support/RecordingSockets.h"
#include "tests/support/TestPeer.h"

namespace oskiva {
namespace {

using test::Bytes;
using test::FromHex;
using test::RecordingSockets;
using test::Scenario;
using test::TestPeer;
using test::ToHex;
using test::Utf16;

// 300,000 microseconds, or 0.3 seconds: it bounds how long a test with a silent peer waits.
constexpr TimeLimit Short{0, 300000};

struct TransactionTest : ::testing::Test {
    // Declared ahead of Object, so it is destroyed after the Linker that was given its address.
    RecordingSockets Sockets;
    std::unique_ptr<Linker> Object = std::make_unique<Linker>(ConnectionOptions{Short, Short, &Sockets});
    // Bound once, to the first Linker. A test that assigns a new one to Object must go through
    // Object from then on, since L would refer to the destroyed one.
    Linker& L = *Object;

    void Point(const TestPeer& peer) { L.PutHost(peer.HostText().c_str()); }

    void DeclareWorkedExample() {
        L.SetField(u"Len", u"numeric", 2, u"258");
        L.SetField(u"Name", u"char", 8, u"ABC");
        L.SetField(u"Amount", u"numeric", 4, u"-2");
    }

    std::u16string ErrMsg() {
        char16_t result[ErrMsgUnits];
        L.GetErrMsg(result);
        return result;
    }
    std::u16string Val(const char16_t* name) {
        char16_t result[ValueUnits];
        L.GetVal(name, result);
        return result;
    }
    std::u16string RspVal() {
        char16_t result[ValueUnits];
        L.GetRspVal(result);
        return result;
    }
};

// The peer answers once it has this many bytes, so the number has to match the total width of the
// declared fields.
Scenario Echo(int requestBytes) {
    Scenario s;
    s.RequestBytes = requestBytes;
    return s;
}

// The reply's length is independent of the request's, so a test can send one byte and get
// thousands back. RspLen has to be put separately.
Scenario Reply(int requestBytes, Bytes reply, Scenario::Action action = Scenario::Action::Reply) {
    Scenario s;
    s.Do = action;
    s.RequestBytes = requestBytes;
    s.Reply = std::move(reply);
    return s;
}

TEST_F(TransactionTest, EchoedWorkedExampleDecodesInBothByteOrders) {
    for (bool network : {false, true}) {
        SCOPED_TRACE(network);
        // Declared fields add up on a Linker, so a second round on the same one would send 28
        // bytes instead of 14.
        Object = std::make_unique<Linker>(ConnectionOptions{Short, Short, &Sockets});
        Linker& linker = *Object;
        // Len takes 2 bytes, Name 8 and Amount 4, which makes 14 with no padding between them.
        TestPeer peer(Echo(14));
        linker.PutHost(peer.HostText().c_str());
        linker.SetField(u"Len", u"numeric", 2, u"258");
        linker.SetField(u"Name", u"char", 8, u"ABC");
        linker.SetField(u"Amount", u"numeric", 4, u"-2");
        if (network) linker.ApplyNetworkByteOrder();
        linker.PutRspLen(14);

        EXPECT_EQ(linker.StartAction(), 0);
        EXPECT_EQ(linker.GetResultCode(), 0);
        EXPECT_FALSE(linker.GetConnection().IsOpen());
        // 258 is 0x0102, so its bytes read 01 02 in network order and 02 01 otherwise; -2 is FF FF
        // FF FE or its reverse. "ABC" is filled up with zeros to its 8 bytes and is the same in
        // both orders.
        const char* expected = network ? "01 02 41 42 43 00 00 00 00 00 FF FF FF FE"
                                       : "02 01 41 42 43 00 00 00 00 00 FE FF FF FF";
        EXPECT_EQ(ToHex(peer.Requests(1).at(0)), expected);
        char16_t value[ValueUnits];
        // Declared as "Len" and, below, "Name": a lookup ignores case.
        linker.GetVal(u"len", value);
        EXPECT_EQ(std::u16string(value), u"258");
        linker.GetVal(u"NAME", value);
        EXPECT_EQ(std::u16string(value), u"ABC");
        linker.GetVal(u"Amount", value);
        EXPECT_EQ(std::u16string(value), u"-2");
        // Reads one byte past the 14 of the reply, to show that a zero follows it.
        EXPECT_EQ(ToHex(linker.LastReplyBytes(), 15), std::string(expected) + " 00");
    }
}

TEST_F(TransactionTest, EchoedNegativeNumbersReadBackByWidth) {
    TestPeer peer(Echo(6));
    Point(peer);
    L.SetField(u"Short", u"numeric", 2, u"-1");
    L.SetField(u"Long", u"numeric", 4, u"-1");
    L.PutRspLen(6);
    ASSERT_EQ(L.StartAction(), 0);
    // Both fields travel as FF bytes only. Two bytes read back unsigned, 0xFFFF = 65535, while
    // four bytes read back signed.
    EXPECT_EQ(Val(u"Short"), u"65535");
    EXPECT_EQ(Val(u"Long"), u"-1");
}

TEST_F(TransactionTest, SecondCallSendsTheSameBytesAndFieldsDeclaredSince) {
    TestPeer peer(Echo(2));
    Point(peer);
    L.SetField(u"a", u"char", 2, u"AB");
    L.PutRspLen(2);
    ASSERT_EQ(L.StartAction(), 0);
    ASSERT_EQ(L.StartAction(), 0);
    EXPECT_EQ(peer.Requests(2).at(1), peer.Requests(2).at(0));

    // The new fields follow the one already declared: "AB" is 41 42, "C" is 43 and the one-byte
    // number is 04, four bytes in all.
    TestPeer wider(Echo(4));
    Point(wider);
    L.SetField(u"b", u"char", 1, u"C");
    L.SetField(u"c", u"numeric", 1, u"4");
    L.PutRspLen(4);
    ASSERT_EQ(L.StartAction(), 0);
    EXPECT_EQ(ToHex(wider.Requests(1).at(0)), "41 42 43 04");
}

TEST_F(TransactionTest, LongerReplyDecodesFromItsStartAndShowsWhole) {
    TestPeer peer(Reply(1, FromHex("41 42 43 44 45 46 47 48 49 4A")));
    Point(peer);
    L.SetField(u"a", u"char", 1, u"x");
    L.PutRspLen(10);
    ASSERT_EQ(L.StartAction(), 0);
    // The field takes only the first of the ten bytes, while GetRspVal shows the reply whole.
    EXPECT_EQ(Val(u"a"), u"A");
    EXPECT_EQ(RspVal(), u"ABCDEFGHIJ");
}

TEST_F(TransactionTest, LargestReplyArrivesWhole) {
    Bytes reply(8192);
    // A repeating alphabet instead of one value, so that bytes out of place show up in the
    // comparison.
    for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>('a' + i % 26);
    TestPeer peer(Reply(1, reply));
    Point(peer);
    L.SetField(u"a", u"char", 1, u"x");
    L.PutRspLen(8192);
    ASSERT_EQ(L.StartAction(), 0);
    EXPECT_EQ(std::memcmp(L.LastReplyBytes(), reply.data(), 8192), 0);
    // Index 8192 lies just behind the largest reply, so the buffer must hold one byte more than
    // that for the closing zero.
    EXPECT_EQ(L.LastReplyBytes()[8192], 0);
    EXPECT_EQ(RspVal(), u"");  // 8,192 units do not fit a value of 2,048
}

TEST_F(TransactionTest, ReplyInPiecesCompletes) {
    Scenario pieces = Reply(1, FromHex("31 32 33 34 35 36"), Scenario::Action::ReplyInPieces);
    // Six bytes in twos make three pieces. The two gaps of 30 ms stay well inside the 0.3 second
    // limit.
    pieces.PieceSize = 2;
    pieces.GapMs = 30;
    TestPeer peer(pieces);
    Point(peer);
    L.SetField(u"n", u"char", 6, u"x");
    L.PutRspLen(6);
    ASSERT_EQ(L.StartAction(), 0);
    EXPECT_EQ(Val(u"n"), u"123456");
}

TEST_F(TransactionTest, LayoutErrorsConnectNowhere) {
    struct Field {
        const char16_t* Type;
        int32_t Length;
    };
    // 8000 + 193 is 8193, one byte over the largest request. The other cases break one rule each:
    // no field at all, an unknown type, a width that numeric does not have.
    struct Case {
        std::vector<Field> Fields;
        int32_t Code;
        const char16_t* Message;
    } const cases[] = {
        {{}, -700, u"No Variables Field(VarCount=0)"},
        {{{u"varchar", 1}}, -701, u"Undefined VarType[numeric/char](VarType=varchar)"},
        {{{u"numeric", 3}}, -702, u"Undefined VarLen[2/4/8](Varlen=3)"},
        {{{u"char", 8000}, {u"char", 193}}, -703, u"Exceed Request Buffer Size(ReqBuf=8193)"},
    };
    TestPeer peer(Echo(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Code);
        // A fresh Linker for each case, since the fields of an earlier one would otherwise stay in
        // the layout.
        auto linker = std::make_unique<Linker>(ConnectionOptions{Short, Short, &Sockets});
        linker->PutHost(peer.HostText().c_str());
        linker->PutRspLen(1);
        for (const Field& f : c.Fields) linker->SetField(u"f", f.Type, f.Length, u"1");
        EXPECT_EQ(linker->StartAction(), c.Code);
        EXPECT_EQ(linker->GetResultCode(), c.Code);
        char16_t message[ErrMsgUnits];
        linker->GetErrMsg(message);
        EXPECT_EQ(std::u16string(message), c.Message);
    }
    // Counted over all cases: the layout is checked before a socket is created, even though the
    // host is reachable.
    EXPECT_EQ(Sockets.CreateCalls, 0);
    EXPECT_EQ(peer.Accepted(), 0u);
}

TEST_F(TransactionTest, OnlyEmptyCharFieldsSendNothingAndKeepTheDecodedFields) {
    TestPeer peer(Echo(1));
    Point(peer);
    // Fields of length 0 add no bytes, so the request is empty. That is a success without a
    // connection, unlike having no fields, which gives -700.
    L.SetField(u"a", u"char", 0, u"x");
    L.SetField(u"b", u"char", 0, u"y");
    L.PutRspLen(1);
    // Fields decoded earlier: an exchange that sends nothing leaves them.
    const uint8_t earlier[] = {'E'};
    // Gives the Linker decoded fields without an exchange, so that the checks below can tell kept
    // fields from cleared ones.
    ASSERT_EQ(L.DecodeResponse(earlier, 1), 0);
    ASSERT_EQ(L.ResponseFieldCount(), 2);

    EXPECT_EQ(L.StartAction(), 0);
    EXPECT_EQ(Sockets.CreateCalls, 0);
    EXPECT_EQ(peer.Accepted(), 0u);
    EXPECT_EQ(L.ResponseFieldCount(), 2);
    EXPECT_STREQ(L.ResponseField(1).Name, "b");
    // DecodeResponse did not store its 'E' as the last reply, and nothing was received, so the
    // buffer still starts with a zero.
    EXPECT_EQ(L.LastReplyBytes()[0], 0);
}

TEST_F(TransactionTest, NothingListeningGivesTheOpenErrorWithHostAndPort) {
    uint16_t port;
    {
        // The peer lives only in this block. Once it is gone, its port is one on which nothing
        // listens.
        TestPeer gone(Echo(1));
        port = gone.Port();
    }
    L.PutHost(Utf16("127.0.0.1:" + std::to_string(port)).c_str());
    L.SetField(u"a", u"char", 1, u"x");
    L.PutRspLen(1);
    EXPECT_EQ(L.StartAction(), -201);
    EXPECT_EQ(ErrMsg(), Utf16("Socket Open Error(HOST=127.0.0.1, PORT=" + std::to_string(port) + ")"));
    EXPECT_FALSE(L.GetConnection().IsOpen());
}

TEST_F(TransactionTest, SendFailureClosesAndTheNextCallConnectsAfresh) {
    TestPeer peer(Echo(1));
    Point(peer);
    L.SetField(u"a", u"char", 1, u"x");
    L.PutRspLen(1);
    Sockets.FailSend = true;
    EXPECT_EQ(L.StartAction(), -210);
    EXPECT_EQ(ErrMsg(), u"send function error(send()=0)");
    EXPECT_FALSE(L.GetConnection().IsOpen());

    Sockets.FailSend = false;
    EXPECT_EQ(L.StartAction(), 0);
    // Two calls give two entries at the peer, so the failed send had a connection of its own and
    // the next call did not reuse it.
    EXPECT_EQ(peer.Requests(2).size(), 2u);
}

// A RspLen of 0 or below is not refused up front: the request goes out and the call then fails
// with -250. RequestSent marks the cases in which the peer is sure to have received the request.
TEST_F(TransactionTest, ReceiveFailuresGiveRecvErrorAndKeepTheLastReply) {
    struct Case {
        const char* Why;
        Scenario Peer;
        int32_t RspLen;
        bool RequestSent;
    } const cases[] = {
        {"RspLen never set", Echo(1), 0, true},
        {"RspLen negative", Echo(1), -5, true},
        {"short reply, then close", Reply(1, FromHex("41 42"), Scenario::Action::ReplyThenClose), 4, true},
        {"peer closes at once", test::Doing(Scenario::Action::CloseAtOnce), 4, false},
        {"silent peer", test::Doing(Scenario::Action::Silent), 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        auto linker = std::make_unique<Linker>(ConnectionOptions{Short, Short, &Sockets});
        linker->SetField(u"a", u"char", 1, u"Q");
        {
            // A successful exchange first, which leaves "earlier" as the last reply and "e" in
            // field a. Without it, kept and cleared state would look alike.
            TestPeer earlier(Reply(1, FromHex("65 61 72 6C 69 65 72")));  // "earlier"
            linker->PutHost(earlier.HostText().c_str());
            linker->PutRspLen(7);
            ASSERT_EQ(linker->StartAction(), 0);
        }
        TestPeer peer(c.Peer);
        linker->PutHost(peer.HostText().c_str());
        linker->PutRspLen(c.RspLen);

        EXPECT_EQ(linker->StartAction(), -250);
        char16_t message[ErrMsgUnits];
        linker->GetErrMsg(message);
        EXPECT_EQ(std::u16string(message), u"recv error");
        EXPECT_FALSE(linker->GetConnection().IsOpen());
        // Holds for the short reply too: its 41 42 arrived, but a reply that stays incomplete
        // never replaces the last one.
        EXPECT_STREQ(reinterpret_cast<const char*>(linker->LastReplyBytes()), "earlier");
        ASSERT_EQ(linker->ResponseFieldCount(), 1);
        EXPECT_STREQ(linker->ResponseField(0).Value, "e");
        if (c.RequestSent) {
            EXPECT_EQ(ToHex(peer.Requests(1).at(0)), "51");
        }
    }
}

TEST_F(TransactionTest, FailureThenSuccessKeepsTheFirstMessage) {
    L.PutHost(u"127.0.0.1:1");
    L.SetField(u"a", u"char", 1, u"x");
    L.PutRspLen(1);
    ASSERT_EQ(L.StartAction(), -201);
    TestPeer peer(Echo(1));
    Point(peer);
    EXPECT_EQ(L.StartAction(), 0);
    // Success does not clear the message, so callers have to go by the returned code and not by
    // whether a message is there.
    EXPECT_EQ(ErrMsg(), u"Socket Open Error(HOST=127.0.0.1, PORT=1)");
}

TEST_F(TransactionTest, RspLenBeyondTheReplyBufferIsRefusedBeforeConnecting) {
    TestPeer peer(Echo(1));
    Point(peer);
    L.SetField(u"a", u"char", 1, u"x");
    // One more than the 8192 that LargestReplyArrivesWhole accepts.
    L.PutRspLen(8193);
    EXPECT_EQ(L.StartAction(), -705);
    EXPECT_EQ(ErrMsg(), u"Exceed Response Buffer Size(RspLen=8193)");
    EXPECT_EQ(Sockets.CreateCalls, 0);
}

TEST_F(TransactionTest, ReplyShorterThanTheFieldsDecodesTheRestAsZeros) {
    TestPeer peer(Reply(2, FromHex("41 42")));
    Point(peer);
    L.SetField(u"a", u"char", 2, u"xy");
    L.SetField(u"n", u"numeric", 4, u"9");
    // RspLen alone decides how many bytes are awaited. The fields need six, but the exchange
    // completes with two, and the four bytes of n are decoded as zeros.
    L.PutRspLen(2);
    ASSERT_EQ(L.StartAction(), 0);
    EXPECT_EQ(Val(u"a"), u"AB");
    EXPECT_EQ(Val(u"n"), u"0");
}

TEST_F(TransactionTest, ReplyDecodedWithTheCodePage) {
    TestPeer peer(Reply(1, FromHex("C7 D1 B1 DB")));
    Point(peer);
    L.PutCodePage(949);
    L.SetField(u"\uC774\uB984", u"char", 4, u"x");
    L.PutRspLen(4);
    ASSERT_EQ(L.StartAction(), 0);
    // In code page 949, C7 D1 is U+D55C and B1 DB is U+AE00, so four bytes become two characters.
    // The field's name is Korean as well and has to match in the lookup.
    EXPECT_EQ(Val(u"\uC774\uB984"), u"\uD55C\uAE00");
    EXPECT_EQ(RspVal(), u"\uD55C\uAE00");
}

}  // namespace
}  // namespace oskiva
