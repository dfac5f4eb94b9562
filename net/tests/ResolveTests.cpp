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
    link.SetServer("no-such-host.invalid", 80);
    EXPECT_EQ(link.Open(), HostNotFound);
    EXPECT_FALSE(link.IsOpen());
}

TEST(Resolve, LocalhostConnectsToLoopback) {
    test::TestPeer peer(test::Doing(test::Scenario::Action::Silent));
    Connection link({1, 0}, {0, 200000}, PlatformSockets());
    link.SetServer("localhost", peer.Port());
    EXPECT_GT(link.Open(), 0);
    link.Close();
    EXPECT_EQ(peer.Requests(1).size(), 1u);
}

TEST(Resolve, EmptyHostIsNotFoundWithoutAnySocketCall) {
    // Something listens on the port: resolving "" would reach this machine.
    test::TestPeer peer(test::Doing(test::Scenario::Action::Silent));
    test::RecordingSockets sockets;
    Connection link({0, 200000}, {0, 200000}, sockets);
    link.SetServer("", peer.Port());
    EXPECT_EQ(link.Open(), HostNotFound);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(sockets.CreateCalls, 0);
    EXPECT_EQ(sockets.ResolveCalls, 0);
    EXPECT_EQ(peer.Accepted(), 0u);
}

}  // namespace
}  // namespace oskiva
