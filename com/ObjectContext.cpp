#include "ObjectContext.h"

#include <atomic>
#include <cwchar>

#include "LastError.h"
#include "platform/Owners_win32.h"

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
    static const wchar_t Name[] = L"\\MTxEx.dll";
    wchar_t path[MAX_PATH + sizeof Name / sizeof Name[0]];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return LastErrorAsFailure();
    std::wmemcpy(path + length, Name, sizeof Name / sizeof Name[0]);
    UniqueLibrary library(LoadLibraryW(path));
    if (!library) return LastErrorAsFailure();
    function = reinterpret_cast<GetObjectContextFunction>(
        reinterpret_cast<void*>(GetProcAddress(library.Get(), "GetObjectContext")));
    if (function == nullptr) return LastErrorAsFailure();
    library.Release();  // loaded for the life of the process
    BoundGetObjectContext.store(function);
    return S_OK;
}

}  // namespace

HRESULT GetCallerObjectContext(IUnknown** context) noexcept {
    *context = nullptr;
    GetObjectContextFunction function;
    const HRESULT bound = Bind(function);
    if (FAILED(bound)) return bound;
    const HRESULT hr = function(context);
    if (FAILED(hr)) *context = nullptr;
    return hr;
}

}  // namespace oskiva::com
