// Replies in a layout of their own, framed by a length prefix or by the
// host's close, shorter replies read as data, the hex reads, ClearFields,
// and the proof that a Linker that uses none of this behaves as before.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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
using Action = Scenario::Action;

// Both limits of a Linker built by the fixture. A case whose peer falls silent with the connection
// open can end only when a limit runs out, so this value is also the wait such a case costs. Make
// it too small and the replies sent in pieces could run into it.
constexpr TimeLimit Short{0, 300000};

// Both arguments are hex text. An empty prefix adds no bytes, so the cases without a length prefix
// go through the same path as the others and give the body alone.
Bytes Join(const char* prefix, const char* body) {
    Bytes bytes = FromHex(prefix);
    const Bytes rest = FromHex(body);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

// The bytes the observer was given to send.
struct SentBytes final : LinkerObserver {
    Bytes Sent;
    void OnField(const Linker&, const StoredField&) noexcept override {}
    void OnHost(const Linker&, const HostParse&) noexcept override {}
    void OnExchange(const Linker&, const uint8_t* request, int32_t length) noexcept override {
        // The assignment replaces what an earlier exchange left, so Sent holds the last request
        // and not a running log. The guard turns a length of zero or below into an empty range; a
        // negative length would otherwise put the end before the start.
        Sent.assign(request, request + (length > 0 ? length : 0));
    }
    void OnResult(const Linker&, int32_t) noexcept override {}
    void OnStep(const ConnectionStep&) noexcept override {}
};

// Declaration order matters here: members are destroyed in reverse, so Object goes before the
// Sockets it was given a pointer to. Sockets also lives through the whole test while Fresh
// replaces the Linker, so what it records adds up over the passes of a loop until a test clears
// it.
struct ReplyFramingTest : ::testing::Test {
    RecordingSockets Sockets;
    std::unique_ptr<Linker> Object = std::make_unique<Linker>(ConnectionOptions{Short, Short, &Sockets});

    // Assigning the new Linker destroys the one before it, so a reference from an earlier call
    // must not be used after the next one. Loops call this once a pass so that no field, setting
    // or reply carries over from the case before.
    Linker& Fresh() {
        Object = std::make_unique<Linker>(ConnectionOptions{Short, Short, &Sockets});
        return *Object;
    }

    // The request "41 42 43 02 01" and the reply layout "OK", 7, "HELLO".
    static void Declare(Linker& linker) {
        // The widths give a request of 3 + 2 = 5 bytes. 258 is 0x0102 and goes out low byte first
        // as 02 01. The reply layout is 2 + 4 + 5 = 11 bytes. The prefixes in the test's table are
        // worked out from these two totals, so a change of width here changes them too.
        linker.SetField(u"Code", u"char", 3, u"ABC");
        linker.SetField(u"N", u"numeric", 2, u"258");
        linker.SetReplyField(u"Status", u"char", 2);
        linker.SetReplyField(u"Amount", u"numeric", 4);
        linker.SetReplyField(u"Text", u"char", 5);
    }
};

// Eleven bytes, 0x0B, with the number 7 as four bytes, low byte first. The spacing is that of
// ToHex, so the text can be compared with its output directly; comparing it with RspHex needs
// Compact first.
constexpr const char* Body = "4F 4B 07 00 00 00 48 45 4C 4C 4F";  // "OK", 7, "HELLO"
constexpr const char* Request = "41 42 43 02 01";

// The array is not cleared first, and the conversion to a string reads up to the first zero unit.
// The helper therefore relies on GetVal to write a terminated text, also for a field that has no
// value.
std::u16string Val(const Linker& linker, const char16_t* name) {
    char16_t result[ValueUnits];
    linker.GetVal(name, result);
    return result;
}

std::vector<std::u16string> Values(const Linker& linker) {
    return {Val(linker, u"Status"), Val(linker, u"Amount"), Val(linker, u"Text")};
}

std::u16string ErrMsg(const Linker& linker) {
    char16_t result[ErrMsgUnits];
    linker.GetErrMsg(result);
    return result;
}

// The static buffer is shared by all calls, so the text is copied out before returning and the
// helper is not for use from several threads. Narrowing each unit to a char loses nothing, because
// hex digits are ASCII.
std::string RspHex(const Linker& linker) {
    static char16_t result[HexUnits];
    linker.GetRspHex(result);
    return std::string(result, result + std::char_traits<char16_t>::length(result));
}

std::string ValHex(const Linker& linker, const char16_t* name) {
    static char16_t result[HexUnits];
    linker.GetValHex(name, result);
    return std::string(result, result + std::char_traits<char16_t>::length(result));
}

// The hex reads of a Linker give digits without spaces, while the tables here are written with
// them: "4F 4B" becomes "4F4B" and can then be compared.
std::string Compact(const char* hex) {
    std::string out;
    for (const char* p = hex; *p != 0; ++p) {
        if (*p != ' ') out += *p;
    }
    return out;
}

// Each framing runs twice, with the reply in one send and in pieces, and must give the same values
// either way. Lengths without counting are 5 for the request and 11 for the reply. With counting
// the prefix adds its own size: binary2 gives 7 and 13 (0x0D), ASCII4 gives 9 and 15. The odd
// capitals in some words check that framing words match whatever their case.
TEST_F(ReplyFramingTest, EachFramingWholeAndInPieces) {
    struct Case {
        const char16_t* Framing;
        bool Counts;
        const char* RequestPrefix;
        const char* ReplyPrefix;
        FramingKind Kind;
    } const cases[] = {
        {u"", false, "", "", FramingKind::Exact},
        {u"close", false, "", "", FramingKind::Close},
        {u"binary2", false, "00 05", "00 0B", FramingKind::Prefixed},
        {u"binary4", false, "00 00 00 05", "00 00 00 0B", FramingKind::Prefixed},
        {u"binary2le", false, "05 00", "0B 00", FramingKind::Prefixed},
        {u"Binary4LE", false, "05 00 00 00", "0B 00 00 00", FramingKind::Prefixed},
        {u"ascii4", false, "30 30 30 35", "30 30 31 31", FramingKind::Prefixed},
        {u"ascii8", false, "30 30 30 30 30 30 30 35", "30 30 30 30 30 30 31 31", FramingKind::Prefixed},
        {u"binary2", true, "00 07", "00 0D", FramingKind::Prefixed},
        {u"ASCII4", true, "30 30 30 39", "30 30 31 35", FramingKind::Prefixed},
    };
    for (const Case& c : cases) {
        for (bool pieces : {false, true}) {
            SCOPED_TRACE(std::string(pieces ? "in pieces, " : "whole, ") + std::string(c.Framing, c.Framing +
                         std::char_traits<char16_t>::length(c.Framing)) + (c.Counts ? " counting" : ""));
            const Bytes sent = Join(c.RequestPrefix, Request);
            Scenario plan;
            // The prefix is part of what the peer has to read, so the count comes from the joined
            // bytes and not from the five bytes of the request alone.
            plan.RequestBytes = static_cast<int>(sent.size());
            plan.Reply = Join(c.ReplyPrefix, Body);
            // Only close framing gets a peer that closes. For the others the connection stays open
            // after the reply, so a result of 0 also shows that the read stopped at its own count
            // and did not wait for more.
            plan.Do = c.Kind == FramingKind::Close ? Action::ReplyThenClose : Action::Reply;
            if (pieces) {
                plan.Do = Action::ReplyInPieces;
                plan.PieceSize = 3;  // the prefix too is split
                // The longest reply is that of ascii8: 8 + 11 = 19 bytes, so seven pieces with six
                // gaps, about 120 ms in all. A longer gap or smaller pieces bring the total nearer
                // to the time limit.
                plan.GapMs = 20;
                plan.CloseAfterPieces = c.Kind == FramingKind::Close;
            }
            TestPeer peer(plan);
            Linker& linker = Fresh();
            SentBytes observer;
            linker.SetObserver(&observer);
            linker.PutHost(peer.HostText().c_str());
            linker.PutFraming(c.Framing);
            linker.PutFramingCountsPrefix(c.Counts);
            Declare(linker);
            // The recorder outlives the Linker of each pass, so without this the sends of earlier
            // passes would still be in the list and the check for exactly one send would fail from
            // the second pass on.
            Sockets.SendLengths.clear();

            ASSERT_EQ(linker.StartAction(), 0) << test::ToHex(plan.Reply);
            // The bounds check of at() turns a request that never arrived into a failed test
            // instead of a read past the end of the list.
            EXPECT_EQ(ToHex(peer.Requests(1).at(0)), ToHex(sent));
            // Prefix and request go in one send.
            EXPECT_EQ(Sockets.SendLengths, std::vector<int32_t>{static_cast<int32_t>(sent.size())});
            EXPECT_EQ(ToHex(observer.Sent), ToHex(sent));
            EXPECT_EQ(linker.GetParsedFraming().Kind, c.Kind);
            EXPECT_EQ(Values(linker), (std::vector<std::u16string>{u"OK", u"7", u"HELLO"}));
            // The length is that of the body alone: 11 in every row, whether the prefix took no
            // bytes or eight, and whether or not it counted itself.
            EXPECT_EQ(linker.GetReplyLength(), 11);
            EXPECT_EQ(RspHex(linker), Compact(Body));
            // Asks for one byte more than the reply holds, to check the zero kept behind it. Other
            // tests here rely on that zero when they read the buffer as a C string.
            EXPECT_EQ(ToHex(linker.LastReplyBytes(), 12), std::string(Body) + " 00");
            ASSERT_EQ(linker.ResponseFieldCount(), 3);
            EXPECT_STREQ(linker.ResponseField(2).Name, "Text");
            EXPECT_STREQ(linker.ResponseField(2).Value, "HELLO");
            EXPECT_FALSE(linker.GetConnection().IsOpen());

            // What the tools encode is what was sent.
            uint8_t message[MessageCapacity];
            // The count returned includes the prefix, so for ascii8 it is 8 + 5 = 13. This must
            // hold after the exchange as well, with the reply already decoded.
            ASSERT_EQ(linker.EncodeMessage(message, MessageCapacity), static_cast<int32_t>(sent.size()));
            EXPECT_EQ(ToHex(message, sent.size()), ToHex(sent));
        }
    }
}

// A first exchange leaves "earlier" behind; a failing one must keep it.
struct Earlier {
    // Runs a full exchange against a peer of its own, which is gone when this returns, so the
    // caller has to point the Linker at another host before the next exchange. The request field Q
    // and the reply field e stay declared and serve that exchange too. ASSERT_EQ needs a function
    // that returns void, and on failure it leaves this function only, not the test that called it.
    static void Leave(Linker& linker, const std::u16string& framing) {
        TestPeer peer([] {
            Scenario s;
            s.Do = Action::ReplyThenClose;
            s.RequestBytes = 1;
            s.Reply = FromHex("65 61 72 6C 69 65 72");  // "earlier"
            return s;
        }());
        linker.PutHost(peer.HostText().c_str());
        // The seven bytes carry no length, so this first exchange has to use close framing
        // whatever framing the caller wants to test.
        linker.PutFraming(u"close");
        linker.SetField(u"Q", u"char", 1, u"Q");
        linker.SetReplyField(u"e", u"char", 1);
        ASSERT_EQ(linker.StartAction(), 0);
        // Set only now, after the first exchange is over, so that it governs the caller's next
        // exchange and leaves the stored reply alone.
        linker.PutFraming(framing.c_str());
    }
};

// Two kinds of failure. A prefix whose value cannot be right gives -260: 20 01 is 8193, one above
// the limit, and FF FF FF FF must be read as unsigned 4294967295, not as -1. A sound prefix whose
// bytes do not all come gives -250: 00 0A promises ten bytes and three arrive. In both, the reply
// of the earlier exchange has to survive.
TEST_F(ReplyFramingTest, PrefixesThatLieAndRepliesCutShortFailAndKeepTheLastReply) {
    struct Case {
        const char* Why;
        const char16_t* Framing;
        // With counting on, the smallest sound value is the prefix's own size. For binary4 that is
        // 4, so a value of 2 would mean a body of -2 bytes and is refused.
        bool Counts;
        // The rows that expect -260 use a peer that keeps the connection open, so the refusal has
        // to come from the prefix itself and not from a close.
        Action Do;
        const char* Reply;
        int32_t Code;
        const char16_t* Message;
    } const cases[] = {
        {"too long", u"binary2", false, Action::Reply, "20 01 41", -260, u"Length Prefix Error(Length=8193, above 8192)"},
        {"far too long", u"binary4le", false, Action::Reply, "FF FF FF FF", -260,
         u"Length Prefix Error(Length=4294967295, above 8192)"},
        {"not digits", u"ascii4", false, Action::Reply, "31 32 41 42 43", -260,
         u"Length Prefix Error(Prefix=31324142, not a number)"},
        {"below its own size", u"binary4", true, Action::Reply, "00 00 00 02 41", -260,
         u"Length Prefix Error(Length=2, below the prefix's 4 bytes)"},
        {"longer than what comes, then a close", u"binary2", false, Action::ReplyThenClose, "00 0A 41 42 43", -250,
         u"recv error"},
        {"longer than what comes, then silence", u"ascii2", false, Action::Reply, "31 30 41 42 43", -250, u"recv error"},
        {"the prefix itself cut by a close", u"binary4", false, Action::ReplyThenClose, "00 00", -250, u"recv error"},
        {"no prefix at all, silence", u"binary2", false, Action::Silent, "", -250, u"recv error"},
        {"closed before any byte", u"close", false, Action::ReplyThenClose, "", -250, u"recv error"},
        {"close framing, silence", u"close", false, Action::Reply, "41 42", -250, u"recv error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        Linker& linker = Fresh();
        Earlier::Leave(linker, c.Framing);
        linker.PutFramingCountsPrefix(c.Counts);
        Scenario plan;
        plan.Do = c.Do;
        plan.RequestBytes = 1;
        plan.Reply = FromHex(c.Reply);
        TestPeer peer(plan);
        // The peer behind the first exchange was destroyed when Leave returned, so the old address
        // no longer answers.
        linker.PutHost(peer.HostText().c_str());

        EXPECT_EQ(linker.StartAction(), c.Code);
        EXPECT_EQ(linker.GetResultCode(), c.Code);
        EXPECT_EQ(ErrMsg(linker), c.Message);
        EXPECT_FALSE(linker.GetConnection().IsOpen());
        // Nothing decoded: the last reply and its fields as they were.
        EXPECT_STREQ(reinterpret_cast<const char*>(linker.LastReplyBytes()), "earlier");
        // Seven is the length of "earlier". A failed read must not leave its partial bytes, their
        // count or an emptied field behind, so buffer, length and value are checked separately.
        EXPECT_EQ(linker.GetReplyLength(), 7);
        EXPECT_EQ(Val(linker, u"e"), u"e");
    }
}

// A prefix that announces no body is a success, unlike a reply that breaks off. With counting, 2
// minus the prefix's own 2 bytes leaves 0; without it the prefix says 0 outright. The exchange
// replaces what was stored before, so "earlier" has to be gone afterwards.
TEST_F(ReplyFramingTest, ALengthOfZeroIsAnEmptyReply) {
    for (bool counts : {false, true}) {
        SCOPED_TRACE(counts);
        Linker& linker = Fresh();
        Earlier::Leave(linker, u"binary2");
        linker.PutFramingCountsPrefix(counts);
        Scenario plan;
        plan.Do = Action::Reply;  // and no close: nothing more is waited for
        // Two bytes of prefix and the one byte of field Q.
        plan.RequestBytes = 3;
        plan.Reply = FromHex(counts ? "00 02" : "00 00");
        TestPeer peer(plan);
        linker.PutHost(peer.HostText().c_str());
        ASSERT_EQ(linker.StartAction(), 0);
        EXPECT_EQ(linker.GetReplyLength(), 0);
        EXPECT_EQ(RspHex(linker), "");
        EXPECT_EQ(linker.LastReplyBytes()[0], 0);
        EXPECT_EQ(Val(linker, u"e"), u"");
        EXPECT_EQ(ErrMsg(linker), u"");
    }
}

// What a field gets when the reply ends early depends on the framing. With exact framing and
// RspLen 4, the bytes 07 00 are followed by zeros and Amount reads 7. With close or a prefix, the
// same number cut short has no value and reads as an empty text. A char field keeps the part that
// came, such as "HE". Bytes beyond the layout are kept in the reply but belong to no field.
TEST_F(ReplyFramingTest, ReplyLayoutWiderAndNarrowerThanTheReply) {
    using Texts = std::vector<std::u16string>;
    struct Case {
        const char* Why;
        const char16_t* Framing;
        // With exact framing, 0 means the width of the reply layout, here 11, and another value
        // takes its place. With a prefix it has no say: the rows with 99 and 2 still read 3 and 14
        // bytes, as their prefixes announce.
        int32_t RspLen;
        const char* Reply;  // as sent, prefix included
        Texts Values;
        int32_t ReplyLength;
    } const cases[] = {
        {"exact, the layout's width", u"", 0, Body, {u"OK", u"7", u"HELLO"}, 11},
        {"exact, RspLen narrower: zeros behind", u"", 4, "4F 4B 07 00", {u"OK", u"7", u""}, 4},
        {"exact, RspLen wider", u"", 14, "4F 4B 07 00 00 00 48 45 4C 4C 4F 58 59 5A", {u"OK", u"7", u"HELLO"}, 14},
        {"close, a number cut", u"close", 0, "4F 4B 07 00", {u"OK", u"", u""}, 4},
        {"close, a text cut", u"close", 0, "4F 4B 07 00 00 00 48 45", {u"OK", u"7", u"HE"}, 8},
        {"close, one byte", u"close", 0, "4F", {u"O", u"", u""}, 1},
        {"close, wider", u"close", 0, "4F 4B 07 00 00 00 48 45 4C 4C 4F 58 59 5A", {u"OK", u"7", u"HELLO"}, 14},
        {"prefixed, a text cut", u"binary2", 0, "00 08 4F 4B 07 00 00 00 48 45", {u"OK", u"7", u"HE"}, 8},
        {"prefixed, a number cut", u"ascii2", 99, "30 33 4F 4B 07", {u"OK", u"", u""}, 3},
        {"prefixed, wider", u"binary2le", 2, "0E 00 4F 4B 07 00 00 00 48 45 4C 4C 4F 58 59 5A",
         {u"OK", u"7", u"HELLO"}, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        Scenario plan;
        plan.Do = Action::ReplyThenClose;
        plan.RequestBytes = 1;
        plan.Reply = FromHex(c.Reply);
        TestPeer peer(plan);
        Linker& linker = Fresh();
        linker.PutHost(peer.HostText().c_str());
        linker.PutFraming(c.Framing);
        linker.PutRspLen(c.RspLen);
        linker.SetField(u"Q", u"char", 1, u"Q");
        linker.SetReplyField(u"Status", u"char", 2);
        linker.SetReplyField(u"Amount", u"numeric", 4);
        linker.SetReplyField(u"Text", u"char", 5);
        ASSERT_EQ(linker.StartAction(), 0) << test::ToHex(plan.Reply);
        EXPECT_EQ(Values(linker), c.Values);
        EXPECT_EQ(linker.GetReplyLength(), c.ReplyLength);
        const std::string sent = Compact(c.Reply);
        // Keeps the last two digits per reply byte, which drops the prefix if there is one. For 00
        // 08 and eight bytes the text has 20 digits, the last 16 of which are the reply.
        EXPECT_EQ(RspHex(linker), sent.substr(sent.size() - 2 * static_cast<size_t>(c.ReplyLength)));
    }
}

// Widths that add up past 32 bits are no fault of a reply layout: the end of
// the reply cuts them, and their total is never taken for a code.
TEST_F(ReplyFramingTest, AReplyLayoutWiderThan32BitsIsCutByTheReply) {
    // Under both framings RspLen sets the limit of four bytes, so the widths serve only to cut.
    // They add up to 2 + 2147483647 + 2147483647 + 2 = 4294967298, which would wrap to 2 in 32
    // bits; already after field b the sum is 2147483649 and would turn negative as a signed value.
    for (const char16_t* framing : {u"", u"close"}) {
        SCOPED_TRACE(framing[0] == 0 ? "exact" : "close");
        Linker& linker = Fresh();
        linker.PutFraming(framing);
        linker.PutRspLen(4);
        linker.SetField(u"Q", u"char", 1, u"Q");
        linker.SetReplyField(u"a", u"char", 2);
        linker.SetReplyField(u"b", u"char", INT32_MAX);
        linker.SetReplyField(u"c", u"char", INT32_MAX);
        linker.SetReplyField(u"d", u"numeric", 2);
        EXPECT_EQ(linker.DecodeMessage(FromHex("41 42 43 44").data(), 4), 0);
        EXPECT_EQ(linker.GetResultCode(), 0);
        EXPECT_EQ(ErrMsg(linker), u"");
        // Field a takes 41 42, so b starts at offset 2 and gets the two bytes left, whatever its
        // width says. Fields c and d start beyond the end and get none.
        EXPECT_EQ(Val(linker, u"b"), u"CD");
        EXPECT_EQ(ValHex(linker, u"b"), "4344");
        EXPECT_EQ(ValHex(linker, u"d"), "");
    }
}

// The read ends at the limit or at the close, whichever comes first. The limit is RspLen, but 8192
// when RspLen is 0 or larger than that. Bytes past the limit stay out of the reply: of 9000 sent,
// 8192 are kept.
TEST_F(ReplyFramingTest, CloseReadsAtMostRspLenOr8192) {
    struct Case {
        int32_t RspLen;
        size_t Sent;
        // Where the limit is to end the read, the peer does not close. If the limit were not
        // honoured, the read would wait for a close that never comes and fail with -250.
        Action Do;
        int32_t ReplyLength;
    } const cases[] = {
        {4, 10, Action::Reply, 4},  // no close: the limit ends it, with no wait
        {0, 9000, Action::ReplyThenClose, 8192},
        {10000, 9000, Action::ReplyThenClose, 8192},  // a limit, not a demand: no -705
        {8192, 8192, Action::Reply, 8192},
        {20, 10, Action::ReplyThenClose, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.RspLen);
        Scenario plan;
        plan.Do = c.Do;
        plan.RequestBytes = 1;
        plan.Reply.resize(c.Sent);
        // A running alphabet instead of one repeated byte, so that a reply that is shifted or has
        // a gap fails the comparison below. The first byte is 'A', which the last check of the
        // loop expects.
        for (size_t i = 0; i < c.Sent; ++i) plan.Reply[i] = static_cast<uint8_t>('A' + i % 26);
        TestPeer peer(plan);
        Linker& linker = Fresh();
        linker.PutHost(peer.HostText().c_str());
        linker.PutFraming(u"CLOSE");
        linker.PutRspLen(c.RspLen);
        linker.SetField(u"Q", u"char", 1, u"Q");
        ASSERT_EQ(linker.StartAction(), 0);
        EXPECT_EQ(linker.GetReplyLength(), c.ReplyLength);
        EXPECT_EQ(std::memcmp(linker.LastReplyBytes(), plan.Reply.data(), static_cast<size_t>(c.ReplyLength)), 0);
        // Holds for a full reply of 8192 bytes too, so the buffer needs room for one byte more
        // than the longest reply.
        EXPECT_EQ(linker.LastReplyBytes()[c.ReplyLength], 0);
        EXPECT_EQ(RspHex(linker).size(), 2 * static_cast<size_t>(c.ReplyLength));
        EXPECT_EQ(Val(linker, u"Q"), u"A");  // cut by the request's layout
    }
}

// Every row is a fault that can be seen before connecting. The rows also fix the order of the
// checks: the request's fields before the reply's, and the framing before the reply layout, so
// with two faults the earlier check gives the code. A new check has to keep this order or callers
// see another code for the same mistake.
TEST_F(ReplyFramingTest, RefusedBeforeAnythingIsSent) {
    struct Case {
        const char* Why;
        // Runs after the loop has declared the one-byte request field q. A request field added
        // here is therefore row 1, and the lengths include that byte: 1 + 119 = 120 is too long
        // for two digits, and with counting 1 + 97 + 2 = 100 is one above the 99 that fit.
        std::function<void(Linker&)> Setup;
        int32_t Code;
        const char16_t* Message;
        // Counts from 0 within its own table, and is -1 when the fault lies in the framing or in a
        // total length and not in one row.
        int32_t Row;
        // Tells which table Row refers to, since request and reply rows are numbered separately.
        // It is false when there is no row.
        bool ReplyRow;
    } const cases[] = {
        {"a reply field of no type",
         [](Linker& l) { l.SetReplyField(u"a", u"char", 1), l.SetReplyField(u"b", u"varchar", 1); }, -701,
         u"Undefined VarType[numeric/char](VarType=varchar)", 1, true},
        {"a reply number of width 3", [](Linker& l) { l.SetReplyField(u"a", u"numeric", 3); }, -702,
         u"Undefined VarLen[2/4/8](Varlen=3)", 0, true},
        {"a reply text of width -1", [](Linker& l) { l.SetReplyField(u"a", u"CHAR", -1); }, -702,
         u"Undefined VarLen[2/4/8](Varlen=-1)", 0, true},
        {"a reply field of a host record type that fails its check",
         [](Linker& l) { l.SetReplyField(u"a", u"char", 1), l.SetReplyField(u"b", u"zoned:99", 3); }, -710,
         u"Undefined Scale[0-31](VarType=zoned:99)", 1, true},
        {"101 reply fields",
         [](Linker& l) {
             // Runs 101 times, one more than allowed, so the row refused is the last one, index
             // 100.
             for (int i = 0; i <= 100; ++i) l.SetReplyField(u"a", u"char", 1);
         },
         -704, u"Exceed Variables Field(MaxFields=100)", 100, true},
        {"the request's fault comes first",
         [](Linker& l) { l.SetField(u"b", u"numeric", 3, u"1"), l.SetReplyField(u"a", u"varchar", 1); }, -702,
         u"Undefined VarLen[2/4/8](Varlen=3)", 1, false},
        {"a framing of no word", [](Linker& l) { l.PutFraming(u"binary3"); }, -706,
         u"Undefined Framing[close/binary2/binary4/binary2le/binary4le/ascii1-8](Framing=binary3)", -1, false},
        {"a framing with a space", [](Linker& l) { l.PutFraming(u" close"); }, -706,
         u"Undefined Framing[close/binary2/binary4/binary2le/binary4le/ascii1-8](Framing= close)", -1, false},
        {"a framing not in ASCII", [](Linker& l) { l.PutFraming(u"\u00E7lose"); }, -706,
         u"Undefined Framing[close/binary2/binary4/binary2le/binary4le/ascii1-8](Framing=\u00E7lose)", -1, false},
        {"the framing before the layout",
         [](Linker& l) { l.PutFraming(u"ascii9"), l.SetReplyField(u"a", u"varchar", 1); }, -706,
         u"Undefined Framing[close/binary2/binary4/binary2le/binary4le/ascii1-8](Framing=ascii9)", -1, false},
        {"a request too long for its prefix",
         [](Linker& l) { l.PutFraming(u"ascii2"), l.SetField(u"b", u"char", 119, u""); }, -707,
         u"Exceed Length Prefix(Framing=ascii2, Length=120)", -1, false},
        {"a prefix that counts itself",
         [](Linker& l) { l.PutFraming(u"ascii2"), l.PutFramingCountsPrefix(true), l.SetField(u"b", u"char", 97, u""); },
         -707, u"Exceed Length Prefix(Framing=ascii2, Length=100)", -1, false},
        {"a reply layout wider than the reply buffer",
         [](Linker& l) { l.SetReplyField(u"a", u"char", 5000), l.SetReplyField(u"b", u"char", 4000); }, -705,
         u"Exceed Response Buffer Size(RspLen=9000)", -1, false},
    };
    // One peer serves all rows because none may reach it. The two counts after the loop therefore
    // cover the whole table at once.
    TestPeer peer([] {
        Scenario s;
        s.RequestBytes = 1;
        return s;
    }());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        Linker& linker = Fresh();
        linker.PutHost(peer.HostText().c_str());
        linker.SetField(u"q", u"char", 1, u"Q");
        c.Setup(linker);
        EXPECT_EQ(linker.StartAction(), c.Code);
        EXPECT_EQ(ErrMsg(linker), c.Message);
        EXPECT_EQ(linker.GetRefusedRow(), c.Row);
        EXPECT_EQ(linker.RefusedRowIsReply(), c.ReplyRow);
        EXPECT_EQ(linker.GetReplyLength(), 0);
        uint8_t message[MessageCapacity];
        // The tools' encoding refuses the same; -705 is a fault of receiving.
        if (c.Code != -705) {
            EXPECT_EQ(linker.EncodeMessage(message, MessageCapacity), c.Code);
        }
    }
    // No socket is even created, which is stricter than nothing being sent. Since the recorder is
    // shared by all Linkers of the fixture, one early connect in one row is enough to fail this.
    EXPECT_EQ(Sockets.CreateCalls, 0);
    EXPECT_EQ(peer.Accepted(), 0u);
}

// PutFraming keeps the text as it was given, capitals and unknown words included; a wrong word is
// refused later, by StartAction or EncodeMessage with -706. Code that reads the setting back must
// expect any text.
TEST_F(ReplyFramingTest, FramingReadsBackAsGiven) {
    Linker& linker = Fresh();
    char16_t framing[FramingUnits];
    linker.GetFraming(framing);
    EXPECT_EQ(std::u16string(framing), u"");
    EXPECT_FALSE(linker.GetFramingCountsPrefix());
    for (const char16_t* text : {u"Binary2LE", u"nonsense", u"", u"ascii4"}) {
        linker.PutFraming(text);
        linker.GetFraming(framing);
        EXPECT_EQ(std::u16string(framing), text);
    }
    const std::u16string longText(100, u'x');
    linker.PutFraming(longText.c_str());
    linker.GetFraming(framing);
    // An overlong text is cut to leave room for the terminator, not refused and not dropped.
    EXPECT_EQ(std::u16string(framing), longText.substr(0, FramingUnits - 1));
    // A null pointer counts as the empty text and so brings back exact framing.
    linker.PutFraming(nullptr);
    linker.GetFraming(framing);
    EXPECT_EQ(std::u16string(framing), u"");
}

// The eight bytes are split as 00 FF, 41 00 42 and 7F 80 01, and nothing is left for z. Zeros and
// bytes above 7F must come through the hex reads unchanged, where the text reads stop at the first
// zero.
TEST_F(ReplyFramingTest, HexReadsAreBinarySafe) {
    Scenario plan;
    plan.Do = Action::ReplyThenClose;
    plan.RequestBytes = 1;
    plan.Reply = FromHex("00 FF 41 00 42 7F 80 01");
    TestPeer peer(plan);
    Linker& linker = Fresh();
    linker.PutHost(peer.HostText().c_str());
    linker.PutFraming(u"close");
    linker.SetField(u"Q", u"char", 1, u"Q");
    linker.SetReplyField(u"a", u"char", 2);
    linker.SetReplyField(u"b", u"char", 3);
    linker.SetReplyField(u"n", u"numeric", 4);  // cut by the end after 3 bytes
    linker.SetReplyField(u"z", u"char", 2);     // wholly beyond
    ASSERT_EQ(linker.StartAction(), 0);
    EXPECT_EQ(RspHex(linker), "00FF4100427F8001");
    // The field was declared as "a" and is asked for as "A": names are matched without regard to
    // case.
    EXPECT_EQ(ValHex(linker, u"A"), "00FF");
    EXPECT_EQ(ValHex(linker, u"b"), "410042");
    EXPECT_EQ(ValHex(linker, u"n"), "7F8001");
    EXPECT_EQ(ValHex(linker, u"z"), "");
    EXPECT_EQ(ValHex(linker, u"Q"), "");  // a request field: not in the reply's layout
    EXPECT_EQ(ValHex(linker, u"none"), "");
    char16_t text[ValueUnits];
    linker.GetRspVal(text);
    EXPECT_EQ(std::u16string(text), u"");  // text ends at the first zero
    EXPECT_EQ(Val(linker, u"b"), u"A");
    // The number has three of its four bytes, so it has no value, although the hex read above
    // still shows the bytes that came.
    EXPECT_EQ(Val(linker, u"n"), u"");
}

// Without a reply field the request's layout cuts the reply, for the hex reads as for the values.
// The first half uses the largest reply: 2 + 8190 = 8192 bytes, so 16384 digits, which the hex
// buffer must hold together with its terminator.
TEST_F(ReplyFramingTest, HexReadsOfAReplyCutByTheRequestsLayout) {
    Linker& linker = Fresh();
    EXPECT_EQ(RspHex(linker), "");
    linker.SetField(u"a", u"numeric", 2, u"1");
    linker.SetField(u"b", u"char", 8190, u"");
    linker.PutRspLen(8192);
    Bytes reply(8192, 0xAB);
    // Low byte first, 01 00 is the number 1. The rest stays AB, so the digits show where field a
    // ends and b begins.
    reply[0] = 0x01;
    reply[1] = 0x00;
    ASSERT_EQ(linker.DecodeMessage(reply.data(), 8192), 0);
    EXPECT_EQ(linker.GetReplyLength(), 8192);
    const std::string hex = RspHex(linker);
    ASSERT_EQ(hex.size(), 16384u);
    EXPECT_EQ(hex.substr(0, 8), "0100ABAB");
    EXPECT_EQ(ValHex(linker, u"a"), "0100");
    EXPECT_EQ(ValHex(linker, u"b").size(), 16380u);
    EXPECT_EQ(Val(linker, u"a"), u"1");

    // A row the reply cannot be cut by has no bytes, nor do the rows after it.
    Linker& faulty = Fresh();
    faulty.SetField(u"a", u"char", 1, u"");
    faulty.SetField(u"b", u"numeric", 3, u"");
    faulty.SetField(u"c", u"char", 1, u"");
    faulty.PutRspLen(5);
    // Width 3 is no width for a number, so cutting stops at row b with -702. Unlike a bad prefix,
    // this fault comes after the bytes were taken: the reply itself is stored in full, and row a,
    // cut before the fault, keeps its byte.
    EXPECT_EQ(faulty.DecodeMessage(FromHex("41 42 43 44 45").data(), 5), -702);
    EXPECT_EQ(ValHex(faulty, u"a"), "41");
    EXPECT_EQ(ValHex(faulty, u"b"), "");
    EXPECT_EQ(ValHex(faulty, u"c"), "");
    EXPECT_EQ(RspHex(faulty), "4142434445");
}

// Each round fills both tables to their limit. If ClearFields left rows behind, the second round
// would bring them to 200 and StartAction would return -704 instead of 0.
TEST_F(ReplyFramingTest, ClearFieldsKeepsTheSettingsAndMakesRoomForAHundredMore) {
    Scenario echo;  // the request back: as long as the layout of 100 one-byte fields
    echo.RequestBytes = 100;
    TestPeer peer(echo);
    Linker& linker = Fresh();
    linker.PutHost(peer.HostText().c_str());
    linker.PutCodePage(949);
    linker.PutRspLen(100);
    // Set while there are no fields yet, so it has to be a setting of the Linker and not a mark on
    // existing rows; the check in each round shows that clearing the rows leaves it on.
    linker.ApplyNetworkByteOrder();
    linker.PutFraming(u"");
    linker.PutFramingCountsPrefix(true);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < MaxFields; ++i) {
            const std::u16string name = u"f" + Utf16(std::to_string(i));
            // Field 27 gets 'A' + 27 % 26 = 'B'. The peer sends the request back, so the reply
            // field at the same position, rf27, must read "B" too.
            linker.SetField(name.c_str(), u"char", 1, Utf16(std::string(1, static_cast<char>('A' + i % 26))).c_str());
            linker.SetReplyField((u"r" + name).c_str(), u"char", 1);
        }
        ASSERT_EQ(linker.StartAction(), 0);
        EXPECT_EQ(Val(linker, u"rf27"), u"B");
        EXPECT_EQ(linker.GetReplyLength(), 100);
        linker.PutHost(u"127.0.0.1:1");  // a failure leaves a message to clear
        ASSERT_EQ(linker.StartAction(), -201);
        // The next round needs the peer again, and ClearFields does not touch the host.
        linker.PutHost(peer.HostText().c_str());

        linker.ClearFields();
        EXPECT_EQ(linker.RequestFieldCount(), 0);
        EXPECT_EQ(linker.ReplyFieldCount(), 0);
        EXPECT_EQ(linker.ResponseFieldCount(), 0);
        EXPECT_EQ(linker.GetReplyLength(), 0);
        EXPECT_EQ(RspHex(linker), "");
        EXPECT_EQ(linker.LastReplyBytes()[0], 0);
        EXPECT_EQ(Val(linker, u"rf27"), u"");
        EXPECT_EQ(ErrMsg(linker), u"");
        EXPECT_EQ(linker.GetResultCode(), 0);
        // The settings stay.
        EXPECT_EQ(linker.GetCodePage(), 949);
        EXPECT_EQ(linker.GetRspLen(), 100);
        EXPECT_TRUE(linker.UsesNetworkByteOrder());
        EXPECT_TRUE(linker.GetFramingCountsPrefix());
        EXPECT_STREQ(linker.GetConnection().GetHostName(), "127.0.0.1");
    }
    // The limit still holds after a ClearFields.
    for (int i = 0; i <= MaxFields; ++i) linker.SetField(u"f", u"char", 1, u"x");
    EXPECT_EQ(linker.StartAction(), -704);
    linker.ClearFields();
    // A sound request field is needed here: the request is checked first, so an empty request
    // table would be refused before the reply rows are looked at.
    linker.SetField(u"f", u"char", 1, u"x");
    for (int i = 0; i <= MaxFields; ++i) linker.SetReplyField(u"f", u"char", 1);
    EXPECT_EQ(linker.StartAction(), -704);
    EXPECT_TRUE(linker.RefusedRowIsReply());

    // Reset still resets everything, the new settings too.
    for (const char16_t* framing : {u"binary2", u"nonsense"}) {
        // Goes through a valid word and an unknown one, because Reset must drop both the text and
        // what was parsed from it. If the result for "nonsense" were left over, the encoding below
        // would return -706 instead of 1.
        linker.PutFraming(framing);
        linker.Reset();
        char16_t text[FramingUnits];
        linker.GetFraming(text);
        EXPECT_EQ(std::u16string(text), u"");
        EXPECT_FALSE(linker.GetFramingCountsPrefix());
        EXPECT_EQ(linker.ReplyFieldCount(), 0);
        EXPECT_EQ(linker.GetRspLen(), 0);
        linker.SetField(u"f", u"char", 1, u"x");
        uint8_t message[MessageCapacity];
        EXPECT_EQ(linker.EncodeMessage(message, MessageCapacity), 1);  // no prefix, no -706
        EXPECT_EQ(linker.GetParsedFraming().Kind, FramingKind::Exact);
    }
}

