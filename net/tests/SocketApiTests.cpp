// The platform's socket layer on its own, against loopback listeners: what a
// connect begun says, and what a wait to write says after it, when the
// connect was made at once and when it cannot complete.
#include <gtest/gtest.h>

#include <vector>

#include "net/SocketApi.h"
#include "tests/support/LoopbackSocket.h"

namespace oskiva {
namespace {

constexpr TimeLimit Short{0, 300000};

SocketApi& Sockets() {
    SocketApi& sockets = PlatformSockets();
    sockets.StartLibrary();
    return sockets;
}

// A non-blocking socket with its connect to the loopback port begun, or
// NoSocket; started says how the connect began.
SocketHandle Begin(bool ipv6, uint16_t port, ConnectStart* started = nullptr) {
    SocketApi& sockets = Sockets();
    const SocketHandle socket = sockets.CreateNonBlockingSocket(ipv6);
    if (socket == NoSocket) return NoSocket;
    ConnectStart start = ConnectStart::Failed;
    if (ipv6) {
        IPv6Address address{};
        if (sockets.ResolveIPv6("::1", address)) start = sockets.BeginConnect6(socket, address, port);
    } else {
        uint32_t address = 0;
        if (sockets.ResolveIPv4("127.0.0.1", address)) start = sockets.BeginConnect(socket, address, port);
    }
    if (started != nullptr) *started = start;
    if (start != ConnectStart::Failed) return socket;
    sockets.CloseSocket(socket);
    return NoSocket;
}

// A connect to a listener on this machine, made at once or under way, is
// writable at once; that says nothing of the waits after it: with the send
// buffer full, the next wait to write lasts its limit.
TEST(PlatformSockets, AWaitAfterAConnectMadeAtOnceIsOverButTheNextOneWaits) {
    SocketApi& sockets = Sockets();
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        uint16_t port = 0;
        const test::PeerSocket listener = test::ListenLoopback(port, ipv6);
        const SocketHandle socket = Begin(ipv6, port);
        ASSERT_NE(socket, NoSocket);
        EXPECT_EQ(sockets.WaitWritable(socket, Short), WaitResult::Ready);
        const test::PeerSocket peer = test::AcceptWithin(listener, 2000);  // never reads
        ASSERT_NE(peer, test::NoPeerSocket);
        const std::vector<uint8_t> block(65536, 'x');
        int32_t sent = 0;
        for (int i = 0; i < 4096 && sent != WouldBlock; ++i) {
            sent = sockets.SendSome(socket, block.data(), static_cast<int32_t>(block.size()));
            ASSERT_TRUE(sent > 0 || sent == WouldBlock) << sent;
        }
        ASSERT_EQ(sent, WouldBlock) << "the send buffer never filled";
        EXPECT_EQ(sockets.WaitWritable(socket, Short), WaitResult::TimedOut);
        sockets.CloseSocket(socket);
        test::CloseSocket(peer);
        test::CloseSocket(listener);
    }
}

// A socket closed before the wait of its connect, made at once, leaves
// nothing behind for the next socket, which the system gives the same
// handle: a connect of that one that cannot complete (a listener whose
// backlog is full) is never said to be made, and waits out its limit.
TEST(PlatformSockets, AConnectThatCannotCompleteWaitsOutItsLimitOnAHandleUsedBefore) {
    SocketApi& sockets = Sockets();
    uint16_t fullPort = 0;
    const test::PeerSocket full = test::ListenLoopback(fullPort, false, 0);
    std::vector<SocketHandle> fillers;
    for (bool filled = false; !filled && fillers.size() < 64;) {
        const SocketHandle filler = Begin(false, fullPort);
        ASSERT_NE(filler, NoSocket);
        filled = sockets.WaitWritable(filler, {0, 100000}) != WaitResult::Ready;
        if (filled) {
            sockets.CloseSocket(filler);
        } else {
            fillers.push_back(filler);
        }
    }
    ASSERT_LT(fillers.size(), 64u) << "the backlog never filled";
    uint16_t port = 0;
    const test::PeerSocket listener = test::ListenLoopback(port);
    const SocketHandle before = Begin(false, port);
    ASSERT_NE(before, NoSocket);
    sockets.CloseSocket(before);
    ConnectStart start = ConnectStart::Made;
    const SocketHandle socket = Begin(false, fullPort, &start);
    ASSERT_EQ(socket, before) << "the handle was not used again: nothing shown";
    EXPECT_EQ(start, ConnectStart::UnderWay);
    EXPECT_EQ(sockets.WaitWritable(socket, Short), WaitResult::TimedOut);
    sockets.CloseSocket(socket);
    for (const SocketHandle filler : fillers) sockets.CloseSocket(filler);
    test::CloseSocket(listener);
    test::CloseSocket(full);
}

}  // namespace
}  // namespace oskiva
