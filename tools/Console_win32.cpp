#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "Console.h"
#include "Text.h"

namespace oskiva::tools {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    // argv is in the ANSI code page; the wide command line has every character.
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count != argc) {
        if (wide != nullptr) LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8(reinterpret_cast<const char16_t*>(wide[i])));
    LocalFree(wide);
    return arguments;
}

void PrepareConsole() { SetConsoleOutputCP(CP_UTF8); }

std::FILE* OpenForReading(const std::string& path) {
    const std::u16string wide = Wide(path);
    return _wfopen(reinterpret_cast<const wchar_t*>(wide.c_str()), L"rb");
}

void UseBinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

}  // namespace oskiva::tools
