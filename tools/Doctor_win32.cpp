// doctor: what a host would find when it creates Oskiva.Linker, for the
// 32-bit and the 64-bit registry view, and whether this process can create it.
#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <string>

#include "Commands.h"
#include "net/TlsChannel.h"
#include "Diagnosis.h"
#include "Output.h"
#include "Text.h"
#include "trace/Trace.h"
#include "trace/TraceFile.h"
#include "platform/Owners_win32.h"

namespace oskiva::tools {
namespace {

// Inspect looks this name up in the registry and TryCreate passes it to COM, so both must go on
// using the same one.
constexpr wchar_t ProgId[] = L"Oskiva.Linker";

// The cast relies on wchar_t being a 16-bit UTF-16 unit, which holds on Windows. Passing c_str()
// means that the text ends at its first null character.
std::string Narrow(const std::wstring& text) { return Utf8(reinterpret_cast<const char16_t*>(text.c_str())); }

// A failed HRESULT is negative as a signed number; the cast to unsigned long gives the usual eight
// digits, such as 0x80004005. These take ten characters and a terminator, which fit into the 16.
std::string HexCode(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// A key opened for reading in the registry view that the flag selects; 0 leaves the choice to the
// system's default for this process. A key that does not open is no error here: Open() says so,
// and DefaultText returns false.
class RegistryKey {
public:
    RegistryKey(HKEY parent, const std::wstring& path, REGSAM view) {
        if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ | view, Key.Put()) != ERROR_SUCCESS) Key.Release();
    }

    bool Open() const { return static_cast<bool>(Key); }
    HKEY Get() const { return Key.Get(); }

    // The key's default value as text, environment variables expanded.
    bool DefaultText(std::wstring& text) const {
        if (!Key) return false;
        wchar_t data[1024] = {};
        // The size is in bytes and leaves out the last wchar_t. A registry string may be stored
        // without its terminator, and the zero kept at the end of data then ends it. A value
        // longer than the 1023 characters left makes the query fail, and the caller gets false.
        DWORD type = 0, size = sizeof data - sizeof(wchar_t);
        if (RegQueryValueExW(Key.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ)) {
            return false;
        }
        text = data;
        if (type == REG_EXPAND_SZ) {
            wchar_t expanded[1024];
            // The returned length counts the terminator and is the size needed when the buffer is
            // too small. A result above 1024 therefore means that expanded is not usable, and the
            // text stays as it was written.
            const DWORD length = ExpandEnvironmentStringsW(data, expanded, 1024);
            if (length > 0 && length <= 1024) text = expanded;
        }
        // An empty default value counts as none. In that case text has been emptied, while after a
        // failed query it keeps what the caller had in it.
        return !text.empty();
    }

private:
    UniqueKey Key;
};

// The path is relative to HKEY_CLASSES_ROOT, and the key is held by a temporary for this one read.
bool DefaultTextOf(const std::wstring& path, REGSAM view, std::wstring& text) {
    return RegistryKey(HKEY_CLASSES_ROOT, path, view).DefaultText(text);
}

// True only for a 32-bit process on 64-bit Windows. RunDoctor uses it to learn whether a 64-bit
// view exists when the process itself is not 64-bit. If the function is not exported or the call
// fails, the answer is false.
bool IsWow64() {
    using IsWow64Call = BOOL(WINAPI*)(HANDLE, PBOOL);
    const auto call = reinterpret_cast<IsWow64Call>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
    BOOL wow64 = FALSE;
    return call != nullptr && call(GetCurrentProcess(), &wow64) && wow64;
}

constexpr bool ThisProcessIs64Bit = sizeof(void*) == 8;

// File access as a process of the other bitness would see it: a 32-bit
// process on 64-bit Windows otherwise reads System32 from SysWOW64.
class NativeFileView {
public:
    // With wanted false the object does nothing, so callers can declare it unconditionally and put
    // the condition in the argument.
    explicit NativeFileView(bool wanted) {
        if (!wanted) return;
        using DisableCall = BOOL(WINAPI*)(PVOID*);
        const auto disable = reinterpret_cast<DisableCall>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "Wow64DisableWow64FsRedirection")));
        // Active is set only when the call succeeded, because only then does Previous hold a value
        // the destructor may hand back.
        Active = disable != nullptr && disable(&Previous);
    }
    // Redirection is a setting of the thread, so it has to be restored on the thread that disabled
    // it. Keep the object's scope small: while it lives, every file access of the thread is
    // affected, the loading of system DLLs included.
    ~NativeFileView() {
        if (!Active) return;
        using RevertCall = BOOL(WINAPI*)(PVOID);
        const auto revert = reinterpret_cast<RevertCall>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "Wow64RevertWow64FsRedirection")));
        if (revert != nullptr) revert(Previous);
    }
    NativeFileView(const NativeFileView&) = delete;
    NativeFileView& operator=(const NativeFileView&) = delete;

