// The few things a console program does differently per platform.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace oskiva::tools {

// Whether this is the Windows program (where "/?" asks for help and the
// doctor has a registry to look at).
bool IsWindowsProgram();
// The command line as UTF-8 texts, whatever the system's own encoding.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Output as UTF-8 on a console that shows it, until RestoreConsole gives the
// console its own code page back (which Ctrl-C and closing the window do
// too).
void PrepareConsole();
void RestoreConsole();
// A file opened for reading bytes, its name in UTF-8; null when it cannot be,
// with the reason in errno.
std::FILE* OpenForReading(const std::string& path);
// Bytes pass unchanged (no line-end translation).
void UseBinaryMode(std::FILE* stream);
// Whether the stream is a terminal (a console window on Windows).
bool IsTerminal(std::FILE* stream);
// The system's words for an errno value (and on Windows for a Windows
// Sockets code too).
std::string SystemErrorText(int code);

}  // namespace oskiva::tools
