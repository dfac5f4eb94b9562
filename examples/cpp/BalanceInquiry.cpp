// Balance inquiry from C++, early-bound through ILinker2: the request goes
// with its length in front (two bytes, big-endian: Framing "binary2"), and
// the reply comes in a layout of its own, read from its own length prefix.
// A host that refuses the inquiry answers with the reply's first two fields
// only: that short reply is data, not an error, and the fields it does not
// reach read empty.
//
//   BalanceInquiry.exe [host:port]     (default 127.0.0.1:7000)
//
// Request, 16 bytes:  MsgType char 4 "BQ01", Account char 12
// Reply, 42 bytes:    MsgType char 4 "BR01", Status numeric 2 (0: found),
//                     Account char 12, Balance numeric 8, Holder char 16
// Exit code: 0 the host answered (Status tells how), 1 the exchange failed,
// 2 the object cannot be created.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>

#include "Oskiva.h"

namespace {

std::wstring Widen(const char* text) {
    const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(units > 0 ? units - 1 : 0, L'\0');
    if (units > 1) MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], units);
    return wide;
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
    // The text as UTF-8, for the console.
    std::string Utf8() const {
        const int length = Text == nullptr ? 0 : static_cast<int>(SysStringLen(Text));
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, Text, length, nullptr, 0, nullptr, nullptr);
        std::string narrow(bytes > 0 ? bytes : 0, '\0');
        if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, Text, length, &narrow[0], bytes, nullptr, nullptr);
        return narrow;
    }

private:
    BSTR Text = nullptr;
};

struct Field {
    const wchar_t* Name;
    const wchar_t* Type;
    LONG Width;
};

const Field Reply[] = {
    {L"MsgType", L"char", 4}, {L"Status", L"numeric", 2}, {L"Account", L"char", 12},
    {L"Balance", L"numeric", 8}, {L"Holder", L"char", 16},
};

// Every member returns S_OK; the outcome of the exchange is the StartAction
// result. The HRESULTs are still checked, as for any interface.
int Inquire(ILinker2* linker, const std::wstring& hostText) {
    const Bstr msgType(L"MsgType"), account(L"Account"), charType(L"char"), inquiry(L"BQ01"),
        accountNumber(L"300124567890"), framing(L"binary2"), host(hostText.c_str());
    LONG ignored = 0;
    HRESULT hr = linker->SetField(msgType.In(), charType.In(), 4, inquiry.In(), &ignored);
    if (SUCCEEDED(hr)) hr = linker->SetField(account.In(), charType.In(), 12, accountNumber.In(), &ignored);
    for (const Field& field : Reply) {
        const Bstr name(field.Name), type(field.Type);
        if (SUCCEEDED(hr)) hr = linker->SetReplyField(name.In(), type.In(), field.Width, &ignored);
    }
    if (SUCCEEDED(hr)) hr = linker->ApplyNetworkByteOrder();
    if (SUCCEEDED(hr)) hr = linker->put_Framing(framing.In());
    if (SUCCEEDED(hr)) hr = linker->put_HOST(host.In());
    LONG result = 0;
    if (SUCCEEDED(hr)) hr = linker->StartAction(&result);
    if (FAILED(hr)) {
        std::printf("ILinker2 call failed: 0x%08lX\n", static_cast<unsigned long>(hr));
        return 1;
    }

    std::printf("result=%ld\n", static_cast<long>(result));
    if (result != 0) {
        Bstr message;
        linker->get_ErrMsg(message.Out());
        std::printf("ErrMsg=%s\n", message.Utf8().c_str());
        return 1;
    }
    LONG length = 0;
    linker->get_ReplyLength(&length);
    std::printf("ReplyLength=%ld\n", static_cast<long>(length));
    for (const Field& field : Reply) {
        const Bstr name(field.Name);
        Bstr value;
        linker->GetVal(name.In(), value.Out());
        std::printf("%s=%s\n", name.Utf8().c_str(), value.Utf8().c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::wstring hostText = argc > 1 ? Widen(argv[1]) : L"127.0.0.1:7000";
    const HRESULT initialized = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(initialized)) {
        std::printf("CoInitializeEx failed: 0x%08lX\n", static_cast<unsigned long>(initialized));
        return 2;
    }
    ILinker2* linker = nullptr;
    const HRESULT created = CoCreateInstance(CLSID_Linker, nullptr, CLSCTX_INPROC_SERVER, IID_ILinker2,
                                             reinterpret_cast<void**>(&linker));
    int outcome = 2;
    if (FAILED(created)) {
        // REGDB_E_CLASSNOTREG (0x80040154): not registered, or registered
        // for the other bitness only. E_NOINTERFACE: an Oskiva.DLL older
        // than ILinker2 is registered.
        std::printf("Cannot create Oskiva.Linker: 0x%08lX\n", static_cast<unsigned long>(created));
        std::printf("Register it first (as administrator): regsvr32 Oskiva.DLL\n");
    } else {
        outcome = Inquire(linker, hostText);
        linker->Release();
    }
    CoUninitialize();
    return outcome;
}
