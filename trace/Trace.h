// The exchange trace: one text record per StartAction, appended whole to a
// file, with the steps of the exchange and their durations, the request and
// the reply as annotated dumps (masked fields shown as "*"), the result and
// its cause, and what went silently wrong while the message was declared.
// It listens to a Linker as its observer; the Linker knows nothing of it.
// Its state is allocated once, when it is switched on; nothing grows with
// the number of exchanges.
#pragma once

#include <cstddef>
#include <memory>

#include "TraceSettings.h"
#include "linker/Linker.h"

namespace oskiva {

class TraceState;
struct TraceStateDeleter {
    void operator()(TraceState* state) const noexcept;
};

class ExchangeTrace final : public LinkerObserver {
public:
    ExchangeTrace() noexcept = default;
    ~ExchangeTrace();
    ExchangeTrace(const ExchangeTrace&) = delete;
    ExchangeTrace& operator=(const ExchangeTrace&) = delete;

    // Applies the settings to linker: the trace listens to it when a file is
    // named and can be opened, and is off (not listening) otherwise; true
    // when it is on. Load applies the machine's settings (the registry on
    // Windows, the environment elsewhere); fresh: read them now, not as read
    // a moment ago.
    bool Enable(Linker& linker, const TraceSettings& settings) noexcept;
    bool Load(Linker& linker, bool fresh = false) noexcept;
    bool On() const noexcept { return State != nullptr; }

    void OnStep(const ConnectionStep& step) noexcept override;
    void OnField(const Linker& linker, const StoredField& field) noexcept override;
    void OnHost(const Linker& linker, const HostParse& host) noexcept override;
    void OnExchange(const Linker& linker, const uint8_t* request, int32_t length) noexcept override;
    void OnResult(const Linker& linker, int32_t result) noexcept override;

private:
    void Off() noexcept;
    // Writes what the record will hold of an exchange whose request is sent
    // while the reply is awaited, so that little is left for its end.
    void WriteEarly() noexcept;

    std::unique_ptr<TraceState, TraceStateDeleter> State;
    Linker* Listened = nullptr;
};

// Writes a finished text (a tool's own record) as one append with the same
// rotation; false when the file cannot be written.
bool AppendTraceText(const TraceSettings& settings, const char* text, size_t length) noexcept;

}  // namespace oskiva
