// The layout file: a TOML description of one exchange (the request's fields
// in order, the reply's own fields when it has a layout of its own, the host,
// the reply length, the code page, the byte order, the framing and the mock
// host's reply values), and its declaration on a Linker through the same
// settings, SetField and SetReplyField calls a script makes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linker/Linker.h"
#include "message/Framing.h"

namespace oskiva::tools {

struct LayoutField {
    std::string Name;
    std::string Type;  // the SetField type word, as written
    int32_t Width = 0;
    std::string Value;  // SetField's value ([[field]] only)
    std::string Reply;  // what the mock host answers in this field
    uint32_t Line = 0;
    uint32_t ReplyLine = 0;  // of its "reply" key; 0: none
};

struct Layout {
    std::string File;
    bool HasHost = false;
    std::string Host;
    bool HasRspLen = false;
    int32_t RspLen = 0;
    int32_t CodePage = 65001;
    bool NetworkOrder = false;
    std::string Framing;  // as written; "" is the default, a reply of exactly RspLen bytes
    uint32_t FramingLine = 0;  // 0: not in the file
    bool FramingCountsPrefix = false;
    // The connection (ILinker2): unset limits are the object's own; checked
    // by the core, as a script's settings are.
    std::optional<int32_t> ConnectTimeout;
    std::optional<int32_t> ReceiveTimeout;
    bool Tls = false;
    std::string TlsServerName;
    std::string TlsCertificateHash;
    bool FailOver = false;
    std::vector<LayoutField> Fields;   // [[field]]: the request
    std::vector<LayoutField> Replies;  // [[reply]]: the reply's own layout; empty: the request's
};

// Reads layout text; false with "FILE:LINE: problem" in error. Refuses what
// the file format does not allow: TOML errors, unknown keys, values of the
// wrong type, numbers out of range, missing keys and duplicate field names.
bool ParseLayout(std::string_view text, const std::string& file, Layout& layout, std::string& error);
bool ReadLayout(const std::string& path, Layout& layout, std::string& error);

// The field named name (letters A-Z matched without regard to case, as
// GetVal matches them), or null.
LayoutField* FindLayoutField(Layout& layout, const std::string& name);

// Request: the client's side, the request fields with their values and the
// reply layout. Reply: the mock host's message, the fields of the reply
// layout (or of the request when there is none) with their reply values,
// declared as the fields of a request, in the same framing.
enum class FieldValues { Request, Reply };

// The fields the message of values is made of.
const std::vector<LayoutField>& FieldsOf(const Layout& layout, FieldValues values);

// The core's answer to a declared layout: Code 0 when the message encodes,
// else the code EncodeMessage gave, with "FILE:LINE: field "NAME": problem
// (CODE message)" naming the first field it refused ("reply field" for one
// of the reply layout), or "FILE:LINE: framing "WORD": problem (CODE
// message)" for a framing it refused.
struct Declaration {
    int32_t Code = 0;
    std::string Refusal;
    std::vector<std::string> Warnings;  // texts stored empty, as a script's would be
};

// Declares the layout on a fresh Linker: CodePage first (so that every text
// is converted with it), then HOST, RspLen, ApplyNetworkByteOrder, Framing
// and FramingCountsPrefix, one SetField per field and one SetReplyField per
// reply field; then encodes the message once to find out whether the core
// accepts it. Values say which message (see FieldValues).
Declaration Declare(const Layout& layout, FieldValues values, Linker& linker);

}  // namespace oskiva::tools