private:
    PVOID Previous = nullptr;
    bool Active = false;
};

// Opens an existing file for reading. Writers are admitted by the share flags, and a file that
// cannot be opened makes each Read return false.
class FileHandle {
public:
    explicit FileHandle(const std::wstring& path)
        : Handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr)) {}

    // Succeeds only when all size bytes were read. The end of the file is no error for ReadFile,
    // which then just reports fewer bytes, so got has to be compared as well.
    bool Read(LONG offset, void* data, DWORD size) const {
        DWORD got = 0;
        return Handle && SetFilePointer(Handle.Get(), offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
               ReadFile(Handle.Get(), data, size, &got, nullptr) && got == size;
    }

private:
    UniqueHandle Handle;
};

// The machine a PE file is built for, or 0.
WORD MachineOf(const std::wstring& path) {
    const FileHandle file(path);
    LONG header = 0;
    DWORD signature = 0;
    WORD machine = 0;
    // The DOS header holds the offset of the PE header at 0x3C, and the machine follows the four
    // bytes of the signature. With an offset of 0xF0, the signature is read at 0xF0 and the
    // machine at 0xF4. A short file, a failed read or a wrong signature ends the chain and gives
    // 0, which MachineName calls "not a PE file".
    if (!file.Read(0x3C, &header, sizeof header) || !file.Read(header, &signature, sizeof signature) ||
        signature != IMAGE_NT_SIGNATURE || !file.Read(header + 4, &machine, sizeof machine)) {
        return 0;
    }
    return machine;
}

