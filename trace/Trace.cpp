/*
 * Turns each exchange of a linker into one block of text and appends it to a trace file. Enable
 * expands the path, sets up the shared TraceState and registers this object as the linker's
 * observer; from then on the linker's callbacks fill that state. OnHost and OnField note what was
 * stored empty while the message was declared, OnExchange resets the counters of the exchange,
 * OnStep collects steps and received bytes, and OnResult has a RecordWriter compose the record.
 * Once a send is done, the parts that no longer change are formatted ahead into a second buffer,
 * and OnResult puts the steps between them. A failed append switches the trace off.
 */
#include "Trace.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "TraceFile.h"
#include "dump/MessageDump.h"
#include "message/ByteOrder.h"
#include "message/Decimal.h"
#include "message/Framing.h"
#include "message/TextConversion.h"
#include "net/Clock.h"

namespace oskiva {
namespace {

constexpr size_t RecordBytes = 256 * 1024;
// Room for the part of a record written while the reply is awaited; a part
// that does not fit is written at the end with the rest.
constexpr size_t EarlyBytes = 64 * 1024;
// OnResult gives the record's body 256 * 1024 - 256 = 261888 bytes, so the end line still finds
// room behind a body that filled its share.
constexpr size_t RecordTail = 256;  // room kept for the end of a record cut short
constexpr int32_t KeptSteps = 32;   // the first 31 steps and the last one
constexpr size_t NoteBytes = 768;
// UTF-8 of a host name and of a HOST text: at most three bytes a byte.
constexpr size_t Utf8HostBytes = ConvertedCapacity(HostNameSize - 1);
constexpr size_t Utf8HostTextBytes = ConvertedCapacity(HostTextBytes);

// Incremented before use, so the first object gets number 1. Atomic, because objects enabled on
// different threads at once must not share a number.
std::atomic<uint32_t> ObjectNumbers{0};

// path with "%PID%" replaced by the process id; false when it does not fit.
bool ExpandPath(const char* path, char (&out)[TracePathBytes]) noexcept {
    static const char Placeholder[] = "%PID%";
    // out is a reference to an array, not a pointer, so sizeof gives the full TracePathBytes.
    TextBuffer expanded(out, sizeof out);
    for (const char* p = path; *p != 0;) {
        // sizeof counts the terminating null, so 5 characters are compared and skipped. With
        // process id 42, "a%PID%.log" becomes "a42.log"; the placeholder may occur more than once.
        // The comparison stops at the path's own end, so a path that ends in "%PI" is not read
        // past.
        if (std::strncmp(p, Placeholder, sizeof Placeholder - 1) == 0) {
            expanded.Format("%lu", static_cast<unsigned long>(CurrentProcessId()));
            p += sizeof Placeholder - 1;
        } else {
            // Any other character, a lone '%' included, is copied as it is; the path is never used
            // as a format string.
            expanded.Append(p, 1);
            ++p;
        }
    }
    // A path cut short would name a different file, so it is refused and not opened.
    return !expanded.Truncated();
}

// Null is taken as the empty text, and a text longer than the buffer is cut but still terminated.
// The "%s" keeps percent signs in the text from being read as a format.
void CopyText(char* out, size_t capacity, const char* text) noexcept {
    std::snprintf(out, capacity, "%s", text != nullptr ? text : "");
}

}  // namespace

// The buffers are members, so one heap block of well over 300 KB serves all exchanges of an
// object; it is too large to be put on a stack. Steps, Reply and the early text are valid only up
// to their counts, which OnExchange resets without clearing the arrays.
class TraceState {
public:
    TraceFile File;
    FieldMask Mask;
    // Taken over by the new state when Enable changes the path, so an object keeps its number from
    // one file to the next.
    uint32_t ObjectNumber = 0;
    // Belongs to the state: it restarts when Enable makes a new one for another path. OnExchange
    // increments it before anything is written, so the first exchange is #1.
    uint32_t Exchanges = 0;

    // The exchange under way.
    int64_t Started = 0;
    char TimeStamp[32] = {};
    // Borrowed from the caller of OnExchange, not copied. RequestPart reads it either right after
    // the send or in OnResult, so the bytes must stay in place until then.
    const uint8_t* Request = nullptr;
    int32_t RequestLength = 0;
    ConnectionStep Steps[KeptSteps] = {};
    // Counts every step, also those that no longer have a slot, so it can exceed KeptSteps; loops
    // over Steps have to limit it first.
    int32_t StepCount = 0;
    uint8_t Reply[MaxPrefixBytes + ReplyCapacity] = {};  // a reply's prefix, then the reply
    // The bytes stored in Reply, prefix included; bytes that found no room are not counted.
    int32_t Received = 0;

    // What went silently wrong while the message was declared.
    StoredField Fields[MaxFields] = {};
    char HostNote[NoteBytes] = {};

    // The record's start (up to its steps) and its request, written once the
    // request is sent, while the peer answers: the text, and where in it the
    // request begins; EarlyLength 0 when there is none for this exchange.
    const Linker* Core = nullptr;
    size_t EarlyLength = 0;
    size_t EarlyRequest = 0;
    char Early[EarlyBytes] = {};

    char Record[RecordBytes] = {};

