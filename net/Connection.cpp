#include "Connection.h"

#include <cstdio>
#include <cstring>

#include "Clock.h"

namespace oskiva {
namespace {

// Step timing for an observer; without one the clock is never read.
int64_t StartStep(const ConnectionObserver* observer) noexcept { return observer != nullptr ? NowMicroseconds() : 0; }

void Report(ConnectionObserver* observer, StepKind kind, StepOutcome outcome, int64_t started, int32_t error = 0,
            int32_t bytes = 0, const uint8_t* data = nullptr, uint32_t address = 0,
            const IPv6Address* address6 = nullptr) noexcept {
    if (observer == nullptr) return;
    observer->OnStep({kind, outcome, StartStep(observer) - started, error, bytes, data, address, address6 != nullptr,
                      address6 != nullptr ? *address6 : IPv6Address{}, nullptr, TlsFailure::None});
}

// The socket error of the call that just failed, read only when watched.
int32_t FailureCode(const ConnectionObserver* observer) noexcept { return observer != nullptr ? LastSocketError() : 0; }

// What is left of limit once elapsed microseconds have gone, never below 0.
TimeLimit LeftOf(TimeLimit limit, int64_t elapsed) noexcept {
    int64_t left = static_cast<int64_t>(limit.Seconds) * 1000000 + limit.Microseconds - elapsed;
    if (left < 0) left = 0;
    return {static_cast<int32_t>(left / 1000000), static_cast<int32_t>(left % 1000000)};
}

// A text copied whole, or its first N - 1 bytes, with a zero behind.
template <size_t N>
void CopyText(char (&to)[N], const char* from) noexcept {
    size_t n = 0;
    for (; from[n] != 0 && n < N - 1; ++n) to[n] = from[n];
    to[n] = 0;
}

// "host:port", or "[host]:port" for an IPv6 address; the longest, a bracketed
// name of HostNameSize - 1 bytes and a port of five digits, fills the buffer.
static_assert(ServerTextSize >= 1 + (HostNameSize - 1) + 2 + 5 + 1, "every server text fits");
void NameServer(char (&to)[ServerTextSize], const char* host, uint16_t port) noexcept {
    size_t at = 0;
    const bool bracketed = std::strchr(host, ':') != nullptr;
    if (bracketed) to[at++] = '[';
    for (size_t i = 0; host[i] != 0 && i < HostNameSize - 1; ++i) to[at++] = host[i];
    if (bracketed) to[at++] = ']';
    to[at++] = ':';
    char digits[5];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + port % 10);
        port = static_cast<uint16_t>(port / 10);
    } while (port != 0);
    while (count > 0) to[at++] = digits[--count];
    to[at] = 0;
}

// The failures of a server that could not be reached at all, after which
// the second server is tried.
bool Unreachable(SocketHandle result) noexcept {
    return result == HostNotFound || result == ConnectFailed || result == WaitTimedOut;
}

}  // namespace

std::atomic<bool> SocketsStarted{false};

Connection::Connection() noexcept : Connection(DefaultConnectTimeout, DefaultReceiveTimeout, PlatformSockets()) {}

Connection::Connection(TimeLimit connectTimeout, TimeLimit receiveTimeout, SocketApi& sockets) noexcept
    : Socket(NoSocket),
      HostName{},
      SecondaryHostName{},
      Port(0),
      SecondaryPort(0),
      ConnectTimeout(connectTimeout),
      ReceiveTimeout(receiveTimeout),
      Sockets(&sockets),
      TlsServerName{},
      Pin{},
      ConnectedServer{},
      Channel(sockets),
      Session(sockets, Channel),
      Io(&sockets) {}

// A socket still open when its owner goes is closed rather than leaked.
Connection::~Connection() {
    if (Socket != NoSocket) Close();
}

void Connection::Reset() noexcept {
    if (Socket != NoSocket) Close();
    HostName[0] = 0;
    SecondaryHostName[0] = 0;
    Port = 0;
    SecondaryPort = 0;
    ConnectedServer[0] = 0;
    Failed = Server::None;
}

