// The platform's socket calls that a Connection and a Listener need, behind
// one small interface: Windows Sockets on Win32, BSD sockets on POSIX
// systems. Tests wrap it to watch or fail individual calls.
#pragma once

#include <cstdint>

namespace oskiva {

// A socket handle, held whole in a pointer-sized signed integer (a Windows
// SOCKET is pointer-sized); -1 when there is none. A valid handle is above 0.
using SocketHandle = intptr_t;
constexpr SocketHandle NoSocket = -1;

struct TimeLimit {
    int32_t Seconds;
    int32_t Microseconds;
};

// A wait with this limit lasts until the socket is ready, as a blocking call
// would.
constexpr TimeLimit NoTimeLimit{-1, 0};

// What SendSome and ReceiveSome return when a non-blocking socket can move
// nothing at once; the call may be made again once a wait says ready.
constexpr int32_t WouldBlock = -2;

enum class ConnectStart { Failed, UnderWay, Made, Refused };

enum class WaitResult { Ready, TimedOut, Failed, Refused };

// An IPv6 address as its 16 bytes in network order, and the interface a
// link-local one is reached through (0: none given).
struct IPv6Address {
    uint8_t Bytes[16];
    uint32_t ScopeId;
};

class SocketApi {
public:
    // Starts the socket library once more (WSAStartup 2.2); true when it did.
    virtual bool StartLibrary() noexcept = 0;
    // An IPv4 stream socket, or NoSocket.
    virtual SocketHandle CreateStreamSocket() noexcept = 0;
    // A dotted IPv4 address, else the first address of the resolved name, in
    // network order. False when neither works.
    virtual bool ResolveIPv4(const char* host, uint32_t& address) noexcept = 0;
    virtual void SetBlocking(SocketHandle socket, bool blocking) noexcept = 0;
    // A stream socket already in non-blocking mode, as a connect with a time
    // limit begins (an IPv6 one for ipv6), or NoSocket. By default a socket
    // made and then switched; a platform that makes one so at once does.
    virtual SocketHandle CreateNonBlockingSocket(bool ipv6) noexcept {
        const SocketHandle socket = ipv6 ? CreateStreamSocket6() : CreateStreamSocket();
        if (socket != NoSocket) SetBlocking(socket, false);
        return socket;
    }
    // Starts a connection on a non-blocking socket: made already (no wait is
    // needed), under way (WaitWritable tells how it ends), failed at once, or
    // begun and already failed as a wait would report it (Refused, with the
    // socket's error as the last one).
    virtual ConnectStart BeginConnect(SocketHandle socket, uint32_t address, uint16_t port) noexcept = 0;
    // Waits for a connection under way, or a full send buffer, to become
    // writable. A limit with negative Seconds waits for ever.
    virtual WaitResult WaitWritable(SocketHandle socket, TimeLimit limit) noexcept = 0;
    virtual WaitResult WaitReadable(SocketHandle socket, TimeLimit limit) noexcept = 0;
    // One send or receive call: the count moved, 0 for a closed peer on
    // receive, WouldBlock when a non-blocking socket cannot move a byte yet,
    // -1 on failure.
    virtual int32_t SendSome(SocketHandle socket, const uint8_t* data, int32_t length) noexcept = 0;
    virtual int32_t ReceiveSome(SocketHandle socket, uint8_t* buffer, int32_t length) noexcept = 0;
    virtual int32_t CloseSocket(SocketHandle socket) noexcept = 0;
    // True where a receive that can only find nothing is best begun with its
    // wait: where a wait is one call, as cheap as a receive that moves
    // nothing. False keeps the receive first, for a layer whose waits cost
    // more than such a receive, or that may hold bytes of its own.
    virtual bool WaitsBeforeReceiving() const noexcept { return false; }

    // The IPv6 path, for names that have no IPv4 address: an IPv6 literal
    // ("::1", "fe80::1%3"), else the first IPv6 address of the resolved
    // name; an IPv6 stream socket; a connection started to an address. A
    // layer without IPv6 keeps these failing defaults.
    virtual bool ResolveIPv6(const char*, IPv6Address&) noexcept { return false; }
    virtual SocketHandle CreateStreamSocket6() noexcept { return NoSocket; }
    virtual ConnectStart BeginConnect6(SocketHandle, const IPv6Address&, uint16_t) noexcept {
        return ConnectStart::Failed;
    }

    // The server side, for a mock host; a layer that serves nothing keeps
    // these failing defaults. A dotted IPv4 address in network order, read
    // as the platform reads one.
    virtual bool ParseIPv4(const char*, uint32_t&) noexcept { return false; }
    // A socket listening on address and port (0: one the system picks),
    // with port set to the one bound; NoSocket when that fails.
    virtual SocketHandle Listen(uint32_t, uint16_t&) noexcept { return NoSocket; }
    virtual SocketHandle Accept(SocketHandle) noexcept { return NoSocket; }
    // Ends the sending direction: the peer reads the end of the stream.
    virtual void ShutdownSend(SocketHandle) noexcept {}
    // The next close resets the connection instead of ending it in order.
    virtual void ResetOnClose(SocketHandle) noexcept {}

protected:
    ~SocketApi() = default;
};

// The platform's implementation; it lives as long as the process.
SocketApi& PlatformSockets() noexcept;

// The calling thread's last socket error (errno, WSAGetLastError), and a
// short readable name for a code ("ECONNREFUSED: connection refused"); the
// name is "" for a code it does not know.
int32_t LastSocketError() noexcept;
const char* SocketErrorName(int32_t code) noexcept;

}  // namespace oskiva
