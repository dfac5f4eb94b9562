#include "Layout.h"

#include <cstring>
#include <limits>
#include <memory>
#include <toml++/toml.h>

#include "Output.h"
#include "Text.h"
#include "message/FieldTable.h"
#include "message/Framing.h"
#include "message/LayoutCodes.h"
#include "message/TextConversion.h"

namespace oskiva::tools {
namespace {

// A problem found in the file, with the line it is on.
struct FileProblem {
    uint32_t Line;
    std::string Text;
};

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

uint32_t LineOf(const toml::node& node) { return node.source().begin.line; }

const char* TypeName(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number with a fraction";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    default: return "a date or time";
    }
}

FileProblem WrongType(const toml::node& node, std::string_view key, const char* wanted) {
    return {LineOf(node), Quoted(key) + " must be " + wanted + ", not " + TypeName(node)};
}

std::string ReadString(const toml::node& node, std::string_view key) {
    if (!node.is_string()) throw WrongType(node, key, "a string");
    return node.as_string()->get();
}

// A signed 32-bit integer, as the ILinker members take it.
int32_t ReadInt32(const toml::node& node, std::string_view key) {
    if (!node.is_integer()) throw WrongType(node, key, "an integer");
    const int64_t value = node.as_integer()->get();
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
        throw FileProblem{LineOf(node),
                          Quoted(key) + " out of range (" + std::to_string(value) + " is not a 32-bit integer)"};
    }
    return static_cast<int32_t>(value);
}

// A value as SetField takes it: text, or an integer written in decimal.
std::string ReadValue(const toml::node& node, std::string_view key) {
    if (node.is_integer()) return std::to_string(node.as_integer()->get());
    if (!node.is_string()) throw WrongType(node, key, "a string or an integer");
    return node.as_string()->get();
}

// The two kinds of field table: [[field]], a field of the request, and
// [[reply]], a field of the reply's own layout, which has no value to send.
struct TableKind {
    const char* Key;
    bool HasValue;
};
constexpr TableKind RequestTable{"field", true};
constexpr TableKind ReplyTable{"reply", false};

std::string TableName(const TableKind& kind) { return std::string("[[") + kind.Key + "]]"; }

LayoutField ReadField(const toml::table& table, const toml::node& where, const TableKind& kind) {
    LayoutField field;
    field.Line = LineOf(where);
    bool hasName = false, hasType = false, hasWidth = false;
    for (const auto& [key, node] : table) {
        const std::string_view name = key.str();
        if (name == "name") {
            field.Name = ReadString(node, name);
            hasName = true;
        } else if (name == "type") {
            field.Type = ReadString(node, name);
            hasType = true;
        } else if (name == "width") {
            field.Width = ReadInt32(node, name);
            hasWidth = true;
        } else if (name == "value" && kind.HasValue) {
            field.Value = ReadValue(node, name);
        } else if (name == "reply") {
            field.Reply = ReadValue(node, name);
            field.ReplyLine = key.source().begin.line;
        } else if (name == "value") {
            throw FileProblem{key.source().begin.line,
                              "unknown key \"value\" in [[reply]]: a reply field sends nothing (\"reply\" is what "
                              "the mock host answers in it)"};
        } else {
            throw FileProblem{key.source().begin.line, "unknown key " + Quoted(name) + " in " + TableName(kind)};
        }
    }
    const char* missing = !hasName ? "name" : !hasType ? "type" : !hasWidth ? "width" : nullptr;
    if (missing != nullptr) throw FileProblem{field.Line, TableName(kind) + " without " + Quoted(missing)};
    return field;
}

