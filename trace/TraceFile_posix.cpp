// The trace file on POSIX systems: one descriptor kept open, flock around
// each record's write, and files readable by their owner only, as they hold
// message contents. Links are not followed. A record costs five system
// calls (the lock, statx, getrlimit, the write, the unlock); whether the
// path still names the file is asked at most once a second.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "TraceFile.h"

namespace oskiva {
namespace {

constexpr int Closed = -1;
constexpr uint32_t CheckEveryMs = 1000;

uint32_t NowMs() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint32_t>(now.tv_sec) * 1000u + static_cast<uint32_t>(now.tv_nsec / 1000000);
}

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

// The open file's size and its number of names, without its times: where
// file times are fine-grained only once someone has read them, reading them
// before each record would make every write stamp the file anew, which costs
// that write about half as much again.
bool SizeAndLinks(int fd, uint64_t& size, uint64_t& links) noexcept {
#ifdef STATX_SIZE
    struct statx asked;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_SIZE | STATX_NLINK, &asked) == 0 &&
        (asked.stx_mask & (STATX_SIZE | STATX_NLINK)) == (STATX_SIZE | STATX_NLINK)) {
        size = asked.stx_size;
        links = asked.stx_nlink;
        return true;
    }
#endif
    struct stat status;
    if (fstat(fd, &status) != 0) return false;
    size = static_cast<uint64_t>(status.st_size);
    links = static_cast<uint64_t>(status.st_nlink);
    return true;
}

// Whether path names the open file.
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
    CheckedAt = NowMs();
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
        uint64_t size = 0, links = 0;
        if (!SizeAndLinks(fd, size, links)) {
            Lock(fd, LOCK_UN);
            break;
        }
        const bool rotate = MaxSize > 0 && size > 0 && size + length > MaxSize;
        // Removed: at once. Renamed: within a second, at once when due to be
        // rotated (as another process's rotation leaves it).
        const uint32_t now = NowMs();
        const bool check = rotate || now - CheckedAt >= CheckEveryMs;
        if (links == 0 || (check && !SameFile(fd, FilePath))) {
            Lock(fd, LOCK_UN);
            Close();
            continue;
        }
        if (check) CheckedAt = now;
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

namespace {

// The ids, asked once (each record names them): a fork's child asks anew.
std::atomic<uint32_t> ProcessId{0};
thread_local uint32_t ThreadId = 0;

void ForgetIds() noexcept {
    ProcessId.store(0, std::memory_order_relaxed);
    ThreadId = 0;
}

void ForgetIdsAfterFork() noexcept {
    static const bool watching = pthread_atfork(nullptr, nullptr, ForgetIds) == 0;
    (void)watching;
}

}  // namespace

uint32_t CurrentProcessId() noexcept {
    uint32_t id = ProcessId.load(std::memory_order_relaxed);
    if (id == 0) {
        ForgetIdsAfterFork();
        id = static_cast<uint32_t>(getpid());
        ProcessId.store(id, std::memory_order_relaxed);
    }
    return id;
}

uint32_t CurrentThreadId() noexcept {
    if (ThreadId == 0) {
        ForgetIdsAfterFork();
        ThreadId = static_cast<uint32_t>(gettid());
    }
    return ThreadId;
}

void FormatUtc(int64_t seconds, unsigned milliseconds, char (&text)[32]) noexcept {
    // The civil date of a day count, without the C library's time-zone lock.
    const int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const int64_t second = seconds - days * 86400;
    const int64_t z = days + 719468;  // days since 0000-03-01
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const unsigned day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    const unsigned month = static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    // Each part reduced to its digits, so that the text always fits.
    char* out = text;
    const auto digits = [&out](unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
        out += count;
    };
    const auto put = [&out](char c) { *out++ = c; };
    digits(static_cast<unsigned>(static_cast<int>(year)) % 10000, 4);
    put('-');
    digits(month, 2);
    put('-');
    digits(day, 2);
    put('T');
    digits(static_cast<unsigned>(second / 3600), 2);
    put(':');
    digits(static_cast<unsigned>(second / 60 % 60), 2);
    put(':');
    digits(static_cast<unsigned>(second % 60), 2);
    put('.');
    digits(milliseconds % 1000, 3);
    put('Z');
    *out = 0;
}

void FormatTimeStamp(char (&text)[32]) noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    FormatUtc(static_cast<int64_t>(now.tv_sec), static_cast<unsigned>(now.tv_nsec / 1000000), text);
}

}  // namespace oskiva
