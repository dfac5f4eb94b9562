// The Windows registry below one open root key.
#pragma once

#include <windows.h>

#include "Registry.h"

namespace oskiva::registrar {

// The root handle is borrowed: the class has no destructor that closes it, so the caller must keep
// it open while this object is in use. Paths passed to the methods are relative to that root.
class WindowsRegistry final : public Registry {
public:
    explicit WindowsRegistry(HKEY root) noexcept : Root(root) {}

    bool KeyExists(const std::u16string& path) override;
    bool CreateKey(const std::u16string& path) override;
    bool SetString(const std::u16string& path, const std::u16string& name, const std::u16string& value) override;
    bool DeleteValue(const std::u16string& path, const std::u16string& name) override;
    bool DeleteTree(const std::u16string& path) override;
    bool DeleteKey(const std::u16string& path) override;
    bool HasSubkeys(const std::u16string& path) override;

private:
    HKEY Root;
};

}  // namespace oskiva::registrar
