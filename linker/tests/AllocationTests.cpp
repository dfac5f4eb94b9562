// Counts heap allocations: this program replaces the global allocation
// functions, so it holds nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>
#include <new>

#include "linker/Linker.h"
#include "linker/TraceSettings.h"
#include "tests/support/TestPeer.h"

// The replaced functions pair malloc with free themselves; GCC cannot see
// that through the inlined new-expressions of other code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
// Counted on the test's own thread only: the test peer allocates on its own.
thread_local long Allocations = 0;
}

void* operator new(std::size_t size) {
    ++Allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++Allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace oskiva {
namespace {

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

// Tracing allocates its buffers once, when it is switched on; an exchange
// with it on allocates nothing more.
TEST(Allocation, ATracedExchangeAllocatesNothing) {
    test::Scenario echo;
    echo.RequestBytes = 2;
    test::TestPeer peer(echo);
    auto linker = std::make_unique<Linker>();
    const std::string file = testing::TempDir() + "oskiva-allocation-trace.log";
    ASSERT_TRUE(linker->EnableTrace(MakeTraceSettings(file.c_str(), "b")));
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
