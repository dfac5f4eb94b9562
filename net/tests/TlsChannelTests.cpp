// The TLS channel against the loopback servers of tls_test.sh (which passes
// their ports, certificates and fingerprints in OSKIVA_TLS_FIXTURE) and
// against plain peers of our own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "TlsFixture.h"
#include "TlsTrust.h"
#include "net/Connection.h"
#include "net/TlsChannel.h"
#include "tests/support/TestPeer.h"

namespace oskiva {
namespace {

using test::Bytes;
using test::Scenario;
using test::TestPeer;

// Drives a TLS channel over real loopback connections and checks three things: the code each call
// returns, the failure reason kept beside it, and what the session reports. A global environment
// first checks the fixture, starts the socket library and trusts the test root, and the handshakes
// that rely on trust need all of that. A channel test then connects a Socket, passes its handle
// with some settings to Handshake, and sends and receives only after a result of 0. The Socket
// owns the handle and closes it, so closing the channel is a separate step. The fingerprint
// parsing test needs no connection.
std::string Value(const std::string& key) { return test::FixtureValue(key); }
uint16_t PortOf(const std::string& server) { return test::ServerPort(server); }

// The assertions in SetUp are fatal, and GoogleTest runs no test after a fatal failure there, so a
// run without the fixture stops with one clear message instead of a failure in every test.
struct FixtureEnvironment : ::testing::Environment {
    // Held from SetUp to TearDown, so the trusted root outlives every test that needs it.
    std::unique_ptr<test::TrustedRoot> Root;
    void SetUp() override {
        ASSERT_FALSE(Value("good").empty()) << "run through tls_test.sh: OSKIVA_TLS_FIXTURE names no servers";
        ASSERT_TRUE(PlatformSockets().StartLibrary());
        Root = test::TrustRoot(Value("root_pem"), Value("root_der"));
        ASSERT_NE(Root, nullptr) << "the test root could not be trusted";
    }
    void TearDown() override { Root.reset(); }
};
// GoogleTest takes ownership of the environment and deletes it, so nothing here may. Registering
// it from a namespace-scope initializer puts it in place before main starts the tests.
const auto* const Environment = ::testing::AddGlobalTestEnvironment(new FixtureEnvironment);

// The i / 251 term keeps the bytes from repeating every 256 places, so a block that is lost or
// moved shows up. Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 when cut to eight bits.
Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Returns null when the text does not parse. The result points to one static buffer, so the next
// successful call overwrites it: use it at once, and never hold two results together.
uint8_t* Fingerprint(const std::string& hex) {
    static uint8_t parsed[FingerprintSize];
    return ParseFingerprint(hex.c_str(), parsed) ? parsed : nullptr;
}

// A connected socket, closed at the end of the test.
struct Socket {
    // Zero or less means that the connect failed. The destructor then closes nothing, and a test
    // that needs the connection asserts on this first.
    SocketHandle Handle;
    // Sets the mode explicitly either way, so a test does not depend on the mode in which the
    // connect leaves the socket.
    explicit Socket(uint16_t port, bool blocking = true)
        : Handle(ConnectWithTimeout(PlatformSockets(), "127.0.0.1", port, TimeLimit{2, 0})) {
        if (Handle > 0) PlatformSockets().SetBlocking(Handle, blocking);
    }
    ~Socket() {
        if (Handle > 0) PlatformSockets().CloseSocket(Handle);
    }
};

// Both the name and the pin are passed on as pointers, so their storage must last at least through
// the handshake. A null pin leaves the certificate to be judged by trust, name and dates.
TlsSettings Settings(const char* name, const uint8_t* pin = nullptr) {
    TlsSettings settings;
    settings.ServerName = name;
    settings.PinnedFingerprint = pin;
    settings.HandshakeTimeout = TimeLimit{5, 0};
    settings.ReceiveTimeout = TimeLimit{5, 0};
    return settings;
}

TEST(Fingerprint, ParsesHexWithOrWithoutSeparatorsInAnyCase) {
    const std::string plain = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    const std::string colons = "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff";
    struct Case {
        std::string Text;
        bool Accepted;
    } cases[] = {
        {plain, true},
        {colons, true},
        {"00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff", true},
        {"", false},
        {plain.substr(1), false},            // 63 digits
        {plain.substr(2), false},            // 31 bytes
        {plain + "00", false},               // 33 bytes
        {":" + colons, false},
        {colons + ":", false},
        {"0:0" + plain.substr(3), false},    // a separator inside a pair
        {"00::11" + plain.substr(4), false},
        {"0g" + plain.substr(2), false},
        {plain.substr(0, 62) + "-f", false},
    };
    for (const Case& c : cases) {
        uint8_t parsed[FingerprintSize];
        // The filler shows whether a refused text touched the output. It differs from 0x00, the
        // first byte of each accepted text, so a parser that writes before it has checked
        // everything is noticed.
        std::memset(parsed, 0x5A, sizeof parsed);
        EXPECT_EQ(ParseFingerprint(c.Text.c_str(), parsed), c.Accepted) << c.Text;
        if (c.Accepted) {
            EXPECT_EQ(parsed[0], 0x00) << c.Text;
            // Bytes 10 and 31 are letter pairs. In the plain text they are "aa" and "FF", in the
            // colon text "AA" and "ff", so both cases of hex digit are read at both places.
            EXPECT_EQ(parsed[10], 0xAA) << c.Text;
            EXPECT_EQ(parsed[31], 0xFF) << c.Text;
            char text[FingerprintTextSize];
            FormatFingerprint(parsed, text);
            // Whatever form was parsed, the formatted text is upper case with colons.
            EXPECT_EQ(std::string(text), "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");
        } else {
            EXPECT_EQ(parsed[0], 0x5A) << c.Text << ": changed although refused";
        }
    }
    uint8_t parsed[FingerprintSize];
    EXPECT_FALSE(ParseFingerprint(nullptr, parsed));
}

// The exchange over a trusted server, whole or trickled, on a blocking and a
// non-blocking socket; 20,000 bytes take two records each way.
struct Exchange : ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(Exchange, EchoesEveryByteAndTellsWhatWasAgreed) {
    // Declared before the channel, so it is destroyed after it and the handle stays open for as
    // long as the channel exists.
    Socket socket(PortOf(std::get<0>(GetParam())), std::get<1>(GetParam()));
    ASSERT_GT(socket.Handle, 0);
    TlsChannel channel(PlatformSockets());
    ASSERT_EQ(channel.Handshake(socket.Handle, Settings("localhost")), 0) << TlsFailureText(channel.Failure());
    EXPECT_TRUE(channel.IsOpen());