    void OnStep(const ConnectionStep& step) noexcept {
        // Steps 1 to 31 go to slots 0 to 30. From the 32nd on, each step overwrites slot 31, so
        // that slot ends up with the last step, which is often the one that explains the result.
        ConnectionStep& kept = Steps[StepCount < KeptSteps ? StepCount : KeptSteps - 1];
        kept = step;
        // The kept copy outlives this call, so it holds no pointer to the received bytes; they are
        // copied below from the step itself.
        kept.Data = nullptr;
        ++StepCount;
        if (step.Kind == StepKind::Receive && step.Bytes > 0 && step.Data != nullptr) {
            // Received never passes the size of Reply less one, so room cannot become negative.
            // Once it is 0, further bytes are dropped while their steps are still recorded.
            const int32_t room = MaxPrefixBytes + ReplyCapacity - 1 - Received;
            const int32_t taken = step.Bytes < room ? step.Bytes : room;
            if (taken > 0) std::memcpy(Reply + Received, step.Data, static_cast<size_t>(taken));
            Received += taken;
        }
    }
};

// Tells whether bytes begin like a record. The first text has to match what RecordWriter::Start
// writes; change the two together.
bool IsTraceFileStart(const char* bytes, size_t length) noexcept {
    static const char* const Starts[] = {"=== exchange ", "=== peer "};
    for (const char* start : Starts) {
        const size_t size = std::strlen(start);
        // The length is tested first, so fewer bytes than a start has are never compared; empty
        // input gives false.
        if (length >= size && std::memcmp(bytes, start, size) == 0) return true;
    }
    return false;
}

// The same on every platform; the opening itself is in TraceFile_*.cpp.
bool TraceFile::Open(const char* path, uint64_t maxSize) noexcept {
    // Set before the early return, so that a changed limit also applies to a file that is already
    // open.
    MaxSize = maxSize;
    if (Handle != NoFile && std::strcmp(path, FilePath) == 0) return true;
    // snprintf returns the length it would have needed; a result as large as the buffer means that
    // the path was cut and would name another file.
    if (std::snprintf(FilePath, sizeof FilePath, "%s", path) >= static_cast<int>(sizeof FilePath)) {
        // The handle may still belong to the former path, and later text must not land there.
        Close();
        return false;
    }
    // Reopen is given no path, so FilePath has to be filled before this call.
    return Reopen();
}

// Defined where TraceState is complete, so that code which knows only the class's name can still
// own one through a unique_ptr.
void TraceStateDeleter::operator()(TraceState* state) const noexcept { delete state; }

// Null texts become empty ones, and an empty File is what makes Enable switch the trace off.
TraceSettings MakeTraceSettings(const char* file, const char* mask, uint64_t maxSize) noexcept {
    TraceSettings settings;
    CopyText(settings.File, sizeof settings.File, file);
    CopyText(settings.Mask, sizeof settings.Mask, mask);
    settings.MaxSize = maxSize;
    return settings;
}

// Without this the linker would keep a pointer to a destroyed observer. Off calls into the linker,
// so a linker still listened to must be alive at this point.
ExchangeTrace::~ExchangeTrace() { Off(); }

void ExchangeTrace::Off() noexcept {
    // Another observer may have been registered in the meantime; it is left in place.
    if (Listened != nullptr && Listened->GetObserver() == this) Listened->SetObserver(nullptr);
    Listened = nullptr;
    // The callbacks test State for null, so they do nothing after this. Calling Off again does no
    // harm.
    State.reset();
}

bool ExchangeTrace::Load(Linker& linker, bool fresh) noexcept { return Enable(linker, ReadTraceSettings(fresh)); }

// May be called again at any time. With the same path it keeps the state, with its counts and its
// file; every failure goes through Off, so false means that this object no longer observes a
// linker.
bool ExchangeTrace::Enable(Linker& linker, const TraceSettings& settings) noexcept {
    char path[TracePathBytes];
    if (settings.File[0] == 0 || !ExpandPath(settings.File, path)) {
        Off();
        return false;
    }
    // Compared after expansion, since the file stores the path it was opened with, not the pattern
    // from the settings.
    if (State == nullptr || std::strcmp(State->File.Path(), path) != 0) {
        // The function is noexcept, so a failed allocation has to come back as null; an exception
        // would end the process.
        std::unique_ptr<TraceState, TraceStateDeleter> state(new (std::nothrow) TraceState());
        if (state == nullptr) {
            Off();
            return false;
        }
        // Must be read before the move below replaces the old state. A number is drawn from the
        // counter only when this object has no state yet.
        state->ObjectNumber = State != nullptr ? State->ObjectNumber : ++ObjectNumbers;
        State = std::move(state);
    }
    if (!State->File.Open(path, settings.MaxSize)) {
        Off();
        return false;
    }
    State->Mask.Set(settings.Mask);
    State->HostNote[0] = 0;  // a new client's HOST is still to come
    // When the trace moves to another linker, the former one is released first, provided that it
    // still reports here. Otherwise two linkers would write into one state.
    if (Listened != nullptr && Listened != &linker && Listened->GetObserver() == this) Listened->SetObserver(nullptr);
    Listened = &linker;
    linker.SetObserver(this);
    return true;
}

void ExchangeTrace::OnStep(const ConnectionStep& step) noexcept {
    if (State == nullptr) return;
    // Stored before WriteEarly runs, so the early text is built from a step list that includes
    // this send.
    State->OnStep(step);
    // Only a finished send leaves a wait that can be used for formatting. After a failed one there
    // is no early text, and OnResult writes the whole record. A further send in the same exchange
    // changes nothing, as WriteEarly then finds its text present.
    if (step.Kind == StepKind::Send && step.Outcome == StepOutcome::Done) WriteEarly();
}

// Writes text outside any exchange through a TraceFile of its own. The path is expanded as in
// Enable, so equal settings lead to the same file; false when there is no file name, the path does
// not fit, or opening or writing fails.
bool AppendTraceText(const TraceSettings& settings, const char* text, size_t length) noexcept {
    char path[TracePathBytes];
    if (settings.File[0] == 0 || !ExpandPath(settings.File, path)) return false;
    TraceFile file;
    return file.Open(path, settings.MaxSize) && file.Append(text, length);
}

void ExchangeTrace::OnField(const Linker&, const StoredField& field) noexcept {
    // A field refused by a full table was not stored; the exchange fails on it.
    if (State == nullptr || field.Row < 0 || field.Row >= MaxFields) return;
    // The whole entry is replaced, so a row declared again loses the reasons noted for its former
    // content.
    State->Fields[field.Row] = field;
}

namespace {

// Why HOST left the host empty, as the core decided it.
void ExplainHost(const HostParse& host, TextBuffer& out) noexcept {
    // Number means something different by outcome: entries for EntryCount, bytes for the two names
    // that are too long.
    switch (host.Outcome) {
    case HostOutcome::EntryCount:
        out.Format("it has %u entries separated by \";\", one or two are read", static_cast<unsigned>(host.Number));
        break;
    case HostOutcome::NoPort: out.Append("its first entry is not \"host:port\""); break;
    case HostOutcome::HostTooLong:
        // One byte of HostNameSize belongs to the terminating null, hence the limit of one less.
        out.Format("its host name is %u bytes, at most %d fit", static_cast<unsigned>(host.Number), HostNameSize - 1);
        break;
    case HostOutcome::SecondHostTooLong:
        out.Format("its second host name is %u bytes, at most %d fit", static_cast<unsigned>(host.Number),
                   HostNameSize - 1);
        break;
    default: out.Append("its host name is empty"); break;
    }
}

}  // namespace

void ExchangeTrace::OnHost(const Linker&, const HostParse& host) noexcept {
    if (State == nullptr) return;
    // Cleared before the test, so that a HOST that was stored also removes the note of an earlier
    // one that was not.
    State->HostNote[0] = 0;
    if (host.Outcome == HostOutcome::Stored) return;
    TextBuffer note(State->HostNote, sizeof State->HostNote);
    // These three outcomes have no converted text worth quoting and return with a finished note.
    // The others go on to quote what was converted and let ExplainHost add the reason.
    switch (host.Outcome) {
    case HostOutcome::EmptyText: note.Append("HOST was set to the empty text"); return;
    case HostOutcome::TooLong:
        note.Format("HOST text of %u units left the host empty: it does not fit %u bytes in code page %d",
                    static_cast<unsigned>(host.Units), static_cast<unsigned>(HostTextBytes), host.CodePage);
        return;
    case HostOutcome::NotConverted:
        note.Format("HOST text of %u units left the host empty: it cannot be converted in code page %d",
                    static_cast<unsigned>(host.Units), host.CodePage);
        return;
    default: break;
    }
    char utf8[Utf8HostTextBytes];
    ToUtf8(host.CodePage, host.Converted, utf8, sizeof utf8);
    note.Append("HOST ");
    AppendQuoted(utf8, note);
    note.Append(" left the host empty: ");
    ExplainHost(host, note);
}

namespace {

// Finds out by converting a single letter: when even that yields no bytes, no text can be expected
// to convert in this code page.
bool CodePageWorks(int32_t codePage) noexcept {
    char probe[8];
    return WideToCodePage(codePage, u"A", probe, sizeof probe) > 0;
}

void AppendMilliseconds(int64_t microseconds, TextBuffer& out) noexcept {
    // As "%9.3f ms" would print it, without floating point.
    const int64_t whole = microseconds < 0 ? 0 : microseconds;
    // For 1234567 microseconds the whole part is 1234 and thousandths is 567, whose digits 5, 6
    // and 7 are taken apart below; the result is " 1234.567 ms". Times below zero were set to 0,
    // so no digit can be negative.
    const int thousandths = static_cast<int>(whole % 1000);
    const char fraction[] = {'.', static_cast<char>('0' + thousandths / 100), static_cast<char>('0' + thousandths / 10 % 10),
                             static_cast<char>('0' + thousandths % 10), ' ', 'm', 's'};
    // Five places here, the point and three digits make up the nine of "%9.3f", which keeps the
    // times of the steps in one column.
    out.AppendNumber(static_cast<long long>(whole / 1000), 5);
    // fraction has no terminating null, so its length must be given.
    out.Append(fraction, sizeof fraction);
}

// Starts with a comma because it follows an outcome already written. Code 0 stands for no error
// and adds nothing; a code without a name is given as a number alone.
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

// An IPv6 address as it is written: groups in hex, the longest run of two
// or more zero groups as "::", the interface behind a '%'.
void AppendIPv6(const IPv6Address& address, TextBuffer& out) noexcept {
    int groups[8];
    // The bytes are in network order, so the first of each pair is the high one: 0x12 and 0x34
    // make 0x1234.
    for (int i = 0; i < 8; ++i) groups[i] = address.Bytes[2 * i] << 8 | address.Bytes[2 * i + 1];
    // Starting at 1 means that a single zero group never counts as a run and is written as "0".
    int runAt = -1, runLength = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        // Strictly longer, so of two equally long runs the first is shortened.
        if (j - i > runLength) {
            runAt = i;
            runLength = j - i;
        }
        // Goes on behind a run of zeros, or by one group when there was none; without the second
        // case the loop would not advance.
        i = j > i ? j : i + 1;
    }
    for (int i = 0; i < 8; ++i) {
        if (i == runAt) {
            // A group before the run has already written its own colon, so one more completes the
            // "::"; only at the start are both needed. Groups 1, 2, five zeros and 3 are written
            // as "1:", "2:", ":" and "3", together "1:2::3".
            out.Append(i == 0 ? "::" : ":");
            // The loop's own increment takes the last step past the run. Eight zero groups end the
            // loop here with just "::".
            i += runLength - 1;
            continue;
        }
        out.Format("%x%s", groups[i], i < 7 ? ":" : "");
    }
    if (address.ScopeId != 0) out.Format("%%%lu", static_cast<unsigned long>(address.ScopeId));
}

void AppendAddress(const ConnectionStep& step, TextBuffer& out) noexcept {
    if (step.IPv6) {
        AppendIPv6(step.Address6, out);
    } else {
        AppendAddress(step.Address, out);
    }
}

// What a TLS handshake agreed, or the certificate it rejected.
void AppendSession(const TlsSession& session, TextBuffer& out) noexcept {
    // An empty protocol means that nothing was agreed, so the cipher is left out as well.
    if (session.Protocol[0] != 0) out.Format("%s %s, ", session.Protocol, session.Cipher);
    out.Append("subject ");
    AppendQuoted(session.Subject, out);
    out.Append(", issuer ");
    AppendQuoted(session.Issuer, out);
    char fingerprint[FingerprintTextSize];
    FormatFingerprint(session.Fingerprint, fingerprint);
    out.Format(", expires %s, sha256 %s", session.NotAfter, fingerprint);
}

double Seconds(TimeLimit limit) noexcept { return limit.Seconds + limit.Microseconds / 1e6; }

const char* KindName(StepKind kind) noexcept {
    switch (kind) {
    case StepKind::Resolve: return "resolve";
    case StepKind::Connect: return "connect";
    case StepKind::Send: return "send";
    case StepKind::Receive: return "receive";
    case StepKind::Close: return "close";
    case StepKind::Handshake: return "tls";
    }
    // Reached only by a value outside the enumeration. As the switch has no default, a compiler
    // can warn when a new kind is given no name.
    return "?";
}

void AppendStep(const ConnectionStep& step, TextBuffer& out) noexcept {
    const char* const kind = KindName(step.Kind);
    out.Append("  ", 2);
    // The longest name has 7 letters, so a width of 8 keeps the times below each other.
    out.AppendPadded(kind, std::strlen(kind), 8);
    out.Append(" ", 1);
    AppendMilliseconds(step.Microseconds, out);
    out.Append("  ");
    // A handshake is written apart because its reason is in Tls, not in the outcome, and its code
    // is shown as a plain number without a socket error's name. One that timed out has no such
    // reason and takes the common way below.
    if (step.Kind == StepKind::Handshake && step.Outcome != StepOutcome::TimedOut) {
        if (step.Outcome != StepOutcome::Done) out.Format("failed: %s%s", TlsFailureText(step.Tls), step.Session ? "; " : "");
        // A rejected certificate also brings a session, so that the record shows which certificate
        // it was.
        if (step.Session != nullptr) AppendSession(*step.Session, out);
        if (step.SocketError != 0) out.Format(", code %ld", static_cast<long>(step.SocketError));
        out.Append("\n");
        return;
    }
    switch (step.Outcome) {
    // A finished connect or close has nothing to add to its time.
    case StepOutcome::Done:
        if (step.Kind == StepKind::Resolve) AppendAddress(step, out);
        if (step.Kind == StepKind::Send || step.Kind == StepKind::Receive) {
            out.AppendNumber(step.Bytes);
            out.Append(" bytes");
        }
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

// Composes the text of one record: start, steps, request, end. It lives for a single call and owns
// nothing; the state, the linker and the buffer must outlive it. The methods append in reading
// order, so the order of calls is the order of the text.
class RecordWriter {
public:
    RecordWriter(TraceState& trace, const Linker& linker, int32_t result, TextBuffer& out) noexcept
        : Trace(trace), Core(linker), Result(result), Out(out) {}

    void Write() noexcept {
        Start();
        Steps();
        RequestPart();
        End();
    }

    // The same, the start and the request written before (early holds them,
    // the request from requestAt on).
    void WriteAround(const char* early, size_t requestAt, size_t length) noexcept {
        // The steps belong between start and request but are complete only at the end, so the
        // early text is split at requestAt. With a start of 300 bytes and a request of 500, this
        // appends 300 bytes, the steps, then the other 500.
        Out.Append(early, requestAt);
        Steps();
        Out.Append(early + requestAt, length - requestAt);
        End();
    }

    // What an exchange knows once its request is sent: the record up to its
    // steps, then its request; false when it did not fit.
    bool WriteEarly(size_t& requestAt) noexcept {
        Start();
        // Taken between the two parts: it is the place where WriteAround later inserts the steps.
        requestAt = Out.Length();
        RequestPart();
        return !Out.Truncated();
    }

private:
    // May run right after the send, so it and what it calls must not depend on Result or on the
    // reply, which are not known by then.
    void Start() noexcept {
        const Connection& connection = Core.GetConnection();
        Out.Append("=== exchange ");
        Out.Append(Trace.TimeStamp);
        Out.Append(" pid ");
        Out.AppendNumber(CurrentProcessId());
        Out.Append(" tid ");
        Out.AppendNumber(CurrentThreadId());
        Out.Append(" object ");
        Out.AppendNumber(Trace.ObjectNumber);
        Out.Append(" #");
        Out.AppendNumber(Trace.Exchanges);
        Out.Append("\n", 1);
        Out.Append("host ");
        char host[Utf8HostBytes];
        ToUtf8(Core.GetCodePage(), connection.GetHostName(), host, sizeof host);
        AppendQuoted(host, Out);
        Out.Append(" port ");
        Out.AppendNumber(connection.GetPort());
        // The first resolve step is used. Without one, or when it failed, the line ends with the
        // port.
        if (const ConnectionStep* resolved = Find(StepKind::Resolve)) {
            if (resolved->Outcome == StepOutcome::Done) {
                Out.Append(" address ");
                AppendAddress(*resolved, Out);
            }
        }
        Out.Append("\n");
        Connecting();
        Notes();
    }

    // Holds what is known only after the exchange, so it is never part of the early text.
    void End() noexcept {
        ReplyPart();
        Out.Append("result ");
        Out.AppendNumber(Result);
        Out.Append(" ErrMsg ");
        AppendQuoted(Core.GetErrText(), Out);
        Out.Append("\n");
        Cause();
    }

    // The connection's settings where they are not ILinker's, and the server
    // reached when it was not the first.
    void Connecting() noexcept {
        const Connection& connection = Core.GetConnection();
        const TransportSettings& settings = Core.GetTransport();
        if (settings.ConnectPut || settings.ReceivePut) {
            Out.Format("limits connect %.3f s, receive %.3f s\n", Seconds(connection.GetConnectTimeout()),
                       Seconds(connection.GetReceiveTimeout()));
        }
        if (settings.Tls) {
            char name[ConvertedCapacity(TlsNameUnits)];
            // An empty or failed conversion leaves the buffer without usable text; it is emptied
            // so that the line below falls back to "(the host name)".
            if (WideToCodePage(Utf8CodePage, settings.ServerName, name, sizeof name) <= 0) name[0] = 0;
            Out.Append("tls server name ");
            AppendQuoted(name[0] != 0 ? name : "(the host name)", Out);
            Out.Append(settings.CertificateHash[0] != 0 ? ", the certificate pinned by its fingerprint\n"
                                                        : ", the certificate checked against the trust store\n");
        }
        if (!settings.FailOver) return;
        Out.Append("fail-over on");
        // Both are needed: a host that failed and a server that was connected. When no server
        // could be reached, the line says only that fail-over is on.
        if (connection.GetFailedHostName() != nullptr && connection.GetConnectedServer()[0] != 0) {
            char server[Utf8HostBytes];
            ToUtf8(Core.GetCodePage(), connection.GetConnectedServer(), server, sizeof server);
            Out.Append(", the first server failed: connected to ");
            AppendQuoted(server, Out);
        }
        Out.Append("\n");
    }

    // Returns the earliest kept step of a kind, or null. The pointer leads into Trace.Steps, whose
    // slots the next exchange overwrites.
    const ConnectionStep* Find(StepKind kind) const noexcept {
        const int32_t kept = Trace.StepCount < KeptSteps ? Trace.StepCount : KeptSteps;
        for (int32_t i = 0; i < kept; ++i) {
            if (Trace.Steps[i].Kind == kind) return &Trace.Steps[i];
        }
        return nullptr;
    }
    // The first step that failed; in the framing "close" the peer's close
    // ends the reply and is no failure.
    const ConnectionStep* LastFailure() const noexcept {
        const int32_t kept = Trace.StepCount < KeptSteps ? Trace.StepCount : KeptSteps;
        // Backwards, so that the second server's failure is met before the first's; Cause asks for
        // it when no connection could be opened.
        for (int32_t i = kept - 1; i >= 0; --i) {
            if (Trace.Steps[i].Outcome != StepOutcome::Done) return &Trace.Steps[i];
        }
        return nullptr;
    }
    const ConnectionStep* FirstFailure() const noexcept {
        const int32_t kept = Trace.StepCount < KeptSteps ? Trace.StepCount : KeptSteps;
        const bool closeEnds = Framed().Kind == FramingKind::Close;
        for (int32_t i = 0; i < kept; ++i) {
            const ConnectionStep& step = Trace.Steps[i];
            if (closeEnds && step.Kind == StepKind::Receive && step.Outcome == StepOutcome::PeerClosed) continue;
            if (step.Outcome != StepOutcome::Done) return &step;
        }
        return nullptr;
    }

    const Framing& Framed() const noexcept { return Core.GetParsedFraming(); }
    // The bytes of the framing's length prefix, 0 for none.
    int32_t PrefixBytes() const noexcept {
        return Framed().Kind == FramingKind::Prefixed ? Framed().PrefixBytes : 0;
    }
    // The reply bytes received behind the prefix.
    int32_t ReplyPrefixBytes() const noexcept { return Trace.Received < PrefixBytes() ? Trace.Received : PrefixBytes(); }

    // The reply's length as the exchange waited for it, the prefix not
    // counted: RspLen (the reply layout's width when RspLen is 0 and there
    // is one), what a received prefix says, or -1 when nothing says (the
    // framing "close", a prefix not received or not usable).
    int32_t ExpectedReply() const noexcept {
        if (Framed().Kind == FramingKind::Close) return -1;
        if (Framed().Kind == FramingKind::Exact) {
            // RspLen goes first; its 0 is returned as it is when there is no reply layout to take
            // a width from.
            if (Core.GetRspLen() > 0 || Core.ReplyFieldCount() == 0) return Core.GetRspLen();
            return static_cast<int32_t>(MessageWidth(Core.GetReplyLayout()));
        }
        if (Trace.Received < PrefixBytes()) return -1;
        char ignored[ErrTextSize];
        // The prefix is at the start of Reply, as OnStep stores bytes in the order received. The
        // error text is dropped: a negative length already says that the prefix cannot be used.
        const int32_t length = ReadLengthPrefix(Framed(), Core.GetFramingCountsPrefix(), Trace.Reply, ignored);
        return length < 0 ? -1 : length;
    }

    void AppendPrefix(const uint8_t* bytes, int32_t length) noexcept {
        // A prefix belongs to no field, so the dump gets a table without rows.
        static const FieldTable NoRows;
        DumpHexLine({NoRows, nullptr, Core.GetCodePage()}, bytes, length, Trace.Mask, Out);
    }

    // The declared message, with its declared values.
    MessageFields Request() const noexcept {
        return {Core.GetRequestTable(), nullptr, Core.GetCodePage(), Core.UsesNetworkByteOrder()};
    }

    void FieldName(int32_t index, TextBuffer& out, bool& masked) noexcept {
        char name[Utf8NameBytes];
        // Runs before the name is quoted, since it fills the buffer. masked tells the caller that
        // the field's value must not appear in the note.
        masked = MaskedField(Request(), Trace.Mask, index, name, sizeof name);
        // Rows count from 0, the fields in the record from 1.
        out.Format("note: field %ld ", static_cast<long>(index + 1));
        AppendQuoted(name, out);
    }

    // Lists what did not stop the exchange but changed what it used or sent, such as a value
    // stored empty, a port cut to 16 bits or a number that wrapped.
    void Notes() noexcept {
        if (!CodePageWorks(Core.GetCodePage())) {
            Out.Format("note: CodePage %ld names no code page: no text converts in it\n",
                       static_cast<long>(Core.GetCodePage()));
        }
        const Connection& connection = Core.GetConnection();
        // The note explains an empty host name, so it is left out once the connection has one.
        if (Trace.HostNote[0] != 0 && connection.GetHostName()[0] == 0) {
            Out.Append("note: ");
            Out.Append(Trace.HostNote);
            Out.Append("\n");
        }
        const int32_t port = connection.GetPort();
        // Only the low 16 bits are used: 70000 becomes 70000 - 65536 = 4464, and -1 becomes 65535.
        if (connection.GetHostName()[0] != 0 && (port < 0 || port > 0xFFFF)) {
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
        // Fields is not cleared between messages, so entries past the present field count may be
        // left from an earlier one and are not read.
        for (int32_t i = 0; i < count && i < MaxFields; ++i) {
            const StoredField& note = Trace.Fields[i];
            for (int k = 0; k < 3; ++k) {
                // Name, type and value are judged separately, so one field can give up to three of
                // these notes.
                if (note.Reason[k] == EmptyReason::None) continue;
                bool masked = false;
                FieldName(i, Out, masked);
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
            // Masked although the name does not match the mask: the name could not be read, and
            // the field is then hidden as a precaution. The note explains why its value is missing
            // from the record.
            if (MaskedField(Request(), Trace.Mask, i, name, sizeof name) && !Trace.Mask.Masks(name)) {
                Out.Format("note: field %ld: its name cannot be read in code page %ld to match it against the mask: "
                           "the field is masked\n",
                           static_cast<long>(i + 1), static_cast<long>(Core.GetCodePage()));
            }
            const FieldView field = Core.RequestField(i);
            // The width is tested first, so the range is checked only for widths that a numeric
            // field can have.
            if (TextEquals(field.Type, "numeric") && IsNumericWidth(field.Width) &&
                !DecimalFitsWidth(field.Value, field.Width)) {
                bool masked = false;
                FieldName(i, Out, masked);
                // The note must keep to the mask too, or it would reveal the value that the dump
                // hides.
                if (masked) {
                    Out.Format(": value does not fit %ld bytes and wrapped\n", static_cast<long>(field.Width));
                } else {
                    char value[Utf8ValueBytes];
                    ToUtf8(Core.GetCodePage(), field.Value, value, sizeof value);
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
        // Stops before the last slot, which is written separately. For 40 steps this writes 31,
        // the next line reports 40 - 32 = 8 left out, and the last slot gives the 40th.
        for (int32_t i = 0; i < count && i < KeptSteps - 1; ++i) AppendStep(Trace.Steps[i], Out);
        if (count > KeptSteps) {
            Out.Format("  ... %ld steps left out\n", static_cast<long>(count - KeptSteps));
        }
        // With exactly 32 steps nothing was left out, and this writes the 32nd.
        if (count >= KeptSteps) AppendStep(Trace.Steps[KeptSteps - 1], Out);
    }

    void RequestPart() noexcept {
        // RequestLength includes the prefix. With a prefix of 2 bytes and 102 in all, 100 are
        // reported and the dump starts at the third byte. When nothing was encoded there is no
        // prefix to skip either.
        const int32_t prefix = Trace.RequestLength > 0 ? PrefixBytes() : 0;
        const int32_t length = Trace.RequestLength > prefix ? Trace.RequestLength - prefix : 0;
        if (Trace.RequestLength > 0 && Framed().Kind != FramingKind::Exact) {
            Out.Format("framing %s%s\n", FramingName(Framed()),
                       prefix > 0 && Core.GetFramingCountsPrefix() ? ", the length counting the prefix" : "");
        }
        if (Trace.RequestLength > 0) {
            Out.Append("request ");
            Out.AppendNumber(length);
            Out.Append(" bytes");
            if (prefix > 0) {
                Out.Append(" behind the prefix ");
                AppendPrefix(Trace.Request, prefix);
            }
            Out.Append("\n");
        } else {
            Out.Append("request not encoded\n");
        }
        // Also called when nothing was encoded, then with null and length 0; the null test avoids
        // adding an offset to a null pointer.
        DumpFields(Request(), Trace.Request != nullptr ? Trace.Request + prefix : nullptr, length, Trace.Mask, Out);
    }

    void ReplyPart() noexcept {
        // Unlike Request(), this hands over a second table, the response table with the decoded
        // values; the layout only describes the fields.
        const MessageFields reply{Core.GetReplyLayout(), &Core.GetResponseTable(), Core.GetCodePage()};
        if (Core.ReplyFieldCount() > 0) {
            Out.Format("reply layout %ld fields, %lld bytes\n", static_cast<long>(Core.ReplyFieldCount()),
                       static_cast<long long>(MessageWidth(Core.GetReplyLayout())));
        }
        // Without a send there was no reply to wait for, so only the layout above is reported.
        if (Find(StepKind::Send) == nullptr) return;
        const int32_t head = ReplyPrefixBytes();
        // With a 4-byte prefix, 3 received bytes give head 3 and body 0, and 104 give head 4 and
        // body 100.
        const int32_t body = Trace.Received - head;
        const int32_t expected = ExpectedReply();
        // The prefix itself is incomplete, so neither a length nor a body is known; this branch
        // ends its own line.
        if (head < PrefixBytes()) {
            Out.Format("reply prefix %ld of %ld bytes", static_cast<long>(head), static_cast<long>(PrefixBytes()));
            if (head > 0) Out.Append(": ");
            AppendPrefix(Trace.Reply, head);
            Out.Append("\n");
        } else if (expected >= 0) {
            Out.Append("reply ");
            Out.AppendNumber(body);
            Out.Append(" of ");
            Out.AppendNumber(expected);
            Out.Append(" bytes");
        } else {
            Out.Format("reply %ld bytes", static_cast<long>(body));
            if (Framed().Kind == FramingKind::Close) Out.Append(", up to the peer's close");
        }
        if (head > 0 && head == PrefixBytes()) {
            Out.Append(" behind the prefix ");
            AppendPrefix(Trace.Reply, head);
            // The prefix came whole but gives no usable length. The framing "close" also expects
            // -1 but has no prefix, so it does not get here.
            if (expected < 0) Out.Append(", which is no length");
        }
        // Ends the line of the other two branches; the one for an incomplete prefix has already
        // done so.
        if (head == PrefixBytes()) Out.Append("\n");
        // Decoded values exist only for a reply that came whole.
        if (Result == 0 && body > 0) {
            DumpFields(reply, Trace.Reply + head, body, Trace.Mask, Out);
        }
        if (Result == 0 && Framed().Kind != FramingKind::Exact) DumpShortMessage(reply, Core.GetReplyLength(), Out);
        // Written whatever the result, so that the bytes of a reply that broke off can still be
        // seen.
        DumpBytes(reply, Trace.Reply + head, body, Trace.Mask, Out);
    }

    // Writes at most one line. A failed step comes first, as it is closer to the event than the
    // result code; the code is used only when no step explains the result. The narrower tests
    // stand before the general "code < 0", which would otherwise take their cases.
    void Cause() noexcept {
        const Connection& connection = Core.GetConnection();
        const int32_t code = Result;
        // A first server that failed over names no cause of a result that
        // came; when both failed, the second's is the cause.
        const ConnectionStep* failed = FirstFailure();
        if (failed != nullptr && Core.GetTransport().FailOver && connection.GetFailedHostName() != nullptr &&
            (failed->Kind == StepKind::Resolve || failed->Kind == StepKind::Connect)) {
            failed = code == SocketOpenError ? LastFailure() : nullptr;
        }
        if (failed != nullptr) {
            Out.Append("cause ");
            switch (failed->Outcome) {
            case StepOutcome::NameNotFound: {
                char host[Utf8HostBytes];
                const char* name = connection.GetFailedHostName();
                ToUtf8(Core.GetCodePage(), name != nullptr ? name : connection.GetHostName(), host, sizeof host);
                Out.Append("name not found: ");
                AppendQuoted(host, Out);
                break;
            }
            case StepOutcome::Refused: Out.Append("connection refused"); break;
            case StepOutcome::TimedOut:
                // Connect and handshake are both measured against the connect limit, the other
                // steps against the receive limit.
                if (failed->Kind == StepKind::Connect) {
                    Out.Format("no connection within %.3f s", Seconds(connection.GetConnectTimeout()));
                } else if (failed->Kind == StepKind::Handshake) {
                    Out.Format("the TLS handshake did not end within the connect limit of %.3f s",
                               Seconds(connection.GetConnectTimeout()));
                } else {
                    Out.Format("timed out: nothing more within %.3f s", Seconds(connection.GetReceiveTimeout()));
                }
                break;
            case StepOutcome::PeerClosed: Out.Append("the peer closed the connection"); break;
            default:
                if (failed->Kind == StepKind::Handshake) {
                    Out.Format("%s: %s", code == TlsCertificateError ? "the host's certificate was rejected"
                                                                     : "the TLS handshake failed",
                               TlsFailureText(failed->Tls));
                    // Given for a rejected certificate so that it can be compared with the pinned
                    // fingerprint.
                    if (failed->Session != nullptr && code == TlsCertificateError) {
                        char fingerprint[FingerprintTextSize];
                        FormatFingerprint(failed->Session->Fingerprint, fingerprint);
                        Out.Format(" (sha256 %s)", fingerprint);
                    }
                    Out.Append("\n");
                    // The line is complete: the reply's progress and the socket error below do not
                    // apply to a handshake.
                    return;
                }
                Out.Format("%s failed", KindName(failed->Kind));
                break;
            }
            // Adds how far the reply had come, as a failure after 0 bytes points elsewhere than
            // one in the middle.
            if (failed->Kind == StepKind::Receive) {
                const int32_t expected = ExpectedReply();
                const int32_t head = ReplyPrefixBytes();
                if (head < PrefixBytes()) {
                    Out.Format(" after %ld of the prefix's %ld bytes", static_cast<long>(head),
                               static_cast<long>(PrefixBytes()));
                } else if (expected >= 0) {
                    Out.Format(" after %ld of %ld bytes", static_cast<long>(Trace.Received - head),
                               static_cast<long>(expected));
                } else {
                    Out.Format(" after %ld bytes", static_cast<long>(Trace.Received - head));
                }
            }
            AppendSocketError(failed->SocketError, Out);
            Out.Append("\n");
        } else if (code == SocketOpenError && connection.GetHostName()[0] == 0) {
            Out.Append("cause no host: HOST left the host name empty\n");
        } else if (code == RecvError && Core.GetRspLen() < 1) {
            Out.Format("cause RspLen is %ld: no reply can be received\n", static_cast<long>(Core.GetRspLen()));
        } else if (code == UndefinedFraming) {
            char16_t text[FramingUnits];
            Core.GetFraming(text);
            char utf8[ConvertedCapacity(FramingUnits)];
            if (WideToCodePage(Utf8CodePage, text, utf8, sizeof utf8) <= 0) utf8[0] = 0;
            Out.Append("cause Framing ");
            AppendQuoted(utf8, Out);
            Out.Append(" is none of \"\", close, binary2, binary4, binary2le, binary4le, ascii1 to ascii8: nothing "
                       "was sent\n");
        } else if (code == ExceedLengthPrefix) {
            // The length the prefix would have to hold. When it counts itself, its own bytes are
            // added: 65534 bytes of fields behind a 2-byte prefix make 65536, one more than two
            // bytes can express.
            const int64_t width = MessageWidth(Core.GetRequestTable()) +
                                  (Core.GetFramingCountsPrefix() ? Framed().PrefixBytes : 0);
            const int32_t size = Framed().PrefixBytes;
            Out.Format("cause a length of %lld bytes does not fit the %s prefix of %ld %s%s: nothing was sent\n",
                       static_cast<long long>(width), FramingName(Framed()), static_cast<long>(size),
                       Framed().Ascii ? "digit" : "byte", size == 1 ? "" : "s");
        } else if (code == LengthPrefixError) {
            Out.Append("cause the reply's prefix ");
            AppendPrefix(Trace.Reply, ReplyPrefixBytes());
            Out.Append(" cannot be used: nothing was decoded\n");
        } else if (code < 0 && Trace.StepCount == 0 && Core.RefusedRowIsReply()) {
            const int32_t row = Core.GetRefusedRow();
            // Checked before the row is used as an index: a field that a full table did not take
            // has no row from which a name could be read.
            if (row >= 0 && row < Core.ReplyFieldCount()) {
                char name[Utf8NameBytes];
                ToUtf8(Core.GetCodePage(), Core.GetReplyTable().Rows[row].Name, name, sizeof name);
                Out.Format("cause the reply layout was refused at its field %ld ", static_cast<long>(row + 1));
                AppendQuoted(name, Out);
                Out.Append(" before anything was sent\n");
            } else {
                Out.Format("cause the reply layout was refused at its field %ld, which its full table did not take, "
                           "before anything was sent\n",
                           static_cast<long>(row + 1));
            }
        } else if (code < 0 && Trace.StepCount == 0) {
            Out.Append("cause the layout was refused before anything was sent\n");
        } else if (code == 0 && Trace.RequestLength == 0) {
            // The result is 0 because having nothing to send is no error; the line explains why
            // the record shows no steps.
            Out.Append("cause every field is empty: nothing was sent\n");
        }
    }

    TraceState& Trace;
    const Linker& Core;
    const int32_t Result;
    TextBuffer& Out;
};

}  // namespace

void ExchangeTrace::WriteEarly() noexcept {
    TraceState& trace = *State;
    // Done once per exchange, and not before OnExchange has named the linker. EarlyLength doubles
    // as the mark that the text is present.
    if (trace.EarlyLength > 0 || trace.Core == nullptr) return;
    TextBuffer out(trace.Early, sizeof trace.Early);
    size_t requestAt = 0;
    // The 0 stands in for a result not yet known; neither the start nor the request part reads it.
    if (RecordWriter(trace, *trace.Core, 0, out).WriteEarly(requestAt)) {
        trace.EarlyRequest = requestAt;
        // Set only when everything fitted. Otherwise it stays 0, the cut text is ignored, and
        // OnResult writes start and request again into the larger buffer.
        trace.EarlyLength = out.Length();
    }
}

void ExchangeTrace::OnExchange(const Linker& linker, const uint8_t* request, int32_t length) noexcept {
    TraceState* Trace = State.get();
    if (Trace == nullptr) return;
    Trace->Core = &linker;
    // Drops the early text of an exchange that never reached OnResult; it would otherwise pass for
    // this one's.
    Trace->EarlyLength = 0;
    Trace->Started = NowMicroseconds();
    FormatTimeStamp(Trace->TimeStamp);
    Trace->Request = request;
    Trace->RequestLength = length;
    // Resetting the two counts is enough, as nothing reads steps or reply bytes beyond them. The
    // notes on HOST and the fields stay, because they were made before the exchange began.
    Trace->StepCount = 0;
    Trace->Received = 0;
    ++Trace->Exchanges;
}

void ExchangeTrace::OnResult(const Linker& linker, int32_t result) noexcept {
    if (State == nullptr) return;
    TraceState& trace = *State;
    // The writer sees a buffer shorter by RecordTail, so a record that is too long is cut there
    // and can still be closed properly.
    TextBuffer out(trace.Record, RecordBytes - RecordTail);
    RecordWriter writer(trace, linker, result, out);
    // The early text is used only when it was made for this same linker.
    if (trace.EarlyLength > 0 && trace.Core == &linker) {
        writer.WriteAround(trace.Early, trace.EarlyRequest, trace.EarlyLength);
    } else {
        writer.Write();
    }
    // Used up: a second result without a new exchange must not take it again.
    trace.EarlyLength = 0;
    const size_t used = out.Length();
    // Continues directly behind the body in the same buffer, so start, body and end reach the file
    // in a single Append.
    TextBuffer tail(trace.Record + used, RecordBytes - used);
    if (out.Truncated()) tail.Append("... record cut short\n");
    // Repeats process, object and exchange number from the first line, so that the two ends of a
    // record can be matched.
    tail.Append("=== end pid ");
    tail.AppendNumber(CurrentProcessId());
    tail.Append(" object ");
    tail.AppendNumber(trace.ObjectNumber);
    tail.Append(" #");
    tail.AppendNumber(trace.Exchanges);
    tail.Append(",");
    // Counted from OnExchange to here, so it includes the time spent on composing the record.
    AppendMilliseconds(NowMicroseconds() - trace.Started, tail);
    tail.Append("\n\n");
    // A file that cannot be written switches the trace off for this object.
    const bool hadNote = trace.File.Note()[0] != 0;
    if (!trace.File.Append(trace.Record, used + tail.Length())) {
        // Frees the state that trace refers to; nothing may touch trace after this.
        Off();
    } else if (hadNote) {
        // Cleared only when this record carried the note and was written. A note that first arises
        // during the append is kept for the next record.
        trace.File.ClearNote();
    }
}

}  // namespace oskiva
