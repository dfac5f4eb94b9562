// The trace of exchanges over TLS, with fail-over and to IPv6, against the
// loopback servers of net/tests/tls_test.sh: what was agreed, the rejected
// certificate's fingerprint, the server failed over from.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/tests/TlsFixture.h"
#include "net/tests/TlsTrust.h"
#include "trace/Trace.h"
#include "trace/TraceFile.h"
#include "tests/support/Hex.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TraceRecords.h"

namespace oskiva {
namespace {

namespace fs = std::filesystem;

// Holds what TrustRoot returns from before the first test until after the last. googletest runs no
// test when a global SetUp fails fatally, so a start without the fixture's values ends with the
// message below instead of with puzzling TLS errors in each case.
struct FixtureEnvironment : ::testing::Environment {
    std::unique_ptr<test::TrustedRoot> Root;
    void SetUp() override {
        ASSERT_FALSE(test::FixtureValue("good").empty()) << "run through tls_test.sh";
        Root = test::TrustRoot(test::FixtureValue("root_pem"), test::FixtureValue("root_der"));
        ASSERT_NE(Root, nullptr);
    }
    void TearDown() override { Root.reset(); }
};
// The constant exists so that the registration runs during static initialisation, before
// RUN_ALL_TESTS. googletest takes ownership of the environment and deletes it, so nothing here may
// delete it.
const auto* const Environment = ::testing::AddGlobalTestEnvironment(new FixtureEnvironment);

struct TracedLinker : Linker {
    using Linker::Linker;
    // A member of the derived class is destroyed before its base, so the trace goes while the
    // Linker it was enabled on still exists.
    ExchangeTrace Tracer;
};

// "AB:CD:..." in upper case from the fixture's "abcd...".
std::string Colons(const std::string& hex) {
    std::string text;
    // Steps by byte, two digits at a time: "ab12" gives "AB:12", and the empty text stays empty.
    // Digits pass through unchanged.
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (i > 0) text += ':';
        for (char c : hex.substr(i, 2)) text += static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    }
    return text;
}

TEST(TlsTrace, NamesWhatWasAgreedWhatWasRejectedAndTheServerFailedOverFrom) {
    uint16_t refusing = 0;
    {
        // The peer lives in this block alone. Its port number outlives it, which gives the third
        // case an address where nothing listens any more.
        test::TestPeer gone(test::Scenario{});
        refusing = gone.Port();
    }
    const std::string good = test::FixtureValue("good");
    const std::string self = test::FixtureValue("self");
    struct Case {
        std::string Host;
        bool FailOver;
        int32_t Code;
        std::vector<std::string> Lines;  // each somewhere in the record
    } const cases[] = {
        {"localhost:" + good, false, 0,
         {"tls server name \"(the host name)\", the certificate checked against the trust store\n",
          "subject \"CN=localhost, O=Oskiva Tests\", issuer \"CN=Oskiva Test Root\", expires ",
          ", sha256 " + Colons(test::FixtureValue("good_sha256")) + "\n"}},
        {"localhost:" + self, false, TlsCertificateError,
         {"  tls ", "failed: certificate not trusted; subject \"CN=localhost\"",
          "cause the host's certificate was rejected: certificate not trusted (sha256 " +
              Colons(test::FixtureValue("self_sha256")) + ")\n"}},
        {"127.0.0.1:" + std::to_string(refusing) + ";[::1]:" + test::FixtureValue("good6"), true, 0,
         {"fail-over on, the first server failed: connected to \"[::1]:" + test::FixtureValue("good6") + "\"\n",
          "  resolve ", "  ::1\n", "refused"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Host);
        const fs::path file = fs::temp_directory_path() / ("oskiva-tls-trace-" + std::to_string(CurrentProcessId()) + ".log");
        // A trace file that already holds records is appended to, so one left by an earlier run
        // would break the count of one record below.
        fs::remove(file);
        auto linker = std::make_unique<TracedLinker>(ConnectionOptions{{5, 0}, {5, 0}, nullptr});
        ASSERT_TRUE(linker->Tracer.Enable(*linker, MakeTraceSettings(file.u8string().c_str(), "")));
        linker->SetField(u"Id", u"char", 4, u"ABCD");
        linker->PutRspLen(4);
        linker->PutHost(test::Utf16(c.Host.c_str()).c_str());
        linker->PutTls(true);
        linker->PutFailOver(c.FailOver);
        // The fail-over case connects to literal addresses, so the name to check the certificate
        // against is given here. The others leave it empty, and the record then says "(the host
        // name)".
        linker->PutTlsServerName(c.FailOver ? u"localhost" : u"");
        EXPECT_EQ(linker->StartAction(), c.Code);
        // Destroys the linker and its trace before the file is read and removed; Windows does not
        // delete a file that is still held open.
        linker.reset();
        const std::vector<std::string> records = test::TraceRecords(test::ReadFileText(file.string()));
        ASSERT_EQ(records.size(), 1u);
        for (const std::string& line : c.Lines) EXPECT_NE(records[0].find(line), std::string::npos) << line << "\n" << records[0];
        // This covers the fail-over case too: the refusal by its first server belongs to the steps
        // and is no cause, because the exchange as a whole succeeded.
        if (c.Code == 0) {
            EXPECT_EQ(records[0].find("cause"), std::string::npos) << records[0];
        }
        fs::remove(file);
    }
}

}  // namespace
}  // namespace oskiva
