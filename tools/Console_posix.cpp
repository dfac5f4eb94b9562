#include "Console.h"

namespace oskiva::tools {

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void PrepareConsole() {}

std::FILE* OpenForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

void UseBinaryMode(std::FILE*) {}

}  // namespace oskiva::tools
