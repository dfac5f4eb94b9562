// The connection with TLS on, against the loopback servers of tls_test.sh:
// the handshake inside the connect limit, the exchange through the channel,
// the same codes as over TCP, fail-over. Runs in the TLS tests' program,
// whose environment trusts the test root.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TlsFixture.h"
#include "net/Connection.h"
#include "net/Listener.h"
#include "net/TlsServer.h"
#include "tests/support/RecordingSockets.h"
#include "tests/support/TestPeer.h"

namespace oskiva {
namespace {

using test::Bytes;
using test::Scenario;
using test::TestPeer;

// Drives a Connection with TLS switched on against the fixture's servers, an in-process plain or
// silent peer, and a TlsServerContext behind a Listener. In most tests a Steps observer is
// attached before Open and records the path of the call, so a test compares both the returned code
// and the order of resolve, connect, handshake and exchange. The server, the TLS settings and any
// secondary server are likewise set before Open. The fixture's ports and fingerprints are looked
// up by key, so these tests depend on the environment that started the process.
uint16_t PortOf(const std::string& server) { return test::ServerPort(server); }

// Every step as "kind outcome", and the handshake's session and reason.
struct Steps final : ConnectionObserver {
    std::vector<std::string> Seen;
    TlsSession Session{};
    bool Agreed = false;
    TlsFailure Reason = TlsFailure::None;
    void OnStep(const ConnectionStep& step) noexcept override {
        // Both tables are indexed by the enum's numeric value, so their order has to follow
        // StepKind and StepOutcome. A new enumerator needs its word at the same position.
        static const char* const Kinds[] = {"resolve", "connect", "send", "receive", "close", "handshake"};
        static const char* const Outcomes[] = {"done", "not-found", "timed-out", "refused", "closed", "failed"};
        const std::string line = std::string(Kinds[static_cast<int>(step.Kind)]) + " " + Outcomes[static_cast<int>(step.Outcome)];
        // Equal neighbours are folded whatever caused them, so Seen shows the order of steps and
        // not how many there were. A send reported in three pieces leaves one "send done", while
        // "resolve done" appears twice if another step came between.
        if (Seen.empty() || Seen.back() != line) Seen.push_back(line);  // one line for a run of pieces
        // Steps of other kinds leave the handshake's results alone, so they can still be read
        // after the exchange and the close.
        if (step.Kind != StepKind::Handshake) return;
        Reason = step.Tls;
        // A session can come with a failed handshake too: Agreed says that a certificate was
        // described, not that it was accepted.
        Agreed = step.Session != nullptr;
        if (Agreed) Session = *step.Session;
    }
};

// The i / 255 term keeps the bytes from repeating every 256: byte 0 is 0, but byte 256 is 3328 +
// 1, which is 1 modulo 256. A block that is lost, doubled or moved by 256 bytes therefore shows up
// in the comparison.
Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 255);
    return bytes;
}

// The result points into one static buffer that the next call overwrites, so only the latest
// fingerprint can be used. Text that does not parse gives null.
const uint8_t* Pin(const std::string& hex) {
    static uint8_t parsed[FingerprintSize];
    return ParseFingerprint(hex.c_str(), parsed) ? parsed : nullptr;
}

TEST(TlsConnection, ExchangesThroughTheChannelAndReportsTheSession) {
    struct Case {
        const char* Server;
        const char* Host;  // the certificate is checked against it by default
    } const cases[] = {{"good", "localhost"}, {"good", "127.0.0.1"}, {"trickle", "localhost"}, {"good6", "::1"}};
    // A TLS record carries at most 16384 bytes of plaintext, so 20000 bytes need at least two
    // records each way and the channel has to join them.
    const Bytes request = Pattern(20000);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Server) + " as " + c.Host);
        Connection link({5, 0}, {5, 0}, PlatformSockets());
        Steps steps;
        link.SetObserver(&steps);
        link.SetServer(c.Host, PortOf(c.Server));
        // The empty name leaves the check to the host given to SetServer, and the null pin leaves
        // the verdict to the trust store.
        link.SetTls(true, "", nullptr);
        ASSERT_GT(link.Open(), 0) << TlsFailureText(link.GetTlsChannel().Failure());
        EXPECT_EQ(link.Send(request.data(), 20000), 20000);
        // One byte more than is asked for, filled with 0xEE, so that the zero Receive puts after
        // the data can be told from an untouched byte.
        Bytes reply(20001, 0xEE);
        ASSERT_EQ(link.Receive(reply.data(), 20000), 20000);
        EXPECT_TRUE(std::equal(request.begin(), request.end(), reply.begin()));
        EXPECT_EQ(reply[20000], 0);
        link.Close();
        EXPECT_EQ(steps.Seen, (std::vector<std::string>{"resolve done", "connect done", "handshake done", "send done",
                                                        "receive done", "close done"}));
        ASSERT_TRUE(steps.Agreed);
        EXPECT_STREQ(steps.Session.Subject, "CN=localhost, O=Oskiva Tests");
        EXPECT_STREQ(steps.Session.Issuer, "CN=Oskiva Test Root");
        const std::string port = std::to_string(PortOf(c.Server));
        // An IPv6 address is bracketed to keep its colons apart from the port's: "::1" is reported
        // as "[::1]:port", "localhost" as "localhost:port".
        EXPECT_EQ(link.GetConnectedServer(), std::strchr(c.Host, ':') ? "[" + std::string(c.Host) + "]:" + port
                                                                         : std::string(c.Host) + ":" + port);
    }
}

