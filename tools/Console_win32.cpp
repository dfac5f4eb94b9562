#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstring>

#include "Console.h"
#include "Text.h"
#include "platform/Owners_win32.h"

namespace oskiva::tools {
namespace {

// The console's output code page before PrepareConsole; 0: left as it was.
volatile UINT SavedOutputCodePage = 0;

BOOL WINAPI OnConsoleEvent(DWORD) {
    RestoreConsole();
    return FALSE;  // the default handling (the end of the process) follows
}

}  // namespace

bool IsWindowsProgram() { return true; }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    // argv is in the ANSI code page; the wide command line has every character.
    int count = 0;
    const UniqueLocal<LPWSTR*> wide(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!wide || count != argc) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8(reinterpret_cast<const char16_t*>(wide.Get()[i])));
    return arguments;
}

void PrepareConsole() {
    const UINT current = GetConsoleOutputCP();
    if (current == 0 || current == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;  // no console, or UTF-8 already
    SavedOutputCodePage = current;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void RestoreConsole() {
    const UINT saved = SavedOutputCodePage;
    SavedOutputCodePage = 0;
    if (saved != 0) SetConsoleOutputCP(saved);
}

std::FILE* OpenForReading(const std::string& path) {
    const std::u16string wide = Wide(path);
    return _wfopen(reinterpret_cast<const wchar_t*>(wide.c_str()), L"rb");
}

void UseBinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

bool IsTerminal(std::FILE* stream) {
    // _isatty is also true for NUL; a console handle has a console mode.
    DWORD mode = 0;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

std::string SystemErrorText(int code) {
    if (code < 10000) return std::strerror(code);  // below the Windows Sockets codes
    wchar_t text[512] = {};
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code),
                       0, text, 512, nullptr) == 0) {
        return "Windows Sockets error " + std::to_string(code);
    }
    std::string message = Utf8(reinterpret_cast<const char16_t*>(text));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.')) {
        message.pop_back();
    }
    return message + " (" + std::to_string(code) + ")";
}

}  // namespace oskiva::tools
