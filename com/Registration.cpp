// DllRegisterServer and DllUnregisterServer: the registration script from
// the module's "REGISTRY" resource, then the type library.
#include <new>
#include <string>
#include <vector>

#include "LastError.h"
#include "Module.h"
#include "Oskiva.h"
#include "platform/Owners_win32.h"
#include "Registrar.h"
#include "Registry_win32.h"

namespace oskiva::com {
namespace {

constexpr int RegistryScriptId = 101;

std::u16string U16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// The module file's full path, in its long form.
HRESULT ModulePath(std::wstring& path) {
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(ModuleInstance, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) return LastErrorAsFailure();
    path.assign(buffer.data(), length);
    // A module loaded by its 8.3 name is registered by its long one.
    std::vector<wchar_t> longPath(32768);
    const DWORD longLength = GetLongPathNameW(path.c_str(), longPath.data(), static_cast<DWORD>(longPath.size()));
    if (longLength > 0 && longLength < longPath.size()) path.assign(longPath.data(), longLength);
    return S_OK;
}

// The script as text: ANSI in the resource, with a terminating zero supplied.
HRESULT LoadRegistryScript(const std::wstring& modulePath, std::u16string& script) {
    const UniqueLibrary module(LoadLibraryExW(modulePath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!module) return LastErrorAsFailure();
    const HRSRC resource = FindResourceW(module.Get(), MAKEINTRESOURCEW(RegistryScriptId), L"REGISTRY");
    if (resource == nullptr) return LastErrorAsFailure();
    const HGLOBAL loaded = LoadResource(module.Get(), resource);
    const DWORD size = SizeofResource(module.Get(), resource);
    const char* bytes = loaded != nullptr ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (bytes == nullptr) return LastErrorAsFailure();
    const std::string ansi(bytes, size);
    const int units = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
    if (units <= 0) return LastErrorAsFailure();
    std::vector<wchar_t> wide(static_cast<size_t>(units));
    MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, wide.data(), units);
    script = U16(std::wstring(wide.data()));
    return S_OK;
}

// On 64-bit Windows the 32-bit and the 64-bit module register the same
// class in two registry views. The views keep CLSID apart but share the rest
// of HKCR, the ProgIDs among them: while the other bitness still registers
// the class, removing this module's entries must leave those in place.
class KeepSharedKeys final : public registrar::Registry {
public:
    explicit KeepSharedKeys(registrar::Registry& inner) noexcept : Inner(inner) {}

    bool KeyExists(const std::u16string& path) override { return Inner.KeyExists(path); }
    bool CreateKey(const std::u16string& path) override { return Inner.CreateKey(path); }
    bool SetString(const std::u16string& path, const std::u16string& name, const std::u16string& value) override {
        return Inner.SetString(path, name, value);
    }
    bool DeleteValue(const std::u16string& path, const std::u16string& name) override {
        return Shared(path) || Inner.DeleteValue(path, name);
    }
    bool DeleteTree(const std::u16string& path) override { return Shared(path) || Inner.DeleteTree(path); }
    bool DeleteKey(const std::u16string& path) override { return Shared(path) || Inner.DeleteKey(path); }
    bool HasSubkeys(const std::u16string& path) override { return Inner.HasSubkeys(path); }

private:
    static bool Shared(const std::u16string& path) {
        const std::u16string classes = u"CLSID";
        const bool inClasses = path.compare(0, classes.size(), classes) == 0 &&
                               (path.size() == classes.size() || path[classes.size()] == u'\\');
        return !inClasses;
    }

