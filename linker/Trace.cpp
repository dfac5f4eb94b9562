/*
 * Keeps a readable record of a Linker's exchanges in a trace file. EnableTrace sets up the
 * TraceState that everything else shares; while a message is declared, NoteStoredField and
 * NoteHost leave in it the reasons why a text was lost. TraceRecord::Begin then hooks that state
 * into the Connection, which reports its steps and received bytes to OnStep. TraceRecord::End
 * unhooks it, lets RecordWriter compose the text from the state and the Linker, and appends it to
 * the file. A trace whose file cannot be opened or written is dropped, and the exchange itself
 * goes on without it.
 */
#include "Trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "Tokenizer.h"
#include "message/TextConversion.h"

namespace oskiva {
namespace {

constexpr size_t RecordBytes = 256 * 1024;
// Taken off the buffer given to the body, so the cut mark and the end line find room even after a
// body that filled its share.
constexpr size_t RecordTail = 256;  // room kept for the end of a record cut short
constexpr int32_t KeptSteps = 32;   // the first 31 steps and the last one
constexpr size_t NoteBytes = 768;
// Three bytes for each UTF-16 unit and the terminator. A value text that passed the unit check in
// NoteStoredField therefore converts here without running out of room.
constexpr size_t ScratchBytes = 3 * VarValueSize + 1;

// Atomic because Linkers on different threads may switch their traces on at the same time. It is
// incremented before use, so the first object gets number 1.
std::atomic<uint32_t> ObjectNumbers{0};

// A steady clock does not jump when the system time is set, so differences are reliable. The value
// itself is no time of day; the record's time stamp comes from FormatTimeStamp.
int64_t NowMicroseconds() noexcept {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Why a given text was stored empty.
enum class EmptyReason : uint8_t { None, DidNotFit, NotConverted, NoWidth };

// Written by NoteStoredField and turned into text by RecordWriter::Notes. Index 0, 1 and 2 of each
// array stand for the same three texts throughout.
struct FieldNote {
    EmptyReason Reason[3];  // name, type, value
    int32_t Units[3];       // the text's length in UTF-16 units
    // Stays 0 when the unit count alone showed that the text was too long; Notes then words its
    // line without a byte count.
    int32_t Bytes[3];       // its length in the code page, when it converts
    int32_t Capacity[3];    // the bytes its storage keeps
    // Kept from the moment the field was stored, so the note does not depend on the Linker's code
    // page at the time the record is written.
    int32_t CodePage;
    int32_t Width;
};

// Null counts as 0 units, the same as the empty text.
size_t Units(const char16_t* text) noexcept {
    size_t count = 0;
    if (text != nullptr) {
        while (text[count] != 0) ++count;
    }
    return count;
}

// path with "%PID%" replaced by the process id; false when it does not fit.
bool ExpandPath(const char* path, char (&out)[TracePathBytes]) noexcept {
    static const char Placeholder[] = "%PID%";
    TextBuffer expanded(out, sizeof out);
    for (const char* p = path; *p != 0;) {
        // Replaces each occurrence, matched with case. With process id 42, "t-%PID%.log" becomes
        // "t-42.log".
        if (std::strncmp(p, Placeholder, sizeof Placeholder - 1) == 0) {
            expanded.Format("%lu", static_cast<unsigned long>(CurrentProcessId()));
            p += sizeof Placeholder - 1;
        } else {
            expanded.Append(p, 1);
            ++p;
        }
    }
    // A shortened path would name a different file, so it is refused here.
    return !expanded.Truncated();
}

// Null becomes the empty text, and a text too long is cut to capacity - 1 bytes.
void CopyText(char* out, size_t capacity, const char* text) noexcept {
    std::snprintf(out, capacity, "%s", text != nullptr ? text : "");
}

}  // namespace

// All that the trace of one Linker needs, buffers included, in a single heap object. Noting steps
// and composing a record then takes no further buffer allocation, and the 256 KiB record stays off
// the stack.
class TraceState final : public ConnectionObserver {
public:
    TraceFile File;
    FieldMask Mask;
    uint32_t ObjectNumber = 0;
    // Counts from the creation of this state, so it starts again when EnableTrace changes to
    // another path, while ObjectNumber is carried over.
    uint32_t Exchanges = 0;

