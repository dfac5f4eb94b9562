// peer: a mock host. It reads requests of the layout's length (or of the
// length their prefix says, in a framing that has one), decodes them with
// the layout's fields and answers in the reply layout (or the request's)
// with its reply values, made by the core's encoder in the same framing, an
// echo or a file, a shorter reply on request, or one of the faults a client
// must survive.
#include <chrono>
#include <csignal>
#include <thread>

#include "Console.h"
#include "Output.h"
#include "Text.h"
#include "trace/Trace.h"
#include "trace/TraceFile.h"
#include "net/Listener.h"
#include "net/TlsServer.h"

namespace oskiva::tools {
namespace {

volatile std::sig_atomic_t Interrupted = 0;

extern "C" void OnInterrupt(int) { Interrupted = 1; }

// Waits are cut into slices so that Ctrl-C is noticed soon.
constexpr int32_t SliceMs = 100;
// How long a client may take to send its request or to close.
constexpr int32_t ClientIdleMs = 30000;
constexpr int32_t DrainMs = 2000;

void Pause(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Bytes until length have arrived, the client closes, fails or idles for
// idleMs, or Ctrl-C. Returns the count read.
int32_t ReceiveUpTo(AcceptedConnection& client, uint8_t* buffer, int32_t length, int32_t idleMs) {
    int32_t got = 0;
    int32_t idle = 0;
    while (got < length && idle < idleMs && !Interrupted) {
        const int32_t n = client.Receive(buffer + got, length - got, SliceMs);
        if (n == ReceiveTimedOut) {
            idle += SliceMs;
        } else if (n <= 0) {
            break;
        } else {
            got += n;
            idle = 0;
        }
    }
    return got;
}

// Reads and drops what the client still sends until it closes, up to limitMs
// (0: no limit but Ctrl-C). True when the client closed.
bool WaitForClose(AcceptedConnection& client, int32_t limitMs) {
    uint8_t sink[512];
    for (int32_t waited = 0; (limitMs == 0 || waited < limitMs) && !Interrupted;) {
        const int32_t n = client.Receive(sink, sizeof sink, SliceMs);
        if (n == ReceiveTimedOut) {
            waited += SliceMs;
        } else if (n <= 0) {
            return true;
        }
    }
    return false;
}

const char* FaultName(PeerFault fault) {
    switch (fault) {
    case PeerFault::None: return "none";
    case PeerFault::ShortClose: return "short";
    case PeerFault::CloseAtOnce: return "close";
    case PeerFault::Drip: return "drip";
    case PeerFault::Silent: return "silent";
    case PeerFault::TwoPieces: return "pieces";
    case PeerFault::Reset: return "reset";
    }
    return "";
}

// What the peer prints of one connection, printed when the connection ends
// (as text, or as one JSON object with --json) and, with --trace, appended
// to the trace file as one record of text.
class ConnectionLog {
public:
    ConnectionLog(const TraceSettings* trace, bool json, int32_t number, PeerFault fault)
        : Trace(trace), AsJson(json), Number(number), Tag("#" + std::to_string(number) + ": ") {
        Document = {{"connection", number}, {"fault", FaultName(fault)}, {"request", nullptr},
                    {"complete", false},    {"reply", nullptr},          {"outcome", ""}};
    }
    ConnectionLog(const ConnectionLog&) = delete;
    ConnectionLog& operator=(const ConnectionLog&) = delete;
    ~ConnectionLog() {
        Print(AsJson ? JsonText(Document) + "\n" : Text);
        if (Trace == nullptr) return;
        const std::string record = "=== peer pid " + std::to_string(CurrentProcessId()) + " connection #" +
                                   std::to_string(Number) + "\n" + Text + "=== end peer connection #" +
                                   std::to_string(Number) + "\n\n";
        if (!AppendTraceText(*Trace, record.data(), record.size()) && !Warned) {
            Warned = true;
            PrintError("warning: cannot write the trace file; the peer goes on without it");
        }
    }
    void Request(int32_t got, int32_t expected, const std::string& prefix, const std::string& dump, Json message) {
        Text += Tag + "request, " + std::to_string(got) + " of " + std::to_string(expected) + " bytes" + prefix +
                "\n" + dump;
        Document["request"] = std::move(message);
        Document["complete"] = got == expected;
    }
    void Replied(int32_t length, const std::string& hex) { Document["reply"] = {{"length", length}, {"hex", hex}}; }
    // How the connection ended, the last line of its text.
    void Outcome(const std::string& text) {
        Text += Tag + text + "\n";
        Document["outcome"] = text;
    }

private:
    const TraceSettings* Trace;
    bool AsJson;
    int32_t Number;
    std::string Tag;
    std::string Text;
    Json Document;
    static inline bool Warned = false;
};

struct Tally {
    int32_t Connections = 0;
    int32_t Requests = 0;  // read whole
    int32_t Replies = 0;   // sent whole
};

// What the peer answers: the message's bytes, and the Linker whose request
// layout lays them out (for the masks).
struct Answer {
    std::vector<uint8_t> Bytes;
    std::unique_ptr<Linker> Fields;
};

class MockHost {
public:
    MockHost(const PeerOptions& options, Linker& requests, Answer& reply, int32_t requestLength,
             const Framing& framing, bool countsPrefix, const FieldMask& mask, const TraceSettings* trace)
        : Options(options),
          Requests(requests),
          Reply(reply),
          RequestLength(requestLength),
          MessageFraming(framing),
          CountsPrefix(countsPrefix),
          Mask(mask),
          Trace(trace) {}

    // With TLS, each connection's session is made with it; null: plain TCP.
    const TlsServerContext* Tls = nullptr;

    // One connection, from accept to close; what it printed is also its
    // record in the trace file.
    void Serve(int32_t number, AcceptedConnection client, Tally& tally) {
        ConnectionLog log(Trace, Options.Json, number, Options.Fault);
        if (Options.Fault == PeerFault::CloseAtOnce) {
            client.Close();
            log.Outcome("closed at once");
            return;
        }
        const char* refused = "";
        if (Tls != nullptr && !client.StartTls(*Tls, ClientIdleMs, refused)) {
            log.Outcome(std::string("the TLS handshake failed: ") + refused + "; closed");
            return;
        }
        std::vector<uint8_t> received(MaxPrefixBytes + ReplyCapacity, 0);
        // In a framing with a prefix, the request's own prefix says how long it is.
        const int32_t prefixLength = PrefixLengthOf(MessageFraming);
        int32_t expected = RequestLength;
        std::string prefixText;
        if (prefixLength > 0) {
            const int32_t got = ReceiveUpTo(client, received.data(), prefixLength, ClientIdleMs);
            const std::string hex = HexText(received.data(), got);
            if (got < prefixLength) {
                log.Outcome("the client stopped before the request's prefix" + (got > 0 ? " (" + hex + ")" : "") +
                            "; closed");
                return;
            }
            char reason[ErrTextSize];
            expected = ReadLengthPrefix(MessageFraming, CountsPrefix, received.data(), reason);
            if (expected < 0) {
                log.Outcome("the request's prefix " + hex + " cannot be used: " + reason + "; closed");
                return;
            }
            prefixText = BehindPrefix(MessageFraming, {received.data(), prefixLength});
            if (expected != RequestLength) {
                prefixText += " (the layout's request has " + std::to_string(RequestLength) + ")";
            }
        }
        uint8_t* request = received.data() + prefixLength;
        const int32_t got = ReceiveUpTo(client, request, expected, ClientIdleMs);
        // The layout's fields cut the request into values, as they cut a reply.
        Requests.DecodeResponse(request, got);
        log.Request(got, expected, prefixText, Dump(Requests, Direction::Reply, request, got, Mask),
                    MessageJson(Requests, Direction::Reply, request, got, Mask, {received.data(), prefixLength}));
        if (got < expected) {
            log.Outcome("the client stopped before the whole request; closed");
            return;
        }
        ++tally.Requests;

        // An echo is the request as it came, its prefix and all.
        const std::vector<uint8_t> answer =
            Options.Echo ? std::vector<uint8_t>(received.begin(), received.begin() + prefixLength + got) : Reply.Bytes;
        const int32_t size = static_cast<int32_t>(answer.size());
        const uint8_t* bytes = answer.data();
        bool sentWhole = false;
        switch (Options.Fault) {
        case PeerFault::None: sentWhole = client.Send(bytes, size); break;
        case PeerFault::ShortClose:
            client.Send(bytes, size / 2);
            client.Close();
            log.Outcome("sent " + std::to_string(size / 2) + " of " + std::to_string(size) + " bytes and closed");
            return;
        case PeerFault::Drip:
            sentWhole = true;
            for (int32_t i = 0; i < size && sentWhole && !Interrupted; ++i) {
                if (i > 0) Pause(Options.DelayMs);
                sentWhole = client.Send(bytes + i, 1);
            }
            break;
        case PeerFault::TwoPieces:
            sentWhole = client.Send(bytes, size / 2);
            Pause(Options.DelayMs);
            sentWhole = sentWhole && client.Send(bytes + size / 2, size - size / 2);
            break;
        case PeerFault::Silent: {
            const bool closed = WaitForClose(client, Options.SilentForMs);
            client.Close();
            log.Outcome(closed ? "stayed silent until the client closed" : "stayed silent, then closed");
            return;
        }
        case PeerFault::Reset:
            client.Reset();
            log.Outcome("reset the connection");
            return;
        case PeerFault::CloseAtOnce: break;
        }
        if (!sentWhole) {
            log.Outcome("the reply could not be sent whole");
            return;
        }
        ++tally.Replies;
        const char* how = Options.Fault == PeerFault::Drip        ? " byte by byte"
                          : Options.Fault == PeerFault::TwoPieces ? " in two pieces"
                                                                  : "";
        const std::string hex = SentHex(Options.Echo ? Requests : *Reply.Fields, bytes, size);
        log.Replied(size, hex);
        log.Outcome("replied " + std::to_string(size) + " bytes" + how + ": " + hex);
        // An orderly end: the client reads to the end before it goes (and,
        // in the framing "close", that end is the end of the reply).
        client.ShutdownSend();
        WaitForClose(client, DrainMs);
    }

private:
    // A message sent: its prefix, then its bytes laid out by fields' request
    // layout, masked fields as "**".
    std::string SentHex(const Linker& fields, const uint8_t* bytes, int32_t size) const {
        const int32_t prefix = PrefixLengthOf(MessageFraming) < size ? PrefixLengthOf(MessageFraming) : size;
        const std::string head = HexText(bytes, prefix);
        const std::string body = HexLine(fields, bytes + prefix, size - prefix, Mask);
        return head + (head.empty() || body.empty() ? "" : " ") + body;
    }

    const PeerOptions& Options;
    Linker& Requests;  // the request layout's fields, which also decode what arrives
    Answer& Reply;
    int32_t RequestLength;
    Framing MessageFraming;
    bool CountsPrefix;
    const FieldMask& Mask;
    const TraceSettings* Trace;  // null: no trace
};

// The reply: the reply layout's fields (or the request's) with their reply
// values, encoded by the core in the layout's framing, prefix and all; with
// no prefix, RspLen bytes long when that is set (cut, or padded with zeros).
// --short keeps the first N bytes of the message behind a prefix that says
// N. A reply file is sent as it is. The exit status: CoreFailed when the
// core refuses the reply, UsageError when the file cannot be read, with the
// reason on standard error.
int MakeReply(const Layout& layout, const PeerOptions& options, Answer& reply) {
    Declaration declaration;
    reply.Fields = DeclareLayout(layout, FieldValues::Reply, declaration);
    if (declaration.Code != 0) {
        PrintError("the reply: " + declaration.Refusal);
        return CoreFailed;
    }
    if (!options.ReplyPath.empty()) {
        std::string error;
        if (ReadMessageFile(options.ReplyPath, options.ReplyHex, reply.Bytes, error,
                            PrefixLengthOf(reply.Fields->GetParsedFraming()))) {
            return Succeeded;
        }
        PrintError(error);
        return UsageError;
    }
    Linker& replies = *reply.Fields;
    reply.Bytes.assign(MessageCapacity, 0);
    const int32_t length = replies.EncodeMessage(reply.Bytes.data(), MessageCapacity);
    reply.Bytes.resize(length > 0 ? static_cast<size_t>(length) : 0);
    const Framing& framing = replies.GetParsedFraming();
    const int32_t prefix = PrefixLengthOf(framing);
    if (framing.Kind == FramingKind::Exact && layout.HasRspLen && layout.RspLen > 0 && layout.RspLen < ReplyCapacity) {
        reply.Bytes.resize(layout.RspLen, 0);
    }
    if (options.ShortReply) {
        const int32_t body = static_cast<int32_t>(reply.Bytes.size()) - prefix;
        const int32_t kept = *options.ShortReply < body ? *options.ShortReply : body;
        if (*options.ShortReply >= body) {
            PrintError("warning: --short " + std::to_string(*options.ShortReply) + " is not shorter than the reply's " +
                       std::to_string(body) + " bytes: it is sent whole");
        }
        char reason[ErrTextSize];
        if (prefix > 0) WriteLengthPrefix(framing, replies.GetFramingCountsPrefix(), kept, reply.Bytes.data(), reason);
        reply.Bytes.resize(static_cast<size_t>(prefix + kept));
    }
    return Succeeded;
}

}  // namespace

// The port to listen on: --port, else the port of the layout's host (as the
// HOST parser reads it), else 0, a free one.
uint16_t PortOf(const Layout& layout, const PeerOptions& peer, const Linker& requests) {
    if (peer.Port) return *peer.Port;
    const int32_t port = layout.HasHost ? requests.GetConnection().GetPort() : 0;
    return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

int RunPeer(const LayoutOptions& options, const PeerOptions& peer) {
    Layout layout;
    if (!LoadLayout(options, layout)) return UsageError;
    // The requests are cut by the request layout alone, with no prefix: the
    // peer reads the prefix itself.
    Layout requestSide = layout;
    requestSide.Replies.clear();
    requestSide.Framing.clear();
    Declaration declaration;
    std::unique_ptr<Linker> requests = DeclareLayout(requestSide, FieldValues::Request, declaration);
    if (declaration.Code != 0) {
        PrintError(declaration.Refusal);
        return CoreFailed;
    }
    std::vector<uint8_t> scratch(RequestCapacity);
    const int32_t requestLength = requests->EncodeRequest(scratch.data(), RequestCapacity);
    Answer reply;
    if (const int status = MakeReply(layout, peer, reply); status != Succeeded) return status;
    const Framing framing = reply.Fields->GetParsedFraming();

    std::signal(SIGINT, OnInterrupt);
    const uint16_t port = PortOf(layout, peer, *requests);
    Listener listener;
    if (!listener.Listen(peer.Address.c_str(), port)) {
        PrintError("cannot listen on " + peer.Address + ":" + std::to_string(port) + ": " +
                   SystemErrorText(listener.Error()) +
                   (peer.Port ? "" : " (the port of the layout's host; --port 0 takes a free one)"));
        return SystemFailed;
    }
    TlsServerContext tls;
    if (!peer.TlsCertificate.empty() && !tls.Load(peer.TlsCertificate.c_str(), peer.TlsKey.c_str())) {
        PrintError(std::string("cannot serve TLS: ") + tls.Error());
        return UsageError;
    }
    // With --json standard output holds the connections' objects alone.
    const auto say = [&](const std::string& text) {
        if (peer.Json) {
            PrintError(text);
        } else {
            Print(text + "\n");
        }
    };
    std::string serves;
    if (framing.Kind != FramingKind::Exact) serves += std::string(", framing ") + FramingName(framing);
    if (!layout.Replies.empty()) {
        serves += ", replies in the reply layout (" + std::to_string(MessageWidth(reply.Fields->GetRequestTable())) +
                  " bytes)";
    }
    if (peer.ShortReply) serves += ", replies cut to " + std::to_string(*peer.ShortReply) + " bytes";
    if (!peer.TlsCertificate.empty()) serves += ", over TLS";
    say("listening on " + peer.Address + ":" + std::to_string(listener.Port()) + ", requests of " +
        std::to_string(requestLength) + " bytes, fault " + FaultName(peer.Fault) + serves);
    std::fflush(stdout);

    const FieldMask mask(options.Mask.c_str());
    const TraceSettings trace = TraceSettingsOf(options);
    MockHost host(peer, *requests, reply, requestLength, framing, layout.FramingCountsPrefix, mask,
                  options.Trace.empty() ? nullptr : &trace);
    if (!peer.TlsCertificate.empty()) host.Tls = &tls;
    Tally tally;
    while (!Interrupted && (peer.Count == 0 || tally.Connections < peer.Count)) {
        AcceptedConnection client = listener.Accept(SliceMs);
        if (!client.Valid()) continue;
        ++tally.Connections;
        host.Serve(tally.Connections, std::move(client), tally);
        std::fflush(stdout);
    }
    say("peer: " + std::to_string(tally.Connections) + " connections, " + std::to_string(tally.Requests) +
        " whole requests, " + std::to_string(tally.Replies) + " whole replies, fault " + FaultName(peer.Fault) +
        (Interrupted ? "; stopped by Ctrl-C" : "; stopped after --count"));
    return Succeeded;
}

}  // namespace oskiva::tools