void ReadFields(const toml::node& node, const TableKind& kind, std::vector<LayoutField>& fields) {
    const toml::array* tables = node.as_array();
    if (tables == nullptr || !tables->is_array_of_tables()) {
        throw FileProblem{LineOf(node), Quoted(kind.Key) + " must be tables written " + TableName(kind)};
    }
    for (const toml::node& element : *tables) {
        LayoutField field = ReadField(*element.as_table(), element, kind);
        for (const LayoutField& earlier : fields) {
            // Two names GetVal cannot tell apart.
            if (TextEquals(earlier.Name.c_str(), field.Name.c_str())) {
                throw FileProblem{field.Line, "duplicate field name " + Quoted(field.Name) + " (first on line " +
                                                  std::to_string(earlier.Line) + ")"};
            }
        }
        fields.push_back(std::move(field));
    }
}

void ReadTop(const toml::table& top, Layout& layout) {
    for (const auto& [key, node] : top) {
        const std::string_view name = key.str();
        if (name == "host") {
            layout.Host = ReadString(node, name);
            layout.HasHost = true;
        } else if (name == "rsplen") {
            layout.RspLen = ReadInt32(node, name);
            layout.HasRspLen = true;
        } else if (name == "codepage") {
            layout.CodePage = ReadInt32(node, name);
        } else if (name == "network_order") {
            if (!node.is_boolean()) throw WrongType(node, name, "true or false");
            layout.NetworkOrder = node.as_boolean()->get();
        } else if (name == "framing") {
            // Checked by the core, as a script's Framing is.
            layout.Framing = ReadString(node, name);
            layout.FramingLine = LineOf(node);
        } else if (name == "framing_counts_prefix") {
            if (!node.is_boolean()) throw WrongType(node, name, "true or false");
            layout.FramingCountsPrefix = node.as_boolean()->get();
        } else if (name == "connect_timeout") {
            layout.ConnectTimeout = ReadInt32(node, name);
        } else if (name == "receive_timeout") {
            layout.ReceiveTimeout = ReadInt32(node, name);
        } else if (name == "tls") {
            if (!node.is_boolean()) throw WrongType(node, name, "true or false");
            layout.Tls = node.as_boolean()->get();
        } else if (name == "tls_server_name") {
            layout.TlsServerName = ReadString(node, name);
        } else if (name == "tls_certificate_hash") {
            layout.TlsCertificateHash = ReadString(node, name);
        } else if (name == "fail_over") {
            if (!node.is_boolean()) throw WrongType(node, name, "true or false");
            layout.FailOver = node.as_boolean()->get();
        } else if (name == RequestTable.Key) {
            ReadFields(node, RequestTable, layout.Fields);
        } else if (name == ReplyTable.Key) {
            ReadFields(node, ReplyTable, layout.Replies);
        } else {
            throw FileProblem{key.source().begin.line, "unknown key " + Quoted(name)};
        }
    }
    if (layout.Replies.empty()) return;
    // The mock host answers in the reply layout: a reply value of a request
    // field would never be sent.
    for (const LayoutField& field : layout.Fields) {
        if (field.ReplyLine != 0) {
            throw FileProblem{field.ReplyLine, "field " + Quoted(field.Name) +
                                              " has a \"reply\" value, but the reply has a layout of its own: give "
                                              "the mock host's values in [[reply]]"};
        }
    }
}

std::string At(const std::string& file, uint32_t line) { return file + ":" + std::to_string(line) + ": "; }

// What a code of EncodeMessage means for one field of a layout.
const char* ProblemOf(int32_t code) {
    switch (code) {
    case UndefinedVarType:
        return "unknown type (\"numeric\", \"char\", \"text\", \"zoned\", \"packed\", \"int\", \"uint\" or "
               "\"hex\")";
    case UndefinedVarLen:
    case UndefinedCodecVarLen: return "width out of range for its type";
    case UndefinedScale: return "the scale is not 0 to 31";
    case InvalidNumber: return "the value is no number";
    case TooManyDigits: return "the value has more digits than the field holds";
    case FractionBeyondScale: return "the value has more decimals than the scale";
    case NumberOutOfRange: return "the value lies outside the field's range";
    case InvalidHexDigits: return "the value is not hex digits";
    case OddHexDigits: return "the value has an odd count of hex digits";
    case ExceedRequestBuffer: return "the message would be over 8,192 bytes";
    case ExceedVariablesField: return "more than 100 fields";
    default: return "refused";
    }
}

