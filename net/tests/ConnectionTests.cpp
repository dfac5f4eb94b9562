#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <memory>
#include <vector>

#include "net/Connection.h"
#include "tests/support/RecordingSockets.h"
#include "tests/support/TestPeer.h"

namespace oskiva {
namespace {

using test::Bytes;
using test::RecordingSockets;
using test::Scenario;
using test::TestPeer;

constexpr TimeLimit Short{0, 200000};

Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>('A' + i % 26);
    return bytes;
}

struct ConnectionTest : ::testing::Test {
    RecordingSockets Sockets;
    Connection Link{Short, Short, Sockets};

    void Target(uint16_t port) {
        Link.SetServer("127.0.0.1", port);
    }
};

TEST_F(ConnectionTest, StartsClosedWithTheFixedLimits) {
    Connection plain;
    EXPECT_FALSE(plain.IsOpen());
    EXPECT_STREQ(plain.GetHostName(), "");
    EXPECT_STREQ(plain.GetSecondaryHostName(), "");
    EXPECT_EQ(plain.GetPort(), 0);
    EXPECT_EQ(plain.GetSecondaryPort(), 0);
    EXPECT_EQ(plain.GetConnectTimeout().Seconds, 2);
    EXPECT_EQ(plain.GetConnectTimeout().Microseconds, 0);
    EXPECT_EQ(plain.GetReceiveTimeout().Seconds, 30);
    EXPECT_EQ(plain.GetReceiveTimeout().Microseconds, 0);
}

TEST_F(ConnectionTest, SendsWholeAndReceivesExactlyWithAZeroBehind) {
    Scenario echo;
    echo.RequestBytes = 5000;
    TestPeer peer(echo);
    Target(peer.Port());

    const Bytes request = Pattern(5000);
    ASSERT_GT(Link.Open(), 0);
    EXPECT_EQ(Link.Send(request.data(), 5000), 5000);
    Bytes reply(5001, 0xEE);
    EXPECT_EQ(Link.Receive(reply.data(), 5000), 5000);
    EXPECT_TRUE(std::equal(request.begin(), request.end(), reply.begin()));
    EXPECT_EQ(reply[5000], 0);
    Link.Close();
    EXPECT_FALSE(Link.IsOpen());
    EXPECT_EQ(peer.Requests(1).at(0), request);
}

// A peer scripted call by call, with nothing real underneath: each receive
// takes the next event (bytes, of which it hands over at most what was asked
// for and keeps the rest for the next call; nothing there yet; the peer's
// close; a reset), each send moves at most the next allowance (or would
// block, or fails), and each wait gives the next result (ready once the
// script runs out); a wait to read while the next receive would find
// something is over at once, as a real one is. The bytes sent and the limit
// of every read wait are kept. WaitFirst has receives begun with their wait.
class ScriptedPeer final : public SocketApi {
public:
    enum class Kind { Data, Nothing, Closed, Reset };
    struct Event {
        Kind What;
        std::string Bytes;
    };
    std::vector<Event> Receives;
    std::vector<int32_t> SendMoves;  // bytes a send may move, WouldBlock or -1
    std::vector<WaitResult> ReadWaits, WriteWaits;
    std::string Sent;
    std::vector<TimeLimit> ReadLimits, WriteLimits;

