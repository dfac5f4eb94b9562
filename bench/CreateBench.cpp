// What creating one object costs under Wine, and how much of it is the DLL's
// own: the class object's CreateInstance (our allocation, constructor and
// QueryInterface) and the final Release, beside the same two calls on a
// trivial object defined here, and beside a whole CoCreateInstance through
// the registry (when the DLL is registered in the prefix). Alternating
// blocks, median of blocks; figures only.
//   create_bench [blocks] [objects per block]
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "LoadedDll.h"
#include "Measure.h"
#include "Oskiva.h"

namespace {

using oskiva::bench::Median;
using oskiva::bench::Now;

// The least an in-process object can be: a reference count and IUnknown.
class TrivialObject final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // The timed loop asks for IID_IDispatch, so that interface must be answered too. The
        // pointer handed out is still a plain IUnknown, and the loop calls nothing but Release on
        // it.
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch)) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&Refs); }
    STDMETHODIMP_(ULONG) Release() override {
        // The new count is kept in a local because Refs can't be read once the object has deleted
        // itself.
        const ULONG count = InterlockedDecrement(&Refs);
        if (count == 0) delete this;
        return count;
    }

private:
    // Starts at zero, unowned: the QueryInterface inside CreateInstance takes the first reference.
    // One creation and release runs 0, 1, 0, and the last step deletes the object.
    LONG Refs = 0;
};

// The one instance lives on main's stack, so its counts are constants and no Release may delete
// it.
class TrivialFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = this;
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        TrivialObject* object = new (std::nothrow) TrivialObject();
        if (object == nullptr) return E_OUTOFMEMORY;
        const HRESULT hr = object->QueryInterface(iid, out);
        // A failed QueryInterface added no reference, so the count is still 0. Release would take
        // it to -1 and never reach the delete.
        if (FAILED(hr)) delete object;
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// Microseconds per object: created through factory, then released.
double CreateAndRelease(IClassFactory* factory, int objects, int& failures) {
    const double start = Now();
    for (int i = 0; i < objects; ++i) {
        IUnknown* object = nullptr;
        if (FAILED(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)))) {
            ++failures;
            continue;
        }
        // This is the only reference, so the object's destruction falls inside the timed span.
        object->Release();
    }
    return (Now() - start) / objects;
}

// The same loop as CreateAndRelease, but each object goes through COM's class lookup. The calling
// thread must have COM initialised.
double CoCreateAndRelease(int objects, int& failures) {
    const double start = Now();
    for (int i = 0; i < objects; ++i) {
        IUnknown* object = nullptr;
        if (FAILED(CoCreateInstance(CLSID_Linker, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                    reinterpret_cast<void**>(&object)))) {
            ++failures;
            continue;
        }
        object->Release();
    }
    return (Now() - start) / objects;
}

// The last column is figure over floor: 2 us against the 5 us target prints 0.400, so below 1 the
// figure is the smaller.
void Row(const char* what, double figure, double floor, const char* floorIs) {
    std::printf("| %s | %.2f us | %.2f us | %s | %.3f |\n", what, figure, floor, floorIs, figure / floor);
}

}  // namespace

int main(int argc, char** argv) {
    const int blocks = argc > 1 ? std::atoi(argv[1]) : 9;
    const int objects = argc > 2 ? std::atoi(argv[2]) : 2000;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;

    IClassFactory* const factory = oskiva::bench::LoadLinkerFactory(OSKIVA_DLL_PATH);
    if (factory == nullptr) return 1;
    TrivialFactory trivial;

    int failures = 0, coFailures = 0;
    IUnknown* probe = nullptr;
    // One untimed creation decides whether the registry route can be measured, and it keeps the
    // cost of the first activation out of the blocks.
    const bool registered = SUCCEEDED(CoCreateInstance(CLSID_Linker, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                                       reinterpret_cast<void**>(&probe)));
    if (probe != nullptr) probe->Release();

    std::vector<double> ours, floor, whole;
    // Each block times the paths one after another, so a slow spell of the machine touches them
    // all rather than one.
    for (int block = 0; block < blocks; ++block) {
        ours.push_back(CreateAndRelease(factory, objects, failures));
        floor.push_back(CreateAndRelease(&trivial, objects, failures));
        if (registered) whole.push_back(CoCreateAndRelease(objects, coFailures));
    }
    Row("the DLL's share of creating one object (CreateInstance, Release)", Median(ours), 5.0, "the target");
    Row("the DLL's share of creating one object (CreateInstance, Release)", Median(ours), Median(floor),
        "a trivial object, same calls");
    if (registered) {
        // Here the ratio is a true share: 2 us of a 40 us CoCreateInstance and Release prints
        // 0.050.
        Row("the DLL's share of creating one object (CreateInstance, Release)", Median(ours), Median(whole),
            "CoCreateInstance and Release");
    } else {
        std::printf("(Oskiva.Linker is not registered here: no CoCreateInstance figure)\n");
    }
    if (failures + coFailures != 0) std::printf("(%d creations failed)\n", failures + coFailures);
    // The factory is let go while COM is still initialised on this thread.
    factory->Release();
    CoUninitialize();
    return 0;
}
