// The few things a console program does differently per platform.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace oskiva::tools {

// The command line as UTF-8 texts, whatever the system's own encoding.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Output as UTF-8 on a console that shows it.
void PrepareConsole();
// A file opened for reading bytes, its name in UTF-8; null when it cannot be.
std::FILE* OpenForReading(const std::string& path);
// Bytes pass unchanged (no line-end translation).
void UseBinaryMode(std::FILE* stream);

}  // namespace oskiva::tools
