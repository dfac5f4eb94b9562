// A stand-in for the COM+ runtime's MTxEx.dll in tests: GetObjectContext
// hands out one object whose references are counted, and
// LiveContextReferences tells how many are held.
#include <windows.h>
#include <unknwn.h>

namespace {

LONG References = 0;

class FakeContext final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&References)); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&References)); }
};

FakeContext Context;

}  // namespace

extern "C" HRESULT WINAPI GetObjectContext(IUnknown** context) {
    Context.AddRef();
    *context = &Context;
    return S_OK;
}

extern "C" LONG WINAPI LiveContextReferences() { return References; }
