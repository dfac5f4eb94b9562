#include "Layout.h"

#include <cstring>
#include <limits>
#include <memory>
#include <toml++/toml.h>

#include "Output.h"
#include "Text.h"
#include "message/FieldTable.h"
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

LayoutField ReadField(const toml::table& table, const toml::node& where) {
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
        } else if (name == "value") {
            field.Value = ReadValue(node, name);
        } else if (name == "reply") {
            field.Reply = ReadValue(node, name);
        } else {
            throw FileProblem{key.source().begin.line, "unknown key " + Quoted(name) + " in [[field]]"};
        }
    }
    const char* missing = !hasName ? "name" : !hasType ? "type" : !hasWidth ? "width" : nullptr;
    if (missing != nullptr) throw FileProblem{field.Line, "[[field]] without " + Quoted(missing)};
    return field;
}

void ReadFields(const toml::node& node, Layout& layout) {
    const toml::array* fields = node.as_array();
    if (fields == nullptr || !fields->is_array_of_tables()) {
        throw FileProblem{LineOf(node), "\"field\" must be tables written [[field]]"};
    }
    for (const toml::node& element : *fields) {
        LayoutField field = ReadField(*element.as_table(), element);
        for (const LayoutField& earlier : layout.Fields) {
            // Two names GetVal cannot tell apart.
            if (TextEquals(earlier.Name.c_str(), field.Name.c_str())) {
                throw FileProblem{field.Line, "duplicate field name " + Quoted(field.Name) + " (first on line " +
                                                  std::to_string(earlier.Line) + ")"};
            }
        }
        layout.Fields.push_back(std::move(field));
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
        } else if (name == "field") {
            ReadFields(node, layout);
        } else {
            throw FileProblem{key.source().begin.line, "unknown key " + Quoted(name)};
        }
    }
}

std::string At(const std::string& file, uint32_t line) { return file + ":" + std::to_string(line) + ": "; }

// What a code of EncodeRequest means for one field of a layout.
const char* ProblemOf(int32_t code) {
    switch (code) {
    case UndefinedVarType: return "unknown type (\"numeric\" or \"char\")";
    case UndefinedVarLen: return "width out of range for its type";
    case ExceedRequestBuffer: return "the message would be over 8,192 bytes";
    case ExceedVariablesField: return "more than 100 fields";
    default: return "refused";
    }
}

void DeclareSettings(const Layout& layout, Linker& linker) {
    linker.PutCodePage(layout.CodePage);
    if (layout.HasHost) linker.PutHost(Wide(layout.Host).c_str());
    if (layout.HasRspLen) linker.PutRspLen(layout.RspLen);
    if (layout.NetworkOrder) linker.ApplyNetworkByteOrder();
}

void DeclareField(const LayoutField& field, FieldValues values, Linker& linker) {
    const std::string& value = values == FieldValues::Request ? field.Value : field.Reply;
    linker.SetField(Wide(field.Name).c_str(), Wide(field.Type).c_str(), field.Width, Wide(value).c_str());
}

int32_t Encode(Linker& linker) {
    std::vector<uint8_t> request(RequestCapacity);
    return linker.EncodeRequest(request.data(), RequestCapacity);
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
    auto reader = std::make_unique<Linker>();
    DeclareSettings(layout, *reader);
    for (const LayoutField& field : layout.Fields) DeclareField(field, values, *reader);
    reader->DecodeResponse(request.data(), length);
    const char* what = values == FieldValues::Request ? "the value" : "the reply value";
    const std::string codePage = " in code page " + std::to_string(layout.CodePage);
    const int32_t rows = linker.RequestFieldCount() < reader->ResponseFieldCount() ? linker.RequestFieldCount()
                                                                                     : reader->ResponseFieldCount();
    for (int32_t i = 0; i < rows && static_cast<size_t>(i) < layout.Fields.size(); ++i) {
        const LayoutField& field = layout.Fields[i];
        const std::string& value = values == FieldValues::Request ? field.Value : field.Reply;
        const FieldView stored = linker.RequestField(i);
        if (stored.Value[0] == 0 && !value.empty()) continue;
        const std::string at = At(layout.File, field.Line) + "field " + Quoted(field.Name) + ": " + what + " ";
        if (TextEquals(stored.Type, "char")) {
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

Declaration Declare(const Layout& layout, FieldValues values, Linker& linker) {
    Declaration result;
    const StoredFields stored(linker);
    DeclareSettings(layout, linker);
    for (size_t i = 0; i < layout.Fields.size(); ++i) {
        const LayoutField& field = layout.Fields[i];
        const int32_t before = linker.RequestFieldCount();
        DeclareField(field, values, linker);
        if (linker.RequestFieldCount() == before) continue;  // refused: the table is full
        // Texts the core stored empty, as a script's would be.
        static const char* const Texts[3] = {"name", "type", "value"};
        for (int k = 0; k < 3; ++k) {
            if (stored.Last().Reason[k] == EmptyReason::None) continue;
            result.Warnings.push_back(At(layout.File, field.Line) + "field " + Quoted(field.Name) + ": the " + Texts[k] +
                                      " does not fit its storage in code page " + std::to_string(layout.CodePage) +
                                      " and is stored empty");
        }
    }

    result.Code = Encode(linker);
    if (result.Code >= 0) {
        result.Code = 0;
        NoteChangedValues(layout, values, linker, result.Warnings);
        return result;
    }
    const std::string message = ErrMsgOf(linker);
    if (layout.Fields.empty()) {
        result.Refusal = layout.File + ": no [[field]] (" + std::to_string(result.Code) + " " + message + ")";
        return result;
    }
    // The field the encoder refused: the one past the table's rows, or the
    // first that a message of the fields up to it cannot hold.
    const int32_t row = linker.GetRefusedRow();
    const size_t last = layout.Fields.size() - 1;
    const LayoutField& field = layout.Fields[row >= 0 && static_cast<size_t>(row) < last ? static_cast<size_t>(row) : last];
    result.Refusal = At(layout.File, field.Line) + "field " + Quoted(field.Name) + ": " + ProblemOf(result.Code) +
                     " (" + std::to_string(result.Code) + " " + message + ")";
    return result;
}

}  // namespace oskiva::tools
