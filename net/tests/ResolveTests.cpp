// Resolves names: runs in a private network namespace with only loopback.
#include <gtest/gtest.h>

#include <cstring>

#include "net/Connection.h"
#include "tests/support/RecordingSockets.h"
#include "tests/support/TestPeer.h"

namespace oskiva {
namespace {

TEST(Resolve, UnknownNameIsNotFoundAndLeavesItClosed) {
    Connection link({0, 200000}, {0, 200000}, PlatformSockets());
    std::strcpy(link.HostName, "no-such-host.invalid");
    link.Port = 80;
    EXPECT_EQ(link.Open(), HostNotFound);
    EXPECT_EQ(link.Socket, -1);
}

TEST(Resolve, LocalhostConnectsToLoopback) {
    test::TestPeer peer(test::Doing(test::Scenario::Action::Silent));
    Connection link({1, 0}, {0, 200000}, PlatformSockets());
    std::strcpy(link.HostName, "localhost");
    link.Port = peer.Port();
    EXPECT_GT(link.Open(), 0);
    link.Close();
    EXPECT_EQ(peer.Requests(1).size(), 1u);
}

TEST(Resolve, EmptyHostIsNotFoundWithoutAnySocketCall) {
    // Something listens on the port: resolving "" would reach this machine.
    test::TestPeer peer(test::Doing(test::Scenario::Action::Silent));
    test::RecordingSockets sockets;
    Connection link({0, 200000}, {0, 200000}, sockets);
    link.Port = peer.Port();
    EXPECT_EQ(link.Open(), HostNotFound);
    EXPECT_EQ(link.Socket, -1);
    EXPECT_EQ(sockets.CreateCalls, 0);
    EXPECT_EQ(sockets.ResolveCalls, 0);
    EXPECT_EQ(peer.Accepted(), 0u);
}

}  // namespace
}  // namespace oskiva
