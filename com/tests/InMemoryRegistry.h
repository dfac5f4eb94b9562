// A registry in memory, keyed by path; names compare without regard to ASCII
// case, as the registry's do. ReadOnly refuses every change.
#pragma once

#include <map>
#include <string>

#include "Registry.h"

namespace oskiva::registrar {

// Keeps the key tree as one sorted map in which a subkey is just a longer path. Methods fold the
// path before they touch Keys, so code that reads Keys directly must look up folded names too.
class InMemoryRegistry final : public Registry {
public:
    using Values = std::map<std::u16string, std::u16string>;  // "" is the default value
    std::map<std::u16string, Values> Keys;                    // by lower-case path
    bool ReadOnly = false;

    static std::u16string Fold(std::u16string text) {
        for (char16_t& c : text) {
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        }
        return text;
    }

    bool KeyExists(const std::u16string& path) override { return Keys.count(Fold(path)) != 0; }

    bool CreateKey(const std::u16string& path) override {
        // Comes before the ReadOnly test, so asking for a key that is already there succeeds even
        // then.
        if (KeyExists(path)) return true;
        if (ReadOnly) return false;
        // Adds the missing parents: for "A\B\C" the loop makes "a" and "a\b", and the line after
        // it "a\b\c". Indexing leaves an entry that exists, and its values, as they are.
        for (size_t at = path.find(u'\\'); at != std::u16string::npos; at = path.find(u'\\', at + 1)) {
            Keys[Fold(path.substr(0, at))];
        }
        Keys[Fold(path)];
        return true;
    }

    bool SetString(const std::u16string& path, const std::u16string& name, const std::u16string& value) override {
        if (ReadOnly || !KeyExists(path)) return false;
        Keys[Fold(path)][Fold(name)] = value;
        return true;
    }

    bool DeleteValue(const std::u16string& path, const std::u16string& name) override {
        if (ReadOnly || !KeyExists(path)) return false;
        return Keys[Fold(path)].erase(Fold(name)) != 0;
    }

    bool DeleteTree(const std::u16string& path) override {
        if (!KeyExists(path)) return true;
        if (ReadOnly) return false;
        const std::u16string key = Fold(path);
        for (auto it = Keys.begin(); it != Keys.end();) {
            // The added backslash keeps siblings: deleting "a" takes "a\b" but not "ab".
            const bool below = it->first == key || it->first.rfind(key + u'\\', 0) == 0;
            it = below ? Keys.erase(it) : std::next(it);
        }
        return true;
    }

    bool DeleteKey(const std::u16string& path) override {
        if (ReadOnly || !KeyExists(path) || HasSubkeys(path)) return false;
        Keys.erase(Fold(path));
        return true;
    }

    bool HasSubkeys(const std::u16string& path) override {
        const std::u16string prefix = Fold(path) + u'\\';
        // Subkeys sort at or after the prefix and side by side, so looking at the first candidate
        // is enough.
        const auto it = Keys.lower_bound(prefix);
        return it != Keys.end() && it->first.rfind(prefix, 0) == 0;
    }
};

}  // namespace oskiva::registrar
