// Counts heap allocations: this program replaces the global allocation
// functions, so it holds nothing else.
#include <gtest/gtest.h>

#include <memory>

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

}  // namespace
}  // namespace oskiva
