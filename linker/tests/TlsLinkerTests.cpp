// The exchange over TLS through the Linker, against the loopback servers of
// net/tests/tls_test.sh: the codes and messages of a refused handshake or
// certificate, a framing over TLS, and TLS on or off against the wrong host.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "linker/Linker.h"
#include "net/tests/TlsFixture.h"
#include "net/tests/TlsTrust.h"
#include "tests/support/Hex.h"
#include "tests/support/TestPeer.h"

namespace oskiva {
namespace {

using test::Scenario;
using test::TestPeer;
using test::Utf16;

// Holds the fixture's root certificate trusted from before the first test until after the last.
// GoogleTest runs SetUp once ahead of all tests, so no test has to arrange the trust itself.
struct FixtureEnvironment : ::testing::Environment {
    std::unique_ptr<test::TrustedRoot> Root;
    void SetUp() override {
        // A fatal failure here keeps GoogleTest from running any test, so a run without the
        // fixture stops with this hint instead of failing case by case.
        ASSERT_FALSE(test::FixtureValue("good").empty()) << "run through tls_test.sh";
        Root = test::TrustRoot(test::FixtureValue("root_pem"), test::FixtureValue("root_der"));
        ASSERT_NE(Root, nullptr);
    }
    // GoogleTest calls this even after a failed SetUp. Root may then still be null, and reset does
    // nothing.
    void TearDown() override { Root.reset(); }
};
// GoogleTest takes ownership of the object and deletes it. The variable exists so that the
// registration runs during static initialization, ahead of RUN_ALL_TESTS.
const auto* const Environment = ::testing::AddGlobalTestEnvironment(new FixtureEnvironment);

std::string Port(const char* server) { return std::to_string(test::ServerPort(server)); }

std::u16string ErrMsg(const Linker& linker) {
    char16_t result[ErrMsgUnits];
    linker.GetErrMsg(result);
    return result;
}

std::u16string Val(const Linker& linker, const char16_t* name) {
    char16_t result[ValueUnits];
    linker.GetVal(name, result);
    return result;
}

// "ab:cd:..." from the fixture's "abcd...".
std::string WithColons(const std::string& hex) {
    // Steps two digits at a time and puts a colon before every pair but the first: "abcd12"
    // becomes "ab:cd:12". An empty text stays empty.
    std::string text;
    for (size_t i = 0; i < hex.size(); i += 2) text += (i > 0 ? ":" : "") + hex.substr(i, 2);
    return text;
}

// Request and reply are four bytes each, so an echoing server completes the exchange with "ABCD".
// The limits are five seconds each. Tests change single settings on the result before they start
// it.
std::unique_ptr<Linker> Declared(const std::string& host) {
    auto linker = std::make_unique<Linker>(ConnectionOptions{{5, 0}, {5, 0}, nullptr});
    linker->SetField(u"Id", u"char", 4, u"ABCD");
    linker->PutRspLen(4);
    linker->PutHost(Utf16(host.c_str()).c_str());
    linker->PutTls(true);
    return linker;
}

TEST(TlsExchange, SucceedsOrNamesWhyTheHostWasRefused) {
    Scenario http = test::Doing(Scenario::Action::ReplyThenClose);
    // One byte is enough to set off the reply, so the start of the TLS handshake is answered with
    // a plain-text HTTP 400, which is no TLS record.
    http.RequestBytes = 1;
    http.Reply = {'H', 'T', 'T', 'P', '/', '1', '.', '0', ' ', '4', '0', '0', '\r', '\n', '\r', '\n'};
    TestPeer plain(http);
    const std::string plainPort = std::to_string(plain.Port());
    // A matching Hash stands in for trust: "self" is refused without one and accepted with its
    // own. A wrong Hash refuses even "good", which is trusted otherwise. The digits are taken with
    // or without colons.
    struct Case {
        std::string Host;
        const char16_t* ServerName;
        std::string Hash;
        int32_t Code;
        std::string Message;
    } const cases[] = {
        {"localhost:" + Port("good"), u"", "", 0, ""},
        {"localhost:" + Port("trickle"), u"", "", 0, ""},
        {"[::1]:" + Port("good6"), u"", "", 0, ""},
        {"127.0.0.1:" + Port("self"), u"", WithColons(test::FixtureValue("self_sha256")), 0, ""},
        {"localhost:" + Port("self"), u"", "", TlsCertificateError,
         "TLS Certificate Error(HOST=localhost, PORT=" + Port("self") + ", certificate not trusted)"},
        {"localhost:" + Port("expired"), u"", "", TlsCertificateError,
         "TLS Certificate Error(HOST=localhost, PORT=" + Port("expired") + ", certificate expired or not yet valid)"},
        {"localhost:" + Port("good"), u"other.example", "", TlsCertificateError,
         "TLS Certificate Error(HOST=localhost, PORT=" + Port("good") + ", certificate not issued for the server name)"},
        {"localhost:" + Port("good"), u"", test::FixtureValue("self_sha256"), TlsCertificateError,
         "TLS Certificate Error(HOST=localhost, PORT=" + Port("good") + ", certificate fingerprint does not match)"},
        {"127.0.0.1:" + plainPort, u"", "", TlsHandshakeError,
         "TLS Handshake Error(HOST=127.0.0.1, PORT=" + plainPort + ", the host does not speak TLS)"},
        {"localhost:" + Port("old"), u"", "", TlsHandshakeError,
         "TLS Handshake Error(HOST=localhost, PORT=" + Port("old") + ", no common TLS version (1.2 or later required))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Host);
        auto linker = Declared(c.Host);
        linker->PutTlsServerName(c.ServerName);
        linker->PutTlsCertificateHash(Utf16(c.Hash.c_str()).c_str());
        EXPECT_EQ(linker->StartAction(), c.Code);
        if (c.Code == 0) {
            EXPECT_EQ(Val(*linker, u"Id"), u"ABCD");
        } else {
            // Read only after a failure. The HOST in the message is the one connected to, also
            // where another server name was put.
            EXPECT_EQ(ErrMsg(*linker), Utf16(c.Message.c_str()));
        }
    }
}

// A framing works over TLS as over TCP: the echo server sends the prefix
// and the request back, which are read as the prefix and the reply.
TEST(TlsExchange, AFramedReplyIsReadThroughTheSession) {
    auto linker = Declared("localhost:" + Port("trickle"));
    linker->PutFraming(u"binary2");
    EXPECT_EQ(linker->StartAction(), 0) << std::string(linker->GetErrText());
    // The four bytes are "ABCD" alone. The prefix that the server echoed in front of them is not
    // counted.
    EXPECT_EQ(linker->GetReplyLength(), 4);
    EXPECT_EQ(Val(*linker, u"Id"), u"ABCD");
}

TEST(TlsExchange, ATlsHostWithTlsOffAnswersNothingThatCanBeRead) {
    auto linker = Declared("localhost:" + Port("good"));
    // "ABCD" alone is four bytes and a TLS record header is five, so a server could go on waiting
    // for the rest. Eight bytes give it something to reject.
    linker->SetField(u"More", u"char", 4, u"EFGH");  // a whole record header, which is no TLS
    linker->PutTls(false);
    // A plain-text TLS alert takes seven bytes. With the length of 4 from Declared, its first four
    // would pass for a complete reply and the call would return 0.
    linker->PutRspLen(64);  // more than the host's alert
    EXPECT_EQ(linker->StartAction(), RecvError);
}

// A close or reset in the middle of a reply gives TCP's code.
TEST(TlsExchange, APeerGoneMidReplyIsARecvError) {
    for (const char* server : {"cut", "reset"}) {
        SCOPED_TRACE(server);
        auto linker = Declared(std::string("localhost:") + Port(server));
        // The length has to exceed what arrives before the connection ends, since a reply that is
        // already complete would count as a success.
        linker->PutRspLen(8);
        EXPECT_EQ(linker->StartAction(), RecvError);
        EXPECT_EQ(ErrMsg(*linker), u"recv error");
    }
}

}  // namespace
}  // namespace oskiva
