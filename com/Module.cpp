// The DLL's entry point and its exports.
#include "Module.h"

#include <objbase.h>

namespace oskiva::com {

HINSTANCE ModuleInstance = nullptr;

// Created during static initialisation, before any COM state exists; a
// second process opens the existing mutex. It is never waited on, released
// or closed: the system closes it when the process ends. Creation failing
// leaves it empty and changes nothing else.
HANDLE ModuleMutex = CreateMutexA(nullptr, FALSE, "HeltzBill-Mutex");

namespace {

LONG ModuleLockCount = 0;

}  // namespace

void LockModule() noexcept { InterlockedIncrement(&ModuleLockCount); }
void UnlockModule() noexcept { InterlockedDecrement(&ModuleLockCount); }
LONG ModuleLocks() noexcept { return InterlockedCompareExchange(&ModuleLockCount, 0, 0); }

}  // namespace oskiva::com

using namespace oskiva::com;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        ModuleInstance = instance;
        InitializeClassTable();
        InitializeTypeInfo();
        DisableThreadLibraryCalls(instance);
        break;
    case DLL_PROCESS_DETACH:
        // At process exit (reserved set) other DLLs may already be gone:
        // calling into them could crash the host, and the system reclaims
        // everything anyway. Clean up only on a real unload.
        if (reserved == nullptr) {
            ReleaseClassTable();
            ReleaseTypeInfo();
        }
        break;
    default: break;
    }
    return TRUE;
}

STDAPI DllCanUnloadNow() { return ModuleLocks() == 0 ? S_OK : S_FALSE; }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) { return GetClassObject(clsid, iid, out); }
