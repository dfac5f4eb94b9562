// ILinker2's type information behind IDispatch (ILinker's members with it): loaded once from the
// registered type library, under a lock, and cached only on success so a
// call before registration fails and a later one can still succeed.
#include <atomic>

#include "Module.h"
#include "Oskiva.h"
#include "platform/Owners_win32.h"

namespace oskiva::com {
namespace {

std::atomic<ITypeInfo*> CachedTypeInfo{nullptr};
CRITICAL_SECTION TypeInfoLock;

HRESULT LoadTypeInfo(LCID locale, ITypeInfo** out) noexcept {
    ComPtr<ITypeLib> library;
    HRESULT hr = LoadRegTypeLib(LIBID_OSKIVALib, 1, 0, locale, library.Put());
    if (FAILED(hr)) return hr;
    return library.Get()->GetTypeInfoOfGuid(IID_ILinker2, out);
}

}  // namespace

void InitializeTypeInfo() noexcept { InitializeCriticalSection(&TypeInfoLock); }

HRESULT GetLinkerTypeInfo(LCID locale, ITypeInfo** out) noexcept {
    *out = nullptr;
    ITypeInfo* info = CachedTypeInfo.load();
    if (info == nullptr) {
        EnterCriticalSection(&TypeInfoLock);
        info = CachedTypeInfo.load();
        HRESULT hr = S_OK;
        if (info == nullptr) {
            hr = LoadTypeInfo(locale, &info);
            if (SUCCEEDED(hr)) CachedTypeInfo.store(info);
        }
        LeaveCriticalSection(&TypeInfoLock);
        if (FAILED(hr)) return hr;
    }
    info->AddRef();
    *out = info;
    return S_OK;
}

void ReleaseTypeInfo() noexcept {
    DeleteCriticalSection(&TypeInfoLock);
    if (ITypeInfo* info = CachedTypeInfo.exchange(nullptr)) info->Release();
}

}  // namespace oskiva::com
