// Trace settings from the environment: OSKIVA_TRACE (the file),
// OSKIVA_TRACE_MASK and OSKIVA_TRACE_MAX_SIZE (bytes).
#include <cstdlib>

#include "TraceSettings.h"

namespace oskiva {

TraceSettings ReadTraceSettings(bool) noexcept {
    const char* file = std::getenv("OSKIVA_TRACE");
    if (file == nullptr || file[0] == 0) return TraceSettings{};
    uint64_t maxSize = DefaultTraceMaxSize;
    if (const char* size = std::getenv("OSKIVA_TRACE_MAX_SIZE"); size != nullptr && size[0] != 0) {
        maxSize = std::strtoull(size, nullptr, 10);
    }
    return MakeTraceSettings(file, std::getenv("OSKIVA_TRACE_MASK"), maxSize);
}

}  // namespace oskiva