    bool StartLibrary() noexcept override { return true; }
    SocketHandle CreateStreamSocket() noexcept override { return 5; }
    bool ResolveIPv4(const char*, uint32_t& address) noexcept override {
        address = 0x0100007F;
        return true;
    }
    void SetBlocking(SocketHandle, bool) noexcept override {}
    ConnectStart BeginConnect(SocketHandle, uint32_t, uint16_t) noexcept override { return Start; }
    ConnectStart Start = ConnectStart::UnderWay;
    WaitResult WaitWritable(SocketHandle, TimeLimit limit) noexcept override {
        WriteLimits.push_back(limit);
        return Next(WriteWaits);
    }
    WaitResult WaitReadable(SocketHandle, TimeLimit limit) noexcept override {
        ReadLimits.push_back(limit);
        if (ReceiveAt < Receives.size() && Receives[ReceiveAt].What != Kind::Nothing) return WaitResult::Ready;
        return Next(ReadWaits);
    }
    bool WaitsBeforeReceiving() const noexcept override { return WaitFirst; }
    bool WaitFirst = false;
    int32_t SendSome(SocketHandle, const uint8_t* data, int32_t length) noexcept override {
        if (SendAt == SendMoves.size()) return -1;
        const int32_t allowed = SendMoves[SendAt++];
        if (allowed < 0) return allowed;
        const int32_t moved = std::min(allowed, length);
        Sent.append(reinterpret_cast<const char*>(data), static_cast<size_t>(moved));
        return moved;
    }
    int32_t ReceiveSome(SocketHandle, uint8_t* buffer, int32_t length) noexcept override {
        if (ReceiveAt == Receives.size()) return WouldBlock;
        Event& event = Receives[ReceiveAt];
        switch (event.What) {
        case Kind::Nothing: ++ReceiveAt; return WouldBlock;
        case Kind::Closed: return 0;
        case Kind::Reset: return -1;
        case Kind::Data: break;
        }
        const size_t moved = std::min(event.Bytes.size(), static_cast<size_t>(length));
        std::memcpy(buffer, event.Bytes.data(), moved);
        event.Bytes.erase(0, moved);
        if (event.Bytes.empty()) ++ReceiveAt;
        return static_cast<int32_t>(moved);
    }
    int32_t CloseSocket(SocketHandle) noexcept override { return 0; }

    // The bytes the peer has sent that no receive has taken.
    std::string Unread() const {
        std::string left;
        for (size_t i = ReceiveAt; i < Receives.size(); ++i) left += Receives[i].Bytes;
        return left;
    }

private:
    static WaitResult Next(std::vector<WaitResult>& results) {
        if (results.empty()) return WaitResult::Ready;
        const WaitResult result = results.front();
        results.erase(results.begin());
        return result;
    }
    size_t SendAt = 0;
    size_t ReceiveAt = 0;
};

// Every step the connection reports, as "kind outcome bytes".
struct StepLog final : ConnectionObserver {
    std::vector<std::string> Steps;
    void OnStep(const ConnectionStep& step) noexcept override {
        static const char* const Kinds[] = {"resolve", "connect", "send", "receive", "close"};
        static const char* const Outcomes[] = {"done", "not-found", "timed-out", "refused", "closed", "failed"};
        Steps.push_back(std::string(Kinds[static_cast<int>(step.Kind)]) + " " +
                        Outcomes[static_cast<int>(step.Outcome)] + " " + std::to_string(step.Bytes));
    }
};

using Kind = ScriptedPeer::Kind;
constexpr TimeLimit ReadLimit{0, 300000};

// A connection already open on a scripted peer, every step logged.
struct ScriptedLink {
    ScriptedPeer Peer;
    StepLog Log;
    Connection Link{{1, 0}, ReadLimit, Peer};
    ScriptedLink() {
        Link.SetServer("127.0.0.1", 1);
        Link.Open();  // the scripted peer connects at once; only what follows is logged
        Link.SetObserver(&Log);
    }
};

// A receive from a scripted peer: what it returns, keeps and leaves, and its steps.
struct ReceiveCase {
    const char* Name;
    std::vector<ScriptedPeer::Event> Receives;
    std::vector<WaitResult> Waits;
    int32_t Length;
    int32_t Code;
    std::string Kept;    // the bytes at the start of the buffer
    bool ZeroBehind;     // a zero byte right after them
    std::string Unread;  // left with the peer
    std::vector<std::string> Steps;
};

void CheckReceive(const ReceiveCase& c, int32_t (Connection::*receive)(uint8_t*, int32_t) noexcept, bool waitFirst) {
    SCOPED_TRACE(std::string(c.Name) + (waitFirst ? ", the wait first" : ", a receive first"));
    ScriptedLink scripted;
    ScriptedPeer& peer = scripted.Peer;
    peer.WaitFirst = waitFirst;
    peer.Receives = c.Receives;
    peer.ReadWaits = c.Waits;
    Bytes buffer(static_cast<size_t>(c.Length) + 16, 0xEE);
    EXPECT_EQ((scripted.Link.*receive)(buffer.data(), c.Length), c.Code);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(c.Kept.size())), c.Kept);
    const size_t behind = c.Kept.size();
    EXPECT_EQ(buffer[behind], c.ZeroBehind ? 0 : 0xEE);
    // Nothing is ever written past the asked length and its zero.
    for (size_t i = behind + 1; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << "byte " << i;
    EXPECT_EQ(peer.Unread(), c.Unread);
    EXPECT_EQ(scripted.Log.Steps, c.Steps);
    // Each wait has the whole limit, however many bytes came before it.
    for (const TimeLimit& limit : peer.ReadLimits) {
        EXPECT_EQ(limit.Seconds, ReadLimit.Seconds);
        EXPECT_EQ(limit.Microseconds, ReadLimit.Microseconds);
    }
}

