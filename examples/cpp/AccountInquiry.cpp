// Account inquiry from C++, early-bound: ILinker, CLSID_Linker and IID_ILinker
// come from the header and the identifier file that widl generates from
// Oskiva.idl, so every call goes straight through the interface's table.
//
//   AccountInquiry.exe [host:port] [--manifest PATH]     (default 127.0.0.1:7000)
//
// With --manifest the client first activates that side-by-side manifest
// (Oskiva.manifest beside Oskiva.DLL), so the object is created without any
// registration. The layout is that of AccountInquiry.vbs: 48 bytes, numbers
// big-endian. Exit code: 0 success, 1 the exchange failed, 2 the object cannot
// be created.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Oskiva.h"

namespace {

std::wstring Widen(const char* text) {
    const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(units > 0 ? units - 1 : 0, L'\0');
    if (units > 1) MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], units);
    return wide;
}

std::string Utf8(const wchar_t* text, UINT length) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string narrow(bytes > 0 ? bytes : 0, '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &narrow[0], bytes, nullptr, nullptr);
    return narrow;
}

// A BSTR owned by this scope: an argument to pass, or a result to receive.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const wchar_t* text) : Text(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(Text); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR In() const { return Text; }
    BSTR* Out() {
        SysFreeString(Text);
        Text = nullptr;
        return &Text;
    }
    std::string Utf8Text() const { return Text == nullptr ? std::string() : Utf8(Text, SysStringLen(Text)); }

private:
    BSTR Text = nullptr;
};

struct ComApartment {
    HRESULT Result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ~ComApartment() {
        if (SUCCEEDED(Result)) CoUninitialize();
    }
};

// A side-by-side manifest activated for the life of this scope.
class ActivatedManifest {
public:
    explicit ActivatedManifest(const std::wstring& path) {
        ACTCTXW request = {};
        request.cbSize = sizeof request;
        request.lpSource = path.c_str();
        Context = CreateActCtxW(&request);
        if (Context != INVALID_HANDLE_VALUE && !ActivateActCtx(Context, &Cookie)) {
            ReleaseActCtx(Context);
            Context = INVALID_HANDLE_VALUE;
        }
    }
    ~ActivatedManifest() {
        if (Context == INVALID_HANDLE_VALUE) return;
        DeactivateActCtx(0, Cookie);
        ReleaseActCtx(Context);
    }
    ActivatedManifest(const ActivatedManifest&) = delete;
    ActivatedManifest& operator=(const ActivatedManifest&) = delete;
    bool Active() const { return Context != INVALID_HANDLE_VALUE; }

private:
    HANDLE Context = INVALID_HANDLE_VALUE;
    ULONG_PTR Cookie = 0;
};

struct Field {
    const wchar_t* Name;
    const wchar_t* Type;
    LONG Width;
    const wchar_t* Value;
};

const Field Layout[] = {
    {L"MsgType", L"char", 4, L"AQ01"},
    {L"Branch", L"numeric", 2, L"17"},
    {L"Teller", L"numeric", 4, L"90210"},
    {L"Account", L"char", 12, L"300124567890"},
    {L"Balance", L"numeric", 8, L"0"},
    {L"Holder", L"char", 16, L""},
    {L"Status", L"numeric", 2, L"0"},
};

// Every ILinker member returns S_OK; the outcome of the exchange is the
// StartAction result. The HRESULTs are still checked, as for any interface.
int Inquire(ILinker* linker, const std::wstring& hostText) {
    HRESULT hr = S_OK;
    for (const Field& field : Layout) {
        const Bstr name(field.Name), type(field.Type), value(field.Value);
        LONG ignored = 0;
        if (SUCCEEDED(hr)) hr = linker->SetField(name.In(), type.In(), field.Width, value.In(), &ignored);
    }
    const Bstr host(hostText.c_str());
    if (SUCCEEDED(hr)) hr = linker->ApplyNetworkByteOrder();
    if (SUCCEEDED(hr)) hr = linker->put_HOST(host.In());
    if (SUCCEEDED(hr)) hr = linker->put_RspLen(48);
    LONG result = 0;
    if (SUCCEEDED(hr)) hr = linker->StartAction(&result);
    if (FAILED(hr)) {
        std::printf("ILinker call failed: 0x%08lX\n", static_cast<unsigned long>(hr));
        return 1;
    }

    std::printf("result=%ld\n", static_cast<long>(result));
    if (result != 0) {
        Bstr message;
        linker->get_ErrMsg(message.Out());
        std::printf("ErrMsg=%s\n", message.Utf8Text().c_str());
        return 1;
    }
    for (const Field& field : Layout) {
        const Bstr name(field.Name);
        Bstr value;
        linker->GetVal(name.In(), value.Out());
        std::printf("%s=%s\n", Utf8(field.Name, static_cast<UINT>(wcslen(field.Name))).c_str(), value.Utf8Text().c_str());
    }
    Bstr reply;
    linker->GetRspVal(reply.Out());
    std::printf("GetRspVal=%s\n", reply.Utf8Text().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::wstring hostText = L"127.0.0.1:7000";
    std::wstring manifest;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--manifest" && i + 1 < argc) {
            manifest = Widen(argv[++i]);
        } else {
            hostText = Widen(argv[i]);
        }
    }

    const ComApartment apartment;
    if (FAILED(apartment.Result)) {
        std::printf("CoInitializeEx failed: 0x%08lX\n", static_cast<unsigned long>(apartment.Result));
        return 2;
    }
    std::unique_ptr<ActivatedManifest> sideBySide;
    if (!manifest.empty()) {
        sideBySide.reset(new ActivatedManifest(manifest));
        if (!sideBySide->Active()) {
            std::printf("Cannot activate the manifest: error %lu\n", GetLastError());
            return 2;
        }
    }

    ILinker* linker = nullptr;
    const HRESULT created = CoCreateInstance(CLSID_Linker, nullptr, CLSCTX_INPROC_SERVER, IID_ILinker,
                                             reinterpret_cast<void**>(&linker));
    if (FAILED(created)) {
        // REGDB_E_CLASSNOTREG (0x80040154): not registered, or registered
        // for the other bitness only.
        std::printf("Cannot create Oskiva.Linker: 0x%08lX\n", static_cast<unsigned long>(created));
        std::printf("Register it first (as administrator): regsvr32 Oskiva.DLL\n");
        return 2;
    }
    const int outcome = Inquire(linker, hostText);
    linker->Release();
    return outcome;
}
