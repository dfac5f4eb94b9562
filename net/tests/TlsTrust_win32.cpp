// The test root goes into the current user's "Root" store, which the chain
// engine trusts, and is removed again afterwards. (On Windows itself adding a
// root asks the user; these tests run under Wine, in a prefix of their own.)
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <vector>

#include "TlsTrust.h"

namespace oskiva::test {
namespace {

struct RootInStore final : TrustedRoot {
    HCERTSTORE Store = nullptr;
    PCCERT_CONTEXT Added = nullptr;
    ~RootInStore() override {
        if (Added != nullptr) CertDeleteCertificateFromStore(Added);  // frees the context too
        if (Store != nullptr) CertCloseStore(Store, 0);
    }
};

}  // namespace

bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::unique_ptr<TrustedRoot> TrustRoot(const std::string&, const std::string& derPath) {
    std::vector<BYTE> der;
    if (FILE* file = std::fopen(derPath.c_str(), "rb")) {
        BYTE chunk[4096];
        size_t read;
        while ((read = std::fread(chunk, 1, sizeof chunk, file)) > 0) der.insert(der.end(), chunk, chunk + read);
        std::fclose(file);
    }
    if (der.empty()) {
        std::fprintf(stderr, "TrustRoot: %s could not be read\n", derPath.c_str());
        return nullptr;
    }
    auto root = std::make_unique<RootInStore>();
    root->Store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "Root");
    if (root->Store == nullptr ||
        !CertAddEncodedCertificateToStore(root->Store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, &root->Added)) {
        std::fprintf(stderr, "TrustRoot: the root store refused the certificate (%lu)\n", GetLastError());
        return nullptr;
    }
    return root;
}

}  // namespace oskiva::test