// The same outcome whether the layer tries a receive before its wait or not.
void CheckReceive(const ReceiveCase& c, int32_t (Connection::*receive)(uint8_t*, int32_t) noexcept) {
    for (const bool waitFirst : {false, true}) CheckReceive(c, receive, waitFirst);
}

TEST(ConnectionStrategy, ReceivesExactlyWhateverWayTheBytesArrive) {
    const ScriptedPeer::Event nothing{Kind::Nothing, ""};
    const ReceiveCase cases[] = {
        {"already there, and more", {{Kind::Data, "abcdefgh"}}, {}, 5, 5, "abcde", true, "fgh", {"receive done 5"}},
        {"late", {nothing, nothing, {Kind::Data, "abc"}}, {}, 3, 3, "abc", true, "", {"receive done 3"}},
        {"in many small pieces",
         {{Kind::Data, "a"}, nothing, {Kind::Data, "b"}, {Kind::Data, "c"}, nothing, nothing, {Kind::Data, "de"},
          {Kind::Data, "f"}},
         {},
         6,
         6,
         "abcdef",
         true,
         "",
         {"receive done 1", "receive done 1", "receive done 1", "receive done 2", "receive done 1"}},
        {"closed with nothing buffered", {{Kind::Closed, ""}}, {}, 4, ReceiveFailed, "", false, "", {"receive closed 0"}},
        {"closed after a part", {{Kind::Data, "ab"}, nothing, {Kind::Closed, ""}}, {}, 4, ReceiveFailed, "ab", false, "",
         {"receive done 2", "receive closed 0"}},
        {"reset with nothing buffered", {{Kind::Reset, ""}}, {}, 4, ReceiveFailed, "", false, "", {"receive failed 0"}},
        {"reset after a part", {{Kind::Data, "abc"}, {Kind::Reset, ""}}, {}, 4, ReceiveFailed, "abc", false, "",
         {"receive done 3", "receive failed 0"}},
        {"silent after a part", {{Kind::Data, "ab"}}, {WaitResult::TimedOut}, 4, WaitTimedOut, "ab", false, "",
         {"receive done 2", "receive timed-out 0"}},
        {"silent from the start", {}, {WaitResult::TimedOut}, 4, WaitTimedOut, "", false, "", {"receive timed-out 0"}},
        {"a failed wait", {nothing}, {WaitResult::Failed}, 4, WaitFailed, "", false, "", {"receive failed 0"}},
    };
    for (const ReceiveCase& c : cases) CheckReceive(c, &Connection::Receive);
}

