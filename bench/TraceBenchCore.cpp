// One block of exchanges through the core, with no observer (the baseline)
// or with the trace listening.
#include <chrono>
#include <memory>

#include "trace/Trace.h"

namespace oskiva {

// Nanoseconds for count exchanges of a 64-byte echo; traceFile null: no trace.
long long TimeExchanges(const char16_t* host, int count, const char* traceFile) {
    auto linker = std::make_unique<Linker>();
    auto trace = std::make_unique<ExchangeTrace>();
    if (traceFile != nullptr && !trace->Enable(*linker, MakeTraceSettings(traceFile, "Pin"))) return -1;
    linker->SetField(u"Code", u"numeric", 4, u"1234");
    linker->SetField(u"Pin", u"char", 12, u"secret");
    linker->SetField(u"Text", u"char", 48, u"some text of the message");
    linker->PutHost(host);
    linker->PutRspLen(64);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (linker->StartAction() != 0) return -1;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace oskiva
