// A TLS session seen as a socket layer: the connection's send and receive
// loops run over it unchanged when TLS is on. A receive hands over the
// plaintext the channel read (the channel itself waits, each wait within the
// receive limit); the end of the session reads as the peer's close; a
// channel's time-out or failed wait is a receive that would block followed by
// a wait with that result, so the loops report and return exactly what they
// do over TCP. Every other call goes to the socket layer underneath.
#pragma once

#include "SocketApi.h"
#include "TlsChannel.h"

namespace oskiva {

class SessionSockets final : public SocketApi {
public:
    SessionSockets(SocketApi& sockets, TlsChannel& channel) noexcept : Sockets(&sockets), Channel(&channel) {}

    bool StartLibrary() noexcept override { return Sockets->StartLibrary(); }
    SocketHandle CreateStreamSocket() noexcept override { return Sockets->CreateStreamSocket(); }
    bool ResolveIPv4(const char* host, uint32_t& address) noexcept override { return Sockets->ResolveIPv4(host, address); }
    void SetBlocking(SocketHandle socket, bool blocking) noexcept override { Sockets->SetBlocking(socket, blocking); }
    ConnectStart BeginConnect(SocketHandle socket, uint32_t address, uint16_t port) noexcept override {
        return Sockets->BeginConnect(socket, address, port);
    }
    // The channel waits for room itself: its send is over when it returns.
    WaitResult WaitWritable(SocketHandle, TimeLimit) noexcept override { return WaitResult::Failed; }
    WaitResult WaitReadable(SocketHandle socket, TimeLimit limit) noexcept override;
    int32_t SendSome(SocketHandle socket, const uint8_t* data, int32_t length) noexcept override;
    int32_t ReceiveSome(SocketHandle socket, uint8_t* buffer, int32_t length) noexcept override;
    int32_t CloseSocket(SocketHandle socket) noexcept override { return Sockets->CloseSocket(socket); }

private:
    SocketApi* Sockets;
    TlsChannel* Channel;
    // What the next wait reports after the channel's own wait failed.
    WaitResult Pending = WaitResult::Ready;
};

}  // namespace oskiva
