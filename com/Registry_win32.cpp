/*
 * Carries out the Registry operations with Win32 calls below one root key and reduces each status
 * to a bool, so callers learn that a step failed but not why. Open gives an empty UniqueKey on
 * failure, which the methods using it test before going on. DeleteTree has DeleteSubkeys empty the
 * key first, because RegDeleteKeyW refuses a key that still has subkeys.
 */
#include "Registry_win32.h"

#include <vector>

#include "platform/Owners_win32.h"

namespace oskiva::registrar {
namespace {

const wchar_t* W(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

UniqueKey Open(HKEY root, const std::u16string& path, REGSAM access) {
    UniqueKey key;
    if (RegOpenKeyExW(root, W(path), 0, access, key.Put()) != ERROR_SUCCESS) key.Reset();
    return key;
}

// Deletes every subkey below key, children first.
bool DeleteSubkeys(HKEY key) {
    // The index stays 0 because each round deletes the subkey it found and the rest move up; a
    // rising index would skip some.
    for (;;) {
        // Key names have at most 255 characters, so the terminator fits too.
        wchar_t name[256];
        DWORD size = 256;
        const LONG result = RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) return true;
        if (result != ERROR_SUCCESS) return false;
        UniqueKey child;
        if (RegOpenKeyExW(key, name, 0, KEY_READ | KEY_WRITE, child.Put()) != ERROR_SUCCESS) return false;
        if (!DeleteSubkeys(child.Get())) return false;
        // Closed before the delete: a key with an open handle is only marked for deletion.
        child.Reset();
        if (RegDeleteKeyW(key, name) != ERROR_SUCCESS) return false;
    }
}

}  // namespace

bool WindowsRegistry::KeyExists(const std::u16string& path) { return static_cast<bool>(Open(Root, path, KEY_READ)); }

bool WindowsRegistry::CreateKey(const std::u16string& path) {
    UniqueKey key;
    return RegCreateKeyExW(Root, W(path), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key.Put(), nullptr) ==
           ERROR_SUCCESS;
}

bool WindowsRegistry::SetString(const std::u16string& path, const std::u16string& name, const std::u16string& value) {
    const UniqueKey key = Open(Root, path, KEY_SET_VALUE);
    if (!key) return false;
    // Bytes, terminator included: "ab" gives (2 + 1) * 2 = 6.
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.Get(), name.empty() ? nullptr : W(name), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()), bytes) == ERROR_SUCCESS;
}

bool WindowsRegistry::DeleteValue(const std::u16string& path, const std::u16string& name) {
    const UniqueKey key = Open(Root, path, KEY_SET_VALUE);
    return key && RegDeleteValueW(key.Get(), W(name)) == ERROR_SUCCESS;
}

bool WindowsRegistry::DeleteTree(const std::u16string& path) {
    const UniqueKey key = Open(Root, path, KEY_READ | KEY_WRITE);
    // A missing key counts as deleted; one that can be read but not opened for writing is a
    // failure.
    if (!key) return !KeyExists(path);
    if (!DeleteSubkeys(key.Get())) return false;
    return RegDeleteKeyW(Root, W(path)) == ERROR_SUCCESS;
}

bool WindowsRegistry::DeleteKey(const std::u16string& path) { return RegDeleteKeyW(Root, W(path)) == ERROR_SUCCESS; }

bool WindowsRegistry::HasSubkeys(const std::u16string& path) {
    const UniqueKey key = Open(Root, path, KEY_READ);
    DWORD subkeys = 0;
    return key && RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr) == ERROR_SUCCESS && subkeys > 0;
}

}  // namespace oskiva::registrar