TEST(ConnectionStrategy, ReceivesUntilThePeerClosesOrTheLengthIsReached) {
    const ScriptedPeer::Event nothing{Kind::Nothing, ""};
    const ScriptedPeer::Event closed{Kind::Closed, ""};
    const ReceiveCase cases[] = {
        {"whole, then closed", {{Kind::Data, "abc"}, closed}, {}, 10, 3, "abc", true, "",
         {"receive done 3", "receive closed 0"}},
        {"in pieces with waits, then closed",
         {{Kind::Data, "a"}, nothing, {Kind::Data, "bc"}, nothing, nothing, {Kind::Data, "d"}, closed}, {}, 10, 4, "abcd",
         true, "", {"receive done 1", "receive done 2", "receive done 1", "receive closed 0"}},
        {"closed at once", {closed}, {}, 10, 0, "", true, "", {"receive closed 0"}},
        {"the length reached: no wait for the close", {{Kind::Data, "abcdef"}}, {}, 4, 4, "abcd", true, "ef",
         {"receive done 4"}},
        {"exactly the length, then closed", {{Kind::Data, "abcd"}, closed}, {}, 4, 4, "abcd", true, "",
         {"receive done 4"}},
        {"reset after a part", {{Kind::Data, "ab"}, {Kind::Reset, ""}}, {}, 10, ReceiveFailed, "ab", false, "",
         {"receive done 2", "receive failed 0"}},
        {"silent after a part", {{Kind::Data, "ab"}}, {WaitResult::TimedOut}, 10, WaitTimedOut, "ab", false, "",
         {"receive done 2", "receive timed-out 0"}},
        {"a failed wait", {nothing}, {WaitResult::Failed}, 10, WaitFailed, "", false, "", {"receive failed 0"}},
        {"a length below one", {{Kind::Data, "ab"}}, {}, 0, LengthTooSmall, "", false, "ab", {}},
    };
    for (const ReceiveCase& c : cases) CheckReceive(c, &Connection::ReceiveUntilClose);
}

TEST(ConnectionStrategy, SendsEveryByteOnceThroughFullBuffersAndPartialSends) {
    const std::string request = "0123456789";
    struct Case {
        const char* Name;
        std::vector<int32_t> Moves;
        std::vector<WaitResult> Waits;
        int32_t Code;
        std::string Sent;
        std::vector<std::string> Steps;
    };
    const Case cases[] = {
        {"at once", {100}, {}, 10, request, {"send done 10"}},
        {"in parts through full buffers", {3, WouldBlock, 1, WouldBlock, WouldBlock, 100}, {}, 10, request,
         {"send done 3", "send done 1", "send done 6"}},
        {"failing after a part", {4, -1}, {}, SendFailed, "0123", {"send done 4", "send failed 0"}},
        {"a failed wait on a full buffer", {WouldBlock}, {WaitResult::Failed}, SendFailed, "", {"send failed 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScriptedLink scripted;
        scripted.Peer.SendMoves = c.Moves;
        scripted.Peer.WriteWaits = c.Waits;
        EXPECT_EQ(scripted.Link.Send(reinterpret_cast<const uint8_t*>(request.data()), 10), c.Code);
        EXPECT_EQ(scripted.Peer.Sent, c.Sent);
        EXPECT_EQ(scripted.Log.Steps, c.Steps);
    }
}

TEST_F(ConnectionTest, PeerClosingEarlyKeepsTheBytesAndWritesNoZero) {
    Scenario shortReply;
    shortReply.Do = Scenario::Action::ReplyThenClose;
    shortReply.Reply = Pattern(3);
    TestPeer peer(shortReply);
    Target(peer.Port());
    ASSERT_GT(Link.Open(), 0);
    Bytes buffer(11, 0xEE);
    EXPECT_EQ(Link.Receive(buffer.data(), 10), ReceiveFailed);
    EXPECT_EQ(buffer[0], 'A');
    EXPECT_EQ(buffer[2], 'C');
    EXPECT_EQ(buffer[3], 0xEE);
    EXPECT_TRUE(Link.IsOpen());  // still open until Close
    Link.Close();
}

TEST_F(ConnectionTest, SilentPeerTimesOutInOneWait) {
    TestPeer peer(test::Doing(Scenario::Action::Silent));
    Target(peer.Port());
    ASSERT_GT(Link.Open(), 0);
    Bytes buffer(11);
    EXPECT_EQ(Link.Receive(buffer.data(), 10), WaitTimedOut);
    Link.Close();
}

TEST_F(ConnectionTest, ReplyInPiecesWithGapsCompletes) {
    Scenario pieces;
    pieces.Do = Scenario::Action::ReplyInPieces;
    pieces.Reply = Pattern(12);
    pieces.PieceSize = 4;
    pieces.GapMs = 50;  // each gap well inside the 200 ms wait
    TestPeer peer(pieces);
    Target(peer.Port());
    ASSERT_GT(Link.Open(), 0);
    Bytes buffer(13);
    EXPECT_EQ(Link.Receive(buffer.data(), 12), 12);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 12), pieces.Reply);
    Link.Close();
}