void Connection::SetServer(const char* host, int32_t port) noexcept {
    std::strcpy(HostName, host);
    Port = port;
}

void Connection::SetSecondaryServer(const char* host, int32_t port) noexcept {
    std::strcpy(SecondaryHostName, host);
    SecondaryPort = port;
}

void Connection::ClearServers() noexcept {
    HostName[0] = 0;
    SecondaryHostName[0] = 0;
}

void Connection::SetTls(bool on, const char* serverName, const uint8_t* fingerprint) noexcept {
    TlsOn = on;
    CopyText(TlsServerName, serverName != nullptr ? serverName : "");
    Pinned = fingerprint != nullptr;
    if (Pinned) std::memcpy(Pin, fingerprint, FingerprintSize);
}

const char* Connection::GetFailedHostName() const noexcept {
    return Failed == Server::None ? nullptr : Failed == Server::First ? HostName : SecondaryHostName;
}

int32_t Connection::GetFailedPort() const noexcept {
    return Failed == Server::None ? 0 : Failed == Server::First ? Port : SecondaryPort;
}

SocketHandle Connection::Open() noexcept {
    if (Socket != NoSocket) return Socket;
    if (!SocketsStarted.load()) {
        // Two first opens that race may both start the library; it counts
        // start-ups and allows that.
        if (!Sockets->StartLibrary()) return StartupFailed;
        SocketsStarted.store(true);
    }
    ConnectedServer[0] = 0;
    Failed = Server::None;
    bool reached = false;
    SocketHandle result = OpenServer(Server::First, reached);
    if (result < 1) {
        Failed = Server::First;
        if (!reached && FailOver && SecondaryHostName[0] != 0 && Unreachable(result)) {
            result = OpenServer(Server::Second, reached);
            if (result < 1) Failed = Server::Second;
        }
    }
    Socket = result > 0 ? result : NoSocket;
    return result;
}

// One server, within its own connect limit, the handshake included.
SocketHandle Connection::OpenServer(Server server, bool& reached) noexcept {
    const bool first = server == Server::First;
    const char* host = first ? HostName : SecondaryHostName;
    const uint16_t port = static_cast<uint16_t>(first ? Port : SecondaryPort);
    const int64_t started = NowMicroseconds();
    SocketHandle socket = ConnectWithTimeout(*Sockets, host, port, ConnectTimeout, Observer);
    reached = socket > 0;
    if (socket > 0 && TlsOn) socket = Handshake(socket, host, started);
    if (socket < 1) return socket;
    NameServer(ConnectedServer, host, port);
    return socket;
}

// The handshake on a connected socket, in what is left of the connect limit;
// the socket is closed when it fails.
SocketHandle Connection::Handshake(SocketHandle socket, const char* host, int64_t started) noexcept {
    // The host name by default; an IPv6 address without its interface.
    char name[TlsServerNameSize];
    std::snprintf(name, sizeof name, "%s", TlsServerName[0] != 0 ? TlsServerName : host);
    if (TlsServerName[0] == 0 && std::strchr(name, ':') != nullptr) name[std::strcspn(name, "%")] = 0;
    TlsSettings settings;
    settings.ServerName = name;
    settings.PinnedFingerprint = Pinned ? Pin : nullptr;
    settings.HandshakeTimeout = LeftOf(ConnectTimeout, NowMicroseconds() - started);
    settings.ReceiveTimeout = ReceiveTimeout;
    const int64_t stepStarted = StartStep(Observer);
    const int32_t result = Channel.Handshake(socket, settings);
    if (Observer != nullptr) {
        const StepOutcome outcome = result == 0              ? StepOutcome::Done
                                    : result == WaitTimedOut ? StepOutcome::TimedOut
                                                             : StepOutcome::Failed;
        Observer->OnStep({StepKind::Handshake, outcome, StartStep(Observer) - stepStarted, Channel.PlatformCode(), 0,
                          nullptr, 0, false, IPv6Address{},
                          result == 0 || result == TlsCertificateRejected ? &Channel.Session() : nullptr,
                          Channel.Failure()});
    }
    if (result != 0) {
        Sockets->CloseSocket(socket);
        return result;
    }
    Io = &Session;
    return socket;
}

