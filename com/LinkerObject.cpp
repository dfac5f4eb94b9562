// The COM view of a Linker: one heap object holding the IObjectControl and
// ILinker2 interfaces (ILinker2 is ILinker and more, behind one pointer), the
// reference count, the COM+ object context, the whole core Linker and the
// trace that listens to it. Every member forwards to the core and returns
// S_OK; only a null out pointer gives E_POINTER. The registration allows several threads to call one object at
// once, so the members of one object run one at a time under the object's
// lock: two exchanges never share its socket, and a reader never sees a
// reply half written.
#include <comsvcs.h>

#include <new>
#include <utility>

#include "Module.h"
#include "ObjectContext.h"
#include "Oskiva.h"
#include "linker/Linker.h"
#include "platform/Owners_win32.h"
#include "trace/Trace.h"

// No library defines this identifier.
extern "C" const IID IID_IObjectControl = {0x51372AEC, 0xCAE7, 0x11CF, {0xBE, 0x81, 0x00, 0xAA, 0x00, 0xA2, 0xFA, 0x25}};

namespace oskiva::com {
namespace {

const char16_t* Text(BSTR text) noexcept { return reinterpret_cast<const char16_t*>(text); }

// Hands the text that fill writes out as a new BSTR for the caller; a BSTR
// that cannot be allocated comes back null.
template <size_t Units, typename Fill>
HRESULT ReturnText(BSTR* out, Fill fill) noexcept {
    if (out == nullptr) return E_POINTER;
    char16_t text[Units];
    fill(text);
    *out = SysAllocString(reinterpret_cast<const OLECHAR*>(text));
    return S_OK;
}

// Holds a critical section for one scope.
class Guard {
public:
    explicit Guard(CRITICAL_SECTION& lock) noexcept : Lock(lock) { EnterCriticalSection(&Lock); }
    ~Guard() { LeaveCriticalSection(&Lock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    CRITICAL_SECTION& Lock;
};

template <typename Call>
HRESULT WithTypeInfo(LCID locale, Call call) noexcept {
    ComPtr<ITypeInfo> info;
    const HRESULT hr = GetLinkerTypeInfo(locale, info.Put());
    return FAILED(hr) ? hr : call(info.Get());
}

class LinkerObject final : public IObjectControl, public ILinker2 {
public:
    LinkerObject() noexcept {
        InitializeCriticalSection(&Lock);
        LockModule();
        Tracer.Load(Core);  // the machine's trace settings, as this process read them lately
    }
    ~LinkerObject() {
        ObjectContext.Reset();
        DeleteCriticalSection(&Lock);
        UnlockModule();
    }
    LinkerObject(const LinkerObject&) = delete;
    LinkerObject& operator=(const LinkerObject&) = delete;

    // IUnknown: ILinker2, ILinker, IObjectControl and IDispatch; the one
    // pointer that is ILinker2, ILinker, IDispatch and IUnknown at once is
    // the object's identity.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_ILinker2) || IsEqualIID(iid, IID_ILinker) || IsEqualIID(iid, IID_IUnknown) ||
            IsEqualIID(iid, IID_IDispatch)) {
            *out = static_cast<ILinker2*>(this);
        } else if (IsEqualIID(iid, IID_IObjectControl)) {
            *out = static_cast<IObjectControl*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // Interlocked: the registration allows several threads to hold one object.
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&Refs)); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG count = InterlockedDecrement(&Refs);
        if (count == 0) delete this;
        return static_cast<ULONG>(count);
    }

    // IObjectControl.
    STDMETHODIMP Activate() override {
        const Guard guard(Lock);
        // Trace settings changed since the object was made apply to its next client.
        Tracer.Load(Core, true);
        ComPtr<IUnknown> context;
        const HRESULT hr = GetCallerObjectContext(context.Put());
        if (FAILED(hr)) return hr;
        ObjectContext = std::move(context);
        return S_OK;
    }
    // A pooled object goes to its next client as new: nothing of this
    // client's fields, settings, reply or messages stays in it.
    STDMETHODIMP_(void) Deactivate() override {
        const Guard guard(Lock);
        ObjectContext.Reset();
        Core.Reset();
    }
    STDMETHODIMP_(BOOL) CanBePooled() override { return TRUE; }

