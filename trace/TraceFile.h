// The trace file and the few facts about the running process a record
// names, one implementation per platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TraceSettings.h"

namespace oskiva {

// A file that records are appended to, each in one write (O_APPEND or
// FILE_APPEND_DATA), so that records of several threads and processes never
// interleave. The file is opened for each record and closed again, so a
// file renamed or removed by someone else is simply begun anew.
class TraceFile {
public:
    // Whether path (UTF-8) can be opened for appending; it is created if
    // missing.
    bool Open(const char* path, uint64_t maxSize) noexcept;
    // Appends one record whole. When the file would pass MaxSize, it is first
    // renamed to PATH.1 (replacing an older one) and a new one begun.
    bool Append(const char* record, size_t length) noexcept;
    const char* Path() const noexcept { return FilePath; }

private:
    char FilePath[TracePathBytes] = {};
    uint64_t MaxSize = 0;
};

uint32_t CurrentProcessId() noexcept;
uint32_t CurrentThreadId() noexcept;
// UTC as "2024-05-01T12:34:56.789Z".
void FormatTimeStamp(char (&text)[32]) noexcept;

}  // namespace oskiva