TEST_F(ConnectionTest, LengthsBelowOneNeitherWaitNorRead) {
    Bytes buffer(4);
    for (int32_t length : {0, -1}) {
        EXPECT_EQ(Link.Receive(buffer.data(), length), LengthTooSmall);
        EXPECT_EQ(Link.Send(buffer.data(), length), 0);
    }
    EXPECT_TRUE(Sockets.ReceiveLengths.empty());
    EXPECT_TRUE(Sockets.SendLengths.empty());
}

TEST_F(ConnectionTest, FailedSendReturnsAtOnce) {
    TestPeer peer(test::Doing(Scenario::Action::Silent));
    Target(peer.Port());
    ASSERT_GT(Link.Open(), 0);
    Sockets.FailSend = true;
    const Bytes request = Pattern(5000);
    EXPECT_EQ(Link.Send(request.data(), 5000), SendFailed);
    EXPECT_EQ(Sockets.SendLengths.size(), 1u);
    EXPECT_TRUE(Link.IsOpen());
    Link.Close();
}

TEST_F(ConnectionTest, OpenOnAnOpenConnectionYieldsItsHandle) {
    TestPeer peer(test::Doing(Scenario::Action::Silent));
    Target(peer.Port());
    const SocketHandle handle = Link.Open();
    ASSERT_GT(handle, 0);
    Link.SetServer("127.0.0.1", 1);  // takes effect only after Close
    EXPECT_EQ(Link.Open(), handle);
    EXPECT_EQ(Sockets.CreateCalls, 1);
    Link.Close();
    EXPECT_EQ(peer.Requests(1).size(), 1u);
    EXPECT_EQ(peer.Accepted(), 1u);
}

TEST_F(ConnectionTest, OnlyTheLow16BitsOfThePortCount) {
    TestPeer peer(test::Doing(Scenario::Action::Silent));
    Target(peer.Port());
    Link.SetServer("127.0.0.1", peer.Port() + 65536);
    ASSERT_GT(Link.Open(), 0);
    Link.Close();
    EXPECT_EQ(peer.Requests(1).size(), 1u);
}

