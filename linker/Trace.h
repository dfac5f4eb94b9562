// The exchange trace: one text record per StartAction, appended whole to a
// file, with the steps of the exchange and their durations, the request and
// the reply as annotated dumps (masked fields shown as "*"), the result and
// its cause, and what went silently wrong while the message was declared.
// The state lives outside the Linker and is allocated once, when tracing is
// switched on; nothing grows with the number of exchanges.
#pragma once

#include <cstdint>

#include "Linker.h"
#include "MessageDump.h"
#include "TraceFile.h"
#include "net/ConnectionObserver.h"

namespace oskiva {

// Hooks of the Linker, called only while tracing is on.
void NoteStoredField(TraceState& trace, const Linker& linker, int32_t index, const char16_t* name,
                     const char16_t* type, const char16_t* value) noexcept;
void NoteHost(TraceState& trace, const Linker& linker, const char16_t* text, const char* converted) noexcept;

// Watches one StartAction and writes its record when it goes out of scope;
// with no trace it does nothing.
class TraceRecord {
public:
    TraceRecord(TraceState* trace, Linker& linker, const uint8_t* request, int32_t length) noexcept
        : Trace(trace), Core(linker) {
        if (Trace != nullptr) Begin(request, length);
    }
    ~TraceRecord() {
        if (Trace != nullptr) End();
    }
    TraceRecord(const TraceRecord&) = delete;
    TraceRecord& operator=(const TraceRecord&) = delete;

private:
    void Begin(const uint8_t* request, int32_t length) noexcept;
    void End() noexcept;

    TraceState* Trace;
    Linker& Core;
};

// Writes a finished text (a tool's own record) as one append with the same
// rotation; false when the file cannot be written.
bool AppendTraceText(const TraceSettings& settings, const char* text, size_t length) noexcept;

}  // namespace oskiva
