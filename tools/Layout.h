// The layout file: a TOML description of one message (its fields in order,
// the host, the reply length, the code page, the byte order and the mock
// host's reply values), and its declaration on a Linker through the same
// settings and SetField calls a script makes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "linker/Linker.h"

namespace oskiva::tools {

struct LayoutField {
    std::string Name;
    std::string Type;  // the SetField type word, as written
    int32_t Width = 0;
    std::string Value;  // SetField's value
    std::string Reply;  // what the mock host answers in this field
    uint32_t Line = 0;
};

struct Layout {
    std::string File;
    bool HasHost = false;
    std::string Host;
    bool HasRspLen = false;
    int32_t RspLen = 0;
    int32_t CodePage = 65001;
    bool NetworkOrder = false;
    std::vector<LayoutField> Fields;
};

// Reads layout text; false with "FILE:LINE: problem" in error. Refuses what
// the file format does not allow: TOML errors, unknown keys, values of the
// wrong type, numbers out of range, missing keys and duplicate field names.
bool ParseLayout(std::string_view text, const std::string& file, Layout& layout, std::string& error);
bool ReadLayout(const std::string& path, Layout& layout, std::string& error);

// The field named name (letters A-Z matched without regard to case, as
// GetVal matches them), or null.
LayoutField* FindLayoutField(Layout& layout, const std::string& name);

enum class FieldValues { Request, Reply };

// The core's answer to a declared layout: Code 0 when the message encodes,
// else the code EncodeRequest gave, with "FILE:LINE: field "NAME": problem
// (CODE message)" naming the first field it refused.
struct Declaration {
    int32_t Code = 0;
    std::string Refusal;
    std::vector<std::string> Warnings;  // texts stored empty, as a script's would be
};

// Declares the layout on a fresh Linker: CodePage first (so that every text
// is converted with it), then HOST, RspLen, one SetField per field and
// ApplyNetworkByteOrder; then encodes the request once to find out whether
// the core accepts it. Values are the fields' values or their reply values.
Declaration Declare(const Layout& layout, FieldValues values, Linker& linker);

}  // namespace oskiva::tools
