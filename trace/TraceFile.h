// The trace file and the few facts about the running process a record
// names, one implementation per platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TraceSettings.h"

namespace oskiva {

// The first line of every record the trace writes begins with one of these,
// and so does every file it makes: a file that begins otherwise is not one of
// its files, and is never written to, renamed or replaced.
bool IsTraceFileStart(const char* bytes, size_t length) noexcept;

// A file that records are appended to, kept open between records. Each
// record is written whole or not at all, in one write under a lock on the
// file, so that records of several threads, objects and processes never
// interleave. A file renamed or removed by someone else is begun anew within
// a second, at once when it is due to be rotated (natively a removed one at
// once).
class TraceFile {
public:
    TraceFile() noexcept = default;
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Opens path (UTF-8) for appending, creating it if missing (natively
    // readable by its owner only). An existing file is used only when it is
    // a trace file (empty, or beginning with a record) and, natively, a
    // regular file, not a link, owned by this user and private to them.
    // Opening the path already open only takes the new maxSize.
    bool Open(const char* path, uint64_t maxSize) noexcept;
    // Appends one record. When the file would pass MaxSize it is first
    // renamed to PATH.1 (replacing an older trace file, never another file)
    // and a new one begun. False when nothing was written.
    bool Append(const char* record, size_t length) noexcept;
    const char* Path() const noexcept { return FilePath; }
    // What went wrong with the file that the next record should say (a
    // PATH.1 that is not a trace file and was left alone); empty when
    // nothing. Said once: ClearNote after writing it.
    const char* Note() const noexcept { return Pending; }
    void ClearNote() noexcept { Pending[0] = 0; }

private:
    bool Reopen() noexcept;
    void Close() noexcept;

    char FilePath[TracePathBytes] = {};
    uint64_t MaxSize = 0;
    static constexpr intptr_t NoFile = -1;  // as a descriptor and as INVALID_HANDLE_VALUE
    intptr_t Handle = NoFile;  // a descriptor, or a HANDLE
    uint32_t CheckedAt = 0;  // when the path was last seen to name the open file (ms)
    char Pending[TracePathBytes + 128] = {};
    bool RotationRefused = false;
};

uint32_t CurrentProcessId() noexcept;
uint32_t CurrentThreadId() noexcept;
// UTC as "2024-05-01T12:34:56.789Z".
void FormatTimeStamp(char (&text)[32]) noexcept;
#ifndef _WIN32
// The same for a time in seconds since 1970 and milliseconds.
void FormatUtc(int64_t seconds, unsigned milliseconds, char (&text)[32]) noexcept;
#endif

}  // namespace oskiva
