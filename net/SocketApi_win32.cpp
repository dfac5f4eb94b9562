// Windows Sockets 2. The library is started by the first Open in the process
// and never shut down.
#include <winsock2.h>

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

// A failed connection attempt shows only in an exception set, which is not
// passed: such an attempt ends as the time-out.
WaitResult Wait(SocketHandle socket, bool forWriting, TimeLimit limit) noexcept {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(ToSocket(socket), &set);
    timeval value = ToTimeval(limit);
    timeval* const timeout = limit.Seconds < 0 ? nullptr : &value;  // null: no limit
    const int ready = forWriting ? select(0, nullptr, &set, nullptr, timeout) : select(0, &set, nullptr, nullptr, timeout);
    if (ready == SOCKET_ERROR) return WaitResult::Failed;
    return ready == 0 ? WaitResult::TimedOut : WaitResult::Ready;
}

class WinSockets final : public SocketApi {
public:
    bool StartLibrary() noexcept override {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }

    SocketHandle CreateStreamSocket() noexcept override {
        const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (socket == INVALID_SOCKET) return NoSocket;
        // A handle that would not read as a positive SocketHandle cannot be
        // told from a failure: it is closed rather than leaked or cut.
        const SocketHandle handle = static_cast<SocketHandle>(socket);
        if (handle < 1) {
            closesocket(socket);
            WSASetLastError(WSAEMFILE);
            return NoSocket;
        }
        return handle;
    }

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

    bool BeginConnect(SocketHandle socket, uint32_t address, uint16_t port) noexcept override {
        sockaddr_in target;
        std::memset(&target, 0, sizeof target);
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = address;
        target.sin_port = htons(port);
        if (connect(ToSocket(socket), reinterpret_cast<const sockaddr*>(&target), sizeof target) != SOCKET_ERROR) return true;
        return WSAGetLastError() == WSAEWOULDBLOCK;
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
