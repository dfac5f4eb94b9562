#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "Console.h"
#include "Text.h"
#include "platform/Owners_win32.h"

namespace oskiva::tools {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    // argv is in the ANSI code page; the wide command line has every character.
    int count = 0;
    const UniqueLocal<LPWSTR*> wide(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!wide || count != argc) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8(reinterpret_cast<const char16_t*>(wide.Get()[i])));
    return arguments;
}

void PrepareConsole() { SetConsoleOutputCP(CP_UTF8); }

std::FILE* OpenForReading(const std::string& path) {
    const std::u16string wide = Wide(path);
    return _wfopen(reinterpret_cast<const wchar_t*>(wide.c_str()), L"rb");
}

void UseBinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

}  // namespace oskiva::tools