// Reads the fixed version resource of the file; the result is empty when there is none or it
// cannot be read, and the reports then say "none" or null.
std::string FileVersionOf(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return "";
    std::string data(size, '\0');
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // info points into data rather than to a copy, so data must live until the text is built.
    if (!GetFileVersionInfoW(path.c_str(), 0, size, &data[0]) ||
        !VerQueryValueW(&data[0], L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr) {
        return "";
    }
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

// The first version under TypeLib\{libid} with a file for this view's kind.
bool TypeLibFile(const std::wstring& libId, REGSAM view, const wchar_t* kind, std::wstring& version,
                 std::wstring& path) {
    const RegistryKey library(HKEY_CLASSES_ROOT, L"TypeLib\\" + libId, view);
    if (!library.Open()) return false;
    wchar_t name[64];
    // At most 64 subkeys are tried, in the order the registry enumerates them, which need not be
    // the order of the versions. The end of the list, or a name that does not fit into 64
    // characters with its terminator, also ends the search.
    for (DWORD i = 0; i < 64; ++i) {
        // Set again in each round, because the call replaces the buffer's size with the length of
        // the name it found.
        DWORD length = 64;
        if (RegEnumKeyExW(library.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // A version key such as "1.0" is accepted only if its subkey 0\win32 or 0\win64 names a
        // file. One that serves only the other kind of host is passed over, and the search goes
        // on.
        if (DefaultTextOf(L"TypeLib\\" + libId + L"\\" + name + L"\\0\\" + kind, view, path)) {
            version = name;
            return true;
        }
    }
    return false;
}

// What the doctor reads for one view, besides its findings.
struct ViewReport : ViewFindings {
    // The flag and the kind must describe the same bitness as the machine: Inspect reads keys with
    // the first, looks for the type library with the second and compares the DLL with the third.
    ViewReport(const char* bits, REGSAM flag, const wchar_t* kind, uint16_t machine)
        : ViewFindings(bits, machine), Flag(flag), TypeLibKind(kind) {}

    // Passed with each read of the class and type library keys; Inspect also tells from it whether
    // file redirection has to be off.
    REGSAM Flag;
    const wchar_t* TypeLibKind;
    // Filled in this order as far as Inspect gets. The reports tell from the empty ones where it
    // stopped: a CLSID without a DLL path means that InprocServer32 is missing.
    std::wstring Clsid, DllPath, LibId, TypeLibVersion, TypeLibPath;
    std::string FileVersion;
    bool HasLinker2 = false;  // the object answers ILinker2's members
};

void Inspect(ViewReport& view) {
    // ProgIDs are shared by both views; only the class and its type library
    // are kept apart.
    if (!DefaultTextOf(std::wstring(ProgId) + L"\\CLSID", 0, view.Clsid)) return;
    // Registered stays false unless the ProgID, the CLSID and a path to the DLL were all found,
    // and nothing about files or the type library is read without them.
    if (!DefaultTextOf(L"CLSID\\" + view.Clsid + L"\\InprocServer32", view.Flag, view.DllPath)) return;
    view.Registered = true;
    {
        // Only a 32-bit process looking at the 64-bit view needs redirection off. The block ends
        // the object before the registry reads that follow.
        const NativeFileView files(view.Flag == KEY_WOW64_64KEY && !ThisProcessIs64Bit);
        view.FileExists = GetFileAttributesW(view.DllPath.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (view.FileExists) {
            view.FileMachine = MachineOf(view.DllPath);
            view.FileVersion = FileVersionOf(view.DllPath);
        }
    }
    // A missing file does not stop this part, so the report shows the state of the type library
    // even when the DLL is gone.
    if (DefaultTextOf(L"CLSID\\" + view.Clsid + L"\\TypeLib", view.Flag, view.LibId) &&
        TypeLibFile(view.LibId, view.Flag, view.TypeLibKind, view.TypeLibVersion, view.TypeLibPath)) {
        view.TypeLibRegistered = true;
        const NativeFileView files(view.Flag == KEY_WOW64_64KEY && !ThisProcessIs64Bit);
        ComPtr<ITypeLib> library;
        // REGKIND_NONE loads the library without registering it, so the check leaves the registry
        // as it found it.
        view.TypeLibLoads = SUCCEEDED(LoadTypeLibEx(view.TypeLibPath.c_str(), REGKIND_NONE, library.Put()));
    }
}

// The code comes first and is kept even when Windows has no text for it. System messages end in a
// line break, which is trimmed because the text goes into the middle of a line.
std::string SystemMessage(HRESULT hr) {
    wchar_t text[512] = {};
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(hr), 0,
                       text, 512, nullptr) == 0) {
        return HexCode(hr);
    }
    std::string message = Narrow(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return HexCode(hr) + " " + message;
}

// Creates the object as a host of this process's bitness would, and asks its
// IDispatch for a member, which needs the type library; then for one of
// ILinker2's, which a DLL from before it lacks.
void TryCreate(ViewReport& view) {
    // Set before the first call, so that a failure at any step below is reported as a failed
    // creation and not as one that was never tried.
    view.CreationTried = true;
    CLSID clsid;
    // From here on each step runs only if hr is still a success, so the hr left at the end is that
    // of the first step that failed, and CreationFailure is made from it.
    HRESULT hr = CLSIDFromProgID(ProgId, &clsid);
    ComPtr<IDispatch> object;
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(object.Put()));
    }
    if (SUCCEEDED(hr)) {
        // GetIDsOfNames takes pointers to writable characters, hence the local array instead of a
        // literal.
        OLECHAR name[] = L"StartAction";
        LPOLESTR names[] = {name};
        DISPID id = 0;
        hr = object.Get()->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    }
    if (SUCCEEDED(hr)) {
        OLECHAR name[] = L"SetReplyField";
        LPOLESTR names[] = {name};
        DISPID id = 0;
        // This result is kept out of hr on purpose: an object without the member still counts as
        // created, only with HasLinker2 false.
        view.HasLinker2 = SUCCEEDED(object.Get()->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    }
    view.Created = SUCCEEDED(hr);
    if (!view.Created) view.CreationFailure = SystemMessage(hr);
}

void Line(const char* label, const std::string& text) {
    char padded[32];
    // The label is padded to 16 characters so that the values line up. Only the label goes through
    // the fixed buffer; the text is appended as a string and may have any length.
    std::snprintf(padded, sizeof padded, "  %-16s ", label);
    Print(padded + text + "\n");
}

std::string CreationText(const ViewReport& view) {
    // Both callers ask only about registered views, and RunDoctor tries its own view whenever that
    // is registered. An untried view is therefore the one of the other bitness, as the text says.
    if (!view.CreationTried) {
        return std::string("not tried: a ") + (ThisProcessIs64Bit ? "64" : "32") +
               "-bit process cannot load this view's DLL";
    }
    return view.Created ? std::string("created in this process") : "cannot be created: " + view.CreationFailure;
}

// Stops at the first finding that leaves the later lines without meaning: a view that does not
// exist, then one without a registered class.
void PrintView(const ViewReport& view) {
    Print(std::string(view.Bits) + " registry view\n");
    if (!view.Present) {
        Line("", "none: this is 32-bit Windows");
        return;
    }
    if (!view.Registered) {
        Line("Oskiva.Linker",
             view.Clsid.empty() ? "not registered" : "CLSID " + Narrow(view.Clsid) + " has no InprocServer32");
        return;
    }
    Line("Oskiva.Linker", "registered, CLSID " + Narrow(view.Clsid));
    Line("DLL", Narrow(view.DllPath));
    if (!view.FileExists) {
        Line("file", "missing");
    } else {
        Line("file", std::string("exists, ") + MachineName(view.FileMachine) +
                         (view.MachineMatches() ? ", as this view needs" : ", which this view cannot load"));
        Line("file version", view.FileVersion.empty() ? "none" : view.FileVersion);
    }
    if (!view.TypeLibRegistered) {
        Line("type library", view.LibId.empty() ? "not named by the class" : Narrow(view.LibId) + " not registered");
    } else {
        Line("type library", Narrow(view.LibId) + " " + Narrow(view.TypeLibVersion) + ", " + Narrow(view.TypeLibPath) +
                                 (view.TypeLibLoads ? ", loads" : ", does not load"));
    }
    Line("object", CreationText(view));
    // HasLinker2 is asked only after a successful creation, so without one the line is left out
    // rather than claiming an older DLL.
    if (view.Created) {
        Line("interface", view.HasLinker2 ? "ILinker2: reply layouts, framings and ClearFields"
                                          : "ILinker only: a DLL from before reply layouts and framings (clients of a "
                                            "layout with [[reply]] or framing need a newer one)");
    }
}

Json ViewJson(const ViewReport& view) {
    // A view that is absent or not registered gets only these three members and clsid; a reader of
    // the JSON must not expect the others there. In the full form, null stands for a value that
    // was not found or does not apply, while false is a real finding.
    Json json = {{"view", view.Bits}, {"present", view.Present}, {"registered", view.Registered}};
    if (!view.Present || !view.Registered) {
        json["clsid"] = view.Clsid.empty() ? Json() : Json(Narrow(view.Clsid));
        return json;
    }
    json["clsid"] = Narrow(view.Clsid);
    json["dll"] = Narrow(view.DllPath);
    json["fileExists"] = view.FileExists;
    json["machine"] = view.FileExists ? Json(MachineName(view.FileMachine)) : Json();
    json["machineMatches"] = view.FileExists && view.MachineMatches();
    json["fileVersion"] = view.FileVersion.empty() ? Json() : Json(view.FileVersion);
    json["typeLibrary"] = view.LibId.empty() ? Json() : Json(Narrow(view.LibId));
    json["typeLibraryRegistered"] = view.TypeLibRegistered;
    json["typeLibraryLoads"] = view.TypeLibLoads;
    json["objectTried"] = view.CreationTried;
    json["objectCreated"] = view.Created;
    json["object"] = CreationText(view);
    // Null when no object was created, as false would say that the DLL was asked and lacks the
    // interface.
    json["linker2"] = view.Created ? Json(view.HasLinker2) : Json();
    return json;
}

// ---- The trace settings, as every new object reads them.

constexpr wchar_t UserTraceKey[] = L"Software\\Oskiva\\Trace";
constexpr wchar_t MachineTraceKey[] = L"SOFTWARE\\Oskiva\\Trace";

// The File value of one key as written, unexpanded; false when there is none.
bool RawTraceFile(HKEY root, const wchar_t* path, std::wstring& file) {
    const RegistryKey key(root, path, 0);
    // Unlike RegistryKey::DefaultText, this function accepts an empty value as present. An empty
    // File under the user's key is thus reported as the source, and the machine's key is not
    // looked at.
    if (!key.Open()) return false;
    wchar_t data[1024] = {};
    DWORD type = 0, size = sizeof data - sizeof(wchar_t);
    if (RegQueryValueExW(key.Get(), L"File", nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    file = data;
    return true;
}

// Source and Written come from the doctor's own look at the registry, Settings from the function
// that reads the trace settings. On and Problem exclude each other, and both stay unset when the
// trace is off.
struct TraceReport {
    std::string Source;  // the key whose File value counts; empty: none
    std::string Written;  // the File value as written
    TraceSettings Settings;
    bool On = false;       // an object of this process opens the file
    std::string Problem;   // why no trace is written, and what to do
};

std::string LastErrorText() {
    // Must run before any other system call can replace the error code, so call this function
    // directly after the failure it is to explain.
    const DWORD code = GetLastError();
    wchar_t text[512] = {};
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 512,
                       nullptr) == 0) {
        return "error " + std::to_string(code);
    }
    std::string message = Narrow(text);
    // The full stop is trimmed too, because the caller puts more words behind the text.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

TraceReport InspectTrace() {
    TraceReport report;
    std::wstring written;
    // The user's key is asked first, and the machine's only when the user's has no File value of a
    // text type.
    if (RawTraceFile(HKEY_CURRENT_USER, UserTraceKey, written)) {
        report.Source = "HKCU\\Software\\Oskiva\\Trace";
    } else if (RawTraceFile(HKEY_LOCAL_MACHINE, MachineTraceKey, written)) {
        report.Source = "HKLM\\SOFTWARE\\Oskiva\\Trace";
    }
    report.Written = Narrow(written);
    report.Settings = ReadTraceSettings(true);
    if (report.Settings.File[0] == 0) return report;  // off
    const std::string file = report.Settings.File;
    if (file.find('"') != std::string::npos) {
        // Not a name Windows can open: no object writes a trace.
        report.Problem = "the File value has quotes in it, which Windows does not allow in a file name: remove them "
                         "(a path with blanks needs none)";
        return report;
    }
    // What a new object does: open the file (creating it if missing).
    Linker probe;
    // Locals are destroyed in reverse order, so declaring the trace after the probe makes it go
    // first.
    ExchangeTrace trace;  // goes before the Linker it listens to
    report.On = trace.Enable(probe, report.Settings);
    if (report.On) return report;
    // The system's reason, from one more attempt to open the file as the trace does.
    std::string path = file;
    const size_t pid = path.find("%PID%");
    // The 5 is the length of "%PID%", of which the first occurrence is replaced. In process 4120,
    // "trace-%PID%.log" becomes "trace-4120.log".
    if (pid != std::string::npos) path.replace(pid, 5, std::to_string(GetCurrentProcessId()));
    const std::u16string wide = Wide(path);
    const wchar_t* name = reinterpret_cast<const wchar_t*>(wide.c_str());
    // A file of someone else's that already has that name is never used.
    const UniqueHandle existing(CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A file shorter than 16 bytes is judged by the bytes it has, and an empty one is not taken
    // for somebody else's.
    char start[16];
    DWORD read = 0;
    if (existing && ReadFile(existing.Get(), start, sizeof start, &read, nullptr) && read > 0 &&
        !IsTraceFileStart(start, read)) {
        report.Problem = "is a file the trace did not make, so no record is written to it (the trace never "
                         "writes to, renames or replaces such a file): name a file of its own";
        return report;
    }
    const UniqueHandle handle(CreateFileW(name, FILE_APPEND_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    // Windows does open the file for appending, so there is no system error to quote, although
    // Enable had refused it.
    if (handle) {
        report.Problem = "cannot be opened for the trace";
    } else {
        report.Problem = "cannot be written: " + LastErrorText() +
                         " (each host process writes it as its own user: an application pool identity needs the "
                         "right to write to that folder)";
    }
    return report;
}

void PrintTrace(const TraceReport& trace) {
    Print("trace settings\n");
    if (trace.Settings.File[0] == 0) {
        Line("File", "none: the trace is off (set File under HKLM\\SOFTWARE\\Oskiva\\Trace or "
                     "HKCU\\Software\\Oskiva\\Trace to switch it on)");
        return;
    }
    Line("File", trace.Written + " (" + trace.Source + ")");
    // Shown only when expansion changed something, so a plain path is not printed twice.
    if (trace.Written != trace.Settings.File) Line("expanded", trace.Settings.File);
    Line("file", trace.On ? std::string("can be written") : trace.Problem);
    Line("Mask", trace.Settings.Mask[0] == 0 ? std::string("none") : std::string(trace.Settings.Mask));
    Line("MaxSize", trace.Settings.MaxSize == 0 ? std::string("no limit")
                                                : Grouped(trace.Settings.MaxSize) + " bytes, then renamed to FILE.1");
}

Json TraceJson(const TraceReport& trace) {
    // Decided by the settings in force and not by Source, which can name a key even if its File
    // value is empty.
    const bool named = trace.Settings.File[0] != 0;
    return {{"on", trace.On},
            {"file", named ? Json(trace.Written) : Json()},
            {"expanded", named ? Json(std::string(trace.Settings.File)) : Json()},
            {"source", trace.Source.empty() ? Json() : Json(trace.Source)},
            {"writable", trace.On},
            {"problem", trace.Problem.empty() ? Json() : Json(trace.Problem)},
            {"mask", std::string(trace.Settings.Mask)},
            {"maxSize", trace.Settings.MaxSize}};
}

// Holds COM open for this thread. S_FALSE, which says that it was initialized already, is also a
// success and needs its own CoUninitialize; after a failure there must be none.
class ComApartment {
public:
    ComApartment() : Result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComApartment() {
        if (SUCCEEDED(Result)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT Result;
};

}  // namespace

int RunDoctor(bool json) {
    // Declared first so that it is destroyed last, after the COM work of Inspect and TryCreate.
    const ComApartment apartment;
    ViewReport view32{"32-bit", KEY_WOW64_32KEY, L"win32", MachineI386};
    ViewReport view64{"64-bit", KEY_WOW64_64KEY, L"win64", MachineAmd64};
    view32.Present = true;
    view64.Present = ThisProcessIs64Bit || IsWow64();
    // A reference and not a copy: what TryCreate stores through own has to appear in the view that
    // is printed below.
    ViewReport& own = ThisProcessIs64Bit ? view64 : view32;
    for (ViewReport* view : {&view32, &view64}) {
        if (view->Present) Inspect(*view);
    }
    // Needs the Registered that Inspect has just set. Creation is tried even if other findings are
    // bad, so the report can show the system's own error beside them.
    if (own.Registered) TryCreate(own);
    const TraceReport trace = InspectTrace();
    // Has to come after both the inspection and the attempt at creation, since it draws on the
    // results of each.
    const std::string verdict = Verdict(view32, view64, own);
    // The exchanges' TLS, as the DLL sets it up in this process.
    char tlsText[160];
    const bool tls = TlsPlatformReady(tlsText, sizeof tlsText);

    if (json) {
        Print(JsonText({{"command", "doctor"},
                        {"process", ThisProcessIs64Bit ? "64-bit" : "32-bit"},
                        {"views", {ViewJson(view32), ViewJson(view64)}},
                        {"trace", TraceJson(trace)},
                        {"tls", {{"works", tls}, {"detail", std::string(tlsText)}}},
                        {"created", own.Created},
                        {"verdict", verdict}}) +
              "\n");
    } else {
        PrintView(view32);
        PrintView(view64);
        PrintTrace(trace);
        Print(std::string("tls\n  ") + (tls ? "works: " : "does not work: ") + tlsText + "\n");
        Print("verdict: " + verdict + "\n");
    }
    // The exit status depends only on creation in this process. A broken view of the other
    // bitness, a trace that cannot be written or failing TLS shows in the report but leaves the
    // status alone.
    return own.Created ? Succeeded : CoreFailed;
}

}  // namespace oskiva::tools
