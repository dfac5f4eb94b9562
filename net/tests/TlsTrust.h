// Makes the tests' root certificate trusted by this process's TLS, the way an
// administrator would on the machine, for as long as the returned owner lives.
#pragma once

#include <memory>
#include <string>

namespace oskiva::test {

struct TrustedRoot {
    virtual ~TrustedRoot() = default;
};

// True when Windows is Wine, whose sockets and Schannel differ in details.
bool UnderWine();

// pemPath and derPath hold the same certificate; null on failure.
std::unique_ptr<TrustedRoot> TrustRoot(const std::string& pemPath, const std::string& derPath);

}  // namespace oskiva::test