bool IsFramingCode(int32_t code) { return code == UndefinedFraming || code == ExceedLengthPrefix; }

// What a framing code means for the layout's framing.
const char* FramingProblemOf(int32_t code) {
    return code == UndefinedFraming ? "not a framing (\"\", \"close\", \"binary2\", \"binary4\", \"binary2le\", "
                                      "\"binary4le\", \"ascii1\" to \"ascii8\")"
                                    : "the message's length does not fit its length prefix";
}

// The settings a message's bytes are cut by: code page and byte order.
void DeclareCutSettings(const Layout& layout, Linker& linker) {
    linker.PutCodePage(layout.CodePage);
    if (layout.NetworkOrder) linker.ApplyNetworkByteOrder();
}

void DeclareSettings(const Layout& layout, Linker& linker) {
    linker.PutCodePage(layout.CodePage);
    if (layout.HasHost) linker.PutHost(Wide(layout.Host).c_str());
    if (layout.HasRspLen) linker.PutRspLen(layout.RspLen);
    if (layout.NetworkOrder) linker.ApplyNetworkByteOrder();
    linker.PutFraming(Wide(layout.Framing).c_str());
    linker.PutFramingCountsPrefix(layout.FramingCountsPrefix);
    if (layout.ConnectTimeout) linker.PutConnectTimeout(*layout.ConnectTimeout);
    if (layout.ReceiveTimeout) linker.PutReceiveTimeout(*layout.ReceiveTimeout);
    linker.PutTls(layout.Tls);
    linker.PutTlsServerName(Wide(layout.TlsServerName).c_str());
    linker.PutTlsCertificateHash(Wide(layout.TlsCertificateHash).c_str());
    linker.PutFailOver(layout.FailOver);
}

// A field of the message of values, declared as a request field.
void DeclareField(const LayoutField& field, FieldValues values, Linker& linker) {
    const std::string& value = values == FieldValues::Request ? field.Value : field.Reply;
    linker.SetField(Wide(field.Name).c_str(), Wide(field.Type).c_str(), field.Width, Wide(value).c_str());
}

int32_t Encode(Linker& linker) {
    std::vector<uint8_t> message(MessageCapacity);
    return linker.EncodeMessage(message.data(), MessageCapacity);
}

