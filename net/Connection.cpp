#include "Connection.h"

namespace oskiva {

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

SocketHandle Connection::Open() noexcept {
    if (Socket != NoSocket) return Socket;
    if (!SocketsStarted.load()) {
        // Two first opens that race may both start the library; it counts
        // start-ups and allows that.
        if (!Sockets->StartLibrary()) return StartupFailed;
        SocketsStarted.store(true);
    }
    const SocketHandle result = ConnectWithTimeout(*Sockets, HostName, Port, ConnectTimeout);
    Socket = result > 0 ? result : NoSocket;
    return result;
}

SocketHandle ConnectWithTimeout(SocketApi& sockets, const char* host, int32_t port, TimeLimit timeout) noexcept {
    if (host == nullptr) return HostNotFound;
    const SocketHandle socket = sockets.CreateStreamSocket();
    if (socket == NoSocket) return SocketNotCreated;

    uint32_t address = 0;
    if (!sockets.ResolveIPv4(host, address)) {
        sockets.CloseSocket(socket);
        return HostNotFound;
    }
    sockets.SetBlocking(socket, false);
    // Only the low 16 bits of the port reach the socket address.
    if (!sockets.BeginConnect(socket, address, static_cast<uint16_t>(port))) {
        sockets.CloseSocket(socket);
        return ConnectFailed;
    }
    switch (sockets.WaitWritable(socket, timeout)) {
    case WaitResult::Ready:
        sockets.SetBlocking(socket, true);
        return socket;
    case WaitResult::Failed:
        sockets.CloseSocket(socket);
        return WaitFailed;
    case WaitResult::TimedOut:
    case WaitResult::Refused:
        // A refused attempt ends as the time-out does, so it never comes back
        // as a connected socket; where the platform reports it early, it
        // fails at once instead of after the full time-out.
        sockets.CloseSocket(socket);
        return WaitTimedOut;
    }
    sockets.CloseSocket(socket);
    return WaitFailed;
}

int32_t Connection::Send(const uint8_t* data, int32_t length) noexcept {
    int32_t total = 0;
    while (total < length) {
        const int32_t remaining = length - total;
        const int32_t piece = remaining < MaxPiece ? remaining : MaxPiece;
        const int32_t sent = Sockets->SendSome(Socket, data + total, piece);
        if (sent < 0) return SendFailed;
        total += sent;
    }
    return total;
}

int32_t Connection::Receive(uint8_t* buffer, int32_t length) noexcept {
    if (length < 1) return LengthTooSmall;
    int32_t total = 0;
    for (;;) {
        switch (Sockets->WaitReadable(Socket, ReceiveTimeout)) {
        case WaitResult::Ready: break;
        case WaitResult::TimedOut: return WaitTimedOut;
        default: return WaitFailed;
        }
        const int32_t remaining = length - total;
        const int32_t piece = remaining <= MaxPiece ? remaining : MaxPiece;
        const int32_t received = Sockets->ReceiveSome(Socket, buffer + total, piece);
        if (received < 1) return ReceiveFailed;
        total += received;
        if (total >= length) {
            buffer[total] = 0;
            return total;
        }
    }
}

int32_t Connection::Close() noexcept {
    const int32_t result = Sockets->CloseSocket(Socket);
    Socket = NoSocket;
    return result;
}

}  // namespace oskiva
