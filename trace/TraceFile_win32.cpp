// The trace file on Windows: one handle kept open, and a LockFileEx lock
// around each record's WriteFile at the end of the file. Every handle shares
// deletion, so that any process may rename the file; new files take the
// permissions of their folder.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "TraceFile.h"
#include "platform/Owners_win32.h"

namespace oskiva {
namespace {

const intptr_t Closed = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
// The lock is taken on one byte far past any record, so that it never stands
// in the way of someone reading the file.
constexpr DWORD LockOffsetHigh = 0x7FFFFFFF;
// How often the path is looked at again to see whether it still names the
// open file: opening it costs about what a record does.
constexpr DWORD CheckEveryMs = 1000;

HANDLE HandleOf(intptr_t handle) noexcept { return reinterpret_cast<HANDLE>(handle); }

bool Widen(const char* path, wchar_t (&out)[TracePathBytes + 2]) noexcept {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out, static_cast<int>(TracePathBytes)) > 0;
}

HANDLE OpenFile(const wchar_t* path, DWORD access, DWORD disposition) noexcept {
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool Lock(HANDLE file, DWORD flags) noexcept {
    OVERLAPPED at = {};
    at.OffsetHigh = LockOffsetHigh;
    return LockFileEx(file, flags, 0, 1, 0, &at) != 0;
}

void Unlock(HANDLE file) noexcept {
    OVERLAPPED at = {};
    at.OffsetHigh = LockOffsetHigh;
    UnlockFileEx(file, 0, 1, 0, &at);
}

// Whether an open file may take records: a disk file, empty or beginning
// with a record.
bool IsOwnTraceFile(HANDLE file) noexcept {
    if (GetFileType(file) != FILE_TYPE_DISK) return false;
    char start[16];
    DWORD read = 0;
    OVERLAPPED at = {};  // from the first byte, whatever the file pointer
    if (!ReadFile(file, start, sizeof start, &read, &at)) return GetLastError() == ERROR_HANDLE_EOF;
    return read == 0 || IsTraceFileStart(start, read);
}

constexpr DWORD Access = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA;

// A new file, or the existing one when it is a trace file.
HANDLE OpenTraceFile(const wchar_t* path) noexcept {
    HANDLE file = INVALID_HANDLE_VALUE;
    // Another process may rename the file it found between the two opens.
    for (int attempt = 0; attempt < 4 && file == INVALID_HANDLE_VALUE; ++attempt) {
        file = OpenFile(path, Access, CREATE_NEW);
        if (file != INVALID_HANDLE_VALUE) return file;
        if (GetLastError() != ERROR_FILE_EXISTS) return file;
        file = OpenFile(path, Access, OPEN_EXISTING);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) return file;
    }
    if (file == INVALID_HANDLE_VALUE) return file;
    // Under the lock, so that a record being written is seen whole.
    UniqueHandle found(file);
    const bool own = Lock(file, 0) && IsOwnTraceFile(file);
    Unlock(file);
    return own ? found.Release() : INVALID_HANDLE_VALUE;
}

bool SameFile(HANDLE file, const wchar_t* path) noexcept {
    const UniqueHandle named(OpenFile(path, 0, OPEN_EXISTING));
    if (!named) return false;
    BY_HANDLE_FILE_INFORMATION open, other;
    return GetFileInformationByHandle(file, &open) && GetFileInformationByHandle(named.Get(), &other) &&
           open.dwVolumeSerialNumber == other.dwVolumeSerialNumber && open.nFileIndexHigh == other.nFileIndexHigh &&
           open.nFileIndexLow == other.nFileIndexLow;
}

// Whether path may be replaced by a rotation: missing, or a trace file.
bool Replaceable(const wchar_t* path) noexcept {
    const UniqueHandle file(OpenFile(path, FILE_READ_DATA, OPEN_EXISTING));
    if (!file) return GetLastError() == ERROR_FILE_NOT_FOUND;
    return IsOwnTraceFile(file.Get());
}

}  // namespace

TraceFile::~TraceFile() { Close(); }

void TraceFile::Close() noexcept {
    if (Handle != Closed) CloseHandle(HandleOf(Handle));
    Handle = Closed;
}

bool TraceFile::Reopen() noexcept {
    Close();
    wchar_t wide[TracePathBytes + 2];
    if (!Widen(FilePath, wide)) return false;
    Handle = reinterpret_cast<intptr_t>(OpenTraceFile(wide));
    CheckedAt = GetTickCount();
    return Handle != Closed;
}

bool TraceFile::Append(const char* record, size_t length) noexcept {
    if (length > 0x7FFFFFFF) return false;
    const DWORD savedError = GetLastError();  // nothing of the trace reaches the exchange
    bool written = false;
    wchar_t wide[TracePathBytes + 2];
    // A file renamed or removed meanwhile (by another process's rotation,
    // say) is left for the one now at the path; a bounded number of tries,
    // enough for many writers that rotate a small file.
    for (int attempt = 0; attempt < 64 && !written; ++attempt) {
        if (Handle == Closed && !Reopen()) break;
        const HANDLE file = HandleOf(Handle);
        if (!Lock(file, LOCKFILE_EXCLUSIVE_LOCK)) break;
        // The end, which only the lock's holder moves, is where the record
        // goes: the file pointer is put there, and says the file's size.
        // Through the file pointer rather than an OVERLAPPED offset: a write
        // given one is also reported for a completion port, which costs Wine
        // a request to its server for every record.
        const LARGE_INTEGER none = {};
        LARGE_INTEGER size;
        if (!SetFilePointerEx(file, none, &size, FILE_END) || !Widen(FilePath, wide)) {
            Unlock(file);
            break;
        }
        const bool rotate = MaxSize > 0 && size.QuadPart > 0 && static_cast<uint64_t>(size.QuadPart) + length > MaxSize;
        const DWORD now = GetTickCount();
        if (rotate || now - CheckedAt >= CheckEveryMs) {
            if (!SameFile(file, wide)) {
                Unlock(file);
                Close();
                continue;
            }
            CheckedAt = now;
        }
        if (rotate) {
            wchar_t older[TracePathBytes + 2];
            _snwprintf(older, TracePathBytes + 2, L"%ls.1", wide);
            older[TracePathBytes + 1] = 0;
            if (Replaceable(older) && MoveFileExW(wide, older, MOVEFILE_REPLACE_EXISTING)) {
                // Others waiting for this lock find the path moved on.
                Unlock(file);
                Close();
                continue;
            }
            if (!RotationRefused) {
                std::snprintf(Pending, sizeof Pending,
                              "%s.1 is not a trace file: it is left alone, and this file grows past %llu bytes",
                              FilePath, static_cast<unsigned long long>(MaxSize));
            }
            RotationRefused = true;  // the records go on into the same file
        }
        DWORD count = 0;
        written = WriteFile(file, record, static_cast<DWORD>(length), &count, nullptr) && count == length;
        if (!written && SetFilePointerEx(file, size, nullptr, FILE_BEGIN)) {
            SetEndOfFile(file);  // a part of a record (a full disk) is taken back
        }
        Unlock(file);
        break;
    }
    SetLastError(savedError);
    return written;
}

uint32_t CurrentProcessId() noexcept { return GetCurrentProcessId(); }

uint32_t CurrentThreadId() noexcept { return GetCurrentThreadId(); }

void FormatTimeStamp(char (&text)[32]) noexcept {
    SYSTEMTIME now;
    GetSystemTime(&now);
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond, now.wMilliseconds);
}

}  // namespace oskiva
