/*
 * Turns a command's options into a declared Linker and renders messages through it as dumps, hex
 * and JSON. LoadLayout fills a Layout, DeclareLayout puts it on a Linker, and FieldsOf gives Dump,
 * HexLine and MessageJson their view of one direction's fields. A reply view shows what the Linker
 * last decoded, so the bytes must be decoded before they are rendered; the peer calls
 * DecodeResponse first for that reason. Input is read through ReadBounded, which stops soon after
 * its limit. Output goes through PrintBytes, and the first failed write stays in OutputFailure
 * until OutputWritten reports it.
 */
#include "Output.h"

#include <cerrno>
#include <cstring>

#include "Console.h"
#include "Text.h"

namespace oskiva::tools {
namespace {

// Dumps of a request of 100 fields with values of 2,048 bytes fit.
constexpr size_t DumpBytes = 4 << 20;

// Splits at the first '=', so a value may hold more of them or be empty: "A=B=C" gives field A the
// value "B=C", and "A=" clears it.
bool ApplySet(const std::string& assignment, Layout& layout) {
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
        PrintError("--set " + assignment + ": write NAME=VALUE");
        return false;
    }
    const std::string name = assignment.substr(0, equals);
    LayoutField* field = FindLayoutField(layout, name);
    if (field == nullptr) {
        PrintError("--set " + assignment + ": " + layout.File + " has no field named \"" + name + "\"");
        return false;
    }
    field->Value = assignment.substr(equals + 1);
    return true;
}

// -1 marks anything that is not a hex digit; ParseHex relies on real digits being 0 to 15.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends to bytes without clearing them, and leaves the pairs read so far there on failure. high
// holds the first digit of an open pair, or -1 between pairs: "4F" gives 4 * 16 + 15 = 79. Blanks
// are skipped even inside a pair, so "4 F" reads the same.
bool ParseHex(const std::string& text, std::vector<uint8_t>& bytes, std::string& error) {
    int high = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        const int digit = HexDigit(c);
        if (digit < 0) {
            // The position counts from 1 and includes blanks, so it matches the place in the text.
            error = "not a hex digit at character " + std::to_string(i + 1);
            return false;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0) {
        error = "an odd number of hex digits";
        return false;
    }
    return true;
}

}  // namespace

// The file is read first, then --set, then the other options, so the command line wins over the
// file. An option that was not given leaves the file's value alone. A failure returns at once with
// the layout partly changed, so callers must not use it then.
bool LoadLayout(const LayoutOptions& options, Layout& layout) {
    std::string error;
    if (!ReadLayout(options.LayoutPath, layout, error)) {
        PrintError(error);
        return false;
    }
    for (const std::string& assignment : options.Sets) {
        if (!ApplySet(assignment, layout)) return false;
    }
    if (options.Host) {
        layout.Host = *options.Host;
        layout.HasHost = true;
    }
    if (options.RspLen) {
        layout.RspLen = *options.RspLen;
        layout.HasRspLen = true;
    }
    if (options.CodePage) layout.CodePage = *options.CodePage;
    if (options.NetworkOrder) layout.NetworkOrder = true;
    if (options.Framing) {
        layout.Framing = *options.Framing;
        layout.FramingLine = 0;
    }
    if (options.ConnectTimeout) layout.ConnectTimeout = options.ConnectTimeout;
    if (options.ReceiveTimeout) layout.ReceiveTimeout = options.ReceiveTimeout;
    // Like NetworkOrder and FailOver, this switch can only turn the setting on; its absence does
    // not undo what the layout file says.
    if (options.Tls) layout.Tls = true;
    if (options.TlsServerName) layout.TlsServerName = *options.TlsServerName;
    if (options.TlsCertificateHash) layout.TlsCertificateHash = *options.TlsCertificateHash;
    if (options.FailOver) layout.FailOver = true;
    return true;
}

TraceSettings TraceSettingsOf(const LayoutOptions& options) {
    return MakeTraceSettings(options.Trace.c_str(), options.Mask.c_str());
}

std::unique_ptr<Linker> DeclareLayout(const Layout& layout, FieldValues values, Declaration& declaration,
                                      const LayoutOptions* trace, ExchangeTrace* tracer) {
    auto linker = std::make_unique<Linker>();
    if (tracer != nullptr) tracer->Load(*linker);
    if (tracer != nullptr && trace != nullptr && !trace->Trace.empty() &&
        !tracer->Enable(*linker, TraceSettingsOf(*trace))) {
        PrintError("warning: cannot write the trace file " + trace->Trace + "; the exchange runs without it");
    }
    declaration = Declare(layout, values, *linker);
    for (const std::string& warning : declaration.Warnings) PrintError("warning: " + warning);
    return linker;
}

