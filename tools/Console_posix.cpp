#include "Console.h"

namespace oskiva::tools {

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void PrepareConsole() {}

void UseBinaryMode(std::FILE*) {}

}  // namespace oskiva::tools