SocketHandle ConnectWithTimeout(SocketApi& sockets, const char* host, int32_t port, TimeLimit timeout,
                                ConnectionObserver* observer) noexcept {
    // An empty name is no host at all. It is refused before any socket or
    // lookup: Windows resolves it to this machine, which would send the
    // request to whatever listens on the port here.
    if (host == nullptr || host[0] == 0) return HostNotFound;
    SocketHandle socket = sockets.CreateNonBlockingSocket(false);
    if (socket == NoSocket) {
        Report(observer, StepKind::Connect, StepOutcome::Failed, StartStep(observer), FailureCode(observer));
        return SocketNotCreated;
    }

    // IPv4 as always; IPv6 for a literal (no IPv4 name holds a ':') and for
    // a name without an IPv4 address, on a socket of its own.
    uint32_t address = 0;
    IPv6Address address6{};
    int64_t started = StartStep(observer);
    const bool ipv4 = std::strchr(host, ':') == nullptr && sockets.ResolveIPv4(host, address);
    if (ipv4) {
        Report(observer, StepKind::Resolve, StepOutcome::Done, started, 0, 0, nullptr, address);
    } else {
        const int32_t error = FailureCode(observer);
        sockets.CloseSocket(socket);
        if (!sockets.ResolveIPv6(host, address6)) {
            Report(observer, StepKind::Resolve, StepOutcome::NameNotFound, started, error);
            return HostNotFound;
        }
        Report(observer, StepKind::Resolve, StepOutcome::Done, started, 0, 0, nullptr, 0, &address6);
        socket = sockets.CreateNonBlockingSocket(true);
        if (socket == NoSocket) {
            Report(observer, StepKind::Connect, StepOutcome::Failed, StartStep(observer), FailureCode(observer));
            return SocketNotCreated;
        }
    }
    started = StartStep(observer);
    // Only the low 16 bits of the port reach the socket address.
    const uint16_t low = static_cast<uint16_t>(port);
    const ConnectStart start =
        ipv4 ? sockets.BeginConnect(socket, address, low) : sockets.BeginConnect6(socket, address6, low);
    if (start == ConnectStart::Failed) {
        Report(observer, StepKind::Connect, StepOutcome::Failed, started, FailureCode(observer));
        sockets.CloseSocket(socket);
        return ConnectFailed;
    }
    const WaitResult waited = start == ConnectStart::Made      ? WaitResult::Ready
                              : start == ConnectStart::Refused ? WaitResult::Refused
                                                               : sockets.WaitWritable(socket, timeout);
    switch (waited) {
    case WaitResult::Ready:
        Report(observer, StepKind::Connect, StepOutcome::Done, started);
        return socket;
    case WaitResult::Failed:
        Report(observer, StepKind::Connect, StepOutcome::Failed, started, FailureCode(observer));
        sockets.CloseSocket(socket);
        return WaitFailed;
    case WaitResult::TimedOut:
    case WaitResult::Refused:
        // A refused attempt ends as the time-out does, so it never comes back
        // as a connected socket; where the platform reports it early, it
        // fails at once instead of after the full time-out.
        if (waited == WaitResult::Refused) {
            Report(observer, StepKind::Connect, StepOutcome::Refused, started, FailureCode(observer));
        } else {
            Report(observer, StepKind::Connect, StepOutcome::TimedOut, started);
        }
        sockets.CloseSocket(socket);
        return WaitTimedOut;
    }
    sockets.CloseSocket(socket);
    return WaitFailed;
}