// What the TOML parser must not be given: its whitespace test (toml++ 3.3.0)
// is undefined for many characters beyond ASCII, and it applies that test to
// characters outside strings and, in multi-line basic strings, to the
// character after a backslash and the first one after a line-ending
// backslash. Outside strings and comments TOML allows only ASCII anyway, so
// any other character there is refused here; so is one in those two places
// of a multi-line string. A quote inside a bare value is read as part of
// it, as the parser reads it. Returns the line of the first one found, or 0.
uint32_t LineOfUnreadableCharacter(std::string_view text) {
    enum class In { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral };
    In in = In::Code;
    bool key = true;           // where a key is read: a line's start, inside "[...]" names and "{...}"
    bool bare = false;         // inside a bare value
    std::vector<char> nested;  // the arrays and inline tables open
    uint32_t line = 1;
    const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte order mark
    size_t i = start;
    const auto at = [&](size_t k) { return k < text.size() ? text[k] : '\0'; };
    const auto opens = [&](char quote) { return at(i + 1) == quote && at(i + 2) == quote; };
    const auto closeMulti = [&](char quote) {
        i += 3;
        while (at(i) == quote) ++i;  // up to two quotes more belong to the text
        in = In::Code;
    };
    while (i < text.size()) {
        const char c = text[i];
        const bool ascii = static_cast<unsigned char>(c) < 0x80;
        if (c == '\n') ++line;
        switch (in) {
        case In::Code:
            if (!ascii) return line;
            if (bare) {
                // A bare value (a number, a date, a boolean) is read up to
                // the next blank, ",", "]", "}" or "#", quotes and all.
                bare = std::strchr(" \t\r\n,]}#", c) == nullptr;
                if (bare) {
                    ++i;
                    break;
                }
            }
            switch (c) {
            case '#': in = In::Comment; break;
            case '\n': key = key || nested.empty(); break;
            case '=': key = false; break;
            case '[':
                if (!key || !nested.empty()) nested.push_back('[');  // an array, not a table's name
                break;
            case '{':
                nested.push_back('{');
                key = true;
                break;
            case ',': key = !nested.empty() && nested.back() == '{'; break;
            case ']':
            case '}':
                if (!nested.empty() && nested.back() == (c == ']' ? '[' : '{')) nested.pop_back();
                key = false;
                break;
            case '"':
            case '\'': {
                const bool multi = opens(c);
                in = c == '"' ? (multi ? In::MultiBasic : In::Basic) : (multi ? In::MultiLiteral : In::Literal);
                if (multi) i += 2;
                break;
            }
            case ' ':
            case '\t':
            case '\r': break;
            default: bare = !key;
            }
            ++i;
            break;
        case In::Comment:
            if (c == '\n') in = In::Code;
            ++i;
            break;
        case In::Basic:
            if (c == '\\') ++i;  // the escaped character, whatever it is
            if (c == '"' || c == '\n') in = In::Code;
            ++i;
            break;
        case In::Literal:
            if (c == '\'' || c == '\n') in = In::Code;
            ++i;
            break;
        case In::MultiBasic:
            if (c == '\\') {
                ++i;
                if (static_cast<unsigned char>(at(i)) >= 0x80) return line;
                if (at(i) == ' ' || at(i) == '\t' || at(i) == '\r' || at(i) == '\n') {
                    // A line-ending backslash: blanks and line breaks up to the next character are skipped.
                    for (; at(i) == ' ' || at(i) == '\t' || at(i) == '\r' || at(i) == '\n'; ++i) {
                        if (at(i) == '\n') ++line;
                    }
                    if (static_cast<unsigned char>(at(i)) >= 0x80) return line;
                    break;
                }
                ++i;
            } else if (c == '"' && opens('"')) {
                closeMulti('"');
            } else {
                ++i;
            }
            break;
        case In::MultiLiteral:
            if (c == '\'' && opens('\'')) {
                closeMulti('\'');
            } else {
                ++i;
            }
            break;
        }
    }
    return 0;
}

// How a refusal or a warning names a field of the message of values.
const char* FieldWord(const Layout& layout, FieldValues values) {
    return values == FieldValues::Reply && !layout.Replies.empty() ? "reply field " : "field ";
}

// A decimal text as the number it means, written the way the decoder writes
// numbers ("+007" is "7"), or empty when it is not only a number.
std::string PlainNumber(const std::string& text) {
    if (text.empty()) return "0";  // an empty value is the number 0
    size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos) return "";
    const bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+') ++at;
    const size_t digits = text.find_first_not_of("0123456789", at);
    if (digits != std::string::npos || at == text.size()) return "";
    const size_t first = text.find_first_not_of('0', at);
    if (first == std::string::npos) return "0";
    return (negative ? "-" : "") + text.substr(first);
}