// The server connected to, as "host:port": the longest name, ports of one
// to five digits, and only the low 16 bits of a port beyond them.
TEST(ConnectedServer, NamesTheHostAndThePortConnectedTo) {
    const std::string longest(HostNameSize - 1, 'h');
    const struct {
        std::string Host;
        int32_t Port;
        std::string Named;
    } cases[] = {
        {"a", 0, "a:0"},
        {"host.example", 7, "host.example:7"},
        {"10.0.0.1", 8080, "10.0.0.1:8080"},
        {longest, 65535, longest + ":65535"},
        {"h", 65536 + 10000, "h:10000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Named);
        ScriptedPeer peer;
        Connection link({1, 0}, ReadLimit, peer);
        link.SetServer(c.Host.c_str(), c.Port);
        ASSERT_GT(link.Open(), 0);
        EXPECT_EQ(link.GetConnectedServer(), c.Named);
    }
}

// A port nothing listens on, free when it is asked for.
uint16_t ClosedPort() {
    TestPeer gone(Scenario{});
    return gone.Port();
}

// A refusal is reported when it comes, on every platform (Windows shows it
// only in the exception set of the wait): the connect limit is not waited out.
TEST(ConnectionRefused, FailsAtOnceAsRefusedAndLeavesItClosed) {
    RecordingSockets sockets;
    Connection link({30, 0}, Short, sockets);
    StepLog log;
    link.SetObserver(&log);
    link.SetServer("127.0.0.1", ClosedPort());
    EXPECT_EQ(link.Open(), WaitTimedOut);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(log.Steps, (std::vector<std::string>{"resolve done 0", "connect refused 0"}));
    EXPECT_STREQ(link.GetConnectedServer(), "");
    EXPECT_STREQ(link.GetFailedHostName(), "127.0.0.1");
}

// How a connect begun ends: one made at once needs no wait (its scripted
// wait would say it timed out), one under way ends as its wait says, one
// that failed at once, or failed as soon as it began, is never waited for.
TEST(ConnectionOpen, EndsAsTheConnectBegunAndItsWaitSay) {
    struct Case {
        ConnectStart Start;
        WaitResult Wait;
        int32_t Opened;  // > 0: a socket
        size_t Waits;
        const char* Step;
    };
    const Case cases[] = {
        {ConnectStart::Made, WaitResult::TimedOut, 1, 0, "connect done 0"},
        {ConnectStart::UnderWay, WaitResult::Ready, 1, 1, "connect done 0"},
        {ConnectStart::UnderWay, WaitResult::TimedOut, WaitTimedOut, 1, "connect timed-out 0"},
        {ConnectStart::UnderWay, WaitResult::Refused, WaitTimedOut, 1, "connect refused 0"},
        {ConnectStart::UnderWay, WaitResult::Failed, WaitFailed, 1, "connect failed 0"},
        {ConnectStart::Failed, WaitResult::Ready, ConnectFailed, 0, "connect failed 0"},
        {ConnectStart::Refused, WaitResult::Ready, WaitTimedOut, 0, "connect refused 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Step);
        ScriptedPeer peer;
        peer.Start = c.Start;
        peer.WriteWaits = {c.Wait};
        StepLog log;
        Connection link({2, 0}, ReadLimit, peer);
        link.SetObserver(&log);
        link.SetServer("127.0.0.1", 1);
        const SocketHandle opened = link.Open();
        if (c.Opened > 0) {
            EXPECT_GT(opened, 0);
        } else {
            EXPECT_EQ(opened, c.Opened);
        }
        EXPECT_EQ(link.IsOpen(), c.Opened > 0);
        EXPECT_EQ(peer.WriteLimits.size(), c.Waits);
        EXPECT_EQ(log.Steps, (std::vector<std::string>{"resolve done 0", c.Step}));
    }
}

// A listener whose backlog is full: a connect to it cannot complete. It
// accepts nothing; the connections that filled it stay open with it.
struct FullListener {
    uint16_t Port = 0;  // before Socket, which sets it
    test::PeerSocket Socket;
    std::vector<std::unique_ptr<Connection>> Fillers;
    FullListener() : Socket(test::ListenLoopback(Port, false, 0)) {
        for (int i = 0; i < 16; ++i) {
            auto filler = std::make_unique<Connection>(TimeLimit{0, 100000}, Short, PlatformSockets());
            filler->SetServer("127.0.0.1", Port);
            if (filler->Open() < 1) return;  // the next connect cannot complete either
            Fillers.push_back(std::move(filler));
        }
        ADD_FAILURE() << "the backlog never filled";
    }
    ~FullListener() {
        Fillers.clear();
        test::CloseSocket(Socket);
    }
};

TEST(ConnectionLimits, AreSetForTheNextOpenAndEachWait) {
    ScriptedPeer peer;
    peer.Receives = {{Kind::Nothing, ""}, {Kind::Data, "ab"}, {Kind::Nothing, ""}, {Kind::Data, "c"}};
    Connection link(DefaultConnectTimeout, DefaultReceiveTimeout, peer);
    link.SetServer("127.0.0.1", 1);
    link.SetConnectTimeout({3, 250000});
    link.SetReceiveTimeout({0, 123000});
    ASSERT_GT(link.Open(), 0);
    ASSERT_EQ(peer.WriteLimits.size(), 1u);
    EXPECT_EQ(peer.WriteLimits[0].Seconds, 3);
    EXPECT_EQ(peer.WriteLimits[0].Microseconds, 250000);
    uint8_t reply[4];
    EXPECT_EQ(link.Receive(reply, 3), 3);
    ASSERT_EQ(peer.ReadLimits.size(), 2u);
    for (const TimeLimit& limit : peer.ReadLimits) {
        EXPECT_EQ(limit.Seconds, 0);
        EXPECT_EQ(limit.Microseconds, 123000);
    }
}

TEST(ConnectionLimits, AConnectThatCannotCompleteEndsAtTheConnectLimit) {
    FullListener full;
    RecordingSockets sockets;
    Connection link({0, 300000}, Short, sockets);
    StepLog log;
    link.SetObserver(&log);
    link.SetServer("127.0.0.1", full.Port);
    EXPECT_EQ(link.Open(), WaitTimedOut);
    EXPECT_EQ(log.Steps, (std::vector<std::string>{"resolve done 0", "connect timed-out 0"}));
    ASSERT_EQ(sockets.WriteWaits.size(), 1u);
    EXPECT_EQ(sockets.WriteWaits[0].Microseconds, 300000);
}

// Fail-over: the second server, in a connect limit of its own, only when the
// first could not be connected to at all and only when it is on.
TEST(FailOver, TriesTheSecondServerOnlyWhenTheFirstCannotBeReached) {
    FullListener full;
    Scenario echo;
    echo.RequestBytes = 1;
    TestPeer second(echo);
    const uint16_t refusing = ClosedPort();
    struct Case {
        const char* Why;
        uint16_t FirstPort;
        bool On;
        bool Connected;
        std::vector<std::string> Steps;
    } const cases[] = {
        {"first refuses", refusing, true, true,
         {"resolve done 0", "connect refused 0", "resolve done 0", "connect done 0"}},
        {"first cannot complete", full.Port, true, true,
         {"resolve done 0", "connect timed-out 0", "resolve done 0", "connect done 0"}},
        {"fail-over off", refusing, false, false, {"resolve done 0", "connect refused 0"}},
    };
    size_t accepted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        RecordingSockets sockets;
        Connection link({0, 300000}, Short, sockets);
        StepLog log;
        link.SetObserver(&log);
        link.SetServer("127.0.0.1", c.FirstPort);
        link.SetSecondaryServer("127.0.0.1", second.Port());
        link.SetFailOver(c.On);
        const SocketHandle result = link.Open();
        EXPECT_EQ(result > 0, c.Connected) << result;
        EXPECT_EQ(log.Steps, c.Steps);
        // Each server had the whole connect limit.
        for (const TimeLimit& limit : sockets.WriteWaits) EXPECT_EQ(limit.Microseconds, 300000);
        EXPECT_STREQ(link.GetFailedHostName(), "127.0.0.1");
        EXPECT_EQ(link.GetFailedPort(), c.FirstPort);
        const std::string server = "127.0.0.1:" + std::to_string(second.Port());
        EXPECT_EQ(link.GetConnectedServer(), c.Connected ? server : "");
        if (c.Connected) {
            ++accepted;
            const uint8_t byte = 'x';
            uint8_t reply[2];
            EXPECT_EQ(link.Send(&byte, 1), 1);
            EXPECT_EQ(link.Receive(reply, 1), 1);
        }
        link.Close();
    }
    EXPECT_EQ(second.Accepted(), accepted);
}

TEST(FailOver, NamesTheSecondServerWhenBothFail) {
    Connection link({0, 300000}, Short, PlatformSockets());
    link.SetServer("127.0.0.1", ClosedPort());
    link.SetSecondaryServer("127.0.0.1", ClosedPort());
    link.SetFailOver(true);
    EXPECT_EQ(link.Open(), WaitTimedOut);
    EXPECT_EQ(link.GetFailedPort(), link.GetSecondaryPort());
    // A connection made at once leaves no server failed.
    TestPeer first(test::Doing(Scenario::Action::Silent));
    link.SetServer("127.0.0.1", first.Port());
    ASSERT_GT(link.Open(), 0);
    EXPECT_EQ(link.GetFailedHostName(), nullptr);
    EXPECT_EQ(link.GetFailedPort(), 0);
    link.Close();
}

// IPv6 loopback, as an address and as a server text.
TEST(IPv6, ExchangesWithAServerOnTheLoopbackAddress) {
    Scenario echo;
    echo.RequestBytes = 3;
    echo.OnIPv6 = true;
    TestPeer peer(echo);
    Connection link({1, 0}, Short, PlatformSockets());
    struct Resolved final : ConnectionObserver {
        IPv6Address Address{};
        bool Seen = false;
        void OnStep(const ConnectionStep& step) noexcept override {
            if (step.Kind != StepKind::Resolve || !step.IPv6) return;
            Address = step.Address6;
            Seen = true;
        }
    } resolved;
    link.SetObserver(&resolved);
    link.SetServer("::1", peer.Port());
    ASSERT_GT(link.Open(), 0);
    const uint8_t request[] = {'a', 'b', 'c'};
    uint8_t reply[4];
    EXPECT_EQ(link.Send(request, 3), 3);
    EXPECT_EQ(link.Receive(reply, 3), 3);
    EXPECT_EQ(std::memcmp(reply, "abc", 3), 0);
    EXPECT_STREQ(link.GetConnectedServer(), ("[::1]:" + std::to_string(peer.Port())).c_str());
    ASSERT_TRUE(resolved.Seen);
    const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(resolved.Address.Bytes, loopback, 16), 0);
    link.Close();
}

