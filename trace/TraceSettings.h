// Where the exchange trace goes and what it leaves out: read from the
// registry on Windows and from the environment elsewhere, or given by a tool.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oskiva {

constexpr size_t TracePathBytes = 1024;
constexpr size_t TraceMaskBytes = 1024;
// The size at which a trace file is renamed to NAME.1 when no MaxSize is set.
constexpr uint64_t DefaultTraceMaxSize = 16ull * 1024 * 1024;

struct TraceSettings {
    // UTF-8 path of the trace file; empty: no trace. "%PID%" stands for the
    // process id.
    char File[TracePathBytes] = {};
    // Field names whose values never appear (FieldMask patterns).
    char Mask[TraceMaskBytes] = {};
    // When the file would pass this many bytes it is renamed to NAME.1 and
    // begun anew; 0: no limit.
    uint64_t MaxSize = DefaultTraceMaxSize;
};

// Settings from texts, each cut to its storage (a tool's --trace and --mask).
TraceSettings MakeTraceSettings(const char* file, const char* mask, uint64_t maxSize = DefaultTraceMaxSize) noexcept;

// The machine's settings. Windows: the values File (environment variables
// expanded), Mask and MaxSize of HKCU\Software\Oskiva\Trace, else of
// HKLM\SOFTWARE\Oskiva\Trace. Elsewhere: OSKIVA_TRACE, OSKIVA_TRACE_MASK
// and OSKIVA_TRACE_MAX_SIZE.
// Reading the registry costs a hundred times what creating an object does,
// so unless fresh is set Windows reuses what this process read less than a
// second ago; a change reaches new objects within a second.
TraceSettings ReadTraceSettings(bool fresh = false) noexcept;

}  // namespace oskiva
