// Counts heap allocations: this program replaces the global allocation
// functions, so it holds nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/CountedAllocations.h"
#include "tests/support/TestPeer.h"
#include "trace/Trace.h"

namespace oskiva {
namespace {

using test::Allocations;

// Tracing allocates its buffers once, when it is switched on; an exchange
// with it on allocates nothing more.
TEST(Allocation, ATracedExchangeAllocatesNothing) {
    test::Scenario echo;
    echo.RequestBytes = 2;
    test::TestPeer peer(echo);
    auto linker = std::make_unique<Linker>();
    auto trace = std::make_unique<ExchangeTrace>();
    const std::string file = testing::TempDir() + "oskiva-allocation-trace.log";
    ASSERT_TRUE(trace->Enable(*linker, MakeTraceSettings(file.c_str(), "b")));
    linker->PutHost(peer.HostText().c_str());
    linker->PutRspLen(2);
    linker->SetField(u"b", u"char", 2, u"AB");
    ASSERT_EQ(linker->StartAction(), 0);  // starts the socket library once

    const long before = Allocations;
    EXPECT_EQ(linker->StartAction(), 0);
    EXPECT_EQ(Allocations, before);
    std::remove(file.c_str());
}

}  // namespace
}  // namespace oskiva
