// Windows Sockets 2. The library is started by the first Open in the process
// and never shut down.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "SocketApi.h"

namespace oskiva {
namespace {

static_assert(sizeof(SocketHandle) == sizeof(SOCKET), "a SOCKET must fit a SocketHandle whole");

SOCKET ToSocket(SocketHandle handle) noexcept { return static_cast<SOCKET>(handle); }

timeval ToTimeval(TimeLimit limit) noexcept {
    timeval value;
    value.tv_sec = limit.Seconds;
    value.tv_usec = limit.Microseconds;
    return value;
}

// A connection attempt that failed shows only in the exception set, which is
// watched while waiting to write: a refusal is reported when it comes, with
// the socket's error as the last one.
WaitResult Wait(SocketHandle socket, bool forWriting, TimeLimit limit) noexcept {
    fd_set set;
    fd_set failed;
    FD_ZERO(&set);
    FD_SET(ToSocket(socket), &set);
    FD_ZERO(&failed);
    FD_SET(ToSocket(socket), &failed);
    timeval value = ToTimeval(limit);
    timeval* const timeout = limit.Seconds < 0 ? nullptr : &value;  // null: no limit
    const int ready = forWriting ? select(0, nullptr, &set, &failed, timeout) : select(0, &set, nullptr, nullptr, timeout);
    if (ready == SOCKET_ERROR) return WaitResult::Failed;
    if (ready == 0) return WaitResult::TimedOut;
    if (forWriting && FD_ISSET(ToSocket(socket), &failed)) {
        int error = 0;
        int size = sizeof error;
        getsockopt(ToSocket(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
        if (error != 0) {
            WSASetLastError(error);
            return WaitResult::Refused;
        }
        // Urgent data, not a failure; the wait is over only if writable.
        if (!FD_ISSET(ToSocket(socket), &set)) return WaitResult::Failed;
    }
    return WaitResult::Ready;
}

// Starts a connect on a non-blocking socket. A near host has often accepted
// by the time a second call asks, which then answers WSAEISCONN: the connect
// is made, and needs no wait, which costs more than a call (under Wine a
// wait is two server requests, the call one). Any other answer leaves the
// attempt to the wait, except one that it failed: then the socket's own
// error, which the wait would read, is the reason (the second call's code
// need not be: Wine answers an attempt refused with "connection aborted").
ConnectStart StartConnect(SocketHandle socket, const sockaddr* target, int size) noexcept {
    const SOCKET handle = ToSocket(socket);
    if (connect(handle, target, size) != SOCKET_ERROR) return ConnectStart::Made;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return ConnectStart::Failed;
    if (connect(handle, target, size) != SOCKET_ERROR) return ConnectStart::Made;
    switch (WSAGetLastError()) {
    case WSAEISCONN: return ConnectStart::Made;
    case WSAEALREADY:
    case WSAEINVAL:
    case WSAEWOULDBLOCK: return ConnectStart::UnderWay;
    default: break;
    }
    int error = 0;
    int length = sizeof error;
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error == 0) {
        return ConnectStart::UnderWay;
    }
    WSASetLastError(error);
    return ConnectStart::Refused;
}

// A handle that would not read as a positive SocketHandle cannot be told from
// a failure: it is closed rather than leaked or cut.
SocketHandle Opened(SOCKET socket) noexcept {
    if (socket == INVALID_SOCKET) return NoSocket;
    const SocketHandle handle = static_cast<SocketHandle>(socket);
    if (handle < 1) {
        closesocket(socket);
        WSASetLastError(WSAEMFILE);
        return NoSocket;
    }
    return handle;
}

class WinSockets final : public SocketApi {
public:
    bool StartLibrary() noexcept override {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }

    SocketHandle CreateStreamSocket() noexcept override { return Opened(::socket(AF_INET, SOCK_STREAM, 0)); }

    bool ResolveIPv4(const char* host, uint32_t& address) noexcept override {
        const unsigned long dotted = inet_addr(host);
        if (dotted != INADDR_NONE) {
            address = static_cast<uint32_t>(dotted);
            return true;
        }
        const hostent* entry = gethostbyname(host);
        if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
            WSASetLastError(WSAEINVAL);
            return false;
        }
        std::memcpy(&address, entry->h_addr_list[0], sizeof address);
        return true;
    }

    void SetBlocking(SocketHandle socket, bool blocking) noexcept override {
        u_long nonBlocking = blocking ? 0 : 1;
        ioctlsocket(ToSocket(socket), FIONBIO, &nonBlocking);
    }

    ConnectStart BeginConnect(SocketHandle socket, uint32_t address, uint16_t port) noexcept override {
        sockaddr_in target;
        std::memset(&target, 0, sizeof target);
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = address;
        target.sin_port = htons(port);
        return StartConnect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    }

    WaitResult WaitWritable(SocketHandle socket, TimeLimit limit) noexcept override { return Wait(socket, true, limit); }
    WaitResult WaitReadable(SocketHandle socket, TimeLimit limit) noexcept override { return Wait(socket, false, limit); }

    int32_t SendSome(SocketHandle socket, const uint8_t* data, int32_t length) noexcept override {
        const int sent = send(ToSocket(socket), reinterpret_cast<const char*>(data), length, 0);
        if (sent == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? WouldBlock : -1;
        return sent;
    }

    int32_t ReceiveSome(SocketHandle socket, uint8_t* buffer, int32_t length) noexcept override {
        const int received = recv(ToSocket(socket), reinterpret_cast<char*>(buffer), length, 0);
        if (received == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? WouldBlock : -1;
        return received;
    }

    int32_t CloseSocket(SocketHandle socket) noexcept override { return closesocket(ToSocket(socket)); }

    bool ResolveIPv6(const char* host, IPv6Address& address) noexcept override {
        addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET6;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int failed = getaddrinfo(host, nullptr, &hints, &found);
        if (failed != 0 || found == nullptr) {
            WSASetLastError(failed != 0 ? failed : WSANO_DATA);
            return false;
        }
        const sockaddr_in6& first = *reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
        std::memcpy(address.Bytes, &first.sin6_addr, sizeof address.Bytes);
        address.ScopeId = first.sin6_scope_id;
        freeaddrinfo(found);
        return true;
    }

    SocketHandle CreateStreamSocket6() noexcept override { return Opened(::socket(AF_INET6, SOCK_STREAM, 0)); }

    ConnectStart BeginConnect6(SocketHandle socket, const IPv6Address& address, uint16_t port) noexcept override {
        sockaddr_in6 target;
        std::memset(&target, 0, sizeof target);
        target.sin6_family = AF_INET6;
        std::memcpy(&target.sin6_addr, address.Bytes, sizeof address.Bytes);
        target.sin6_scope_id = address.ScopeId;
        target.sin6_port = htons(port);
        return StartConnect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    }

    bool ParseIPv4(const char* text, uint32_t& address) noexcept override {
        const unsigned long parsed = inet_addr(text);
        if (parsed == INADDR_NONE) return false;
        address = static_cast<uint32_t>(parsed);
        return true;
    }

    SocketHandle Listen(uint32_t address, uint16_t& port) noexcept override {
        sockaddr_in where;
        std::memset(&where, 0, sizeof where);
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = address;
        where.sin_port = htons(port);
        const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (socket == INVALID_SOCKET) return NoSocket;
        int size = sizeof where;
        if (bind(socket, reinterpret_cast<sockaddr*>(&where), size) != 0 || listen(socket, 16) != 0 ||
            getsockname(socket, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
            const int error = WSAGetLastError();  // the reason, for LastSocketError
            closesocket(socket);
            WSASetLastError(error);
            return NoSocket;
        }
        port = ntohs(where.sin_port);
        return static_cast<SocketHandle>(socket);
    }

    SocketHandle Accept(SocketHandle listener) noexcept override {
        const SOCKET accepted = accept(ToSocket(listener), nullptr, nullptr);
        return accepted == INVALID_SOCKET ? NoSocket : static_cast<SocketHandle>(accepted);
    }

    void ShutdownSend(SocketHandle socket) noexcept override { shutdown(ToSocket(socket), SD_SEND); }

    void ResetOnClose(SocketHandle socket) noexcept override {
        const linger option{1, 0};
        setsockopt(ToSocket(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
    }
};

}  // namespace

SocketApi& PlatformSockets() noexcept {
    static WinSockets sockets;
    return sockets;
}

int32_t LastSocketError() noexcept { return WSAGetLastError(); }

const char* SocketErrorName(int32_t code) noexcept {
    switch (code) {
    case WSAECONNREFUSED: return "WSAECONNREFUSED: connection refused";
    case WSAETIMEDOUT: return "WSAETIMEDOUT: timed out";
    case WSAECONNRESET: return "WSAECONNRESET: connection reset by peer";
    case WSAECONNABORTED: return "WSAECONNABORTED: connection aborted";
    case WSAENETUNREACH: return "WSAENETUNREACH: network unreachable";
    case WSAEHOSTUNREACH: return "WSAEHOSTUNREACH: host unreachable";
    case WSAENETDOWN: return "WSAENETDOWN: network down";
    case WSAEADDRNOTAVAIL: return "WSAEADDRNOTAVAIL: address not available";
    case WSAHOST_NOT_FOUND: return "WSAHOST_NOT_FOUND: name not found";
    case WSATRY_AGAIN: return "WSATRY_AGAIN: name server not reached";
    case WSANO_DATA: return "WSANO_DATA: name has no address";
    case WSANOTINITIALISED: return "WSANOTINITIALISED: socket library not started";
    case WSAEMFILE: return "WSAEMFILE: too many sockets";
    case WSAENOBUFS: return "WSAENOBUFS: no buffer space";
    case WSAEINVAL: return "WSAEINVAL: invalid argument";
    default: return "";
    }
}

}  // namespace oskiva
