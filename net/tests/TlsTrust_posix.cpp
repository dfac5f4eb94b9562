// OpenSSL's default trust store is read from SSL_CERT_FILE when it is set: the
// test root replaces the system's bundle for this process.
#include <cstdlib>

#include "TlsTrust.h"

namespace oskiva::test {

bool UnderWine() { return false; }

std::unique_ptr<TrustedRoot> TrustRoot(const std::string& pemPath, const std::string&) {
    if (setenv("SSL_CERT_FILE", pemPath.c_str(), 1) != 0 || setenv("SSL_CERT_DIR", "/nonexistent", 1) != 0) return nullptr;
    return std::make_unique<TrustedRoot>();
}

}  // namespace oskiva::test
