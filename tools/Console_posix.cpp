/*
 * Passes arguments, paths and bytes through as they are, so the console needs neither preparing
 * nor restoring.
 */
#include <unistd.h>

#include <cstring>

#include "Console.h"

namespace oskiva::tools {

bool IsWindowsProgram() { return false; }

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void PrepareConsole() {}

void RestoreConsole() {}

std::FILE* OpenForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

void UseBinaryMode(std::FILE*) {}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

// The returned copy outlives strerror's own buffer, which a later call may overwrite.
std::string SystemErrorText(int code) { return std::strerror(code); }

}  // namespace oskiva::tools