// What happened to each value on its way into the message, for the values
// the message does not carry as written: characters the code page cannot
// hold, a text longer than its field, a number read otherwise than written.
// (Values stored empty have a warning of their own.)
void NoteChangedValues(const Layout& layout, FieldValues values, Linker& linker, std::vector<std::string>& warnings) {
    std::vector<uint8_t> request(RequestCapacity);
    const int32_t length = linker.EncodeRequest(request.data(), RequestCapacity);
    // The message read back by the decoder, over the same fields.
    const std::vector<LayoutField>& fields = FieldsOf(layout, values);
    auto reader = std::make_unique<Linker>();
    DeclareCutSettings(layout, *reader);
    for (const LayoutField& field : fields) DeclareField(field, values, *reader);
    reader->DecodeResponse(request.data(), length);
    const char* what = values == FieldValues::Request ? "the value" : "the reply value";
    const std::string codePage = " in code page " + std::to_string(layout.CodePage);
    const int32_t rows = linker.RequestFieldCount() < reader->ResponseFieldCount() ? linker.RequestFieldCount()
                                                                                     : reader->ResponseFieldCount();
    for (int32_t i = 0; i < rows && static_cast<size_t>(i) < fields.size(); ++i) {
        const LayoutField& field = fields[i];
        const std::string& value = values == FieldValues::Request ? field.Value : field.Reply;
        const FieldView stored = linker.RequestField(i);
        if (stored.Value[0] == 0 && !value.empty()) continue;
        const std::string at = At(layout.File, field.Line) + FieldWord(layout, values) + Quoted(field.Name) + ": " + what + " ";
        const FieldKind kind = linker.GetRequestTable().Rows[i].Kind;
        if (kind == FieldKind::Char || kind == FieldKind::Text) {
            std::vector<char> whole(4 * value.size() + 1);
            const std::u16string wide = Wide(value);
            WideToCodePage(layout.CodePage, wide.c_str(), whole.data(), static_cast<int>(whole.size()));
            const std::string converted = Utf8Of(linker, whole.data());
            if (converted != value) {
                warnings.push_back(at + Quoted(value) + " has characters that cannot be written" + codePage +
                                   ": sent as " + Quoted(converted));
            }
            const size_t bytes = std::strlen(whole.data());
            if (bytes > std::strlen(stored.Value)) {
                warnings.push_back(at + "has " + std::to_string(bytes) + " bytes" + codePage + ", the field " +
                                   std::to_string(field.Width) + ": cut to " + Quoted(Utf8Of(linker, stored.Value)));
            }
        } else if (TextEquals(stored.Type, "numeric")) {
            const std::string sent = reader->ResponseField(i).Value;
            if (PlainNumber(value) != sent) {
                warnings.push_back(at + Quoted(value) + " is sent as the number " + sent + " (" +
                                   std::to_string(field.Width) + " bytes)");
            }
        }
    }
}

}  // namespace

bool ParseLayout(std::string_view text, const std::string& file, Layout& layout, std::string& error) {
    layout = Layout{};
    layout.File = file;
    if (const uint32_t line = LineOfUnreadableCharacter(text); line != 0) {
        error = At(file, line) +
                "characters beyond ASCII may stand only inside strings, and not right after a backslash in a "
                "\"\"\"string\"\"\"";
        return false;
    }
    try {
        const toml::table top = toml::parse(text, file);
        ReadTop(top, layout);
        return true;
    } catch (const toml::parse_error& failure) {
        error = At(file, failure.source().begin.line) + std::string(failure.description());
    } catch (const FileProblem& problem) {
        error = At(file, problem.Line) + problem.Text;
    } catch (const std::exception& failure) {
        error = file + ": " + failure.what();
    }
    return false;
}

bool ReadLayout(const std::string& path, Layout& layout, std::string& error) {
    // Far more than 100 fields with values of 2,048 bytes need.
    constexpr size_t MaxLayoutBytes = 4 << 20;
    std::string text;
    return ReadBounded(path, MaxLayoutBytes, text, error) && ParseLayout(text, path, layout, error);
}

LayoutField* FindLayoutField(Layout& layout, const std::string& name) {
    for (LayoutField& field : layout.Fields) {
        if (TextEquals(field.Name.c_str(), name.c_str())) return &field;
    }
    return nullptr;
}

namespace {

// Hears what each SetField stored while a layout is declared, and passes
// everything on to whoever listened before (the trace, when it is on).
class StoredFields final : public LinkerObserver {
public:
    explicit StoredFields(Linker& linker) noexcept : Core(linker), Next(linker.GetObserver()) {
        Core.SetObserver(this);
    }
    ~StoredFields() { Core.SetObserver(Next); }
    StoredFields(const StoredFields&) = delete;
    StoredFields& operator=(const StoredFields&) = delete;

    const StoredField& Last() const noexcept { return Stored; }

