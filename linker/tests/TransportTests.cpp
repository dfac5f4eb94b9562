// ILinker2's connection settings through the Linker: their defaults, their
// refusal before anything is sent, and what they change in the exchange.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "linker/Linker.h"
#include "tests/support/Hex.h"
#include "tests/support/RecordingSockets.h"
#include "tests/support/TestPeer.h"

namespace oskiva {
namespace {

using test::RecordingSockets;
using test::Scenario;
using test::TestPeer;
using test::Utf16;

std::u16string ErrMsg(const Linker& linker) {
    char16_t result[ErrMsgUnits];
    linker.GetErrMsg(result);
    return result;
}

// Gives "host:port" of the connection that was made, or an empty text when none was.
std::u16string ConnectedHost(const Linker& linker) {
    char16_t result[ServerUnits];
    linker.GetConnectedHost(result);
    return result;
}

std::u16string HostText(uint16_t port) { return Utf16(("127.0.0.1:" + std::to_string(port)).c_str()); }

// The peer is destroyed on return, which frees the port it had been given. Nothing reserves the
// port afterwards, so a connection is refused only as long as no other program takes it.
uint16_t ClosedPort() {
    TestPeer gone(Scenario{});
    return gone.Port();
}

Scenario Echo() {
    Scenario echo;
    echo.RequestBytes = 2;
    return echo;
}

// A Linker with a two-byte request and reply, on watched sockets.
struct Exchange {
    // Must stay ahead of Object: the Linker gets its address, and members are destroyed in reverse
    // order.
    RecordingSockets Sockets;
    std::unique_ptr<Linker> Object = std::make_unique<Linker>(ConnectionOptions{{0, 300000}, {0, 300000}, &Sockets});
    Linker& L = *Object;
    Exchange() {
        L.SetField(u"a", u"char", 2, u"hi");
        L.PutRspLen(2);
    }
};

TEST(Transport, DefaultsAreTodaysConnection) {
    Linker linker;
    // Both limits are in milliseconds, 2 and 30 seconds. This Linker is built without
    // ConnectionOptions, so nothing overrides them.
    EXPECT_EQ(linker.GetConnectTimeout(), 2000);
    EXPECT_EQ(linker.GetReceiveTimeout(), 30000);
    EXPECT_FALSE(linker.GetTls());
    EXPECT_FALSE(linker.GetFailOver());
    char16_t name[TlsNameUnits];
    linker.GetTlsServerName(name);
    EXPECT_EQ(std::u16string(name), u"");
    char16_t hash[HashUnits];
    linker.GetTlsCertificateHash(hash);
    EXPECT_EQ(std::u16string(hash), u"");
    EXPECT_EQ(ConnectedHost(linker), u"");
}

TEST(Transport, SettingsOutsideTheirRangeAreRefusedBeforeAnythingIsSent) {
    TestPeer peer(Echo());
    const std::string hex(64, 'a');
    // The limits run from 1 to 3600000 ms, one hour. The cases step just outside at 0 and 3600001,
    // and the last one takes both ends, 1 and 3600000, and succeeds. INT_MIN checks that the
    // message can print the longest number. A refused hash is quoted as it was put.
    struct Case {
        int32_t Connect;
        int32_t Receive;
        const char16_t* Hash;
        int32_t Code;
        std::u16string Message;
    } const cases[] = {
        {0, 1000, u"", UndefinedTimeLimit, u"Undefined Timeout[1-3600000](ConnectTimeout=0)"},
        {-5, 1000, u"", UndefinedTimeLimit, u"Undefined Timeout[1-3600000](ConnectTimeout=-5)"},
        {3600001, 1000, u"", UndefinedTimeLimit, u"Undefined Timeout[1-3600000](ConnectTimeout=3600001)"},
        {1000, INT_MIN, u"", UndefinedTimeLimit, u"Undefined Timeout[1-3600000](ReceiveTimeout=-2147483648)"},
        {1000, 0, u"", UndefinedTimeLimit, u"Undefined Timeout[1-3600000](ReceiveTimeout=0)"},
        {1000, 1000, u"12:34", UndefinedCertificateHash,
         u"Undefined TlsCertificateHash[SHA-256, 64 hex digits](TlsCertificateHash=12:34)"},
        {1000, 1000, u"\uD55C", UndefinedCertificateHash,
         u"Undefined TlsCertificateHash[SHA-256, 64 hex digits](TlsCertificateHash=\uD55C)"},
        {1, 3600000, u"", 0, u""},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Connect);
        Exchange x;
        x.L.PutHost(HostText(peer.Port()).c_str());
        x.L.PutConnectTimeout(c.Connect);
        x.L.PutReceiveTimeout(c.Receive);
        x.L.PutTlsCertificateHash(c.Hash);
        // The setters accept any value, and the range is checked only in StartAction. A caller
        // therefore learns of a bad setting from the exchange, not from the put.
        EXPECT_EQ(x.L.GetConnectTimeout(), c.Connect);  // stored as given
        EXPECT_EQ(x.L.StartAction(), c.Code);
        if (c.Code != 0) {
            EXPECT_EQ(ErrMsg(x.L), c.Message);
            EXPECT_EQ(x.Sockets.CreateCalls, 0);
        } else {
            ++sent;
        }
    }
    // Only the accepted case counts in sent, so a request from a refused one would make the
    // numbers differ.
    EXPECT_EQ(peer.Requests(sent).size(), sent);
}

TEST(Transport, TheLimitsPutAreTheConnectionsOwn) {
    TestPeer silent(test::Doing(Scenario::Action::Silent));
    Exchange x;
    x.L.PutHost(HostText(silent.Port()).c_str());
    // These replace the 300 ms that Exchange passes in its options. 1250 ms is split into 1 second
    // and 250,000 microseconds, and 150 ms into 0 seconds and 150,000.
    x.L.PutConnectTimeout(1250);
    x.L.PutReceiveTimeout(150);
    EXPECT_EQ(x.L.StartAction(), RecvError);
    // The connect limit is seen in the wait for the socket to become writable, the receive limit
    // in the wait for it to become readable. The silent peer lets the second run out, hence
    // RecvError.
    ASSERT_EQ(x.Sockets.WriteWaits.size(), 1u);
    EXPECT_EQ(x.Sockets.WriteWaits[0].Seconds, 1);
    EXPECT_EQ(x.Sockets.WriteWaits[0].Microseconds, 250000);
    ASSERT_EQ(x.Sockets.ReadWaits.size(), 1u);
    EXPECT_EQ(x.Sockets.ReadWaits[0].Seconds, 0);
    EXPECT_EQ(x.Sockets.ReadWaits[0].Microseconds, 150000);
}

TEST(Transport, FailsOverToTheSecondHostOnlyWhenOnAndOnlyBeforeSending) {
    TestPeer second(Echo());
    TestPeer closing(test::Doing(Scenario::Action::CloseAtOnce));
    const uint16_t closed = ClosedPort();
    const std::string secondText = "127.0.0.1:" + std::to_string(second.Port());
    // First is the port of the first host; the second host is the same working peer in every case.
    // Connected is the host the Linker should name afterwards, empty when no connection was
    // opened.
    struct Case {
        const char* Why;
        uint16_t First;
        bool On;
        int32_t Code;
        std::u16string Message;
        std::u16string Connected;
    } const cases[] = {
        {"refused, fail-over on", closed, true, 0, u"", Utf16(secondText.c_str())},
        {"refused, fail-over off", closed, false, SocketOpenError,
         Utf16(("Socket Open Error(HOST=127.0.0.1, PORT=" + std::to_string(closed) + ")").c_str()), u""},
        // Connected and sent: what fails afterwards never fails over.
        {"closed after the send", closing.Port(), true, RecvError, u"recv error",
         Utf16(("127.0.0.1:" + std::to_string(closing.Port())).c_str())},
    };
    size_t reached = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        Exchange x;
        // The semicolon separates the two hosts, which are tried in this order.
        x.L.PutHost((HostText(c.First) + u";" + Utf16(secondText.c_str())).c_str());
        x.L.PutFailOver(c.On);
        EXPECT_EQ(x.L.StartAction(), c.Code);
        if (c.Code != 0) {
            EXPECT_EQ(ErrMsg(x.L), c.Message);
        }
        EXPECT_EQ(ConnectedHost(x.L), c.Connected);
        if (c.Connected == Utf16(secondText.c_str())) ++reached;
    }
    // Only the first case gets to the second host, so reached is 1. Accepted is compared as well,
    // because a connection that carried no request would also mean an unwanted fail-over.
    EXPECT_EQ(second.Requests(reached).size(), reached);
    EXPECT_EQ(second.Accepted(), reached);

    // Both refuse: the message names the second, the last one tried.
    Exchange x;
    const uint16_t alsoClosed = ClosedPort();
    x.L.PutHost((HostText(closed) + u";localhost:" + Utf16(std::to_string(alsoClosed).c_str())).c_str());
    x.L.PutFailOver(true);
    EXPECT_EQ(x.L.StartAction(), SocketOpenError);
    EXPECT_EQ(ErrMsg(x.L), Utf16(("Socket Open Error(HOST=localhost, PORT=" + std::to_string(alsoClosed) + ")").c_str()));
}

TEST(Transport, ExchangesWithAnIPv6LoopbackHost) {
    Scenario echo = Echo();
    echo.OnIPv6 = true;
    TestPeer peer(echo);
    Exchange x;
    x.L.PutHost(peer.HostText().c_str());
    EXPECT_EQ(x.L.StartAction(), 0);
    // The connected host reads back in the same form in which it was put, so the text can be
    // compared directly with the peer's own.
    EXPECT_EQ(ConnectedHost(x.L), peer.HostText());
    EXPECT_EQ(peer.Requests(1).at(0), (test::Bytes{'h', 'i'}));
}

}  // namespace
}  // namespace oskiva
