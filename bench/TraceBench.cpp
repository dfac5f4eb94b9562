// What the exchange trace costs: blocks of loopback exchanges through the
// core with no observer (the baseline, as with the trace off) and with the
// trace on, alternated in one run; prints the median time of an exchange and
// the ratio to the baseline. Usage: trace_bench [blocks] [exchanges a block]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/TestPeer.h"

namespace oskiva {
long long TimeExchanges(const char16_t* host, int count, const char* traceFile);
}

namespace {

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int blocks = argc > 1 ? std::atoi(argv[1]) : 21;
    const int count = argc > 2 ? std::atoi(argv[2]) : 300;
    oskiva::test::Scenario echo;
    echo.RequestBytes = 64;
    oskiva::test::TestPeer peer(echo);
    const std::u16string host = peer.HostText();
    const std::string traceFile = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                                  "/oskiva-trace-bench.log";
    std::vector<double> baseline, on;
    // One warm-up block of each, then alternating blocks.
    for (int block = -1; block < blocks; ++block) {
        const double b = static_cast<double>(oskiva::TimeExchanges(host.c_str(), count, nullptr)) / count;
        const double n = static_cast<double>(oskiva::TimeExchanges(host.c_str(), count, traceFile.c_str())) / count;
        std::remove(traceFile.c_str());
        if (b < 0 || n < 0) {
            std::fprintf(stderr, "an exchange failed\n");
            return 1;
        }
        if (block < 0) continue;
        baseline.push_back(b);
        on.push_back(n);
    }
    const double mb = Median(baseline), mn = Median(on);
    std::printf("exchange, median of %d blocks of %d (us): no observer (trace off) %.2f, trace on %.2f\n", blocks,
                count, mb / 1000, mn / 1000);
    std::printf("ratio trace on / no observer: %.3f\n", mn / mb);
    return 0;
}