    const TlsSession& session = channel.Session();
    std::printf("agreed: %s, %s\n", session.Protocol, session.Cipher);
    EXPECT_TRUE(std::strcmp(session.Protocol, "TLSv1.2") == 0 || std::strcmp(session.Protocol, "TLSv1.3") == 0)
        << session.Protocol;
    EXPECT_NE(std::strstr(session.Cipher, "TLS_"), nullptr) << session.Cipher;
    EXPECT_STREQ(session.Subject, "CN=localhost, O=Oskiva Tests");
    EXPECT_STREQ(session.Issuer, "CN=Oskiva Test Root");
    // Only the shape is checked, 20 characters with a 'Z' at index 19, so certificates made with
    // other dates still pass.
    EXPECT_EQ(std::strlen(session.NotAfter), 20u) << session.NotAfter;
    EXPECT_EQ(session.NotAfter[19], 'Z') << session.NotAfter;
    EXPECT_EQ(std::memcmp(session.Fingerprint, Fingerprint(Value("good_sha256")), FingerprintSize), 0);

    // A TLS record carries at most 16,384 bytes of plaintext, so this splits into 16,384 and
    // 3,616, and Receive has to join the pieces.
    const Bytes request = Pattern(20000);
    EXPECT_EQ(channel.Send(request.data(), 20000), 20000);
    // Receive puts a zero after the bytes it was asked for, so the buffer needs one byte more than
    // the length. The 0xEE filler proves that the zero at index 20000 was written.
    Bytes reply(20001, 0xEE);
    ASSERT_EQ(channel.Receive(reply.data(), 20000), 20000) << TlsFailureText(channel.Failure());
    EXPECT_TRUE(std::equal(request.begin(), request.end(), reply.begin()));
    EXPECT_EQ(reply[20000], 0);