    // IDispatch, served from the registered type library: ILinker2's
    // description, which holds ILinker's members too.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID locale, ITypeInfo** info) override {
        if (info == nullptr) return E_POINTER;
        return GetLinkerTypeInfo(locale, info);
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override {
        return WithTypeInfo(locale, [&](ITypeInfo* info) { return info->GetIDsOfNames(names, count, ids); });
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argumentError) override {
        return WithTypeInfo(locale, [&](ITypeInfo* info) {
            return info->Invoke(static_cast<ILinker2*>(this), id, flags, params, result, exception, argumentError);
        });
    }

    // ILinker.
    STDMETHODIMP SetField(BSTR name, BSTR type, LONG length, BSTR value, LONG* result) override {
        const Guard guard(Lock);
        const int32_t code = Core.SetField(Text(name), Text(type), length, Text(value));
        if (result != nullptr) *result = code;  // 0 but for a value, width or scale a new type refused
        return S_OK;
    }
    STDMETHODIMP ApplyNetworkByteOrder() override {
        const Guard guard(Lock);
        Core.ApplyNetworkByteOrder();
        return S_OK;
    }
    STDMETHODIMP StartAction(LONG* result) override {
        if (result == nullptr) return E_POINTER;
        const Guard guard(Lock);
        *result = Core.StartAction();
        return S_OK;
    }
    STDMETHODIMP GetVal(BSTR name, BSTR* value) override {
        return ReturnText<ValueUnits>(value, [&](char16_t(&text)[ValueUnits]) {
            const Guard guard(Lock);
            Core.GetVal(Text(name), text);
        });
    }
    STDMETHODIMP put_HOST(BSTR host) override {
        const Guard guard(Lock);
        Core.PutHost(Text(host));
        return S_OK;
    }
    STDMETHODIMP get_ErrMsg(BSTR* message) override {
        return ReturnText<ErrMsgUnits>(message, [&](char16_t(&text)[ErrMsgUnits]) {
            const Guard guard(Lock);
            Core.GetErrMsg(text);
        });
    }
    STDMETHODIMP get_CodePage(LONG* codePage) override {
        if (codePage == nullptr) return E_POINTER;
        const Guard guard(Lock);
        *codePage = Core.GetCodePage();
        return S_OK;
    }
    STDMETHODIMP put_CodePage(LONG codePage) override {
        const Guard guard(Lock);
        Core.PutCodePage(codePage);
        return S_OK;
    }
    STDMETHODIMP put_RspLen(LONG length) override {
        const Guard guard(Lock);
        Core.PutRspLen(length);
        return S_OK;
    }
    STDMETHODIMP GetRspVal(BSTR* value) override {
        return ReturnText<ValueUnits>(value, [&](char16_t(&text)[ValueUnits]) {
            const Guard guard(Lock);
            Core.GetRspVal(text);
        });
    }

