// BSD sockets. There is no library to start, and waits use poll, which has no
// limit on descriptor numbers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "SocketApi.h"

namespace oskiva {
namespace {

int Milliseconds(TimeLimit limit) noexcept {
    if (limit.Seconds < 0) return -1;  // no limit
    const long long ms = static_cast<long long>(limit.Seconds) * 1000 + (limit.Microseconds + 999) / 1000;
    if (ms < 0) return 0;  // poll would take a negative value as "for ever"
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// Descriptors are ints: every handle this layer gives out fits one.
int Fd(SocketHandle socket) noexcept { return static_cast<int>(socket); }

// The events poll saw are left in seen.
WaitResult Wait(SocketHandle socket, short events, TimeLimit limit, short& seen) noexcept {
    pollfd entry{Fd(socket), events, 0};
    int ready;
    do {
        ready = poll(&entry, 1, Milliseconds(limit));
    } while (ready < 0 && errno == EINTR);
    seen = entry.revents;
    if (ready < 0) return WaitResult::Failed;
    return ready == 0 ? WaitResult::TimedOut : WaitResult::Ready;
}

// The handle 0 (a process started with stdin closed) would read as a failure
// to the Connection: it is moved to another number.
SocketHandle Opened(int fd) noexcept {
    if (fd == 0) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        fd = moved;
    }
    return fd < 0 ? NoSocket : fd;
}

// What a non-blocking connect's return says; one interrupted goes on, as
// one under way.
ConnectStart Started(int connected) noexcept {
    if (connected == 0) return ConnectStart::Made;
    return errno == EINPROGRESS || errno == EINTR ? ConnectStart::UnderWay : ConnectStart::Failed;
}

class PosixSockets final : public SocketApi {
public:
    bool StartLibrary() noexcept override { return true; }

