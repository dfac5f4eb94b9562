// Prints how fast the codecs and a whole loopback exchange run, and how much
// memory one Linker holds. Figures only: nothing here passes or fails.
//   build/native/bench/linker_bench [exchanges]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "linker/Linker.h"
#include "tests/support/TestPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A message of 20 fields, 255 bytes in all, as a typical host layout.
void DeclareMessage(oskiva::Linker& linker) {
    for (int i = 0; i < 5; ++i) {
        linker.SetField(u"Code", u"numeric", 2, u"4660");
        linker.SetField(u"Amount", u"numeric", 8, u"-1234567890123");
        linker.SetField(u"Count", u"numeric", 4, u"77");
        linker.SetField(u"Name", u"char", 37, u"Some customer name");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int exchanges = argc > 1 ? std::atoi(argv[1]) : 2000;
    auto linker = std::make_unique<oskiva::Linker>();
    std::printf("Linker object: %zu bytes, all of it fixed inside the object\n", sizeof(oskiva::Linker));

    const int rounds = 1000;
    double declaring = 0;
    for (int round = 0; round < rounds; ++round) {
        linker->Reset();
        const auto start = Clock::now();
        DeclareMessage(*linker);
        declaring += Seconds(start);
    }
    std::printf("SetField: %.0f ns per field (three texts from UTF-16 to UTF-8)\n", declaring * 1e9 / (rounds * 20));

    uint8_t request[oskiva::RequestCapacity];
    const int32_t length = linker->EncodeRequest(request, oskiva::RequestCapacity);
    const int encodings = 200000;
    auto start = Clock::now();
    for (int i = 0; i < encodings; ++i) linker->EncodeRequest(request, oskiva::RequestCapacity);
    double elapsed = Seconds(start);
    std::printf("EncodeRequest: %.0f ns per %d-byte message of 20 fields (%.0f MB/s)\n", elapsed * 1e9 / encodings, length,
                length * static_cast<double>(encodings) / elapsed / 1e6);

    start = Clock::now();
    for (int i = 0; i < encodings; ++i) linker->DecodeResponse(request, length);
    elapsed = Seconds(start);
    std::printf("DecodeResponse: %.0f ns per message (%.0f MB/s)\n", elapsed * 1e9 / encodings,
                length * static_cast<double>(encodings) / elapsed / 1e6);

    oskiva::test::Scenario echo;
    echo.RequestBytes = length;
    oskiva::test::TestPeer peer(echo);
    linker->PutHost(peer.HostText().c_str());
    linker->PutRspLen(length);
    int failures = 0;
    start = Clock::now();
    for (int i = 0; i < exchanges; ++i) failures += linker->StartAction() != 0;
    elapsed = Seconds(start);
    std::printf("StartAction over loopback: %.1f us per exchange, %.0f exchanges/s (%d failed)\n",
                elapsed * 1e6 / exchanges, exchanges / elapsed, failures);
    return 0;
}
