// What the exchange trace costs: blocks of exchanges through the core with
// no observer (the baseline, as with the trace off) and with the trace on,
// alternated in one run; prints the median time of an exchange of each and
// their ratio. Three ways: loopback exchanges back to back; the same with a
// pause between two exchanges, each timed alone (back to back, the client's
// own work shows larger than it is on a virtual machine, where a processor
// that waits a little longer for the peer wakes up later); the same with an
// object with the trace and one without in turn, exchange by exchange, so
// that the machine's drift between blocks falls on both alike; and the
// record alone, for a layout refused before anything is sent.
//   trace_bench [blocks] [exchanges a block] [pause in microseconds]
// Each exchange is a connection to one port: blocks x exchanges x 4 must stay
// below the ports the system hands out, or an exchange fails.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/TestPeer.h"
#include "trace/TraceFile.h"

namespace oskiva {
long long TimeExchanges(const char16_t* host, int count, const char* traceFile, int pause);
bool TimeExchangesInTurn(const char16_t* host, int count, const char* traceFile, int pause, long long& off,
                         long long& on);
}

namespace {

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int blocks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
    const int pause = argc > 3 ? std::max(1, std::atoi(argv[3])) : 200;
    oskiva::test::Scenario echo;
    echo.RequestBytes = 64;
    oskiva::test::TestPeer peer(echo);
    const std::u16string host = peer.HostText();
    // A file of this process's own, so that two runs at once keep apart.
    const std::string traceFile = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                                  "/oskiva-trace-bench-" + std::to_string(oskiva::CurrentProcessId()) + ".log";
    struct Way {
        const char* What;
        const char16_t* Host;
        int Pause;
        int Count;
        bool InTurn;
        std::vector<double> Off, On;
    };
    Way ways[] = {
        {"loopback exchange of 64 bytes, back to back", host.c_str(), 0, count, false, {}, {}},
        {"the same, a pause between two", host.c_str(), pause, count, false, {}, {}},
        {"the same, each exchange in turn with one of an object without the trace", host.c_str(), pause, count,
         true, {}, {}},
        {"the record alone (a refused layout)", nullptr, 0, count * 10, false, {}, {}},
    };
    // One warm-up block of each, then alternating blocks, either first in turn.
    for (int block = -1; block < blocks; ++block) {
        for (Way& way : ways) {
            double times[2];
            if (way.InTurn) {
                long long off = 0, on = 0;
                if (!oskiva::TimeExchangesInTurn(way.Host, way.Count, traceFile.c_str(), way.Pause, off, on)) {
                    std::fprintf(stderr, "an exchange failed\n");
                    return 1;
                }
                times[0] = static_cast<double>(off) / way.Count / 1000;
                times[1] = static_cast<double>(on) / way.Count / 1000;
            }
            for (int k = 0; k < 2 && !way.InTurn; ++k) {
                const bool on = (k + block) % 2 != 0;
                const long long ns = oskiva::TimeExchanges(way.Host, way.Count, on ? traceFile.c_str() : nullptr, way.Pause);
                if (ns < 0) {
                    std::fprintf(stderr, "an exchange failed\n");
                    return 1;
                }
                times[on ? 1 : 0] = static_cast<double>(ns) / way.Count / 1000;
            }
            std::remove(traceFile.c_str());
            if (block < 0) continue;
            way.Off.push_back(times[0]);
            way.On.push_back(times[1]);
        }
    }
#if defined(_WIN64)
    const char* const build = "x64";
#elif defined(_WIN32)
    const char* const build = "Win32";
#else
    const char* const build = "native";
#endif
    std::printf("| trace on, median of %d blocks (%s) | figure | floor | floor is | ratio | trace adds |\n"
                "|---|---|---|---|---|---|\n",
                blocks, build);
    for (const Way& way : ways) {
        const double off = Median(way.Off), on = Median(way.On);
        std::printf("| %s", way.What);
        if (way.Pause > 0) std::printf(" (%d us)", way.Pause);
        std::printf(" | %.2f us | %.2f us | no observer (trace off) | %.3f | %.2f us |\n", on, off, on / off, on - off);
    }
    return 0;
}
