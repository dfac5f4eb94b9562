// Blocks of exchanges through the core, with no observer (the baseline) or
// with the trace listening.
#include <chrono>
#include <memory>

#include "trace/Trace.h"

namespace oskiva {

// Nanoseconds for count exchanges of a 64-byte echo with host, or, with no
// host, of a layout refused before anything is sent (a record and nothing
// else); traceFile null: no trace. With a pause, each exchange is timed
// alone and the pause (microseconds, spent waiting) between two is left out.
long long TimeExchanges(const char16_t* host, int count, const char* traceFile, int pause) {
    auto linker = std::make_unique<Linker>();
    auto trace = std::make_unique<ExchangeTrace>();
    if (traceFile != nullptr && !trace->Enable(*linker, MakeTraceSettings(traceFile, "Pin"))) return -1;
    linker->SetField(u"Code", u"numeric", 4, u"1234");
    linker->SetField(u"Pin", u"char", 12, u"secret");
    linker->SetField(u"Text", u"char", 48, u"some text of the message");
    if (host != nullptr) linker->PutHost(host);
    linker->PutRspLen(host != nullptr ? 64 : ReplyCapacity);
    const int32_t expected = host != nullptr ? 0 : linker->StartAction();
    using Clock = std::chrono::steady_clock;
    Clock::duration total{};
    Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (pause > 0) {
            const Clock::time_point resume = Clock::now() + std::chrono::microseconds(pause);
            while (Clock::now() < resume) {
            }
            start = Clock::now();
        }
        if (linker->StartAction() != expected) return -1;
        if (pause > 0) total += Clock::now() - start;
    }
    if (pause == 0) total = Clock::now() - start;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(total).count();
}

}  // namespace oskiva
