// The DLL's exchange over TLS (Schannel in the client's process), against the
// loopback TLS servers of net/tests/tls_test.sh, through ILinker2's table.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <memory>
#include <string>

#include "ComTestSupport.h"
#include "net/tests/TlsFixture.h"
#include "net/tests/TlsTrust.h"

namespace oskiva::test {
namespace {

// Loaded before main and kept until the program ends, so every object must be released within its
// test, as the loop below does.
OskivaModule Module;

// The framework calls SetUp once before the first test and TearDown after the last, so the test
// root is trusted for the whole run. A failed assertion here keeps the tests from running at all.
struct FixtureEnvironment : ::testing::Environment {
    std::unique_ptr<TrustedRoot> Root;
    void SetUp() override {
        ASSERT_FALSE(FixtureValue("good").empty()) << "run through tls_test.sh";
        Root = TrustRoot(FixtureValue("root_pem"), FixtureValue("root_der"));
        ASSERT_NE(Root, nullptr);
    }
    void TearDown() override { Root.reset(); }
};
// The initialiser registers the environment before main, and the framework owns and deletes the
// object.
const auto* const Environment = ::testing::AddGlobalTestEnvironment(new FixtureEnvironment);

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

TEST(TlsThroughTheDll, ExchangesOrSaysWhyTheCertificateWasRefused) {
    const std::wstring good = Wide(FixtureValue("good"));
    const std::wstring self = Wide(FixtureValue("self"));
    // With an empty ServerName the name in HOST is what the certificate must match;
    // "other.example" replaces it and so fails on the good server. The self-signed server is
    // refused by default but accepted once its hash is given, even when reached by address.
    struct Case {
        std::wstring Host;
        const wchar_t* ServerName;
        std::wstring Hash;
        LONG Code;
        std::wstring ErrMsg;
    } const cases[] = {
        {L"localhost:" + good, L"", L"", 0, L""},
        {L"127.0.0.1:" + self, L"", Wide(FixtureValue("self_sha256")), 0, L""},
        {L"localhost:" + good, L"other.example", L"", -221,
         L"TLS Certificate Error(HOST=localhost, PORT=" + good + L", certificate not issued for the server name)"},
        {L"localhost:" + self, L"", L"", -221,
         L"TLS Certificate Error(HOST=localhost, PORT=" + self + L", certificate not trusted)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Host.begin(), c.Host.end()));
        IClassFactory* factory = nullptr;
        // Goes through the class factory to ask for ILinker2 directly, since the TLS setters are
        // called through that interface.
        ASSERT_EQ(Module.GetClassObject(CLSID_Linker, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        ILinker2* linker = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_ILinker2, reinterpret_cast<void**>(&linker)), S_OK);
        factory->Release();
        const Bstr name(L"Id"), type(L"char"), value(L"ABCD"), host(c.Host.c_str()), serverName(c.ServerName),
            hash(c.Hash.c_str());
        LONG ignored = 0;
        linker->SetField(name.Text, type.Text, 4, value.Text, &ignored);
        // Equal to the width of the only field, so an echoed "ABCD" fills the reply exactly.
        linker->put_RspLen(4);
        linker->put_HOST(host.Text);
        linker->put_Tls(VARIANT_TRUE);
        linker->put_TlsServerName(serverName.Text);
        linker->put_TlsCertificateHash(hash.Text);
        LONG result = 1;
        // A refused certificate is not a failed call: StartAction still returns S_OK, and the -221
        // arrives in result.
        EXPECT_EQ(linker->StartAction(&result), S_OK);
        EXPECT_EQ(result, c.Code);
        BSTR text = nullptr;
        if (c.Code == 0) {
            linker->GetVal(name.Text, &text);
            EXPECT_EQ(Take(text), L"ABCD");
        } else {
            linker->get_ErrMsg(&text);
            EXPECT_EQ(Take(text), c.ErrMsg);
        }
        linker->Release();
    }
}

}  // namespace
}  // namespace oskiva::test
