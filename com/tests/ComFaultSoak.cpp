// The fault soak through Oskiva.DLL: the same faults as the core's, on one
// COM object each, early bound, in the multithreaded apartment. The DLL keeps
// its fixed limits, so the silent peer (30 s each) is left to the core's soak
// and a refused connection costs the full 2 s.
#include <windows.h>
#include <objbase.h>

#include <cstdio>

#include "ComTestSupport.h"
#include "tests/soak/FaultSoak.h"

namespace {

oskiva::test::OskivaModule Module;

struct ComDriver {
    ILinker* Object = Module.NewLinker();
    ~ComDriver() {
        if (Object != nullptr) Object->Release();
    }

    static BSTR Make(const std::u16string& text) {
        return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
    }
    void Host(const std::u16string& text) {
        BSTR host = Make(text);
        Object->put_HOST(host);
        SysFreeString(host);
    }
    void Field(const char16_t* name, const char16_t* type, int32_t width, const char16_t* value) {
        BSTR n = Make(name), t = Make(type), v = Make(value);
        LONG ignored = 0;
        Object->SetField(n, t, width, v, &ignored);
        SysFreeString(n);
        SysFreeString(t);
        SysFreeString(v);
    }
    void RspLen(int32_t length) { Object->put_RspLen(length); }
    int32_t Start() {
        LONG result = 0;
        return FAILED(Object->StartAction(&result)) ? 1 : result;
    }
    std::u16string Val(const char16_t* name) {
        BSTR n = Make(name);
        BSTR value = nullptr;
        Object->GetVal(n, &value);
        SysFreeString(n);
        std::u16string text(reinterpret_cast<const char16_t*>(value), value == nullptr ? 0 : SysStringLen(value));
        SysFreeString(value);
        return text;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (Module.Handle == nullptr || Module.GetClassObject == nullptr) {
        std::printf("cannot load %s\n", OSKIVA_DLL_PATH);
        return 1;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const bool full = oskiva::soak::FullRun(argc, argv);
    const oskiva::soak::Counts counts = full ? oskiva::soak::Counts{10000, 1000, 100} : oskiva::soak::Counts{200, 20, 2};
    const int failures =
        oskiva::soak::RunFaults<ComDriver>([] { return std::make_unique<ComDriver>(); }, counts, false);
    CoUninitialize();
    std::printf("COM fault soak: %s\n", failures == 0 ? "passed" : "FAILED");
    return failures == 0 ? 0 : 1;
}
