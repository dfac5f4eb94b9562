// Resolves names: runs in a private network namespace with only loopback,
// with a hosts file that has ipv6-only.oskiva.test (fd00:5e57::1, an
// address of loopback there) and both.oskiva.test (127.0.0.1 and it).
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

// What a Resolve step found.
struct Resolved final : ConnectionObserver {
    uint32_t Address = 0;
    IPv6Address Address6{};
    bool IPv6 = false;
    void OnStep(const ConnectionStep& step) noexcept override {
        if (step.Kind != StepKind::Resolve) return;
        Address = step.Address;
        IPv6 = step.IPv6;
        Address6 = step.Address6;
    }
};

constexpr uint8_t NamespaceAddress[16] = {0xFD, 0x00, 0x5E, 0x57, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Where a name leads: IPv4 as always when it has an IPv4 address, its IPv6
// address when it has no other. Only the right listener is there.
TEST(Resolve, ANameGoesToItsFirstIPv4AddressElseToItsIPv6One) {
    struct Case {
        const char* Name;
        bool OnIPv6;
    } const cases[] = {{"both.oskiva.test", false}, {"ipv6-only.oskiva.test", true}, {"localhost", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Resolved resolved;
        Connection link({1, 0}, {0, 200000}, PlatformSockets());
        link.SetObserver(&resolved);
#ifdef _WIN32
        // Wine makes its sockets in its server, outside this namespace,
        // where the namespace's address is not: only the lookup is checked.
        if (c.OnIPv6) {
            link.SetServer(c.Name, 9);
            link.Open();
            EXPECT_TRUE(resolved.IPv6);
            EXPECT_EQ(std::memcmp(resolved.Address6.Bytes, NamespaceAddress, 16), 0);
            continue;
        }
#endif
        test::Scenario silent = test::Doing(test::Scenario::Action::Silent);
        silent.OnIPv6 = c.OnIPv6;
        silent.IPv6Address = NamespaceAddress;
        test::TestPeer peer(silent);
        link.SetServer(c.Name, peer.Port());
        ASSERT_GT(link.Open(), 0);
        EXPECT_EQ(resolved.IPv6, c.OnIPv6);
        EXPECT_EQ(resolved.Address, c.OnIPv6 ? 0u : 0x0100007Fu);
        link.Close();
        EXPECT_EQ(peer.Requests(1).size(), 1u);
    }
}

TEST(Resolve, AFirstServerWhoseNameIsNotFoundFailsOver) {
    test::TestPeer peer(test::Doing(test::Scenario::Action::Silent));
    Connection link({0, 500000}, {0, 200000}, PlatformSockets());
    link.SetServer("no-such-host.invalid", 80);
    link.SetSecondaryServer("localhost", peer.Port());
    link.SetFailOver(true);
    ASSERT_GT(link.Open(), 0);
    EXPECT_STREQ(link.GetFailedHostName(), "no-such-host.invalid");
    EXPECT_EQ(link.GetConnectedServer(), "localhost:" + std::to_string(peer.Port()));
    link.Close();
}

}  // namespace
}  // namespace oskiva