    // A second exchange on the same session, in small reads.
    EXPECT_EQ(channel.Send(request.data(), 300), 300);
    int32_t total = 0;
    // ReceiveSome may return less than asked, so the loop goes by the running total. With full
    // reads it takes four pieces of 64 and a last one of 44. The cap keeps a read from passing
    // 300, and a result of 0, the end of the stream, fails the test instead of looping forever.
    while (total < 300) {
        const int32_t got = channel.ReceiveSome(reply.data() + total, 300 - total < 64 ? 300 - total : 64);
        ASSERT_GT(got, 0) << TlsFailureText(channel.Failure());
        ASSERT_LE(got, 64);
        total += got;
    }
    EXPECT_TRUE(std::equal(request.begin(), request.begin() + 300, reply.begin()));
    channel.Close();
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_EQ(channel.Send(request.data(), 1), SendFailed);
}

// Two servers by two socket modes make four runs.
INSTANTIATE_TEST_SUITE_P(Servers, Exchange,
                         ::testing::Combine(::testing::Values("good", "trickle"), ::testing::Bool()));

TEST(Certificate, IsCheckedByTrustNameDatesOrPin) {
    // Well formed, 32 bytes of 0xAA, so it is refused for not matching and not for failing to
    // parse.
    const std::string wrongPin(64, 'a');
    // The pinned rows show what a pin replaces. It lets an untrusted certificate with another name
    // through, refuses a trusted one that does not match, and does not excuse an expired one.
    struct Case {
        const char* Server;
        const char* Name;
        std::string Pin;
        int32_t Code;
        TlsFailure Failure;
    } cases[] = {
        {"good", "localhost", "", 0, TlsFailure::None},
        {"good", "LOCALHOST", "", 0, TlsFailure::None},
        {"good", "127.0.0.1", "", 0, TlsFailure::None},
        {"self", "localhost", "", TlsCertificateRejected, TlsFailure::Untrusted},
        {"good", "other.example", "", TlsCertificateRejected, TlsFailure::WrongName},
        {"good", "127.0.0.2", "", TlsCertificateRejected, TlsFailure::WrongName},
        {"expired", "localhost", "", TlsCertificateRejected, TlsFailure::Expired},
        // A pin trusts exactly one certificate, whatever its issuer or names.
        {"self", "other.example", Value("self_sha256"), 0, TlsFailure::None},
        {"self", "localhost", wrongPin, TlsCertificateRejected, TlsFailure::WrongFingerprint},
        {"good", "localhost", Value("self_sha256"), TlsCertificateRejected, TlsFailure::WrongFingerprint},
        {"expired", "localhost", Value("expired_sha256"), TlsCertificateRejected, TlsFailure::Expired},
    };
    TlsChannel channel(PlatformSockets());  // one channel for all: each handshake starts afresh
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Server) + " as " + c.Name + (c.Pin.empty() ? "" : " pinned"));
        Socket socket(PortOf(c.Server));
        ASSERT_GT(socket.Handle, 0);
        // Lives through the handshake below, which gets a pointer to it. It stays unset when the
        // case has no pin, and null is passed instead.
        uint8_t pin[FingerprintSize];
        ASSERT_TRUE(c.Pin.empty() || ParseFingerprint(c.Pin.c_str(), pin));
        const int32_t result = channel.Handshake(socket.Handle, Settings(c.Name, c.Pin.empty() ? nullptr : pin));
        EXPECT_EQ(result, c.Code) << TlsFailureText(channel.Failure()) << " " << channel.PlatformCode();
        EXPECT_EQ(channel.Failure(), c.Failure) << TlsFailureText(channel.Failure());
        EXPECT_EQ(channel.IsOpen(), c.Code == 0);
        const uint8_t byte = 'x';
        // After a refused certificate the channel must not carry data, so even one byte is turned
        // down.
        if (c.Code != 0) {
            EXPECT_EQ(channel.Send(&byte, 1), SendFailed);
            continue;
        }
        uint8_t reply[2];
        EXPECT_EQ(channel.Send(&byte, 1), 1);
        EXPECT_EQ(channel.Receive(reply, 1), 1);
        // The channel outlives this pass but the socket does not, so the session is closed while
        // its handle is still open.
        channel.Close();
    }
}

