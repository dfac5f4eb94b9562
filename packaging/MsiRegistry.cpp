// oskiva_msi_registry RGS IDL TLB FILE_ID FOLDER_ID SYSKIND: the registry
// entries that DllRegisterServer writes, as WiX RegistryValue elements for
// the installer's component of one DLL.
//
// The class and its ProgIDs come from running the DLL's own registration
// script (the REGISTRY resource, com/Oskiva.rgs) through the same registrar,
// against a registry that only records, with %MODULE% standing for the
// installed file ([#FILE_ID]). The type library's entries are those
// RegisterTypeLib writes for it: its identity and interfaces are read from
// the IDL it is built from, its flags from the built library's header. So
// the package cannot register anything the DLL itself would not.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Registrar.h"

namespace {

using oskiva::registrar::Registry;

std::string Narrow(const std::u16string& text) {
    std::string out;
    for (const char16_t c : text) out += static_cast<char>(c);  // the script is ASCII
    return out;
}

std::u16string Widen(const std::string& text) {
    std::u16string out;
    for (const char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

// Keys in the order they were first written, each with its values.
class RecordingRegistry final : public Registry {
public:
    struct Key {
        std::string Path;
        std::vector<std::pair<std::string, std::string>> Values;
    };
    std::vector<Key> Keys;

    bool KeyExists(const std::u16string& path) override { return Find(Narrow(path)) != nullptr; }
    bool CreateKey(const std::u16string& path) override {
        if (Find(Narrow(path)) == nullptr) Keys.push_back({Narrow(path), {}});
        return true;
    }
    bool SetString(const std::u16string& path, const std::u16string& name, const std::u16string& value) override {
        Key* key = Find(Narrow(path));
        if (key == nullptr) return false;
        key->Values.emplace_back(Narrow(name), Narrow(value));
        return true;
    }
    // Nothing exists before: there is nothing to remove.
    bool DeleteValue(const std::u16string&, const std::u16string&) override { return true; }
    bool DeleteTree(const std::u16string&) override { return true; }
    bool DeleteKey(const std::u16string&) override { return true; }
    bool HasSubkeys(const std::u16string&) override { return false; }

    void Set(const std::string& path, const std::string& name, const std::string& value) {
        CreateKey(Widen(path));
        Find(path)->Values.emplace_back(name, value);
    }

private:
    Key* Find(const std::string& path) {
        for (Key& key : Keys) {
            if (key.Path.size() == path.size() &&
                std::equal(path.begin(), path.end(), key.Path.begin(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
                return &key;
        }
        return nullptr;
    }
};

bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

// The library flags as RegisterTypeLib writes them: the eighth 32-bit word
// of the type library's header.
bool LibraryFlags(const std::string& library, unsigned& flags) {
    if (library.size() < 32 || library.compare(0, 4, "MSFT") != 0) return false;
    flags = 0;
    for (int i = 3; i >= 0; --i) flags = flags << 8 | static_cast<unsigned char>(library[28 + i]);
    return true;
}

struct TypeLibrary {
    std::string Id, Version, Help;
    std::vector<std::pair<std::string, std::string>> Interfaces;  // name, id
};

// The library's and the automation interfaces' attributes from the IDL.
bool ReadIdl(const std::string& idl, TypeLibrary& library) {
    const std::regex block(R"(\[([^\]]*)\]\s*(interface|library)\s+(\w+))");
    const std::regex uuid(R"(uuid\(([0-9A-Fa-f-]+)\))"), version(R"(version\(([0-9.]+)\))"),
        help(R"(helpstring\(\"([^\"]*)\"\))"), automation(R"(\b(dual|oleautomation)\b)");
    for (auto it = std::sregex_iterator(idl.begin(), idl.end(), block); it != std::sregex_iterator(); ++it) {
        const std::string attributes = (*it)[1], kind = (*it)[2], name = (*it)[3];
        std::smatch id;
        if (!std::regex_search(attributes, id, uuid)) continue;  // a coclass naming its interface
        if (kind == "interface") {
            if (std::regex_search(attributes, automation)) library.Interfaces.emplace_back(name, "{" + id[1].str() + "}");
            continue;
        }
        library.Id = "{" + id[1].str() + "}";
        std::smatch match;
        library.Version = std::regex_search(attributes, match, version) ? match[1].str() : "1.0";
        library.Help = std::regex_search(attributes, match, help) ? match[1].str() : name;
    }
    for (char& c : library.Id) c = static_cast<char>(std::toupper(c));
    for (auto& entry : library.Interfaces)
        for (char& c : entry.second) c = static_cast<char>(std::toupper(c));
    return !library.Id.empty();
}

std::string Xml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// A literal as the installer's formatted text: brackets escaped, and a
// leading '#' (which would make a number) doubled.
std::string Literal(const std::string& text) {
    std::string out = text.rfind('#', 0) == 0 ? "#" : "";
    for (const char c : text) {
        if (c == '[') out += "[\\[]";
        else if (c == ']') out += "[\\]]";
        else out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::cerr << "usage: oskiva_msi_registry RGS IDL TLB FILE_ID FOLDER_ID win32|win64\n";
        return 2;
    }
    const std::string fileId = argv[4], folderId = argv[5], sysKind = argv[6];
    std::string script, idl, tlb;
    if (!ReadFile(argv[1], script) || !ReadFile(argv[2], idl) || !ReadFile(argv[3], tlb)) {
        std::cerr << "oskiva_msi_registry: cannot read " << argv[1] << ", " << argv[2] << " or " << argv[3] << "\n";
        return 1;
    }
    TypeLibrary library;
    unsigned flags = 0;
    if (!ReadIdl(idl, library) || !LibraryFlags(tlb, flags)) {
        std::cerr << "oskiva_msi_registry: no library in " << argv[2] << " or no type library in " << argv[3] << "\n";
        return 1;
    }

    // The installed file's path stands for the module, unescaped: it is the
    // one formatted reference in the output.
    const std::string module = "\x01" + fileId + "\x01";
    RecordingRegistry registry;
    if (oskiva::registrar::RunRegistryScript(Widen(script), {{u"Module", Widen(module)}},
                                             oskiva::registrar::Mode::Register,
                                             registry) != oskiva::registrar::ScriptResult::Done) {
        std::cerr << "oskiva_msi_registry: " << argv[1] << " is not a registration script\n";
        return 1;
    }
    const std::string tlbKey = "TypeLib\\" + library.Id + "\\" + library.Version;
    registry.Set(tlbKey, "", library.Help);
    registry.Set(tlbKey + "\\FLAGS", "", std::to_string(flags));
    registry.Set(tlbKey + "\\0\\" + sysKind, "", module);
    registry.Set(tlbKey + "\\HELPDIR", "", "\x01" + folderId);
    for (const auto& [name, id] : library.Interfaces) {
        const std::string key = "Interface\\" + id;
        registry.Set(key, "", name);
        // The automation marshaller of oleaut32.
        registry.Set(key + "\\ProxyStubClsid", "", "{00020424-0000-0000-C000-000000000046}");
        registry.Set(key + "\\ProxyStubClsid32", "", "{00020424-0000-0000-C000-000000000046}");
        registry.Set(key + "\\TypeLib", "", library.Id);
        registry.Set(key + "\\TypeLib", "Version", library.Version);
    }

    const auto formatted = [&](const std::string& value) {
        if (value == module) return "[#" + fileId + "]";
        if (value == "\x01" + folderId) return "[" + folderId + "]";
        return Literal(value);
    };
    std::cout << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                 "<!-- Generated by oskiva_msi_registry from com/Oskiva.rgs and com/Oskiva.idl: do not edit. -->\n"
                 "<Include>\n";
    for (const auto& key : registry.Keys) {
        const std::string path = Xml(Literal(key.Path));
        if (key.Values.empty()) {
            // A parent ("NoRemove CLSID") is made by its children's values and
            // must never be removed; a key of its own with no values is made
            // on install and removed on uninstall.
            const std::string below = key.Path + "\\";
            bool parent = false;
            for (const auto& other : registry.Keys) parent = parent || other.Path.rfind(below, 0) == 0;
            if (parent) continue;
            std::cout << "  <RegistryValue Root=\"HKCR\" Key=\"" << path << "\" Name=\"*\" Type=\"string\" Value=\"\"/>\n";
            continue;
        }
        for (const auto& [name, value] : key.Values) {
            std::cout << "  <RegistryValue Root=\"HKCR\" Key=\"" << path << "\"";
            if (!name.empty()) std::cout << " Name=\"" << Xml(Literal(name)) << "\"";
            std::cout << " Type=\"string\" Value=\"" << Xml(formatted(value)) << "\"/>\n";
        }
    }
    std::cout << "</Include>\n";
    return std::cout ? 0 : 1;
}
