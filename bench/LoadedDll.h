// The class object of Oskiva.Linker from the DLL file at path, loaded
// without the registry (Windows benchmarks only); null, with a line said,
// when it cannot be had.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <cstdio>

#include "Oskiva.h"

namespace oskiva::bench {

inline IClassFactory* LoadLinkerFactory(const char* path) {
    const HMODULE dll = LoadLibraryA(path);
    using GetClassObjectFunction = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    const auto getClassObject = dll == nullptr ? nullptr
        : reinterpret_cast<GetClassObjectFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    if (getClassObject == nullptr ||
        FAILED(getClassObject(CLSID_Linker, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
        std::printf("(cannot load %s)\n", path);
        return nullptr;
    }
    return factory;
}

}  // namespace oskiva::bench