TEST(TlsConnection, RefusesAHostItCannotTrustBeforeAnythingIsSent) {
    Scenario http = test::Doing(Scenario::Action::ReplyThenClose);
    http.RequestBytes = 1;
    const char text[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
    // The array's terminating zero is left out, so the peer answers with the HTTP text alone.
    http.Reply.assign(text, text + sizeof text - 1);
    TestPeer plain(http);
    struct Case {
        const char* Why;
        uint16_t Port;
        // A name here takes the host's place in the certificate check: "good" passes as localhost
        // in the other tests and fails as other.example.
        const char* Name;
        std::string Pin;
        int32_t Code;
        TlsFailure Reason;
        const char* Presented;  // the fixture's fingerprint of what the host sent, "" for none
    } const cases[] = {
        {"untrusted", PortOf("self"), "", "", TlsCertificateRejected, TlsFailure::Untrusted, "self_sha256"},
        {"expired", PortOf("expired"), "", "", TlsCertificateRejected, TlsFailure::Expired, "expired_sha256"},
        {"wrong name", PortOf("good"), "other.example", "", TlsCertificateRejected, TlsFailure::WrongName,
         "good_sha256"},
        {"pinned", PortOf("self"), "", test::FixtureValue("self_sha256"), 0, TlsFailure::None, "self_sha256"},
        {"pinned wrong", PortOf("good"), "", test::FixtureValue("self_sha256"), TlsCertificateRejected,
         TlsFailure::WrongFingerprint, "good_sha256"},
        {"a plain server", plain.Port(), "", "", TlsHandshakeFailed, TlsFailure::NotTls, ""},
        {"TLS 1.1 at most", PortOf("old"), "", "", TlsHandshakeFailed, TlsFailure::NoCommonVersion, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        Connection link({5, 0}, {5, 0}, PlatformSockets());
        Steps steps;
        link.SetObserver(&steps);
        link.SetServer("localhost", c.Port);
        // A pin decides in place of the trust store. The "self" certificate is rejected as
        // untrusted without one and accepted with its own fingerprint, while "good", otherwise
        // trusted, is rejected under the pin of another certificate.
        link.SetTls(true, c.Name, c.Pin.empty() ? nullptr : Pin(c.Pin));
        const SocketHandle result = link.Open();
        // Open gives a positive handle or an error code; the handle's value varies, so success is
        // folded to 0 for the table.
        EXPECT_EQ(result > 0 ? 0 : result, c.Code);
        EXPECT_EQ(steps.Reason, c.Reason) << TlsFailureText(steps.Reason);
        EXPECT_EQ(link.IsOpen(), c.Code == 0);
        EXPECT_EQ(steps.Seen.back(), c.Code == 0 ? "handshake done" : "handshake failed");
        // The certificate is described, rejected or not, so that it can be pinned.
        ASSERT_EQ(steps.Agreed, c.Presented[0] != 0);
        if (steps.Agreed) {
            EXPECT_EQ(std::memcmp(steps.Session.Fingerprint, Pin(test::FixtureValue(c.Presented)), FingerprintSize), 0);
            // The protocol is filled in only for an accepted session; a rejected one carries the
            // fingerprint but an empty protocol.
            EXPECT_EQ(steps.Session.Protocol[0] == 0, c.Code != 0) << steps.Session.Protocol;
        }
        if (c.Code != 0) {
            EXPECT_STREQ(link.GetConnectedServer(), "");
            EXPECT_STREQ(link.GetFailedHostName(), "localhost");
        }
        link.Close();
    }
}

// The handshake has what is left of the connect limit, in every wait; the
// waits for the reply have the receive limit each.
TEST(TlsConnection, HandshakeWaitsWithinTheConnectLimitAndReadsWithinTheReceiveLimit) {
    TestPeer silent(test::Doing(Scenario::Action::Silent));
    test::RecordingSockets sockets;
    sockets.WriteWaitDelayMs = 150;  // the connect takes half the limit
    // The first limit is for connecting, 300 ms, and the second for receiving, 200 ms. They differ
    // so that the recorded waits show which one was applied.
    Connection link({0, 300000}, {0, 200000}, sockets);
    Steps steps;
    link.SetObserver(&steps);
    link.SetServer("127.0.0.1", silent.Port());
    link.SetTls(true, "", nullptr);
    EXPECT_EQ(link.Open(), WaitTimedOut);
    EXPECT_EQ(steps.Seen, (std::vector<std::string>{"resolve done", "connect done", "handshake timed-out"}));
    EXPECT_EQ(steps.Reason, TlsFailure::TimedOut);
    ASSERT_FALSE(sockets.ReadWaits.empty());
    // After the 150 ms delay at most 300000 - 150000 = 150000 microseconds remain. A handshake
    // that started the limit afresh would record a longer wait here.
    for (const TimeLimit& limit : sockets.ReadWaits) EXPECT_LE(limit.Seconds * 1000000 + limit.Microseconds, 150000);
    // The delay is lifted so that the second handshake, with a server that answers, has the whole
    // limit.
    sockets.WriteWaitDelayMs = 0;

    link.SetServer("127.0.0.1", PortOf("good"));
    ASSERT_GT(link.Open(), 0);
    // Marks where the handshake's waits end in the recording; those from this index on belong to
    // the receive.
    const size_t handshakeWaits = sockets.ReadWaits.size();
    uint8_t reply[8];
    EXPECT_EQ(link.Receive(reply, 4), WaitTimedOut);  // nothing was asked
    EXPECT_EQ(steps.Seen.back(), "receive timed-out");
    ASSERT_GT(sockets.ReadWaits.size(), handshakeWaits);
    for (size_t i = handshakeWaits; i < sockets.ReadWaits.size(); ++i) {
        // These waits are compared for equality, not as an upper bound: the receive limit is not
        // reduced by time already spent.
        EXPECT_EQ(sockets.ReadWaits[i].Seconds, 0);
        EXPECT_EQ(sockets.ReadWaits[i].Microseconds, 200000);
    }
    link.Close();
}

// A peer that goes mid-reply gives the receive's code over TCP; a close
// without the end of the session is a failure, never the reply's end.
TEST(TlsConnection, APeerGoneMidReplyGivesTheCodeOfTcp) {
    struct Case {
        const char* Server;
        const char* Last;
    } const cases[] = {{"cut", "receive failed"}, {"reset", "receive failed"}, {"notify", "receive closed"}};
    const Bytes request = Pattern(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Server);
        Connection link({5, 0}, {5, 0}, PlatformSockets());
        Steps steps;
        link.SetObserver(&steps);
        link.SetServer("localhost", PortOf(c.Server));
        link.SetTls(true, "", nullptr);
        ASSERT_GT(link.Open(), 0);
        ASSERT_EQ(link.Send(request.data(), 1000), 1000);
        Bytes reply(2001);
        // The caller gets one code for all three endings; only the observed step tells an orderly
        // end of the session, "receive closed", from a broken stream.
        EXPECT_EQ(link.Receive(reply.data(), 2000), ReceiveFailed);
        EXPECT_EQ(steps.Seen.back(), c.Last);
        link.Close();
    }
}

// A reply that ends with the connection ends with the session's end: a
// close without it could be a reply cut short on the way, and fails.
TEST(TlsConnection, AReplyUntilTheCloseEndsOnlyWithTheSessionsEnd) {
    const Bytes request = Pattern(100);
    for (const char* server : {"notify", "cut"}) {
        SCOPED_TRACE(server);
        Connection link({5, 0}, {5, 0}, PlatformSockets());
        link.SetServer("localhost", PortOf(server));
        link.SetTls(true, "", nullptr);
        ASSERT_GT(link.Open(), 0);
        ASSERT_EQ(link.Send(request.data(), 100), 100);
        Bytes reply(2001, 0xEE);
        const int32_t received = link.ReceiveUntilClose(reply.data(), 2000);
        if (std::string(server) == "notify") {
            ASSERT_GT(received, 0);
            // The server may end the session after part of the echo, so any length from 1 to 100
            // is accepted, and only that many bytes are compared.
            ASSERT_LE(received, 100);
            EXPECT_TRUE(std::equal(reply.begin(), reply.begin() + received, request.begin()));
            EXPECT_EQ(reply[static_cast<size_t>(received)], 0);
        } else {
            EXPECT_EQ(received, ReceiveFailed);
        }
        link.Close();
    }
}

TEST(TlsConnection, FailsOverOnlyFromAServerThatCannotBeReached) {
    uint16_t refusing;
    {
        // The peer lives just for this block: it takes a free port, and once it is destroyed
        // nothing listens there, so a connect is refused.
        TestPeer gone(Scenario{});
        refusing = gone.Port();
    }
    struct Case {
        const char* Why;
        uint16_t First;
        int32_t Code;
        std::vector<std::string> Seen;
    } const cases[] = {
        {"first refuses", refusing, 0,
         {"resolve done", "connect refused", "resolve done", "connect done", "handshake done"}},
        // A host that answers is reached: its certificate's verdict stands.
        {"first untrusted", PortOf("self"), TlsCertificateRejected, {"resolve done", "connect done", "handshake failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        Connection link({5, 0}, {5, 0}, PlatformSockets());
        Steps steps;
        link.SetObserver(&steps);
        link.SetServer("localhost", c.First);
        link.SetSecondaryServer("localhost", PortOf("good"));
        link.SetFailOver(true);
        link.SetTls(true, "", nullptr);
        const SocketHandle result = link.Open();
        EXPECT_EQ(result > 0 ? 0 : result, c.Code);
        // In the untrusted case the list ends at the failed handshake, with no second "resolve
        // done": the secondary was never tried, although fail-over is on.
        EXPECT_EQ(steps.Seen, c.Seen);
        // The first server's port is kept as the failed one even when the secondary was then
        // reached and Open succeeded.
        EXPECT_EQ(link.GetFailedPort(), c.First);
        link.Close();
    }
}

// The mock host's side: a certificate and key from PEM files, then an
// exchange with the client's channel and the end of the session.
TEST(TlsServer, ServesWithTheCertificateOfItsFiles) {
    const std::string certificate = test::FixtureValue("good_pem");
    const std::string key = test::FixtureValue("good_key");
    TlsServerContext server;
#ifdef _WIN32
    // On Windows the load fails even with the right files, and the message has to say why.
    EXPECT_FALSE(server.Load(certificate.c_str(), key.c_str()));
    EXPECT_NE(std::strstr(server.Error(), "native build"), nullptr) << server.Error();
#else
    TlsServerContext wrong;
    // The certificate is right and only the key's path is wrong, so the error must name the
    // private key.
    EXPECT_FALSE(wrong.Load(certificate.c_str(), (key + ".missing").c_str()));
    EXPECT_NE(std::strstr(wrong.Error(), "private key"), nullptr) << wrong.Error();
    ASSERT_TRUE(server.Load(certificate.c_str(), key.c_str())) << server.Error();

    Listener listener;
    // Port 0 lets the system choose a free one. Listening starts before the client connects, so
    // its connect can wait in the queue until the thread accepts.
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    std::string served;
    std::thread serving([&] {
        AcceptedConnection client = listener.Accept(5000);
        const char* error = "";
        if (!client.StartTls(server, 5000, error)) {
            // The error travels in served, so the comparison at the end prints it in place of
            // "ping".
            served = error;
            return;
        }
        uint8_t request[4];
        // A receive may bring fewer bytes than asked for, so the loop goes on until all four are
        // there.
        for (int32_t got = 0; got < 4;) {
            const int32_t n = client.Receive(request + got, 4 - got, 5000);
            if (n <= 0) return;
            got += n;
        }
        served.assign(request, request + 4);
        client.Send(request, 4);
        client.ShutdownSend();  // the end of the session, then of the stream
        uint8_t rest[8];
        // Waits for the client to finish, for up to five seconds, so that the connection outlives
        // the client's reading of the session's end.
        client.Receive(rest, sizeof rest, 5000);
    });
    Connection link({5, 0}, {5, 0}, PlatformSockets());
    Steps steps;
    link.SetObserver(&steps);
    link.SetServer("localhost", listener.Port());
    link.SetTls(true, "", nullptr);
    ASSERT_GT(link.Open(), 0);
    const uint8_t ping[] = {'p', 'i', 'n', 'g'};
    EXPECT_EQ(link.Send(ping, 4), 4);
    uint8_t reply[8];
    EXPECT_EQ(link.Receive(reply, 4), 4);
    EXPECT_EQ(std::memcmp(reply, "ping", 4), 0);
    // Asks for a byte beyond the four of the echo, so the receive runs into the end of the
    // session.
    EXPECT_EQ(link.Receive(reply, 1), ReceiveFailed);
    EXPECT_EQ(steps.Seen.back(), "receive closed");  // the session's end, not a cut
    link.Close();
    // The thread writes served, so it is read only after the join.
    serving.join();
    EXPECT_EQ(served, "ping");
#endif
}

}  // namespace
}  // namespace oskiva
