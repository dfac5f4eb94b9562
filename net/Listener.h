// The server side of a TCP connection, for a mock host: a listening IPv4
// socket and the connections it accepts, on the same platform socket layer
// as the Connection. Both sockets are owned and closed by their objects.
#pragma once

#include <cstdint>
#include <memory>

#include "SocketApi.h"
#include "TlsServer.h"

namespace oskiva {

// What Receive yields besides a count of bytes (0 means the client closed).
constexpr int32_t ReceiveTimedOut = -2;
constexpr int32_t ReceiveBroken = -1;

class AcceptedConnection {
public:
    AcceptedConnection() noexcept = default;
    AcceptedConnection(SocketApi& sockets, SocketHandle socket) noexcept : Sockets(&sockets), Socket(socket) {}
    AcceptedConnection(AcceptedConnection&& other) noexcept
        : Sockets(other.Sockets), Socket(other.Socket), Tls(std::move(other.Tls)) {
        other.Socket = NoSocket;
    }
    AcceptedConnection& operator=(AcceptedConnection&& other) noexcept {
        if (this != &other) {
            Close();
            Sockets = other.Sockets;
            Socket = other.Socket;
            Tls = std::move(other.Tls);
            other.Socket = NoSocket;
        }
        return *this;
    }
    AcceptedConnection(const AcceptedConnection&) = delete;
    AcceptedConnection& operator=(const AcceptedConnection&) = delete;
    ~AcceptedConnection() { Close(); }

    bool Valid() const noexcept { return Socket != NoSocket; }
    // Runs the TLS handshake within limitMs; from then on everything goes
    // through the session. False with error filled when it failed (the
    // connection stays open, for the caller to close).
    bool StartTls(const TlsServerContext& context, int32_t limitMs, const char*& error) noexcept;
    // Up to length bytes as soon as some arrive within limitMs: their count,
    // 0 when the client closed, ReceiveTimedOut or ReceiveBroken.
    int32_t Receive(uint8_t* buffer, int32_t length, int32_t limitMs) noexcept;
    // Every byte, or false.
    bool Send(const uint8_t* data, int32_t length) noexcept;
    // Ends the sending direction: the client reads the end of the stream
    // (after the end of the TLS session, with TLS).
    void ShutdownSend() noexcept;
    // Closes so that the client sees a reset instead of an orderly end.
    void Reset() noexcept;
    void Close() noexcept;

private:
    SocketApi* Sockets = nullptr;
    SocketHandle Socket = NoSocket;
    std::unique_ptr<TlsServerSession> Tls;
};

class Listener {
public:
    explicit Listener(SocketApi& sockets = PlatformSockets()) noexcept : Sockets(sockets) {}
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { Close(); }

    // Listens on a dotted IPv4 address and a port (0: one the system picks).
    // On failure Error() is the system's reason (errno, WSAGetLastError), or
    // 0 when the address is not a dotted IPv4 address.
    bool Listen(const char* address, uint16_t port) noexcept;
    int Error() const noexcept { return LastError; }
    uint16_t Port() const noexcept { return BoundPort; }
    // A connection that arrives within limitMs; an invalid one otherwise.
    AcceptedConnection Accept(int32_t limitMs) noexcept;
    void Close() noexcept;

private:
    SocketApi& Sockets;
    SocketHandle Socket = NoSocket;
    uint16_t BoundPort = 0;
    int LastError = 0;
};

}  // namespace oskiva