// The reply's view points to the Linker's own response table, so it must not outlive the Linker. A
// null table marks a request, which MessageJson tests for.
MessageFields FieldsOf(const Linker& linker, Direction direction) {
    if (direction == Direction::Request) {
        return {linker.GetRequestTable(), nullptr, linker.GetCodePage(), linker.UsesNetworkByteOrder()};
    }
    return {linker.GetReplyLayout(), &linker.GetResponseTable(), linker.GetCodePage()};
}

std::string Dump(const Linker& linker, Direction direction, const uint8_t* bytes, int32_t length,
                 const FieldMask& mask) {
    std::vector<char> storage(DumpBytes);
    TextBuffer out(storage.data(), storage.size());
    const MessageFields fields = FieldsOf(linker, direction);
    DumpFields(fields, bytes, length, mask, out);
    // Where the framing lets a reply end early, a short one says so.
    if (direction == Direction::Reply && linker.GetParsedFraming().Kind != FramingKind::Exact) {
        DumpShortMessage(fields, length, out);
    }
    return out.Text();
}

// Each byte takes at most three characters, two digits and a blank, and one more ends the text: 2
// bytes get room for 7. A negative length is sized as 0. The empty field table leaves nothing for
// a mask to match.
std::string HexText(const uint8_t* bytes, int32_t length) {
    static const FieldTable NoFields;
    std::vector<char> storage(3 * static_cast<size_t>(length > 0 ? length : 0) + 1);
    TextBuffer out(storage.data(), storage.size());
    DumpHexLine({NoFields, nullptr, Utf8CodePage}, bytes, length, FieldMask(""), out);
    return out.Text();
}

// Masked bytes print as "**", as wide as a hex pair, so the sizing of HexText holds here too. The
// direction picks the layout whose offsets decide which bytes are masked.
std::string HexLine(const Linker& linker, const uint8_t* bytes, int32_t length, const FieldMask& mask,
                    Direction direction) {
    std::vector<char> storage(3 * static_cast<size_t>(length > 0 ? length : 0) + 1);
    TextBuffer out(storage.data(), storage.size());
    DumpHexLine(FieldsOf(linker, direction), bytes, length, mask, out);
    return out.Text();
}

// Callers add this to a buffer's start to reach the message, so framings without a prefix must
// give 0.
int32_t PrefixLengthOf(const Framing& framing) {
    return framing.Kind == FramingKind::Prefixed ? framing.PrefixBytes : 0;
}

// The text brings its own comma, so callers can append it whether or not there is a prefix.
std::string BehindPrefix(const Framing& framing, const Prefix& prefix) {
    if (prefix.Length <= 0) return "";
    return std::string(", behind the ") + FramingName(framing) + " prefix " + HexText(prefix.Bytes, prefix.Length);
}

Json MessageJson(const Linker& linker, Direction direction, const uint8_t* bytes, int32_t length,
                 const FieldMask& mask, const Prefix& prefix) {
    static const FieldMask NoMask;
    Json fields = Json::array();
    const MessageFields message = FieldsOf(linker, direction);
    for (int32_t i = 0; i < message.Count(); ++i) {
        const FieldRow& field = message.Rows.Rows[i];
        const FieldSpan span = SpanOf(message.Rows, i);
        const std::string name = Utf8Of(linker, field.Name);
        Json entry = {{"name", name}, {"type", Utf8Of(linker, field.Type)}, {"offset", span.Offset},
                      {"width", span.Width}};
        if (mask.Masks(name.c_str())) {
            entry["hex"] = nullptr;
            entry["value"] = nullptr;
            entry["masked"] = true;
        } else {
            // The field's bytes that the message holds.
            int64_t present = length - span.Offset;
            // A short message may end inside a field or before it. With 10 bytes, a field at
            // offset 8 of width 4 has 2 present, and one at offset 12 gets -2, raised to 0.
            if (present > span.Width) present = span.Width;
            if (present < 0) present = 0;
            char read[VarValueSize];
            // With nothing present the pointer stays at the message's start, since the field's
            // offset may lie beyond the buffer.
            const uint8_t* const at = bytes + (present > 0 ? span.Offset : 0);
            const char* value = ShownValue(message, i, at, static_cast<int32_t>(present), read);
            // The field's bytes are passed as if they began a message, so the caller's mask would
            // be applied at the wrong offsets. NoMask avoids that; masked fields never get to this
            // branch.
            entry["hex"] = HexLine(linker, at, static_cast<int32_t>(present), NoMask);
            entry["value"] = Utf8Of(linker, value);
            entry["masked"] = false;
        }
        // Why a reply field of a decimal type read empty, or null.
        if (message.Decoded != nullptr) {
            const UnreadField* unread = message.Decoded->Unread(i);
            entry["unread"] = unread != nullptr ? Json(ReadFaultText(unread->Fault)) : Json();
        }
        fields.push_back(std::move(entry));
    }
    return {{"length", length},
            {"prefix", prefix.Length > 0 ? Json(HexText(prefix.Bytes, prefix.Length)) : Json()},
            {"width", MessageWidth(message.Rows)},
            {"hex", HexLine(linker, bytes, length, mask, direction)},
            {"fields", std::move(fields)}};
}

