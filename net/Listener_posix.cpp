// BSD sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Listener.h"

namespace oskiva {
namespace {

int Fd(intptr_t socket) noexcept { return static_cast<int>(socket); }

// Whether the socket has something to read within limitMs.
bool ReadableWithin(intptr_t socket, int32_t limitMs) noexcept {
    pollfd entry{Fd(socket), POLLIN, 0};
    // Time-out (0) and failure (-1) both give false. An error or hang-up on the socket counts as
    // readable, so the call that follows reports it.
    return poll(&entry, 1, limitMs) > 0;
}

}  // namespace

int32_t AcceptedConnection::Receive(uint8_t* buffer, int32_t length, int32_t limitMs) noexcept {
    if (!Valid()) return ReceiveBroken;
    if (!ReadableWithin(Socket, limitMs)) return ReceiveTimedOut;
    const ssize_t got = recv(Fd(Socket), buffer, static_cast<size_t>(length), 0);
    return got < 0 ? ReceiveBroken : static_cast<int32_t>(got);
}

bool AcceptedConnection::Send(const uint8_t* data, int32_t length) noexcept {
    while (Valid() && length > 0) {
        // A client that has gone must not end the process with SIGPIPE.
        const ssize_t sent = send(Fd(Socket), data, static_cast<size_t>(length), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        // A send may take just a part: of 1000 bytes with 600 taken, the next round offers the
        // last 400.
        length -= static_cast<int32_t>(sent);
    }
    return Valid();
}

void AcceptedConnection::ShutdownSend() noexcept {
    if (Valid()) shutdown(Fd(Socket), SHUT_WR);
}

void AcceptedConnection::Reset() noexcept {
    if (!Valid()) return;
    // Lingering on with a time of 0 makes close drop unsent data and send a reset.
    const linger option{1, 0};
    setsockopt(Fd(Socket), SOL_SOCKET, SO_LINGER, &option, sizeof option);
    Close();
}

void AcceptedConnection::Close() noexcept {
    if (Valid()) close(Fd(Socket));
    // Without this, a second Close or the destructor could close a descriptor number the system
    // has since given out again.
    Socket = -1;
}

bool Listener::Listen(const char* address, uint16_t port) noexcept {
    Close();
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    // Set beforehand because inet_pton does not set errno for malformed text.
    LastError = EINVAL;
    if (inet_pton(AF_INET, address, &where.sin_addr) != 1) return false;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    LastError = errno;
    if (fd < 0) return false;
    // Stored before the socket is set up, so that Close can release it when a later step fails.
    Socket = fd;
    const int reuse = 1;
    // Must come before bind: it lets the port be taken while old connections on it are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    socklen_t size = sizeof where;
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), size) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
        // Saved before Close, whose close call may change errno.
        LastError = errno;
        Close();
        return false;
    }
    BoundPort = ntohs(where.sin_port);
    LastError = 0;
    return true;
}

AcceptedConnection Listener::Accept(int32_t limitMs) noexcept {
    if (Socket == -1 || !ReadableWithin(Socket, limitMs)) return AcceptedConnection();
    const int fd = accept(Fd(Socket), nullptr, nullptr);
    return fd < 0 ? AcceptedConnection() : AcceptedConnection(fd);
}

void Listener::Close() noexcept {
    if (Socket != -1) close(Fd(Socket));
    Socket = -1;
    BoundPort = 0;
}

}  // namespace oskiva
