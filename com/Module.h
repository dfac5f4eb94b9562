// Module-wide state of the COM server: its instance handle, the count of
// reasons it must stay loaded, and the shared pieces each file owns.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace oskiva::com {

extern HINSTANCE ModuleInstance;
// The named mutex "HeltzBill-Mutex", or null when it could not be created.
extern HANDLE ModuleMutex;

// ModuleLockCount: live Linker objects, LockServer(TRUE) calls, and outside
// holders of the class object. Changed by interlocked operations only.
void LockModule() noexcept;
void UnlockModule() noexcept;
LONG ModuleLocks() noexcept;

// The class table (ClassFactory.cpp).
void InitializeClassTable() noexcept;
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept;
void ReleaseClassTable() noexcept;

// ILinker2's type information (ILinker's members included), loaded from the registered type library on
// first use and shared by every object (TypeInfo.cpp).
void InitializeTypeInfo() noexcept;
HRESULT GetLinkerTypeInfo(LCID locale, ITypeInfo** out) noexcept;
void ReleaseTypeInfo() noexcept;

// A new Linker through iid (LinkerObject.cpp).
HRESULT CreateLinker(REFIID iid, void** out) noexcept;

}  // namespace oskiva::com
