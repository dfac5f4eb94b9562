// UTF-8 texts of the tool and the UTF-16 texts of the Linker's interface,
// converted by the same routines the Linker uses.
#pragma once

#include <string>

#include "linker/Linker.h"

namespace oskiva::tools {

// The empty text when utf8 is not valid UTF-8.
std::u16string Wide(const std::string& utf8);
std::string Utf8(const char16_t* text);
// The Linker's ErrMsg as UTF-8.
std::string ErrMsgOf(const Linker& linker);
// A code-page text of the Linker (a field's name or value) as UTF-8.
std::string Utf8Of(const Linker& linker, const char* text);

}  // namespace oskiva::tools