    void OnStep(const ConnectionStep& step) noexcept override {
        if (Next != nullptr) Next->OnStep(step);
    }
    void OnField(const Linker& linker, const StoredField& field) noexcept override {
        Stored = field;
        if (Next != nullptr) Next->OnField(linker, field);
    }
    void OnHost(const Linker& linker, const HostParse& host) noexcept override {
        if (Next != nullptr) Next->OnHost(linker, host);
    }
    void OnExchange(const Linker& linker, const uint8_t* request, int32_t length) noexcept override {
        if (Next != nullptr) Next->OnExchange(linker, request, length);
    }
    void OnResult(const Linker& linker, int32_t result) noexcept override {
        if (Next != nullptr) Next->OnResult(linker, result);
    }

private:
    Linker& Core;
    LinkerObserver* Next;
    StoredField Stored{};
};

}  // namespace

const std::vector<LayoutField>& FieldsOf(const Layout& layout, FieldValues values) {
    return values == FieldValues::Reply && !layout.Replies.empty() ? layout.Replies : layout.Fields;
}

Declaration Declare(const Layout& layout, FieldValues values, Linker& linker) {
    Declaration result;
    const StoredFields stored(linker);
    DeclareSettings(layout, linker);
    const std::vector<LayoutField>& fields = FieldsOf(layout, values);
    for (const LayoutField& field : fields) {
        const int32_t before = linker.RequestFieldCount();
        DeclareField(field, values, linker);
        if (linker.RequestFieldCount() == before) continue;  // refused: the table is full
        // Texts the core stored empty, as a script's would be.
        static const char* const Texts[3] = {"name", "type", "value"};
        for (int k = 0; k < 3; ++k) {
            if (stored.Last().Reason[k] == EmptyReason::None) continue;
            result.Warnings.push_back(At(layout.File, field.Line) + FieldWord(layout, values) + Quoted(field.Name) +
                                      ": the " + Texts[k] + " does not fit its storage in code page " +
                                      std::to_string(layout.CodePage) + " and is stored empty");
        }
    }
    if (values == FieldValues::Request) {
        for (const LayoutField& field : layout.Replies) {
            linker.SetReplyField(Wide(field.Name).c_str(), Wide(field.Type).c_str(), field.Width);
        }
    }

    result.Code = Encode(linker);
    if (result.Code >= 0) {
        result.Code = 0;
        NoteChangedValues(layout, values, linker, result.Warnings);
        const Framing& framing = linker.GetParsedFraming();
        if (values == FieldValues::Request && layout.HasRspLen && framing.Kind == FramingKind::Prefixed) {
            result.Warnings.push_back(layout.File + ": rsplen is not used: with framing " + Quoted(layout.Framing) +
                                      " the reply's length is read from its prefix");
        }
        return result;
    }
    const std::string code = " (" + std::to_string(result.Code) + " " + ErrMsgOf(linker) + ")";
    if (IsFramingCode(result.Code)) {
        result.Refusal = (layout.FramingLine != 0 ? At(layout.File, layout.FramingLine) : layout.File + ": ") +
                         "framing " + Quoted(layout.Framing) + ": " + FramingProblemOf(result.Code) + code;
        return result;
    }
    // The field the encoder refused: the one past the table's rows, or the
    // first that a message of the fields up to it cannot hold.
    const bool reply = values == FieldValues::Request && linker.RefusedRowIsReply();
    const std::vector<LayoutField>& refused = reply ? layout.Replies : fields;
    if (refused.empty()) {
        result.Refusal = layout.File + ": no [[field]]" + code;
        return result;
    }
    const int32_t row = linker.GetRefusedRow();
    const size_t last = refused.size() - 1;
    const LayoutField& field = refused[row >= 0 && static_cast<size_t>(row) < last ? static_cast<size_t>(row) : last];
    result.Refusal = At(layout.File, field.Line) + (reply ? "reply field " : FieldWord(layout, values)) +
                     Quoted(field.Name) + ": " + ProblemOf(result.Code) + code;
    return result;
}

}  // namespace oskiva::tools
