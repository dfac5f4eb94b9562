// Resolves names: runs in a private network namespace with only loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "linker/Linker.h"
#include "tests/support/RecordingSockets.h"
#include "tests/support/TestPeer.h"

namespace oskiva {
namespace {

std::u16string ErrMsg(const Linker& linker) {
    char16_t result[ErrMsgUnits];
    linker.GetErrMsg(result);
    return result;
}

TEST(TransactionResolve, OpenFailuresReachTheClientAsSocketOpenError) {
    struct Case {
        const char16_t* Host;
        const char16_t* Message;
    } const cases[] = {
        {u"no-such-host.invalid:700", u"Socket Open Error(HOST=no-such-host.invalid, PORT=700)"},
        {u"srv", u"Socket Open Error(HOST=, PORT=700)"},  // after "srv:700": the host is empty, the port kept
    };
    auto linker = std::make_unique<Linker>(ConnectionOptions{{0, 300000}, {0, 300000}, nullptr});
    linker->SetField(u"a", u"char", 1, u"x");
    linker->PutRspLen(1);
    linker->PutHost(u"srv:700");
    for (const Case& c : cases) {
        linker->PutHost(c.Host);
        EXPECT_EQ(linker->StartAction(), -201);
        EXPECT_EQ(ErrMsg(*linker), c.Message);
        EXPECT_FALSE(linker->GetConnection().IsOpen());
    }
}

// A HOST that leaves the host name empty after a good one keeps the port.
// Windows resolves the empty name to this machine, so with something
// listening on that port here the request would go there: it must fail at
// once instead, without a lookup or a connection attempt.
TEST(TransactionResolve, EmptyHostFailsTheOpenAtOnceEvenWithThePortListening) {
    test::TestPeer peer(test::Doing(test::Scenario::Action::Silent));
    const std::string port = std::to_string(peer.Port());
    const std::u16string good = u"127.0.0.1:" + std::u16string(port.begin(), port.end());
    struct Case {
        const char* Why;
        std::u16string Host;
        int32_t CodePage;
    } const cases[] = {
        {"text over 255 bytes", std::u16string(300, u'h'), 65001},
        {"host part of 128 bytes", std::u16string(128, u'a') + u":1", 65001},
        {"host part of 200 bytes", std::u16string(200, u'a') + u":1", 65001},
        {"no port", u"127.0.0.1", 65001},
        {"three entries", u"a:1;b:2;c:3", 65001},
        {"empty text", u"", 65001},
        {"unusable code page", good, 12345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        test::RecordingSockets sockets;
        auto linker = std::make_unique<Linker>(ConnectionOptions{{0, 300000}, {0, 300000}, &sockets});
        linker->PutHost(good.c_str());
        linker->SetField(u"a", u"char", 1, u"x");
        linker->PutRspLen(4);
        linker->PutCodePage(c.CodePage);
        linker->PutHost(c.Host.c_str());
        EXPECT_EQ(linker->StartAction(), -201);
        EXPECT_EQ(ErrMsg(*linker), u"Socket Open Error(HOST=, PORT=" + std::u16string(port.begin(), port.end()) + u")");
        EXPECT_EQ(sockets.CreateCalls, 0);
        EXPECT_EQ(sockets.ResolveCalls, 0);
    }
    EXPECT_EQ(peer.Accepted(), 0u);
}

}  // namespace
}  // namespace oskiva
