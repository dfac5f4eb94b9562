// The clients that codegen writes for a layout.
#pragma once

#include <string>

#include "Commands.h"
#include "Layout.h"

namespace oskiva::tools {

// A UTF-8 text as a string literal of the language.
std::string ClientLiteral(ClientLanguage language, const std::string& utf8);
// The whole client: the settings and the SetField calls in the order the
// tools declare them, the exchange, each reply field read back by name, and
// the language's own way of reporting failures. Lines end in CR LF.
std::string ClientSource(ClientLanguage language, const Layout& layout);

}  // namespace oskiva::tools
