// The trace file on POSIX systems: one descriptor kept open, flock around
// each record's write, and files readable by their owner only, as they hold
// message contents. Links are not followed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "TraceFile.h"

namespace oskiva {
namespace {

constexpr int Closed = -1;

int OpenRetrying(const char* path, int flags, mode_t mode = 0) noexcept {
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC | O_NOFOLLOW, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool Lock(int fd, int operation) noexcept {
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// Whether an open file may take records: a regular file of this user that
// no one else may read or write, empty or beginning with a record.
bool IsOwnTraceFile(int fd) noexcept {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
        (status.st_mode & 077) != 0) {
        return false;
    }
    char start[16];
    const ssize_t read = pread(fd, start, sizeof start, 0);
    return read == 0 || (read > 0 && IsTraceFileStart(start, static_cast<size_t>(read)));
}

// A new private file, or the existing one when it is a trace file; Closed
// otherwise.
int OpenTraceFile(const char* path) noexcept {
    int fd = Closed;
    // Another process may rename the file it found between the two opens.
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        fd = OpenRetrying(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return Closed;
        // O_NONBLOCK: a FIFO put in the file's place must not hold the exchange.
        fd = OpenRetrying(path, O_RDWR | O_APPEND | O_NONBLOCK);
        if (fd < 0 && errno != ENOENT) return Closed;
    }
    if (fd < 0) return Closed;
    // Under the lock, so that a record being written is seen whole.
    const bool own = Lock(fd, LOCK_SH) && IsOwnTraceFile(fd);
    Lock(fd, LOCK_UN);
    if (!own) {
        close(fd);
        return Closed;
    }
    return fd;
}

bool SameFile(int fd, const char* path) noexcept {
    struct stat open, named;
    return fstat(fd, &open) == 0 && lstat(path, &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

// Whether path may be replaced by a rotation: missing, or a trace file.
bool Replaceable(const char* path) noexcept {
    const int fd = OpenRetrying(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT;
    const bool own = IsOwnTraceFile(fd);
    close(fd);
    return own;
}

// Whether length more bytes keep the file within the process's file-size
// limit: past it a write raises SIGXFSZ, which ends the process.
bool WithinSizeLimit(uint64_t size, size_t length) noexcept {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    return size + length <= static_cast<uint64_t>(limit.rlim_cur);
}

bool WriteWhole(int fd, const char* record, size_t length) noexcept {
    while (length > 0) {
        const ssize_t written = write(fd, record, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        record += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

TraceFile::~TraceFile() { Close(); }

void TraceFile::Close() noexcept {
    if (Handle != Closed) close(static_cast<int>(Handle));
    Handle = Closed;
}

bool TraceFile::Reopen() noexcept {
    Close();
    Handle = OpenTraceFile(FilePath);
    return Handle != Closed;
}

bool TraceFile::Append(const char* record, size_t length) noexcept {
    const int savedErrno = errno;  // nothing of the trace reaches the exchange
    bool written = false;
    // A file renamed or removed meanwhile (by another process's rotation,
    // say) is left for the one now at the path; a bounded number of tries,
    // enough for many writers that rotate a small file.
    for (int attempt = 0; attempt < 64 && !written; ++attempt) {
        if (Handle == Closed && !Reopen()) break;
        const int fd = static_cast<int>(Handle);
        if (!Lock(fd, LOCK_EX)) break;
        struct stat status;
        if (fstat(fd, &status) != 0) {
            Lock(fd, LOCK_UN);
            break;
        }
        const uint64_t size = static_cast<uint64_t>(status.st_size);
        const bool rotate = MaxSize > 0 && size > 0 && size + length > MaxSize;
        if (!SameFile(fd, FilePath)) {
            Lock(fd, LOCK_UN);
            Close();
            continue;
        }
        if (rotate) {
            char older[TracePathBytes + 2];
            std::snprintf(older, sizeof older, "%s.1", FilePath);
            if (Replaceable(older) && rename(FilePath, older) == 0) {
                // Others waiting for this lock find the path moved on.
                Lock(fd, LOCK_UN);
                Close();
                continue;
            }
            if (!RotationRefused) {
                std::snprintf(Pending, sizeof Pending, "%s is not a trace file: it is left alone, and this file grows past %llu bytes",
                              older, static_cast<unsigned long long>(MaxSize));
            }
            RotationRefused = true;  // the records go on into the same file
        }
        if (WithinSizeLimit(size, length)) {
            written = WriteWhole(fd, record, length);
            if (!written) {
                // A part of a record (a full disk) is taken back.
                while (ftruncate(fd, static_cast<off_t>(size)) != 0 && errno == EINTR) {
                }
            }
        }
        Lock(fd, LOCK_UN);
        break;
    }
    errno = savedErrno;
    return written;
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