TEST(Handshake, FailsWithTheReasonAgainstHostsThatDoNotSpeakTls) {
    Scenario plain = test::Doing(Scenario::Action::ReplyThenClose);
    plain.RequestBytes = 1;
    const char text[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
    // Leaves out the terminating zero of the literal, which is not part of the reply.
    plain.Reply.assign(text, text + sizeof text - 1);
    TestPeer plainPeer(plain);
    TestPeer closingPeer(test::Doing(Scenario::Action::CloseAtOnce));
    struct Case {
        uint16_t Port;
        const char* Name;
        TlsFailure Failure;
    } cases[] = {
        {plainPeer.Port(), "a plain server", TlsFailure::NotTls},
        {closingPeer.Port(), "a server that closes", TlsFailure::HostClosed},
        {PortOf("old"), "a server of TLS 1.1 at most", TlsFailure::NoCommonVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Socket socket(c.Port);
        ASSERT_GT(socket.Handle, 0);
        TlsChannel channel(PlatformSockets());
        EXPECT_EQ(channel.Handshake(socket.Handle, Settings("localhost")), TlsHandshakeFailed);
        EXPECT_EQ(channel.Failure(), c.Failure) << TlsFailureText(channel.Failure()) << " " << channel.PlatformCode();
        EXPECT_FALSE(channel.IsOpen());
    }
    TlsChannel channel(PlatformSockets());
    Socket socket(PortOf("good"));
    // The server is a good one, so the empty name alone is the cause of the failure.
    EXPECT_EQ(channel.Handshake(socket.Handle, Settings("")), TlsHandshakeFailed);
    EXPECT_EQ(channel.Failure(), TlsFailure::BadServerName);
}

TEST(Handshake, EndsWithinTheLimitAgainstASilentServer) {
    TestPeer silent(test::Doing(Scenario::Action::Silent));
    Socket socket(silent.Port());
    TlsChannel channel(PlatformSockets());
    TlsSettings settings = Settings("localhost");
    settings.HandshakeTimeout = TimeLimit{0, 300000};
    const auto started = std::chrono::steady_clock::now();
    // A timeout has its own code, distinct from TlsHandshakeFailed.
    EXPECT_EQ(channel.Handshake(socket.Handle, settings), WaitTimedOut);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(channel.Failure(), TlsFailure::TimedOut);
    // The limit is 300 ms; the 10 ms of slack allow for timer rounding. An early failure reported
    // as a timeout would be caught here.
    EXPECT_GE(waited, std::chrono::milliseconds(290));
}

TEST(Receive, WaitsAtMostTheReceiveLimitForEachPiece) {
    Socket socket(PortOf("good"));
    TlsChannel channel(PlatformSockets());
    TlsSettings settings = Settings("localhost");
    // Only the receive limit is shortened. The handshake keeps its five seconds, so a slow one
    // does not fail the test.
    settings.ReceiveTimeout = TimeLimit{0, 200000};
    ASSERT_EQ(channel.Handshake(socket.Handle, settings), 0);
    uint8_t reply[8];
    EXPECT_EQ(channel.Receive(reply, 4), WaitTimedOut);  // nothing was asked
    EXPECT_EQ(channel.Failure(), TlsFailure::TimedOut);
}

// A peer that goes mid-record ends the reply as a TCP close or reset does;
// one that ends TLS properly ends it too, and a read after it sees the end.
TEST(Receive, APeerGoneMidReplyIsAFailedReceive) {
    struct Case {
        const char* Server;
        int32_t Code;
        TlsFailure Failure;
    } cases[] = {
        {"cut", ReceiveFailed, TlsFailure::PeerClosed},
        {"reset", ReceiveFailed, TlsFailure::PeerReset},
        {"notify", ReceiveFailed, TlsFailure::PeerClosed},
    };
    const Bytes request = Pattern(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Server);
        Socket socket(PortOf(c.Server));
        TlsChannel channel(PlatformSockets());
        ASSERT_EQ(channel.Handshake(socket.Handle, Settings("localhost")), 0);
        ASSERT_EQ(channel.Send(request.data(), 1000), 1000);
        Bytes reply(2001);
        // Twice as much is asked for as was sent. A reply that ends early gives the failure code,
        // not the count of bytes that did arrive.
        EXPECT_EQ(channel.Receive(reply.data(), 2000), c.Code);
        // Wine's sockets give a reset as an orderly close.
        if (c.Failure != TlsFailure::PeerReset || !test::UnderWine()) {
            EXPECT_EQ(channel.Failure(), c.Failure) << TlsFailureText(channel.Failure());
        }
    }
    Socket socket(PortOf("notify"));
    TlsChannel channel(PlatformSockets());
    ASSERT_EQ(channel.Handshake(socket.Handle, Settings("localhost")), 0);
    ASSERT_EQ(channel.Send(request.data(), 10), 10);
    Bytes reply(11);
    EXPECT_EQ(channel.Receive(reply.data(), 10), 10);
    // With the whole reply already taken, the proper end of TLS reads as 0, not as an error.
    // Receive differs in the loop above, where the same kind of end comes before the full length
    // and counts as a failure.
    EXPECT_EQ(channel.ReceiveSome(reply.data(), 10), 0) << TlsFailureText(channel.Failure()) << " " << channel.PlatformCode();
}

}  // namespace
}  // namespace oskiva
