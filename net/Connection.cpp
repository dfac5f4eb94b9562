#include "Connection.h"

#include <cstring>

#include "Clock.h"

namespace oskiva {
namespace {

// Step timing for an observer; without one the clock is never read.
int64_t StartStep(const ConnectionObserver* observer) noexcept { return observer != nullptr ? NowMicroseconds() : 0; }

void Report(ConnectionObserver* observer, StepKind kind, StepOutcome outcome, int64_t started, int32_t error = 0,
            int32_t bytes = 0, const uint8_t* data = nullptr, uint32_t address = 0) noexcept {
    if (observer == nullptr) return;
    observer->OnStep({kind, outcome, StartStep(observer) - started, error, bytes, data, address});
}

// The socket error of the call that just failed, read only when watched.
int32_t FailureCode(const ConnectionObserver* observer) noexcept { return observer != nullptr ? LastSocketError() : 0; }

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
      Sockets(&sockets) {}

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

SocketHandle Connection::Open() noexcept {
    if (Socket != NoSocket) return Socket;
    if (!SocketsStarted.load()) {
        // Two first opens that race may both start the library; it counts
        // start-ups and allows that.
        if (!Sockets->StartLibrary()) return StartupFailed;
        SocketsStarted.store(true);
    }
    const SocketHandle result = ConnectWithTimeout(*Sockets, HostName, Port, ConnectTimeout, Observer);
    Socket = result > 0 ? result : NoSocket;
    return result;
}

SocketHandle ConnectWithTimeout(SocketApi& sockets, const char* host, int32_t port, TimeLimit timeout,
                                ConnectionObserver* observer) noexcept {
    // An empty name is no host at all. It is refused before any socket or
    // lookup: Windows resolves it to this machine, which would send the
    // request to whatever listens on the port here.
    if (host == nullptr || host[0] == 0) return HostNotFound;
    const SocketHandle socket = sockets.CreateStreamSocket();
    if (socket == NoSocket) {
        Report(observer, StepKind::Connect, StepOutcome::Failed, StartStep(observer), FailureCode(observer));
        return SocketNotCreated;
    }

    uint32_t address = 0;
    int64_t started = StartStep(observer);
    if (!sockets.ResolveIPv4(host, address)) {
        Report(observer, StepKind::Resolve, StepOutcome::NameNotFound, started, FailureCode(observer));
        sockets.CloseSocket(socket);
        return HostNotFound;
    }
    Report(observer, StepKind::Resolve, StepOutcome::Done, started, 0, 0, nullptr, address);
    started = StartStep(observer);
    sockets.SetBlocking(socket, false);
    // Only the low 16 bits of the port reach the socket address.
    if (!sockets.BeginConnect(socket, address, static_cast<uint16_t>(port))) {
        Report(observer, StepKind::Connect, StepOutcome::Failed, started, FailureCode(observer));
        sockets.CloseSocket(socket);
        return ConnectFailed;
    }
    const WaitResult waited = sockets.WaitWritable(socket, timeout);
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
    int32_t total = 0;
    while (total < length) {
        const int64_t started = StartStep(Observer);
        int32_t sent = Sockets->SendSome(Socket, data + total, length - total);
        while (sent == WouldBlock) {
            if (Sockets->WaitWritable(Socket, NoTimeLimit) != WaitResult::Ready) break;
            sent = Sockets->SendSome(Socket, data + total, length - total);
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

int32_t Connection::Receive(uint8_t* buffer, int32_t length) noexcept {
    if (length < 1) return LengthTooSmall;
    int32_t total = 0;
    for (;;) {
        // What has arrived is taken at once; a wait comes only when nothing
        // has, and each wait has the whole limit.
        const int64_t started = StartStep(Observer);
        int32_t received = Sockets->ReceiveSome(Socket, buffer + total, length - total);
        while (received == WouldBlock) {
            switch (Sockets->WaitReadable(Socket, ReceiveTimeout)) {
            case WaitResult::Ready: break;
            case WaitResult::TimedOut:
                Report(Observer, StepKind::Receive, StepOutcome::TimedOut, started);
                return WaitTimedOut;
            default:
                Report(Observer, StepKind::Receive, StepOutcome::Failed, started, FailureCode(Observer));
                return WaitFailed;
            }
            received = Sockets->ReceiveSome(Socket, buffer + total, length - total);
        }
        if (received < 1) {
            const StepOutcome outcome = received == 0 ? StepOutcome::PeerClosed : StepOutcome::Failed;
            Report(Observer, StepKind::Receive, outcome, started, received == 0 ? 0 : FailureCode(Observer));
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
        // As Receive: what has arrived at once, a wait only when nothing has.
        const int64_t started = StartStep(Observer);
        int32_t received = Sockets->ReceiveSome(Socket, buffer + total, length - total);
        while (received == WouldBlock) {
            switch (Sockets->WaitReadable(Socket, ReceiveTimeout)) {
            case WaitResult::Ready: break;
            case WaitResult::TimedOut:
                Report(Observer, StepKind::Receive, StepOutcome::TimedOut, started);
                return WaitTimedOut;
            default:
                Report(Observer, StepKind::Receive, StepOutcome::Failed, started, FailureCode(Observer));
                return WaitFailed;
            }
            received = Sockets->ReceiveSome(Socket, buffer + total, length - total);
        }
        if (received == 0) {
            // The peer's close ends the message.
            Report(Observer, StepKind::Receive, StepOutcome::PeerClosed, started);
            break;
        }
        if (received < 0) {
            Report(Observer, StepKind::Receive, StepOutcome::Failed, started, FailureCode(Observer));
            return ReceiveFailed;
        }
        Report(Observer, StepKind::Receive, StepOutcome::Done, started, 0, received, buffer + total);
        total += received;
    }
    buffer[total] = 0;
    return total;
}

int32_t Connection::Close() noexcept {
    const int64_t started = StartStep(Observer);
    const int32_t result = Sockets->CloseSocket(Socket);
    Report(Observer, StepKind::Close, StepOutcome::Done, started);
    Socket = NoSocket;
    return result;
}

}  // namespace oskiva
