// Loading Oskiva.DLL by path and reaching its exports, for tests under Wine.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "Oskiva.h"

namespace oskiva::test {

// Loads the DLL, resolves its four COM entry points into function pointers, and creates linkers
// through the class factory without any registry lookup. The helpers after it manage string
// ownership around calls on such a linker: Bstr frees arguments passed in, and Take frees strings
// handed back.
struct OskivaModule {
    OskivaModule() = default;
    explicit OskivaModule(HMODULE handle) : Handle(handle) {}

    // Must stay the first member: initializers run in declaration order, and each Export call
    // below reads Handle. The HMODULE constructor replaces this initializer, so it loads nothing.
    HMODULE Handle = LoadLibraryA(OSKIVA_DLL_PATH);
    HRESULT(WINAPI* CanUnloadNow)() = Export<HRESULT(WINAPI*)()>("DllCanUnloadNow");
    HRESULT(WINAPI* GetClassObject)(REFCLSID, REFIID, void**) =
        Export<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
    HRESULT(WINAPI* Register)() = Export<HRESULT(WINAPI*)()>("DllRegisterServer");
    HRESULT(WINAPI* Unregister)() = Export<HRESULT(WINAPI*)()>("DllUnregisterServer");

    template <typename Function>
    Function Export(const char* name) {
        // A failed load or a missing export yields a null pointer, which tests can check before
        // calling.
        return Handle == nullptr ? nullptr
                                 : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(Handle, name)));
    }

    std::wstring Path() const {
        wchar_t path[MAX_PATH];
        // A null Handle would give the path of the running executable instead.
        const DWORD length = GetModuleFileNameW(Handle, path, MAX_PATH);
        return std::wstring(path, length);
    }

    ILinker* NewLinker() {
        IClassFactory* factory = nullptr;
        if (FAILED(GetClassObject(CLSID_Linker, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) return nullptr;
        ILinker* linker = nullptr;
        factory->CreateInstance(nullptr, IID_ILinker, reinterpret_cast<void**>(&linker));
        // The linker holds its own reference, which the caller must release.
        factory->Release();
        return linker;
    }
};

// A BSTR argument, freed at the end of the scope.
struct Bstr {
    BSTR Text;
    explicit Bstr(const wchar_t* text) : Text(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(Text); }
    // A copy would free the same string twice.
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
};

// One field of the given type and width, and a server where nothing listens.
inline void DeclareExchange(ILinker* linker, const wchar_t* type, LONG width) {
    const Bstr name(L"a"), typeWord(type), value(L"x"), host(L"127.0.0.1:1");
    LONG ignored = 0;
    linker->SetField(name.Text, typeWord.Text, width, value.Text, &ignored);
    linker->put_HOST(host.Text);
    linker->put_RspLen(1);
}

inline std::wstring Take(BSTR text) {
    // The marker keeps a null BSTR distinct from an empty one; SysStringLen preserves embedded
    // nulls.
    std::wstring value = text == nullptr ? L"<null>" : std::wstring(text, SysStringLen(text));
    SysFreeString(text);
    return value;
}

}  // namespace oskiva::test