int32_t Connection::Send(const uint8_t* data, int32_t length) noexcept {
    MayHoldMore = false;  // an answer to what is sent now cannot be there yet
    int32_t total = 0;
    while (total < length) {
        const int64_t started = StartStep(Observer);
        int32_t sent = Io->SendSome(Socket, data + total, length - total);
        while (sent == WouldBlock) {
            if (Io->WaitWritable(Socket, NoTimeLimit) != WaitResult::Ready) break;
            sent = Io->SendSome(Socket, data + total, length - total);
        }
        if (sent < 0) {
            Report(Observer, StepKind::Send, StepOutcome::Failed, started, FailureCode(Observer));
            return SendFailed;
        }
        Report(Observer, StepKind::Send, StepOutcome::Done, started, 0, sent);
        total += sent;
    }
    return total;
}

// One receive of at most room bytes: what has arrived is taken, and a wait
// comes only when nothing has, each wait with the whole limit. Gives
// ReceiveSome's result (0: the peer closed; below 0: it failed, already
// reported), or WaitTimedOut or WaitFailed when the wait ended it. Where the
// layer prefers it, the wait comes first when nothing can be there yet:
// after a send, and after a receive that took less than it asked for.
int32_t Connection::ReceiveSomeInTime(uint8_t* to, int32_t room, int64_t started) noexcept {
    int32_t received = !MayHoldMore && Io->WaitsBeforeReceiving() ? WouldBlock : Io->ReceiveSome(Socket, to, room);
    MayHoldMore = false;
    while (received == WouldBlock) {
        switch (Io->WaitReadable(Socket, ReceiveTimeout)) {
        case WaitResult::Ready: break;
        case WaitResult::TimedOut:
            Report(Observer, StepKind::Receive, StepOutcome::TimedOut, started);
            return WaitTimedOut;
        default:
            Report(Observer, StepKind::Receive, StepOutcome::Failed, started, FailureCode(Observer));
            return WaitFailed;
        }
        received = Io->ReceiveSome(Socket, to, room);
    }
    if (received < 0) Report(Observer, StepKind::Receive, StepOutcome::Failed, started, FailureCode(Observer));
    MayHoldMore = received == room;
    return received;
}

int32_t Connection::Receive(uint8_t* buffer, int32_t length) noexcept {
    if (length < 1) return LengthTooSmall;
    int32_t total = 0;
    for (;;) {
        const int64_t started = StartStep(Observer);
        const int32_t received = ReceiveSomeInTime(buffer + total, length - total, started);
        if (received == WaitTimedOut || received == WaitFailed) return received;
        if (received < 0) return ReceiveFailed;
        if (received == 0) {
            Report(Observer, StepKind::Receive, StepOutcome::PeerClosed, started);
            return ReceiveFailed;
        }
        Report(Observer, StepKind::Receive, StepOutcome::Done, started, 0, received, buffer + total);
        total += received;
        if (total >= length) {
            buffer[total] = 0;
            return total;
        }
    }
}

int32_t Connection::ReceiveUntilClose(uint8_t* buffer, int32_t length) noexcept {
    if (length < 1) return LengthTooSmall;
    int32_t total = 0;
    while (total < length) {
        const int64_t started = StartStep(Observer);
        const int32_t received = ReceiveSomeInTime(buffer + total, length - total, started);
        if (received == WaitTimedOut || received == WaitFailed) return received;
        if (received < 0) return ReceiveFailed;
        if (received == 0) {
            // The peer's close ends the message.
            Report(Observer, StepKind::Receive, StepOutcome::PeerClosed, started);
            break;
        }
        Report(Observer, StepKind::Receive, StepOutcome::Done, started, 0, received, buffer + total);
        total += received;
    }
    buffer[total] = 0;
    return total;
}

int32_t Connection::Close() noexcept {
    const int64_t started = StartStep(Observer);
    if (Io == &Session) Channel.Close();  // the end of the session first
    Io = Sockets;
    const int32_t result = Sockets->CloseSocket(Socket);
    Report(Observer, StepKind::Close, StepOutcome::Done, started);
    Socket = NoSocket;
    MayHoldMore = false;
    return result;
}

}  // namespace oskiva