// Exactly limit bytes are accepted. Reading goes on while the content is within the limit, so it
// can exceed it by one 4,096-byte buffer at most, which is enough to tell that the input is too
// long.
bool ReadBounded(const std::string& path, size_t limit, std::string& content, std::string& error) {
    const std::string name = path == "-" ? "standard input" : path;
    std::FILE* file = stdin;
    if (path == "-") {
        UseBinaryMode(stdin);
    } else if ((file = OpenForReading(path)) == nullptr) {
        error = name + ": cannot be read: " + SystemErrorText(errno);
        return false;
    }
    content.clear();
    char buffer[4096];
    size_t got = 0;
    errno = 0;
    while (content.size() <= limit && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, got);
    // Saved before fclose, which may change errno. It was zeroed before the loop so that an older
    // error is not reported; if fread set none, EIO stands in.
    const int reason = errno;
    const bool failed = std::ferror(file) != 0;
    if (file != stdin) std::fclose(file);
    if (failed) {
        error = name + ": cannot be read: " + SystemErrorText(reason != 0 ? reason : EIO);
        return false;
    }
    if (content.size() > limit) {
        error = name + ": more than " + Grouped(limit) + " bytes";
        return false;
    }
    return true;
}

bool ReadMessageFile(const std::string& path, bool hex, std::vector<uint8_t>& bytes, std::string& error,
                     int32_t prefixBytes) {
    // One byte under ReplyCapacity, plus the prefix if there is one: 8,192 bytes become 8,194
    // behind a 2-byte prefix.
    const size_t messageBytes = ReplyCapacity - 1 + static_cast<size_t>(prefixBytes > 0 ? prefixBytes : 0);
    const char* const what = prefixBytes > 0 ? " a message and its prefix can have" : " a message can have";
    // Hex text may spend three characters and a line end on a byte.
    const size_t limit = hex ? 4 * messageBytes : messageBytes;
    std::string content;
    if (!ReadBounded(path, limit, content, error)) {
        // For hex the limit counts characters of text, not message bytes, so only raw input gets
        // the ending about the most a message can have.
        if (!hex && error.find(": more than ") != std::string::npos) error += std::string(", the most") + what;
        return false;
    }
    const std::string name = path == "-" ? "standard input" : path;
    bytes.clear();
    if (hex) {
        if (!ParseHex(content, bytes, error)) {
            error = name + ": " + error;
            return false;
        }
    } else {
        bytes.assign(content.begin(), content.end());
    }
    // Needed for hex: text without blanks spends two characters on a byte, so input within the
    // text limit can still hold twice the bytes allowed.
    if (bytes.size() > messageBytes) {
        error = name + ": " + Grouped(bytes.size()) + " bytes, over the " + Grouped(messageBytes) + what;
        return false;
    }
    return true;
}

// Commas go in from the right, so the positions still to come do not shift: 1234567 becomes
// 1234,567, then 1,234,567.
std::string Grouped(uint64_t count) {
    std::string digits = std::to_string(count);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

namespace {

int OutputFailure = 0;  // the errno of the first write to standard output that failed

// Keeps the first failure, as later ones are often only its consequence. EIO replaces an errno of
// 0, which would read as no failure.
void NoteOutputFailure() {
    if (OutputFailure == 0) OutputFailure = errno != 0 ? errno : EIO;
}

}  // namespace

void PrintBytes(const uint8_t* bytes, size_t length) {
    errno = 0;
    if (std::fwrite(bytes, 1, length, stdout) != length) NoteOutputFailure();
}

void Print(const std::string& text) { PrintBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

// A failure is never cleared, so every later call returns false too. ferror also catches writes to
// stdout that did not go through PrintBytes. reason is left untouched on success.
bool OutputWritten(std::string& reason) {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) NoteOutputFailure();
    if (OutputFailure != 0) reason = SystemErrorText(OutputFailure);
    return OutputFailure == 0;
}

// Flushing first keeps the two streams in order when they share a terminal. A failed flush is not
// lost with the ignored text: OutputFailure keeps it for the next OutputWritten.
void PrintError(const std::string& text) {
    std::string ignored;
    OutputWritten(ignored);
    std::fprintf(stderr, "oskiva: %s\n", text.c_str());
}

}  // namespace oskiva::tools
