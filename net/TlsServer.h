// The server side of TLS, for the mock host: a certificate and its key from
// PEM files, and sessions over accepted sockets. OpenSSL in the native build;
// the Windows build serves plain TCP only and says so when asked for TLS.
#pragma once

#include <cstdint>
#include <memory>

#include "SocketApi.h"

namespace oskiva {

class TlsServerContext {
public:
    TlsServerContext() noexcept;
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;

    // The certificate (with its chain, if the file has one) and its private
    // key, both PEM: true, or false with Error() saying why.
    bool Load(const char* certificateFile, const char* keyFile) noexcept;
    const char* Error() const noexcept { return Reason; }

    struct Platform;
    Platform* Get() const noexcept { return State.get(); }

private:
    std::unique_ptr<Platform> State;
    char Reason[256];
};

// One accepted connection's session. Its socket stays the caller's.
class TlsServerSession {
public:
    TlsServerSession() noexcept;
    ~TlsServerSession();
    TlsServerSession(const TlsServerSession&) = delete;
    TlsServerSession& operator=(const TlsServerSession&) = delete;

    // The handshake within limitMs: true, or false with Error() saying why.
    bool Accept(const TlsServerContext& context, SocketApi& sockets, SocketHandle socket, int32_t limitMs) noexcept;
    // As AcceptedConnection::Receive: a count, 0 when the client ended the
    // session or closed, -2 when nothing came within limitMs, -1 on failure.
    int32_t Receive(uint8_t* buffer, int32_t length, int32_t limitMs) noexcept;
    bool Send(const uint8_t* data, int32_t length) noexcept;
    // Ends the session (close_notify) without waiting for the client's.
    void End() noexcept;
    const char* Error() const noexcept { return Reason; }

    struct Platform;

private:
    std::unique_ptr<Platform> State;
    char Reason[256];
};

}  // namespace oskiva
