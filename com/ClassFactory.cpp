// The class table with its one entry, Linker, and the class object that
// creates Linkers.
#include <atomic>
#include <new>

#include "Module.h"
#include "Oskiva.h"

namespace oskiva::com {
namespace {

// Hands out one shared class object per table entry, made on the first request and cached until
// the table is released. GetClassObject finds or makes the object and lets its QueryInterface add
// the caller's reference; CreateInstance then passes each request on to CreateLinker.
// InitializeClassTable must run before the first GetClassObject, and ReleaseClassTable after the
// last, since they create and delete the lock that guards creation.
class ClassFactory final : public IClassFactory {
public:
    ClassFactory() noexcept { InitializeCriticalSection(&Lock); }
    ~ClassFactory() { DeleteCriticalSection(&Lock); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }

    // The module's own reference is the first; anyone else holding the
    // object keeps the module loaded.
    STDMETHODIMP_(ULONG) AddRef() override {
        EnterCriticalSection(&Lock);
        const ULONG count = ++Refs;
        // Only the step from 1 to 2 locks the module: with two clients the count goes 1, 2, 3, 2,
        // 1, which gives one LockModule and one UnlockModule.
        if (count == 2) LockModule();
        LeaveCriticalSection(&Lock);
        return count;
    }

    STDMETHODIMP_(ULONG) Release() override {
        EnterCriticalSection(&Lock);
        const ULONG count = --Refs;
        LeaveCriticalSection(&Lock);
        if (count == 1) UnlockModule();
        // Deleting has to wait until the lock is left, because the destructor deletes that lock;
        // the local count is used since Refs may no longer be read.
        if (count == 0) delete this;
        return count;
    }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return CreateLinker(iid, out);
    }

    STDMETHODIMP LockServer(BOOL lock) override {
        lock ? LockModule() : UnlockModule();
        return S_OK;
    }

private:
    ULONG Refs = 1;
    CRITICAL_SECTION Lock;
};

struct ClassEntry {
    const CLSID* Clsid;
    std::atomic<IClassFactory*> Object;  // created on first request, then cached
};

ClassEntry ClassTable[] = {{&CLSID_Linker, {nullptr}}};
CRITICAL_SECTION ClassTableLock;

}  // namespace

void InitializeClassTable() noexcept { InitializeCriticalSection(&ClassTableLock); }

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    for (ClassEntry& entry : ClassTable) {
        if (!IsEqualCLSID(clsid, *entry.Clsid)) continue;
        IClassFactory* object = entry.Object.load();
        if (object == nullptr) {
            EnterCriticalSection(&ClassTableLock);
            // Another thread may have stored an object while this one waited for the lock, so a
            // second look keeps the entry to one object.
            object = entry.Object.load();
            if (object == nullptr) {
                object = new (std::nothrow) ClassFactory();
                // After a failed allocation this stores null again, so a later request retries.
                entry.Object.store(object);
            }
            LeaveCriticalSection(&ClassTableLock);
            if (object == nullptr) return E_OUTOFMEMORY;
        }
        return object->QueryInterface(iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

void ReleaseClassTable() noexcept {
    for (ClassEntry& entry : ClassTable) {
        // The exchange empties the entry before the table's own reference is given up; an entry
        // never requested holds null and is skipped.
        if (IClassFactory* object = entry.Object.exchange(nullptr)) object->Release();
    }
    DeleteCriticalSection(&ClassTableLock);
}

}  // namespace oskiva::com