TEST(IPv6, ALiteralWithAnInterfaceKeepsIt) {
    IPv6Address address{};
    ASSERT_TRUE(PlatformSockets().StartLibrary());
    ASSERT_TRUE(PlatformSockets().ResolveIPv6("fe80::1%1", address));
    EXPECT_EQ(address.Bytes[0], 0xFE);
    EXPECT_EQ(address.Bytes[1], 0x80);
    EXPECT_EQ(address.Bytes[15], 1);
    EXPECT_EQ(address.ScopeId, 1u);
}

// The connected socket never blocks a receive, whichever family: with
// nothing sent by the peer (a listener that accepts nothing), the receive
// comes back at once. A blocking one would wait until the listener goes
// (a second later, resetting the connection).
TEST(ConnectWithTimeout, GivesASocketThatNeverBlocks) {
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        uint16_t port = 0;
        const test::PeerSocket listener = test::ListenLoopback(port, ipv6);
        std::promise<void> received;
        std::thread closer([listener, over = received.get_future()] {
            over.wait_for(std::chrono::seconds(1));
            test::CloseSocket(listener);
        });
        SocketApi& sockets = PlatformSockets();
        const SocketHandle socket = ConnectWithTimeout(sockets, ipv6 ? "::1" : "127.0.0.1", port, {1, 0});
        uint8_t byte = 0;
        if (socket > 0) {
            EXPECT_EQ(sockets.ReceiveSome(socket, &byte, 1), WouldBlock);
            sockets.CloseSocket(socket);
        } else {
            ADD_FAILURE() << "not connected: " << socket;
        }
        received.set_value();
        closer.join();
    }
}

TEST(ConnectWithTimeout, NullHostIsNotFound) {
    EXPECT_EQ(ConnectWithTimeout(PlatformSockets(), nullptr, 80, Short), HostNotFound);
}

}  // namespace
}  // namespace oskiva
