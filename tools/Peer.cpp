// peer: a mock host. It reads requests of the layout's length, decodes them
// with the layout's fields and answers with the layout's reply values (made
// by the request encoder), an echo or a file, or with one of the faults a
// client must survive.
#include <chrono>
#include <csignal>
#include <thread>

#include "Console.h"
#include "Output.h"
#include "Text.h"
#include "trace/Trace.h"
#include "trace/TraceFile.h"
#include "net/Listener.h"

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
    void Request(int32_t got, int32_t expected, const std::string& dump, Json message) {
        Text += Tag + "request, " + std::to_string(got) + " of " + std::to_string(expected) + " bytes\n" + dump;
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

class MockHost {
public:
    MockHost(const PeerOptions& options, Linker& requests, std::vector<uint8_t> reply, int32_t requestLength,
             const FieldMask& mask, const TraceSettings* trace)
        : Options(options),
          Requests(requests),
          Reply(std::move(reply)),
          RequestLength(requestLength),
          Mask(mask),
          Trace(trace) {}

    // One connection, from accept to close. The exchange trace is to be
    // written per connection here.
    // One connection, from accept to close; what it printed is also its
    // record in the trace file.
    void Serve(int32_t number, AcceptedConnection client, Tally& tally) {
        ConnectionLog log(Trace, Options.Json, number, Options.Fault);
        if (Options.Fault == PeerFault::CloseAtOnce) {
            client.Close();
            log.Outcome("closed at once");
            return;
        }
        std::vector<uint8_t> request(ReplyCapacity, 0);
        const int32_t got = ReceiveUpTo(client, request.data(), RequestLength, ClientIdleMs);
        // The layout's fields cut the request into values, as they cut a reply.
        Requests.DecodeResponse(request.data(), got);
        log.Request(got, RequestLength, Dump(Requests, Direction::Reply, request.data(), got, Mask),
                    MessageJson(Requests, Direction::Reply, request.data(), got, Mask));
        if (got < RequestLength) {
            log.Outcome("the client stopped before the whole request; closed");
            return;
        }
        ++tally.Requests;

        const std::vector<uint8_t> answer =
            Options.Echo ? std::vector<uint8_t>(request.begin(), request.begin() + got) : Reply;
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
        const std::string hex = HexLine(Requests, bytes, size, Mask);
        log.Replied(size, hex);
        log.Outcome("replied " + std::to_string(size) + " bytes" + how + ": " + hex);
        // An orderly end: the client reads to the end before it goes.
        client.ShutdownSend();
        WaitForClose(client, DrainMs);
    }

private:
    const PeerOptions& Options;
    Linker& Requests;  // the layout's fields, which also decode what arrives
    std::vector<uint8_t> Reply;
    int32_t RequestLength;
    const FieldMask& Mask;
    const TraceSettings* Trace;  // null: no trace
};

// The reply of the layout: its fields with their reply values, RspLen bytes
// long when that is set (cut, or padded with zeros).
bool MakeReply(const Layout& layout, const PeerOptions& options, std::vector<uint8_t>& reply) {
    if (!options.ReplyPath.empty()) {
        std::string error;
        if (ReadMessageFile(options.ReplyPath, options.ReplyHex, reply, error)) return true;
        PrintError(error);
        return false;
    }
    Declaration declaration;
    std::unique_ptr<Linker> replies = DeclareLayout(layout, FieldValues::Reply, declaration);
    reply.assign(RequestCapacity, 0);
    const int32_t length = replies->EncodeRequest(reply.data(), RequestCapacity);
    reply.resize(length > 0 ? static_cast<size_t>(length) : 0);
    if (layout.HasRspLen && layout.RspLen > 0 && layout.RspLen < ReplyCapacity) reply.resize(layout.RspLen, 0);
    return true;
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
    Declaration declaration;
    std::unique_ptr<Linker> requests = DeclareLayout(layout, FieldValues::Request, declaration);
    if (declaration.Code != 0) {
        PrintError(declaration.Refusal);
        return CoreFailed;
    }
    std::vector<uint8_t> scratch(RequestCapacity);
    const int32_t requestLength = requests->EncodeRequest(scratch.data(), RequestCapacity);
    std::vector<uint8_t> reply;
    if (!MakeReply(layout, peer, reply)) return UsageError;

    std::signal(SIGINT, OnInterrupt);
    const uint16_t port = PortOf(layout, peer, *requests);
    Listener listener;
    if (!listener.Listen(peer.Address.c_str(), port)) {
        PrintError("cannot listen on " + peer.Address + ":" + std::to_string(port) + ": " +
                   SystemErrorText(listener.Error()) +
                   (peer.Port ? "" : " (the port of the layout's host; --port 0 takes a free one)"));
        return SystemFailed;
    }
    // With --json standard output holds the connections' objects alone.
    const auto say = [&](const std::string& text) {
        if (peer.Json) {
            PrintError(text);
        } else {
            Print(text + "\n");
        }
    };
    say("listening on " + peer.Address + ":" + std::to_string(listener.Port()) + ", requests of " +
        std::to_string(requestLength) + " bytes, fault " + FaultName(peer.Fault));
    std::fflush(stdout);

    const FieldMask mask(options.Mask.c_str());
    const TraceSettings trace = TraceSettingsOf(options);
    MockHost host(peer, *requests, reply, requestLength, mask, options.Trace.empty() ? nullptr : &trace);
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
