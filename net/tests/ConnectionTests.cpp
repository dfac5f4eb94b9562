#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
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

TEST_F(ConnectionTest, SendsInPiecesAndReceivesExactlyWithAZeroBehind) {
    Scenario echo;
    echo.RequestBytes = 5000;
    TestPeer peer(echo);
    Target(peer.Port());

    const Bytes request = Pattern(5000);
    ASSERT_GT(Link.Open(), 0);
    EXPECT_EQ(Link.Send(request.data(), 5000), 5000);
    EXPECT_EQ(Sockets.SendLengths, (std::vector<int32_t>{2048, 2048, 904}));

    Bytes reply(5001, 0xEE);
    EXPECT_EQ(Link.Receive(reply.data(), 5000), 5000);
    EXPECT_EQ(Sockets.ReceiveLengths.at(0), 2048);
    for (int32_t asked : Sockets.ReceiveLengths) EXPECT_LE(asked, 2048);
    EXPECT_TRUE(std::equal(request.begin(), request.end(), reply.begin()));
    EXPECT_EQ(reply[5000], 0);
    Link.Close();
    EXPECT_FALSE(Link.IsOpen());
    EXPECT_EQ(peer.Requests(1).at(0), request);
}

TEST_F(ConnectionTest, ReceiveOf2049AsksFor2048First) {
    Scenario reply;
    reply.Do = Scenario::Action::Reply;
    reply.Reply = Pattern(2049);
    TestPeer peer(reply);
    Target(peer.Port());
    ASSERT_GT(Link.Open(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the whole reply has arrived
    Bytes buffer(2050);
    EXPECT_EQ(Link.Receive(buffer.data(), 2049), 2049);
    ASSERT_GE(Sockets.ReceiveLengths.size(), 2u);
    EXPECT_EQ(Sockets.ReceiveLengths[0], 2048);
    EXPECT_EQ(Sockets.ReceiveLengths[1], 1);
    Link.Close();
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

TEST_F(ConnectionTest, NothingListeningFailsAndLeavesItClosed) {
    uint16_t port;
    {
        TestPeer gone(Scenario{});
        port = gone.Port();
    }
    Target(port);
    const auto started = std::chrono::steady_clock::now();
    const SocketHandle result = Link.Open();
    // Refused at once, or (where the platform reports a refusal only in an
    // exception set) after the connect limit.
    EXPECT_TRUE(result == ConnectFailed || result == WaitTimedOut) << result;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(Link.IsOpen());
}

TEST(ConnectWithTimeout, NullHostIsNotFound) {
    EXPECT_EQ(ConnectWithTimeout(PlatformSockets(), nullptr, 80, Short), HostNotFound);
}

}  // namespace
}  // namespace oskiva