// What StartAction does with bytes from the wire, DecodeMessage does with
// the same bytes handed to it: one path for the exchange and the tools.
TEST_F(ReplyFramingTest, DecodeMessageTakesBytesAsTheExchangeDoes) {
    // The table holds no expected codes on purpose of comparison: the exchange is run first, and
    // what it gives is the measure for DecodeMessage. Several rows fail, such as 00 0C, which
    // promises 12 bytes with 2 behind it, and 01 21, which low byte first is 0x2101 = 8449. Both
    // ways must fail alike, message included.
    struct Case {
        const char* Why;
        const char16_t* Framing;
        bool Counts;
        int32_t RspLen;
        bool ReplyLayout;
        const char* Reply;
    } const cases[] = {
        {"exact by the layout", u"", false, 0, true, Body},
        {"exact by RspLen, the request's layout", u"", false, 5, false, "41 42 43 02 01 FF"},
        {"exact, short", u"", false, 11, true, "4F 4B"},
        {"exact, RspLen 0 and no layout", u"", false, 0, false, "41"},
        {"close, short", u"close", false, 0, true, "4F 4B 07"},
        {"close, nothing", u"close", false, 0, true, ""},
        {"prefixed", u"binary4", false, 0, true, "00 00 00 0B 4F 4B 07 00 00 00 48 45 4C 4C 4F"},
        {"prefixed, counting", u"ascii3", true, 0, true, "30 30 36 4F 4B 07"},
        {"prefixed, zero", u"ascii3", false, 0, true, "30 30 30"},
        {"prefixed, lying", u"binary2", false, 0, true, "00 0C 4F 4B"},
        {"prefixed, not digits", u"ascii3", false, 0, true, "30 2D 31 4F"},
        {"prefixed, above", u"binary2le", false, 0, true, "01 21 4F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        // Both Linkers are set up by the same code, so a difference in the results can only come
        // from the way the bytes reached them.
        auto setup = [&](Linker& linker) {
            linker.PutFraming(c.Framing);
            linker.PutFramingCountsPrefix(c.Counts);
            linker.PutRspLen(c.RspLen);
            linker.SetField(u"Code", u"char", 3, u"ABC");
            linker.SetField(u"N", u"numeric", 2, u"258");
            if (c.ReplyLayout) {
                linker.SetReplyField(u"Status", u"char", 2);
                linker.SetReplyField(u"Amount", u"numeric", 4);
                linker.SetReplyField(u"Text", u"char", 5);
            }
        };
        Linker& wire = Fresh();
        setup(wire);
        uint8_t request[MessageCapacity];
        Scenario plan;
        // The close after the last byte matches what DecodeMessage is given: the end of the handed
        // bytes counts as the end of the connection, so a short buffer has to yield what a short
        // reply followed by a close yields.
        plan.Do = Action::ReplyThenClose;
        // The whole request is read: a peer that closes with bytes unread resets the connection.
        plan.RequestBytes = wire.EncodeMessage(request, MessageCapacity);
        plan.Reply = FromHex(c.Reply);
        TestPeer peer(plan);
        wire.PutHost(peer.HostText().c_str());
        const int32_t exchanged = wire.StartAction();

        // Built without the fixture's options and never given a host, since decoding handed bytes
        // needs no connection. It is a separate object because another Fresh would destroy the one
        // it is compared with.
        auto handed = std::make_unique<Linker>();
        setup(*handed);
        EXPECT_EQ(handed->DecodeMessage(plan.Reply.data(), static_cast<int32_t>(plan.Reply.size())), exchanged);
        EXPECT_EQ(ErrMsg(*handed), ErrMsg(wire));
        EXPECT_EQ(handed->GetReplyLength(), wire.GetReplyLength());
        EXPECT_EQ(RspHex(*handed), RspHex(wire));
        // An assertion and not an expectation, because the loop indexes both Linkers by the count
        // of one of them.
        ASSERT_EQ(handed->ResponseFieldCount(), wire.ResponseFieldCount());
        for (int32_t i = 0; i < wire.ResponseFieldCount(); ++i) {
            EXPECT_STREQ(handed->ResponseField(i).Name, wire.ResponseField(i).Name);
            EXPECT_STREQ(handed->ResponseField(i).Value, wire.ResponseField(i).Value);
        }
    }
}

// A Linker that uses no new member: the same bytes on the wire, codes,
// messages and values as before them, and the same again when Framing is
// set to "" and FramingCountsPrefix (which "" ignores) is set.
TEST_F(ReplyFramingTest, EveryILinkerBehaviourIsUnchangedWithoutTheNewMembers) {
    struct Field {
        const char16_t* Name;
        const char16_t* Type;
        int32_t Width;
        const char16_t* Value;
    };
    // The widths add up to 2 + 8 + 4 = 14 bytes, the RspLen of the echo rows. The text is filled
    // with zeros to its width, and -2 is FE FF FF FF low byte first. In network order the numbers
    // are turned round and the text stays as it is.
    const std::vector<Field> worked = {{u"Len", u"numeric", 2, u"258"}, {u"Name", u"char", 8, u"ABC"},
                                       {u"Amount", u"numeric", 4, u"-2"}};
    const char* workedWire = "02 01 41 42 43 00 00 00 00 00 FE FF FF FF";
    using Texts = std::vector<std::u16string>;
    struct Case {
        const char* Why;
        std::vector<Field> Fields;
        bool NetworkOrder;
        // Without reply fields the request's width does not stand in for a missing RspLen: with 0,
        // an echo of all 14 bytes still ends in -250. With 3, the bytes 05 00 51 are followed by
        // zeros, so Amount reads "0" and not an empty text.
        int32_t RspLen;
        Action Do;
        const char* Reply;  // "" with Echo
        int32_t Code;
        const char16_t* Message;
        // It is empty for the refused rows, and also for the row whose only field has width 0: its
        // request has no bytes, so StartAction returns 0 without connecting.
        const char* Wire;  // "" when nothing is to reach the peer
        Texts Values;      // of each field, by name
        const char* LastReply;
    } const cases[] = {
        {"echoed", worked, false, 14, Action::Echo, "", 0, u"", workedWire, {u"258", u"ABC", u"-2"}, workedWire},
        {"echoed in network order", worked, true, 14, Action::Echo, "", 0, u"",
         "01 02 41 42 43 00 00 00 00 00 FF FF FF FE", {u"258", u"ABC", u"-2"},
         "01 02 41 42 43 00 00 00 00 00 FF FF FF FE"},
        {"reply longer than the fields", worked, false, 16, Action::Reply,
         "03 00 58 59 00 00 00 00 00 00 07 00 00 00 5A 5A", 0, u"", workedWire, {u"3", u"XY", u"7"},
         "03 00 58 59 00 00 00 00 00 00 07 00 00 00 5A 5A"},
        {"reply shorter than the fields: zeros", worked, false, 3, Action::Reply, "05 00 51", 0, u"", workedWire,
         {u"5", u"Q", u"0"}, "05 00 51"},
        {"short reply, then a close", worked, false, 14, Action::ReplyThenClose, "05 00", -250, u"recv error",
         workedWire, {u"", u"", u""}, ""},
        {"RspLen 0", worked, false, 0, Action::Echo, "", -250, u"recv error", workedWire, {u"", u"", u""}, ""},
        {"RspLen beyond the buffer", worked, false, 8193, Action::Echo, "", -705,
         u"Exceed Response Buffer Size(RspLen=8193)", "", {u"", u"", u""}, ""},
        {"no field", {}, false, 1, Action::Echo, "", -700, u"No Variables Field(VarCount=0)", "", {}, ""},
        {"no type", {{u"a", u"varchar", 1, u"1"}}, false, 1, Action::Echo, "", -701,
         u"Undefined VarType[numeric/char](VarType=varchar)", "", {u""}, ""},
        {"no width", {{u"a", u"numeric", 3, u"1"}}, false, 1, Action::Echo, "", -702,
         u"Undefined VarLen[2/4/8](Varlen=3)", "", {u""}, ""},
        {"too long", {{u"a", u"char", 8000, u""}, {u"b", u"char", 193, u""}}, false, 1, Action::Echo, "", -703,
         u"Exceed Request Buffer Size(ReqBuf=8193)", "", {u"", u""}, ""},
        {"only empty fields", {{u"a", u"char", 0, u"x"}}, false, 1, Action::Echo, "", 0, u"", "", {u""}, ""},
    };
    for (const Case& c : cases) {
        for (bool touched : {false, true}) {
            SCOPED_TRACE(std::string(c.Why) + (touched ? ", Framing set to \"\"" : ""));
            Scenario plan;
            plan.Do = c.Do;
            plan.RequestBytes = static_cast<int>(FromHex(c.Wire).size());
            plan.Reply = FromHex(c.Reply);
            TestPeer peer(plan);
            Linker& linker = Fresh();
            linker.PutHost(peer.HostText().c_str());
            if (touched) {
                linker.PutFraming(u"");
                linker.PutFramingCountsPrefix(true);
            }
            for (const Field& f : c.Fields) linker.SetField(f.Name, f.Type, f.Width, f.Value);
            // Called after the fields were declared and still applies to them, so the byte order
            // is taken when the message is built and not when a field is set.
            if (c.NetworkOrder) linker.ApplyNetworkByteOrder();
            linker.PutRspLen(c.RspLen);
            EXPECT_EQ(linker.StartAction(), c.Code);
            EXPECT_EQ(ErrMsg(linker), c.Message);
            const auto requests = peer.Requests(c.Wire[0] != 0 ? 1 : 0);
            if (c.Wire[0] != 0) {
                ASSERT_EQ(requests.size(), 1u);
                EXPECT_EQ(ToHex(requests[0]), c.Wire);
            } else {
                EXPECT_EQ(peer.Accepted(), 0u);
            }
            Texts values;
            for (const Field& f : c.Fields) values.push_back(Val(linker, f.Name));
            EXPECT_EQ(values, c.Values);
            const Bytes last = FromHex(c.LastReply);
            // Reads one byte past the stored reply to check the zero behind it. ToHex puts spaces
            // only between bytes, so an empty reply gives "00" and any other ends in " 00".
            EXPECT_EQ(ToHex(linker.LastReplyBytes(), last.size() + 1), ToHex(last) + (last.empty() ? "00" : " 00"));
            // The new members read what this means.
            EXPECT_EQ(linker.GetReplyLength(), static_cast<int32_t>(last.size()));
            EXPECT_EQ(RspHex(linker), Compact(c.LastReply));
            EXPECT_EQ(linker.ReplyFieldCount(), 0);
            // Compares addresses, not contents: with no reply field declared, the reply layout is
            // the request table itself, not a copy of it.
            EXPECT_EQ(&linker.GetReplyLayout(), &linker.GetRequestTable());
        }
    }
}

}  // namespace
}  // namespace oskiva