    registrar::Registry& Inner;
};

// True when the registry view of the other bitness registers the class: the
// 32-bit view for a 64-bit module; the 64-bit view for a 32-bit module on
// 64-bit Windows (on 32-bit Windows there is only one view).
bool OtherBitnessRegistersClass() {
#ifdef _WIN64
    const REGSAM otherView = KEY_WOW64_32KEY;
#else
    // Looked up rather than imported: Windows before XP SP2 lacks it, and
    // has no 64-bit view either.
    using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto isWow64Process = kernel != nullptr ? reinterpret_cast<IsWow64ProcessFunction>(reinterpret_cast<void*>(
                                                        GetProcAddress(kernel, "IsWow64Process")))
                                                  : nullptr;
    BOOL wow64 = FALSE;
    if (isWow64Process == nullptr || !isWow64Process(GetCurrentProcess(), &wow64) || !wow64) return false;
    const REGSAM otherView = KEY_WOW64_64KEY;
#endif
    wchar_t clsid[40];
    if (StringFromGUID2(CLSID_Linker, clsid, 40) == 0) return false;
    const std::wstring path = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
    UniqueKey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | otherView, key.Put()) == ERROR_SUCCESS;
}

HRESULT RunScript(const std::wstring& modulePath, registrar::Mode mode) {
    std::u16string script;
    const HRESULT hr = LoadRegistryScript(modulePath, script);
    if (FAILED(hr)) return hr;
    const std::vector<registrar::Replacement> replacements = {
        {u"Module", registrar::QuoteForScript(U16(modulePath))}};
    registrar::WindowsRegistry registry(HKEY_CLASSES_ROOT);
    // Removal, and the undoing of a failed registration, spare the shared
    // keys while the other bitness needs them.
    KeepSharedKeys ownViewOnly(registry);
    registrar::Registry& target = OtherBitnessRegistersClass() ? static_cast<registrar::Registry&>(ownViewOnly) : registry;
    const registrar::ScriptResult result = registrar::RunRegistryScript(script, replacements, mode, target);
    return result == registrar::ScriptResult::Done ? S_OK : DISP_E_EXCEPTION;
}

// The type library from the module's "TYPELIB" resource, else from the
// ".tlb" file beside it; loadedPath is the path that worked.
HRESULT LoadModuleTypeLib(const std::wstring& modulePath, ITypeLib** library, std::wstring& loadedPath) {
    loadedPath = modulePath;
    HRESULT hr = LoadTypeLib(modulePath.c_str(), library);
    if (SUCCEEDED(hr)) return hr;
    const size_t dot = modulePath.find_last_of(L'.');
    loadedPath = (dot == std::wstring::npos ? modulePath : modulePath.substr(0, dot)) + L".tlb";
    return LoadTypeLib(loadedPath.c_str(), library);
}

HRESULT Register() {
    std::wstring path;
    HRESULT hr = ModulePath(path);
    if (FAILED(hr)) return hr;
    hr = RunScript(path, registrar::Mode::Register);
    if (FAILED(hr)) return hr;

    ComPtr<ITypeLib> library;
    std::wstring loadedPath;
    hr = LoadModuleTypeLib(path, library.Put(), loadedPath);
    if (FAILED(hr)) return hr;
    const size_t cut = loadedPath.find_last_of(L"\\/:");
    std::wstring helpFolder = cut == std::wstring::npos ? std::wstring() : loadedPath.substr(0, cut + 1);
    return RegisterTypeLib(library.Get(), &loadedPath[0], helpFolder.empty() ? nullptr : &helpFolder[0]);
}

void Unregister() {
    std::wstring path;
    if (FAILED(ModulePath(path))) return;
    RunScript(path, registrar::Mode::Remove);

    ComPtr<ITypeLib> library;
    std::wstring loadedPath;
    if (FAILED(LoadModuleTypeLib(path, library.Put(), loadedPath))) return;
    TLIBATTR* attributes = nullptr;
    if (FAILED(library.Get()->GetLibAttr(&attributes))) return;
    const UniqueLibrary oleaut(LoadLibraryW(L"oleaut32.dll"));
    using UnRegisterTypeLibFunction = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);
    const auto unregisterTypeLib = oleaut ? reinterpret_cast<UnRegisterTypeLibFunction>(reinterpret_cast<void*>(
                                                GetProcAddress(oleaut.Get(), "UnRegisterTypeLib")))
                                          : nullptr;
    if (unregisterTypeLib != nullptr) {
        unregisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum, attributes->lcid,
                          attributes->syskind);
    }
    library.Get()->ReleaseTLibAttr(attributes);
}

}  // namespace
}  // namespace oskiva::com

STDAPI DllRegisterServer() {
    try {
        return oskiva::com::Register();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;  // nothing may escape into the host
    }
}

STDAPI DllUnregisterServer() {
    try {
        oskiva::com::Unregister();
    } catch (...) {
        // Unregistration reports nothing, and nothing may escape into the host.
    }
    return S_OK;
}
