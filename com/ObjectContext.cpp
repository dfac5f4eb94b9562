#include "ObjectContext.h"

#include <atomic>
#include <string>

#include "LastError.h"

namespace oskiva::com {
namespace {

using GetObjectContextFunction = HRESULT(WINAPI*)(IUnknown**);

std::atomic<GetObjectContextFunction> BoundGetObjectContext{nullptr};

// The runtime library is loaded from the system directory by its full path,
// never through the DLL search path, so that a file of that name planted
// beside the host is not run. It stays loaded for the life of the process.
HRESULT Bind(GetObjectContextFunction& function) noexcept {
    function = BoundGetObjectContext.load();
    if (function != nullptr) return S_OK;
    wchar_t directory[MAX_PATH];
    const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return LastErrorAsFailure();
    const std::wstring path = std::wstring(directory, length) + L"\\MTxEx.dll";
    const HMODULE library = LoadLibraryW(path.c_str());
    if (library == nullptr) return LastErrorAsFailure();
    function = reinterpret_cast<GetObjectContextFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "GetObjectContext")));
    if (function == nullptr) {
        const HRESULT hr = LastErrorAsFailure();
        FreeLibrary(library);
        return hr;
    }
    BoundGetObjectContext.store(function);
    return S_OK;
}

}  // namespace

HRESULT GetCallerObjectContext(IUnknown** context) noexcept {
    *context = nullptr;
    GetObjectContextFunction function;
    try {
        const HRESULT bound = Bind(function);
        if (FAILED(bound)) return bound;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = function(context);
    if (FAILED(hr)) *context = nullptr;
    return hr;
}

}  // namespace oskiva::com
