// The registry below one root key, by key path ("CLSID\{...}\InprocServer32"):
// the real one on Windows, an in-memory one in tests.
#pragma once

#include <string>

namespace oskiva::registrar {

class Registry {
public:
    virtual bool KeyExists(const std::u16string& path) = 0;
    // Creates the key and any missing parents, or opens it when it exists.
    virtual bool CreateKey(const std::u16string& path) = 0;
    // A REG_SZ value; an empty name is the key's default value.
    virtual bool SetString(const std::u16string& path, const std::u16string& name, const std::u16string& value) = 0;
    virtual bool DeleteValue(const std::u16string& path, const std::u16string& name) = 0;
    // Deletes the key with everything below it; a missing key is no failure.
    virtual bool DeleteTree(const std::u16string& path) = 0;
    // Deletes a key that has no subkeys.
    virtual bool DeleteKey(const std::u16string& path) = 0;
    virtual bool HasSubkeys(const std::u16string& path) = 0;

protected:
    ~Registry() = default;
};

}  // namespace oskiva::registrar
