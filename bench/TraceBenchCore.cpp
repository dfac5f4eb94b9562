// Blocks of exchanges through the core, with no observer (the baseline) or
// with the trace listening, or both objects in turn.
#include <chrono>
#include <memory>

#include "trace/Trace.h"

namespace oskiva {

namespace {

using Clock = std::chrono::steady_clock;

// The object of a measure: the layout, the host, and the trace when traceFile
// is not null; expected is what each StartAction gives.
struct Measured {
    std::unique_ptr<Linker> Object = std::make_unique<Linker>();
    std::unique_ptr<ExchangeTrace> Trace = std::make_unique<ExchangeTrace>();
    int32_t Expected = 0;
    bool Ready = true;

    Measured(const char16_t* host, const char* traceFile) {
        if (traceFile != nullptr) Ready = Trace->Enable(*Object, MakeTraceSettings(traceFile, "Pin"));
        Object->SetField(u"Code", u"numeric", 4, u"1234");
        Object->SetField(u"Pin", u"char", 12, u"secret");
        Object->SetField(u"Text", u"char", 48, u"some text of the message");
        if (host != nullptr) Object->PutHost(host);
        Object->PutRspLen(host != nullptr ? 64 : ReplyCapacity);
        if (host == nullptr) Expected = Object->StartAction();
    }
};

void Pause(int microseconds) {
    const Clock::time_point resume = Clock::now() + std::chrono::microseconds(microseconds);
    while (Clock::now() < resume) {
    }
}

long long Nanoseconds(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

}  // namespace

// Nanoseconds for count exchanges of a 64-byte echo with host, or, with no
// host, of a layout refused before anything is sent (a record and nothing
// else); traceFile null: no trace. With a pause, each exchange is timed
// alone and the pause (microseconds, spent waiting) between two is left out.
long long TimeExchanges(const char16_t* host, int count, const char* traceFile, int pause) {
    Measured measured(host, traceFile);
    if (!measured.Ready) return -1;
    Linker& linker = *measured.Object;
    Clock::duration total{};
    Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (pause > 0) {
            Pause(pause);
            start = Clock::now();
        }
        if (linker.StartAction() != measured.Expected) return -1;
        if (pause > 0) total += Clock::now() - start;
    }
    if (pause == 0) total = Clock::now() - start;
    return Nanoseconds(total);
}

// The same with a pause before each, an object without the trace and one
// with it in turn, exchange by exchange, so that both meet the machine in
// the same state: the nanoseconds of count exchanges of each, off and on.
bool TimeExchangesInTurn(const char16_t* host, int count, const char* traceFile, int pause, long long& off,
                         long long& on) {
    Measured untraced(host, nullptr);
    Measured traced(host, traceFile);
    if (!traced.Ready) return false;
    Clock::duration totals[2] = {};
    for (int i = 0; i < 2 * count; ++i) {
        Measured& measured = i % 2 == 0 ? untraced : traced;
        Pause(pause);
        const Clock::time_point start = Clock::now();
        if (measured.Object->StartAction() != measured.Expected) return false;
        totals[i % 2] += Clock::now() - start;
    }
    off = Nanoseconds(totals[0]);
    on = Nanoseconds(totals[1]);
    return true;
}

}  // namespace oskiva
