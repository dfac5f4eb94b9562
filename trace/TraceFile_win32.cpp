// The trace file on Windows: FILE_APPEND_DATA and one WriteFile per record.
// Every handle shares deletion, so that any process may rename the file.
#include <windows.h>

#include <cstdio>

#include "TraceFile.h"

namespace oskiva {
namespace {

bool Widen(const char* path, wchar_t (&out)[TracePathBytes]) noexcept {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out, static_cast<int>(TracePathBytes)) > 0;
}

HANDLE OpenForAppend(const wchar_t* path) noexcept {
    return CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool TraceFile::Open(const char* path, uint64_t maxSize) noexcept {
    if (std::snprintf(FilePath, sizeof FilePath, "%s", path) >= static_cast<int>(sizeof FilePath)) return false;
    MaxSize = maxSize;
    wchar_t wide[TracePathBytes];
    if (!Widen(FilePath, wide)) return false;
    const HANDLE file = OpenForAppend(wide);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

bool TraceFile::Append(const char* record, size_t length) noexcept {
    wchar_t wide[TracePathBytes];
    if (!Widen(FilePath, wide) || length > 0x7FFFFFFF) return false;
    HANDLE file = OpenForAppend(wide);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    if (MaxSize > 0 && GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
        static_cast<uint64_t>(size.QuadPart) + length > MaxSize) {
        wchar_t older[TracePathBytes + 2];
        _snwprintf(older, TracePathBytes + 2, L"%ls.1", wide);
        older[TracePathBytes + 1] = 0;
        CloseHandle(file);
        MoveFileExW(wide, older, MOVEFILE_REPLACE_EXISTING);  // when it fails, the records go on into the same file
        file = OpenForAppend(wide);
        if (file == INVALID_HANDLE_VALUE) return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(file, record, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
    return ok && written == length;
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
