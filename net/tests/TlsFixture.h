// What tls_test.sh passes to the TLS tests and the benchmark: the servers'
// ports and the certificates' files and fingerprints, as "key value" lines in
// the file OSKIVA_TLS_FIXTURE names.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace oskiva::test {

inline const std::map<std::string, std::string>& TlsFixture() {
    static const std::map<std::string, std::string> values = [] {
        std::map<std::string, std::string> read;
        const char* path = std::getenv("OSKIVA_TLS_FIXTURE");
        std::ifstream file(path != nullptr ? path : "");
        std::string key, value;
        while (file >> key >> value) read[key] = value;
        return read;
    }();
    return values;
}

inline std::string FixtureValue(const std::string& key) {
    const auto found = TlsFixture().find(key);
    return found == TlsFixture().end() ? std::string() : found->second;
}

inline uint16_t ServerPort(const std::string& server) {
    return static_cast<uint16_t>(std::atoi(FixtureValue(server).c_str()));
}

}  // namespace oskiva::test
