// The trace file on POSIX systems: O_APPEND and one write per record; the
// file is readable by its owner only, as it holds message contents.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "TraceFile.h"

namespace oskiva {
namespace {

int OpenForAppend(const char* path) noexcept {
    int fd;
    do {
        fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

bool TraceFile::Open(const char* path, uint64_t maxSize) noexcept {
    if (std::snprintf(FilePath, sizeof FilePath, "%s", path) >= static_cast<int>(sizeof FilePath)) return false;
    MaxSize = maxSize;
    const int fd = OpenForAppend(FilePath);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool TraceFile::Append(const char* record, size_t length) noexcept {
    int fd = OpenForAppend(FilePath);
    if (fd < 0) return false;
    struct stat status;
    if (MaxSize > 0 && fstat(fd, &status) == 0 && status.st_size > 0 &&
        static_cast<uint64_t>(status.st_size) + length > MaxSize) {
        char older[TracePathBytes + 2];
        std::snprintf(older, sizeof older, "%s.1", FilePath);
        close(fd);
        rename(FilePath, older);  // when it fails, the records go on into the same file
        fd = OpenForAppend(FilePath);
        if (fd < 0) return false;
    }
    const ssize_t written = write(fd, record, length);
    close(fd);
    return written == static_cast<ssize_t>(length);
}

uint32_t CurrentProcessId() noexcept { return static_cast<uint32_t>(getpid()); }

uint32_t CurrentThreadId() noexcept { return static_cast<uint32_t>(gettid()); }

void FormatTimeStamp(char (&text)[32]) noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    // Each part reduced to its digits, so that the text always fits.
    const auto part = [](int value, unsigned modulus) { return static_cast<unsigned>(value) % modulus; };
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", part(parts.tm_year + 1900, 10000),
                  part(parts.tm_mon + 1, 100), part(parts.tm_mday, 100), part(parts.tm_hour, 100),
                  part(parts.tm_min, 100), part(parts.tm_sec, 100), part(static_cast<int>(now.tv_nsec / 1000000), 1000));
}

}  // namespace oskiva
