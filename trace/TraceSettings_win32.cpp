// Trace settings from the registry: the values File, Mask and MaxSize of
// HKCU\Software\Oskiva\Trace, each taking precedence over the same value of
// HKLM\SOFTWARE\Oskiva\Trace. File may hold environment variables.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <mutex>

#include "TraceSettings.h"
#include "platform/Owners_win32.h"

namespace oskiva {
namespace {

constexpr wchar_t MachineKey[] = L"SOFTWARE\\Oskiva\\Trace";
constexpr wchar_t UserKey[] = L"Software\\Oskiva\\Trace";

// A string value as UTF-8, environment variables expanded if asked; false
// when the value is missing, of another type or too long.
bool ReadText(HKEY key, const wchar_t* name, bool expand, char* out, size_t capacity) noexcept {
    wchar_t value[TracePathBytes] = {};
    DWORD type = 0;
    DWORD size = sizeof value - sizeof(wchar_t);  // leaves room for a terminator the value may lack
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    const wchar_t* text = value;
    wchar_t expanded[TracePathBytes];
    if (expand) {
        const DWORD units = ExpandEnvironmentStringsW(value, expanded, TracePathBytes);
        if (units == 0 || units > TracePathBytes) return false;
        text = expanded;
    }
    return WideCharToMultiByte(CP_UTF8, 0, text, -1, out, static_cast<int>(capacity), nullptr, nullptr) > 0;
}

bool ReadSize(HKEY key, uint64_t& out) noexcept {
    BYTE data[64] = {};
    DWORD type = 0;
    DWORD size = sizeof data - sizeof(wchar_t);
    if (RegQueryValueExW(key, L"MaxSize", nullptr, &type, data, &size) != ERROR_SUCCESS) return false;
    if (type == REG_DWORD && size == 4) {
        DWORD value;
        std::memcpy(&value, data, 4);
        out = value;
    } else if (type == REG_QWORD && size == 8) {
        std::memcpy(&out, data, 8);
    } else if (type == REG_SZ) {
        out = std::wcstoull(reinterpret_cast<const wchar_t*>(data), nullptr, 10);
    } else {
        return false;
    }
    return true;
}

void ReadKey(HKEY root, const wchar_t* path, TraceSettings& settings) noexcept {
    UniqueKey key;
    if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) {
        key.Release();  // what a failed open leaves there is no key
        return;
    }
    char text[TracePathBytes];
    if (ReadText(key.Get(), L"File", true, text, sizeof text)) std::memcpy(settings.File, text, sizeof text);
    if (ReadText(key.Get(), L"Mask", false, text, sizeof text)) std::memcpy(settings.Mask, text, sizeof text);
    ReadSize(key.Get(), settings.MaxSize);
}

}  // namespace

TraceSettings ReadTraceSettings(bool fresh) noexcept {
    constexpr DWORD ReuseMs = 1000;
    static std::mutex lock;
    static TraceSettings recent;
    static DWORD readAt = 0;
    static bool read = false;

    const DWORD now = GetTickCount();
    const std::lock_guard<std::mutex> guard(lock);
    if (fresh || !read || now - readAt >= ReuseMs) {
        TraceSettings settings;
        ReadKey(HKEY_LOCAL_MACHINE, MachineKey, settings);
        ReadKey(HKEY_CURRENT_USER, UserKey, settings);
        recent = settings;
        readAt = now;
        read = true;
    }
    return recent;
}

}  // namespace oskiva