    // ILinker2.
    STDMETHODIMP SetReplyField(BSTR name, BSTR type, LONG width, LONG* result) override {
        const Guard guard(Lock);
        Core.SetReplyField(Text(name), Text(type), width);
        if (result != nullptr) *result = 0;  // as for SetField
        return S_OK;
    }
    STDMETHODIMP ClearFields() override {
        const Guard guard(Lock);
        Core.ClearFields();
        return S_OK;
    }
    STDMETHODIMP get_Framing(BSTR* framing) override {
        return ReturnText<FramingUnits>(framing, [&](char16_t(&text)[FramingUnits]) {
            const Guard guard(Lock);
            Core.GetFraming(text);
        });
    }
    STDMETHODIMP put_Framing(BSTR framing) override {
        const Guard guard(Lock);
        Core.PutFraming(Text(framing));
        return S_OK;
    }
    STDMETHODIMP get_FramingCountsPrefix(VARIANT_BOOL* counts) override {
        if (counts == nullptr) return E_POINTER;
        const Guard guard(Lock);
        *counts = Core.GetFramingCountsPrefix() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    STDMETHODIMP put_FramingCountsPrefix(VARIANT_BOOL counts) override {
        const Guard guard(Lock);
        Core.PutFramingCountsPrefix(counts != VARIANT_FALSE);  // any non-zero is True, as in Basic
        return S_OK;
    }
    STDMETHODIMP get_ReplyLength(LONG* length) override {
        if (length == nullptr) return E_POINTER;
        const Guard guard(Lock);
        *length = Core.GetReplyLength();
        return S_OK;
    }
    STDMETHODIMP GetRspHex(BSTR* value) override {
        return ReturnText<HexUnits>(value, [&](char16_t(&text)[HexUnits]) {
            const Guard guard(Lock);
            Core.GetRspHex(text);
        });
    }
    STDMETHODIMP GetValHex(BSTR name, BSTR* value) override {
        return ReturnText<HexUnits>(value, [&](char16_t(&text)[HexUnits]) {
            const Guard guard(Lock);
            Core.GetValHex(Text(name), text);
        });
    }

    STDMETHODIMP get_ConnectTimeout(LONG* ms) override {
        if (ms == nullptr) return E_POINTER;
        const Guard guard(Lock);
        *ms = Core.GetConnectTimeout();
        return S_OK;
    }
    STDMETHODIMP put_ConnectTimeout(LONG ms) override {
        const Guard guard(Lock);
        Core.PutConnectTimeout(ms);  // checked by StartAction
        return S_OK;
    }
    STDMETHODIMP get_ReceiveTimeout(LONG* ms) override {
        if (ms == nullptr) return E_POINTER;
        const Guard guard(Lock);
        *ms = Core.GetReceiveTimeout();
        return S_OK;
    }
    STDMETHODIMP put_ReceiveTimeout(LONG ms) override {
        const Guard guard(Lock);
        Core.PutReceiveTimeout(ms);
        return S_OK;
    }
    STDMETHODIMP get_Tls(VARIANT_BOOL* on) override {
        if (on == nullptr) return E_POINTER;
        const Guard guard(Lock);
        *on = Core.GetTls() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    STDMETHODIMP put_Tls(VARIANT_BOOL on) override {
        const Guard guard(Lock);
        Core.PutTls(on != VARIANT_FALSE);
        return S_OK;
    }
    STDMETHODIMP get_TlsServerName(BSTR* name) override {
        return ReturnText<TlsNameUnits>(name, [&](char16_t(&text)[TlsNameUnits]) {
            const Guard guard(Lock);
            Core.GetTlsServerName(text);
        });
    }
    STDMETHODIMP put_TlsServerName(BSTR name) override {
        const Guard guard(Lock);
        Core.PutTlsServerName(Text(name));
        return S_OK;
    }
    STDMETHODIMP get_TlsCertificateHash(BSTR* hash) override {
        return ReturnText<HashUnits>(hash, [&](char16_t(&text)[HashUnits]) {
            const Guard guard(Lock);
            Core.GetTlsCertificateHash(text);
        });
    }
    STDMETHODIMP put_TlsCertificateHash(BSTR hash) override {
        const Guard guard(Lock);
        Core.PutTlsCertificateHash(Text(hash));
        return S_OK;
    }
    STDMETHODIMP get_FailOver(VARIANT_BOOL* on) override {
        if (on == nullptr) return E_POINTER;
        const Guard guard(Lock);
        *on = Core.GetFailOver() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    STDMETHODIMP put_FailOver(VARIANT_BOOL on) override {
        const Guard guard(Lock);
        Core.PutFailOver(on != VARIANT_FALSE);
        return S_OK;
    }
    STDMETHODIMP get_ConnectedHost(BSTR* host) override {
        return ReturnText<ServerUnits>(host, [&](char16_t(&text)[ServerUnits]) {
            const Guard guard(Lock);
            Core.GetConnectedHost(text);
        });
    }

private:
    LONG Refs = 0;
    CRITICAL_SECTION Lock;  // held by each member for its whole call
    ComPtr<IUnknown> ObjectContext;
    Linker Core;
    ExchangeTrace Tracer;  // listens to Core while on; goes before it
};

}  // namespace

HRESULT CreateLinker(REFIID iid, void** out) noexcept {
    LinkerObject* object = new (std::nothrow) LinkerObject();
    if (object == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(iid, out);
    if (FAILED(hr)) delete object;
    return hr;
}

}  // namespace oskiva::com
