/*
 * Serves TCP clients over a SocketApi, with TLS as an option on each accepted connection. Listen
 * opens the listening socket; Accept waits for a client and hands its socket to an
 * AcceptedConnection, which owns it from then on. Once StartTls has made a session, receiving and
 * sending go through it instead of straight to the socket. NoSocket marks a closed object in both
 * classes, so a repeated Close closes nothing twice.
 */
#include "Listener.h"

#include <atomic>

namespace oskiva {
namespace {

// 1500 ms becomes 1 s and 500000 microseconds.
TimeLimit Within(int32_t limitMs) noexcept { return {limitMs / 1000, (limitMs % 1000) * 1000}; }

// The socket library is started once, by the first Listen of the process.
bool StartOnce(SocketApi& sockets) noexcept {
    static std::atomic<bool> started{false};
    // A failed start leaves the flag false, so the next Listen tries again.
    if (!started.load() && sockets.StartLibrary()) started.store(true);
    return started.load();
}

}  // namespace

bool AcceptedConnection::StartTls(const TlsServerContext& context, int32_t limitMs, const char*& error) noexcept {
    Tls.reset(new (std::nothrow) TlsServerSession());
    if (Tls == nullptr || !Valid()) {
        error = "no connection";
        return false;
    }
    if (Tls->Accept(context, *Sockets, Socket, limitMs)) return true;
    error = Tls->Error();
    return false;
}

int32_t AcceptedConnection::Receive(uint8_t* buffer, int32_t length, int32_t limitMs) noexcept {
    if (!Valid()) return ReceiveBroken;
    // Asked before any wait on the socket: the session may already hold decrypted bytes that such
    // a wait would not see.
    if (Tls != nullptr) return Tls->Receive(buffer, length, limitMs);
    if (Sockets->WaitReadable(Socket, Within(limitMs)) != WaitResult::Ready) return ReceiveTimedOut;
    const int32_t got = Sockets->ReceiveSome(Socket, buffer, length);
    // WouldBlock has the same value as ReceiveTimedOut (-2), so a negative count becomes
    // ReceiveBroken and is not passed on.
    return got < 0 ? ReceiveBroken : got;
}

bool AcceptedConnection::Send(const uint8_t* data, int32_t length) noexcept {
    if (Tls != nullptr) return Valid() && Tls->Send(data, length);
    while (Valid() && length > 0) {
        const int32_t sent = Sockets->SendSome(Socket, data, length);
        if (sent <= 0) return false;
        data += sent;
        length -= sent;
    }
    return Valid();
}

void AcceptedConnection::ShutdownSend() noexcept {
    // The session's end must go out while the socket can still send.
    if (Valid() && Tls != nullptr) Tls->End();
    if (Valid()) Sockets->ShutdownSend(Socket);
}

void AcceptedConnection::Reset() noexcept {
    if (!Valid()) return;
    Sockets->ResetOnClose(Socket);
    Close();
}

void AcceptedConnection::Close() noexcept {
    Tls.reset();  // a session that was not ended goes unannounced, as a TCP close
    if (Valid()) Sockets->CloseSocket(Socket);
    Socket = NoSocket;
}

bool Listener::Listen(const char* address, uint16_t port) noexcept {
    Close();
    LastError = 0;
    uint32_t where = 0;
    if (!StartOnce(Sockets)) {
        LastError = LastSocketError();
        return false;
    }
    if (!Sockets.ParseIPv4(address, where)) return false;
    // The layer writes the bound port back into port, so a request for 0 leaves the system's pick
    // for BoundPort.
    Socket = Sockets.Listen(where, port);
    if (Socket == NoSocket) {
        LastError = LastSocketError();
        return false;
    }
    BoundPort = port;
    return true;
}

AcceptedConnection Listener::Accept(int32_t limitMs) noexcept {
    if (Socket == NoSocket || Sockets.WaitReadable(Socket, Within(limitMs)) != WaitResult::Ready) {
        return AcceptedConnection();
    }
    const SocketHandle accepted = Sockets.Accept(Socket);
    return accepted == NoSocket ? AcceptedConnection() : AcceptedConnection(Sockets, accepted);
}

void Listener::Close() noexcept {
    if (Socket != NoSocket) Sockets.CloseSocket(Socket);
    Socket = NoSocket;
    BoundPort = 0;
}

}  // namespace oskiva