    SocketHandle CreateStreamSocket() noexcept override { return Opened(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

    // Non-blocking from the start: one call less than switching it after.
    SocketHandle CreateNonBlockingSocket(bool ipv6) noexcept override {
        return Opened(socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    }

    bool ResolveIPv4(const char* host, uint32_t& address) noexcept override {
        const in_addr_t dotted = inet_addr(host);
        if (dotted != INADDR_NONE) {
            address = dotted;
            return true;
        }
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
        address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(found);
        return true;
    }

    // One call, where reading the flags and writing them back would be two.
    void SetBlocking(SocketHandle socket, bool blocking) noexcept override {
        int nonBlocking = blocking ? 0 : 1;
        ioctl(Fd(socket), FIONBIO, &nonBlocking);
    }

    ConnectStart BeginConnect(SocketHandle socket, uint32_t address, uint16_t port) noexcept override {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = address;
        target.sin_port = htons(port);
        return Started(connect(Fd(socket), reinterpret_cast<const sockaddr*>(&target), sizeof target));
    }

    // poll reports a refused attempt as writable, with POLLERR or POLLHUP
    // (a pending error always shows as POLLERR); only then is the socket's
    // pending error read to tell it apart from a connection that was made.
    WaitResult WaitWritable(SocketHandle socket, TimeLimit limit) noexcept override {
        short seen = 0;
        const WaitResult result = Wait(socket, POLLOUT, limit, seen);
        if (result != WaitResult::Ready || (seen & (POLLERR | POLLHUP)) == 0) return result;
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            if (error != 0) errno = error;  // for LastSocketError
            return WaitResult::Refused;
        }
        return WaitResult::Ready;
    }

    WaitResult WaitReadable(SocketHandle socket, TimeLimit limit) noexcept override {
        short seen = 0;
        return Wait(socket, POLLIN, limit, seen);
    }

    int32_t SendSome(SocketHandle socket, const uint8_t* data, int32_t length) noexcept override {
        // A peer gone away must fail the call, not raise SIGPIPE in the host.
        ssize_t sent;
        do {
            sent = send(Fd(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? WouldBlock : -1;
        return static_cast<int32_t>(sent);
    }

    int32_t ReceiveSome(SocketHandle socket, uint8_t* buffer, int32_t length) noexcept override {
        ssize_t received;
        do {
            received = recv(Fd(socket), buffer, static_cast<size_t>(length), 0);
        } while (received < 0 && errno == EINTR);
        if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? WouldBlock : -1;
        return static_cast<int32_t>(received);
    }

    int32_t CloseSocket(SocketHandle socket) noexcept override { return close(Fd(socket)); }

    // poll is one call: a receive that finds nothing would only come before it.
    bool WaitsBeforeReceiving() const noexcept override { return true; }

    bool ResolveIPv6(const char* host, IPv6Address& address) noexcept override {
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
        const sockaddr_in6& first = *reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
        std::memcpy(address.Bytes, &first.sin6_addr, sizeof address.Bytes);
        address.ScopeId = first.sin6_scope_id;
        freeaddrinfo(found);
        return true;
    }

    SocketHandle CreateStreamSocket6() noexcept override { return Opened(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

    ConnectStart BeginConnect6(SocketHandle socket, const IPv6Address& address, uint16_t port) noexcept override {
        sockaddr_in6 target{};
        target.sin6_family = AF_INET6;
        std::memcpy(&target.sin6_addr, address.Bytes, sizeof address.Bytes);
        target.sin6_scope_id = address.ScopeId;
        target.sin6_port = htons(port);
        return Started(connect(Fd(socket), reinterpret_cast<const sockaddr*>(&target), sizeof target));
    }

    bool ParseIPv4(const char* text, uint32_t& address) noexcept override {
        in_addr parsed{};
        if (inet_pton(AF_INET, text, &parsed) != 1) return false;
        address = parsed.s_addr;
        return true;
    }

    SocketHandle Listen(uint32_t address, uint16_t& port) noexcept override {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = address;
        where.sin_port = htons(port);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return NoSocket;
        const int reuse = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        socklen_t size = sizeof where;
        if (bind(fd, reinterpret_cast<sockaddr*>(&where), size) != 0 || listen(fd, 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
            const int error = errno;  // the reason, for LastSocketError
            close(fd);
            errno = error;
            return NoSocket;
        }
        port = ntohs(where.sin_port);
        return fd;
    }

    SocketHandle Accept(SocketHandle listener) noexcept override {
        const int fd = accept(Fd(listener), nullptr, nullptr);
        return fd < 0 ? NoSocket : fd;
    }

    void ShutdownSend(SocketHandle socket) noexcept override { shutdown(Fd(socket), SHUT_WR); }

    void ResetOnClose(SocketHandle socket) noexcept override {
        const linger option{1, 0};
        setsockopt(Fd(socket), SOL_SOCKET, SO_LINGER, &option, sizeof option);
    }
};

}  // namespace

SocketApi& PlatformSockets() noexcept {
    static PosixSockets sockets;
    return sockets;
}

int32_t LastSocketError() noexcept { return errno; }

const char* SocketErrorName(int32_t code) noexcept {
    switch (code) {
    case ECONNREFUSED: return "ECONNREFUSED: connection refused";
    case ETIMEDOUT: return "ETIMEDOUT: timed out";
    case ECONNRESET: return "ECONNRESET: connection reset by peer";
    case ECONNABORTED: return "ECONNABORTED: connection aborted";
    case EPIPE: return "EPIPE: connection closed by peer";
    case ENETUNREACH: return "ENETUNREACH: network unreachable";
    case EHOSTUNREACH: return "EHOSTUNREACH: host unreachable";
    case ENETDOWN: return "ENETDOWN: network down";
    case EADDRNOTAVAIL: return "EADDRNOTAVAIL: address not available";
    case EMFILE: return "EMFILE: too many open files";
    case ENOBUFS: return "ENOBUFS: no buffer space";
    case EINVAL: return "EINVAL: invalid argument";
    default: return "";
    }
}

}  // namespace oskiva