    // The exchange under way.
    int64_t Started = 0;
    char TimeStamp[32] = {};
    // Borrowed from the caller of TraceRecord::Begin and read again when the record is written, so
    // the bytes must stay valid and unchanged until End.
    const uint8_t* Request = nullptr;
    int32_t RequestLength = 0;
    ConnectionStep Steps[KeptSteps] = {};
    // Counts all the steps reported, so it can exceed KeptSteps. Whoever reads Steps has to limit
    // it first.
    int32_t StepCount = 0;
    uint8_t Reply[ReplyCapacity] = {};
    int32_t Received = 0;

    // What went silently wrong while the message was declared.
    FieldNote Fields[MaxFields] = {};
    char HostNote[NoteBytes] = {};

    // Target of conversions that are made for their resulting length; the text in it is not used.
    char Scratch[ScratchBytes] = {};
    char Record[RecordBytes] = {};

    // Once the array is full, each new step overwrites the last slot. After 40 steps, slots 0 to
    // 30 hold steps 1 to 31 and slot 31 holds step 40.
    void OnStep(const ConnectionStep& step) noexcept override {
        ConnectionStep& kept = Steps[StepCount < KeptSteps ? StepCount : KeptSteps - 1];
        kept = step;
        // The kept copy outlives this call, so it must not hold on to a pointer to the received
        // bytes. They are copied into Reply below.
        kept.Data = nullptr;
        ++StepCount;
        if (step.Kind == StepKind::Receive && step.Bytes > 0 && step.Data != nullptr) {
            // Received stops at ReplyCapacity - 1, so room does not go below 0 and the last byte
            // of Reply stays zero. Bytes beyond that are left out of the record.
            const int32_t room = ReplyCapacity - 1 - Received;
            const int32_t taken = step.Bytes < room ? step.Bytes : room;
            if (taken > 0) std::memcpy(Reply + Received, step.Data, static_cast<size_t>(taken));
            Received += taken;
        }
    }
};

// Tells by its first bytes whether a file is a trace. The first start text must agree with the
// line that RecordWriter::Write opens a record with, so change both together.
bool IsTraceFileStart(const char* bytes, size_t length) noexcept {
    static const char* const Starts[] = {"=== exchange ", "=== peer "};
    for (const char* start : Starts) {
        const size_t size = std::strlen(start);
        if (length >= size && std::memcmp(bytes, start, size) == 0) return true;
    }
    return false;
}

// Defined here because TraceState is complete only in this file; elsewhere the pointer can be held
// without knowing the type.
void TraceStateDeleter::operator()(TraceState* state) const noexcept { delete state; }

TraceSettings MakeTraceSettings(const char* file, const char* mask, uint64_t maxSize) noexcept {
    TraceSettings settings;
    CopyText(settings.File, sizeof settings.File, file);
    CopyText(settings.Mask, sizeof settings.Mask, mask);
    settings.MaxSize = maxSize;
    return settings;
}

bool Linker::LoadTraceSettings(bool fresh) noexcept { return EnableTrace(ReadTraceSettings(fresh)); }

// Returns whether the trace is on afterwards. It may be called again with changed settings: the
// same path keeps the state with its count and field notes, another path gets a fresh one. An
// empty file name switches the trace off.
bool Linker::EnableTrace(const TraceSettings& settings) noexcept {
    char path[TracePathBytes];
    if (settings.File[0] == 0 || !ExpandPath(settings.File, path)) {
        Trace.reset();
        return false;
    }
    // The comparison uses the expanded path, since that is what the file was opened under.
    if (Trace == nullptr || std::strcmp(Trace->File.Path(), path) != 0) {
        std::unique_ptr<TraceState, TraceStateDeleter> state(new (std::nothrow) TraceState());
        if (state == nullptr) {
            Trace.reset();
            return false;
        }
        // The old state is still in place here, so the object keeps its number in the new file.
        // The number must be read before the assignment below destroys that state.
        state->ObjectNumber = Trace != nullptr ? Trace->ObjectNumber : ++ObjectNumbers;
        Trace = std::move(state);
    }
    // Runs for a reused state too, so that a changed MaxSize takes effect.
    if (!Trace->File.Open(path, settings.MaxSize)) {
        Trace.reset();
        return false;
    }
    Trace->Mask.Set(settings.Mask);
    Trace->HostNote[0] = 0;  // a new client's HOST is still to come
    return true;
}

// Opens a TraceFile of its own for one append, so it needs no Linker and leaves the trace state of
// existing ones alone.
bool AppendTraceText(const TraceSettings& settings, const char* text, size_t length) noexcept {
    char path[TracePathBytes];
    if (settings.File[0] == 0 || !ExpandPath(settings.File, path)) return false;
    TraceFile file;
    return file.Open(path, settings.MaxSize) && file.Append(text, length);
}

// Must run after the field was stored: it compares the given texts with what the Linker kept, and
// a given text whose stored copy is empty was lost.
void NoteStoredField(TraceState& trace, const Linker& linker, int32_t index, const char16_t* name,
                     const char16_t* type, const char16_t* value) noexcept {
    // A field refused by a full table was not stored; the exchange fails on it.
    if (index < 0 || index >= MaxFields || index >= linker.RequestFieldCount()) return;
    FieldNote& note = trace.Fields[index];
    // Clears what an earlier message may have left at the same index.
    note = FieldNote{};
    note.CodePage = linker.GetCodePage();
    const FieldView stored = linker.RequestField(index);
    note.Width = stored.Width;
    // A "char" value is kept up to the field's width; others up to 32 bytes.
    const bool isChar = TextEquals(stored.Type, "char");
    const char16_t* given[3] = {name, type, value};
    const char* kept[3] = {stored.Name, stored.Type, stored.Value};
    const size_t capacity[3] = {VarNameSize, VarTypeSize, static_cast<size_t>(isChar ? VarValueSize : ShortValueSize)};
    for (int k = 0; k < 3; ++k) {
        const size_t units = Units(given[k]);
        // Nothing to explain when the text was given empty or was kept.
        if (units == 0 || kept[k][0] != 0) continue;
        note.Units[k] = static_cast<int32_t>(units);
        note.Capacity[k] = static_cast<int32_t>(capacity[k]) - 1;
        // Asked before the length, because a field without width takes no value, however short.
        if (k == 2 && isChar && stored.Width <= 0) {
            note.Reason[k] = EmptyReason::NoWidth;
            continue;
        }
        // Every unit takes a byte at least, and at most three.
        if (units >= capacity[k]) {
            note.Reason[k] = EmptyReason::DidNotFit;
            continue;
        }
        // Converts again into the larger Scratch to tell the two remaining causes apart. For
        // storage of 128 bytes, 100 units of two bytes each pass the check above and come to 200
        // bytes: they convert, so the reason is DidNotFit, with Bytes 200 and Capacity 127.
        const int bytes = WideToCodePage(note.CodePage, given[k], trace.Scratch, sizeof trace.Scratch);
        note.Reason[k] = bytes > 0 ? EmptyReason::DidNotFit : EmptyReason::NotConverted;
        note.Bytes[k] = bytes - 1;
    }
}

namespace {

// Why a converted HOST text left the host empty, as the host parser reads it.
void ExplainHost(const char* converted, TextBuffer& out) {
    // Splits in two levels, entries at ";" and then host and port at ":". The checks return at the
    // first cause found, so their order decides which one is reported.
    const Tokenizer entries(converted, ';');
    if (entries.Count() != 1 && entries.Count() != 2) {
        out.Format("it has %u entries separated by \";\", one or two are read", static_cast<unsigned>(entries.Count()));
        return;
    }
    const Tokenizer first(entries[0], ':');
    if (first.Count() < 2) {
        out.Append("its first entry is not \"host:port\"");
        return;
    }
    const size_t length = std::strlen(first[0]);
    if (length >= static_cast<size_t>(HostNameSize)) {
        out.Format("its host name is %u bytes, at most %d fit", static_cast<unsigned>(length), HostNameSize - 1);
        return;
    }
    if (entries.Count() == 2) {
        const Tokenizer second(entries[1], ':');
        // The second entry may have no tokens at all; it then counts as a name of length 0 and
        // passes.
        const size_t secondLength = std::strlen(second.Count() > 0 ? second[0] : "");
        if (secondLength >= static_cast<size_t>(HostNameSize)) {
            out.Format("its second host name is %u bytes, at most %d fit", static_cast<unsigned>(secondLength),
                       HostNameSize - 1);
            return;
        }
    }
    // What is left once the checks above have passed.
    out.Append("its host name is empty");
}

}  // namespace

// Called after HOST was applied, since it judges by the resulting HostName. A host that was stored
// leaves the note empty, which also removes the note of an earlier attempt.
void NoteHost(TraceState& trace, const Linker& linker, const char16_t* text, const char* converted) noexcept {
    trace.HostNote[0] = 0;
    if (linker.Connection.HostName[0] != 0) return;
    TextBuffer note(trace.HostNote, sizeof trace.HostNote);
    const size_t units = Units(text);
    if (units == 0) {
        note.Append("HOST was set to the empty text");
        return;
    }
    constexpr size_t HostTextBytes = 255;
    if (converted[0] == 0) {
        // The empty converted text does not say whether it was too long or not convertible. More
        // than 255 units cannot fit at one byte or more each; a shorter text is converted into the
        // larger Scratch, and if that works, only its length was the problem.
        const int bytes = units > HostTextBytes
                              ? 0
                              : WideToCodePage(linker.GetCodePage(), text, trace.Scratch, sizeof trace.Scratch);
        if (units > HostTextBytes || bytes > 0) {
            note.Format("HOST text of %u units left the host empty: it does not fit %u bytes in code page %d",
                        static_cast<unsigned>(units), static_cast<unsigned>(HostTextBytes), linker.GetCodePage());
        } else {
            note.Format("HOST text of %u units left the host empty: it cannot be converted in code page %d",
                        static_cast<unsigned>(units), linker.GetCodePage());
        }
        return;
    }
    char utf8[3 * 256 + 1];
    ToUtf8(linker, converted, utf8, sizeof utf8);
    note.Append("HOST ");
    AppendQuoted(utf8, note);
    note.Append(" left the host empty: ");
    try {
        ExplainHost(converted, note);
    } catch (const std::bad_alloc&) {
        note.Append("(no memory to say why)");
    }
}

namespace {

// Blank and the five control characters from tab to carriage return, whatever the locale.
bool IsSpace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the decimal number at the start of text (read as the encoder reads
// it) lies within a width-byte field, read as signed or as unsigned.
bool FitsWidth(const char* text, int32_t width) noexcept {
    const char* p = text;
    while (IsSpace(*p)) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // The largest magnitude the width holds: for width 1 it is 128 after a "-" and 255 otherwise,
    // because a positive number may be read as unsigned. Width 8 has its own values, since
    // shifting a 64-bit number by 64 is undefined.
    const uint64_t limit = negative ? (width == 8 ? (1ull << 63) : (1ull << (8 * width - 1)))
                                    : (width == 8 ? ~0ull : (1ull << (8 * width)) - 1);
    uint64_t magnitude = 0;
    // Stops at the first character that is not a digit, so a text without a number counts as 0 and
    // fits.
    for (; *p >= '0' && *p <= '9'; ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tests before multiplying, so magnitude cannot overflow. For limit 255, "300" fails at
        // its last digit because 30 exceeds 255 / 10 = 25, while "255" passes because 25 does not
        // exceed (255 - 5) / 10 = 25.
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    return true;
}

// Must be asked before FitsWidth, whose shifts are defined for these widths only.
bool IsNumericWidth(int32_t width) noexcept { return width == 1 || width == 2 || width == 4 || width == 8; }

// Probes with a single letter: if even "A" does not convert, the trouble lies in the code page and
// not in the text.
bool CodePageWorks(int32_t codePage) noexcept {
    char probe[8];
    return WideToCodePage(codePage, u"A", probe, sizeof probe) > 0;
}

void AppendMilliseconds(int64_t microseconds, TextBuffer& out) noexcept {
    // As "%9.3f ms" would print it, without floating point.
    const int64_t whole = microseconds < 0 ? 0 : microseconds;
    // 1234567 microseconds print as " 1234.567 ms". A negative duration was set to 0 above, since
    // its remainder would be negative too and spoil the digits.
    out.Format("%5lld.%03d ms", static_cast<long long>(whole / 1000), static_cast<int>(whole % 1000));
}

// Code 0 adds nothing, so callers need not test it. A code without a known name is given as a
// number alone.
void AppendSocketError(int32_t code, TextBuffer& out) noexcept {
    if (code == 0) return;
    const char* name = SocketErrorName(code);
    if (name[0] != 0) {
        out.Format(", socket error %ld (%s)", static_cast<long>(code), name);
    } else {
        out.Format(", socket error %ld", static_cast<long>(code));
    }
}

void AppendAddress(uint32_t address, TextBuffer& out) noexcept {
    uint8_t bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);  // network order: first byte first
    out.Format("%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

double Seconds(TimeLimit limit) noexcept { return limit.Seconds + limit.Microseconds / 1e6; }

const char* KindName(StepKind kind) noexcept {
    switch (kind) {
    case StepKind::Resolve: return "resolve";
    case StepKind::Connect: return "connect";
    case StepKind::Send: return "send";
    case StepKind::Receive: return "receive";
    case StepKind::Close: return "close";
    }
    return "?";
}

// One line per step: kind, duration and outcome. A step that is Done shows only what it yielded,
// an address or a byte count; for connect and close the line ends after the time.
void AppendStep(const ConnectionStep& step, TextBuffer& out) noexcept {
    out.Format("  %-8s ", KindName(step.Kind));
    AppendMilliseconds(step.Microseconds, out);
    out.Append("  ");
    switch (step.Outcome) {
    case StepOutcome::Done:
        if (step.Kind == StepKind::Resolve) AppendAddress(step.Address, out);
        if (step.Kind == StepKind::Send || step.Kind == StepKind::Receive) out.Format("%ld bytes", static_cast<long>(step.Bytes));
        break;
    case StepOutcome::NameNotFound: out.Append("name not found"); break;
    case StepOutcome::TimedOut: out.Append("timed out"); break;
    case StepOutcome::Refused: out.Append("refused"); break;
    case StepOutcome::PeerClosed: out.Append("closed by the peer"); break;
    case StepOutcome::Failed: out.Append("failed"); break;
    }
    AppendSocketError(step.SocketError, out);
    out.Append("\n");
}

// Composes one record and is then thrown away. It reads the trace state and the Linker as the
// exchange left them, so ResultCode and ErrText must be final before Write is called.
class RecordWriter {
public:
    RecordWriter(TraceState& trace, const Linker& linker, TextBuffer& out) noexcept
        : Trace(trace), Core(linker), Out(out) {}

    void Write() noexcept {
        const Connection& connection = Core.Connection;
        // IsTraceFileStart recognises a trace by the first words of this line.
        Out.Format("=== exchange %s pid %lu tid %lu object %lu #%lu\n", Trace.TimeStamp,
                   static_cast<unsigned long>(CurrentProcessId()), static_cast<unsigned long>(CurrentThreadId()),
                   static_cast<unsigned long>(Trace.ObjectNumber), static_cast<unsigned long>(Trace.Exchanges));
        Out.Append("host ");
        char host[3 * HostNameSize + 1];
        ToUtf8(Core, connection.HostName, host, sizeof host);
        AppendQuoted(host, Out);
        Out.Format(" port %ld", static_cast<long>(connection.Port));
        if (const ConnectionStep* resolved = Find(StepKind::Resolve)) {
            if (resolved->Outcome == StepOutcome::Done) {
                Out.Append(" address ");
                AppendAddress(resolved->Address, Out);
            }
        }
        Out.Append("\n");
        Notes();
        Steps();
        Messages();
        Out.Append("result ");
        Out.Format("%ld ErrMsg ", static_cast<long>(Core.ResultCode));
        AppendQuoted(Core.ErrText, Out);
        Out.Append("\n");
        Cause();
    }

private:
    // The first kept step of this kind, or null. When more than KeptSteps steps came, those
    // between the 31st and the last are not found.
    const ConnectionStep* Find(StepKind kind) const noexcept {
        const int32_t kept = Trace.StepCount < KeptSteps ? Trace.StepCount : KeptSteps;
        for (int32_t i = 0; i < kept; ++i) {
            if (Trace.Steps[i].Kind == kind) return &Trace.Steps[i];
        }
        return nullptr;
    }
    // The earliest kept failure, since later steps may fail merely as a consequence of it.
    const ConnectionStep* FirstFailure() const noexcept {
        const int32_t kept = Trace.StepCount < KeptSteps ? Trace.StepCount : KeptSteps;
        for (int32_t i = 0; i < kept; ++i) {
            if (Trace.Steps[i].Outcome != StepOutcome::Done) return &Trace.Steps[i];
        }
        return nullptr;
    }

    // Begins a note line, counting fields from 1. The name is printed even for a masked field; the
    // caller must look at masked before it prints a value.
    void FieldName(int32_t index, TextBuffer& out, bool& masked) noexcept {
        char name[Utf8NameBytes];
        masked = MaskedField(Core, Trace.Mask, index, name, sizeof name);
        out.Format("note: field %ld ", static_cast<long>(index + 1));
        AppendQuoted(name, out);
    }

    void Notes() noexcept {
        if (!CodePageWorks(Core.GetCodePage())) {
            Out.Format("note: CodePage %ld names no code page: no text converts in it\n",
                       static_cast<long>(Core.GetCodePage()));
        }
        // The host may have been set since the note was made, so the note is used only while the
        // name is still empty.
        if (Trace.HostNote[0] != 0 && Core.Connection.HostName[0] == 0) {
            Out.Append("note: ");
            Out.Append(Trace.HostNote);
            Out.Append("\n");
        }
        const int32_t port = Core.Connection.Port;
        if (Core.Connection.HostName[0] != 0 && (port < 0 || port > 0xFFFF)) {
            // Keeping the low 16 bits turns port 70000 into 4464 and port -1 into 65535.
            Out.Format("note: port %ld does not fit 16 bits: port %ld is used\n", static_cast<long>(port),
                       static_cast<long>(port & 0xFFFF));
        }
        if (Trace.File.Note()[0] != 0) {
            Out.Append("note: trace file ");
            AppendEscaped(Trace.File.Note(), Out);
            Out.Append("\n");
        }
        static const char* const Texts[3] = {"name", "type", "value"};
        const int32_t count = Core.RequestFieldCount();
        for (int32_t i = 0; i < count && i < MaxFields; ++i) {
            const FieldNote& note = Trace.Fields[i];
            for (int k = 0; k < 3; ++k) {
                if (note.Reason[k] == EmptyReason::None) continue;
                bool masked = false;
                FieldName(i, Out, masked);
                // Gives the length of the text but not the text itself, so this line needs no
                // check against the mask.
                Out.Format(": %s of %ld units stored empty: ", Texts[k], static_cast<long>(note.Units[k]));
                if (note.Reason[k] == EmptyReason::NoWidth) {
                    Out.Format("a \"char\" field of width %ld carries no value\n", static_cast<long>(note.Width));
                } else if (note.Reason[k] == EmptyReason::NotConverted) {
                    Out.Format("it cannot be converted in code page %ld\n", static_cast<long>(note.CodePage));
                } else if (note.Bytes[k] > 0) {
                    Out.Format("it is %ld bytes in code page %ld, at most %ld fit\n", static_cast<long>(note.Bytes[k]),
                               static_cast<long>(note.CodePage), static_cast<long>(note.Capacity[k]));
                } else {
                    Out.Format("at most %ld bytes fit\n", static_cast<long>(note.Capacity[k]));
                }
            }
            char name[Utf8NameBytes];
            // Masked although no pattern matches: MaskedField hid the field because its name could
            // not be read. The note explains a "*" that the patterns alone would not account for.
            if (MaskedField(Core, Trace.Mask, i, name, sizeof name) && !Trace.Mask.Masks(name)) {
                Out.Format("note: field %ld: its name cannot be read in code page %ld to match it against the mask: "
                           "the field is masked\n",
                           static_cast<long>(i + 1), static_cast<long>(Core.GetCodePage()));
            }
            const FieldView field = Core.RequestField(i);
            // The width test comes first because FitsWidth relies on it.
            if (TextEquals(field.Type, "numeric") && IsNumericWidth(field.Width) && !FitsWidth(field.Value, field.Width)) {
                bool masked = false;
                FieldName(i, Out, masked);
                // For a masked field the fact is reported without the value.
                if (masked) {
                    Out.Format(": value does not fit %ld bytes and wrapped\n", static_cast<long>(field.Width));
                } else {
                    char value[3 * VarValueSize + 1];
                    ToUtf8(Core, field.Value, value, sizeof value);
                    Out.Append(": value ");
                    AppendQuoted(value, Out);
                    Out.Format(" does not fit %ld bytes and wrapped\n", static_cast<long>(field.Width));
                }
            }
        }
    }

    void Steps() noexcept {
        Out.Append("steps\n");
        const int32_t count = Trace.StepCount;
        // Stops before the last slot, which is printed at the end because it may hold a much later
        // step. With 40 steps, 31 are listed here, 8 are reported as left out and the last one
        // follows.
        for (int32_t i = 0; i < count && i < KeptSteps - 1; ++i) AppendStep(Trace.Steps[i], Out);
        if (count > KeptSteps) {
            Out.Format("  ... %ld steps left out\n", static_cast<long>(count - KeptSteps));
        }
        if (count >= KeptSteps) AppendStep(Trace.Steps[KeptSteps - 1], Out);
    }

    void Messages() noexcept {
        // A negative RequestLength is an error code and counts as no bytes. DumpRequest then still
        // lists the declared fields, without reading Request.
        const int32_t length = Trace.RequestLength > 0 ? Trace.RequestLength : 0;
        if (Trace.RequestLength > 0) {
            Out.Format("request %ld bytes\n", static_cast<long>(length));
        } else {
            Out.Append("request not encoded\n");
        }
        DumpRequest(Core, Trace.Request, length, Trace.Mask, Out);
        // Without a send step no reply could come, so the record has no reply part.
        if (Find(StepKind::Send) == nullptr) return;
        Out.Format("reply %ld of %ld bytes\n", static_cast<long>(Trace.Received), static_cast<long>(Core.GetRspLen()));
        // Decoded values exist only for a reply that came whole.
        if (Core.ResultCode == 0 && Trace.Received > 0) DumpReply(Core, Trace.Reply, Trace.Received, Trace.Mask, Out);
        // The raw bytes are given after a failure too, so that a reply that broke off can be
        // examined.
        DumpBytes(Core, Trace.Reply, Trace.Received, Trace.Mask, Out);
    }

    // Adds one line for the likeliest cause, or none. A failed step comes first, as it is the most
    // exact evidence; the branches after it serve exchanges without one and go from special to
    // general.
    void Cause() noexcept {
        const Connection& connection = Core.Connection;
        const int32_t code = Core.ResultCode;
        if (const ConnectionStep* failed = FirstFailure()) {
            Out.Append("cause ");
            switch (failed->Outcome) {
            case StepOutcome::NameNotFound: {
                char host[3 * HostNameSize + 1];
                ToUtf8(Core, connection.HostName, host, sizeof host);
                Out.Append("name not found: ");
                AppendQuoted(host, Out);
                break;
            }
            case StepOutcome::Refused: Out.Append("connection refused"); break;
            case StepOutcome::TimedOut:
                // Connecting has a limit of its own; a timeout in another step is reported with
                // ReceiveTimeout.
                if (failed->Kind == StepKind::Connect) {
                    Out.Format("no connection within %.3f s", Seconds(connection.ConnectTimeout));
                } else {
                    Out.Format("timed out: nothing more within %.3f s", Seconds(connection.ReceiveTimeout));
                }
                break;
            case StepOutcome::PeerClosed: Out.Append("the peer closed the connection"); break;
            default: Out.Format("%s failed", KindName(failed->Kind)); break;
            }
            if (failed->Kind == StepKind::Receive) {
                // Shows how far the reply got before it failed.
                Out.Format(" after %ld of %ld bytes", static_cast<long>(Trace.Received),
                           static_cast<long>(Core.GetRspLen()));
            }
            AppendSocketError(failed->SocketError, Out);
            Out.Append("\n");
        } else if (code == SocketOpenError && connection.HostName[0] == 0) {
            Out.Append("cause no host: HOST left the host name empty\n");
        } else if (code == RecvError && Core.GetRspLen() < 1) {
            Out.Format("cause RspLen is %ld: no reply can be received\n", static_cast<long>(Core.GetRspLen()));
        } else if (code < 0 && Trace.StepCount == 0) {
            // A failure without a single step ended before connecting. The missing host and the
            // bad RspLen are tested earlier because they would fall under this too.
            Out.Append("cause the layout was refused before anything was sent\n");
        } else if (code == 0 && Trace.RequestLength == 0) {
            Out.Append("cause every field is empty: nothing was sent\n");
        }
    }

    TraceState& Trace;
    const Linker& Core;
    TextBuffer& Out;
};

}  // namespace

// Must be paired with End and needs a Trace that is set. request is not copied.
void TraceRecord::Begin(const uint8_t* request, int32_t length) noexcept {
    Core.Connection.Observer = Trace;
    Trace->Started = NowMicroseconds();
    FormatTimeStamp(Trace->TimeStamp);
    Trace->Request = request;
    Trace->RequestLength = length;
    // Resetting the counts is enough: old steps and reply bytes stay in their arrays, but readers
    // go by these counts.
    Trace->StepCount = 0;
    Trace->Received = 0;
    ++Trace->Exchanges;
}

void TraceRecord::End() noexcept {
    // Unhooked first, because the state may be destroyed further down and the Connection must not
    // be left pointing to it.
    Core.Connection.Observer = nullptr;
    TraceState& trace = *Trace;
    TextBuffer out(trace.Record, RecordBytes - RecordTail);
    RecordWriter(trace, Core, out).Write();
    const size_t used = out.Length();
    // Begins on the terminator of the body and overwrites it, so body and tail form one unbroken
    // text that goes to the file in a single Append.
    TextBuffer tail(trace.Record + used, RecordBytes - used);
    if (out.Truncated()) tail.Append("... record cut short\n");
    // Repeats the process, object and exchange numbers of the first line, so that begin and end
    // can be matched when several writers share a file.
    tail.Format("=== end pid %lu object %lu #%lu", static_cast<unsigned long>(CurrentProcessId()),
                static_cast<unsigned long>(trace.ObjectNumber), static_cast<unsigned long>(trace.Exchanges));
    tail.Append(",");
    AppendMilliseconds(NowMicroseconds() - trace.Started, tail);
    tail.Append("\n\n");
    // A file that cannot be written switches the trace off for this object.
    const bool hadNote = trace.File.Note()[0] != 0;
    if (!trace.File.Append(trace.Record, used + tail.Length())) {
        // Destroys the state that trace refers to, so nothing after this line may use it.
        Core.Trace.reset();
    } else if (hadNote) {
        trace.File.ClearNote();
    }
}

}  // namespace oskiva
