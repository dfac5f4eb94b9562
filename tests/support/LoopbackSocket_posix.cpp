/*
 * Gives tests blocking TCP sockets on the loopback address, or on a given IPv6 one. A test
 * listens, learns the port the system picked, accepts a client, then reads and writes on the
 * accepted socket until it closes or aborts it. Accepting and reading share one poll for their
 * time limit.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "LoopbackSocket.h"

namespace oskiva::test {
namespace {

// A closed or failed connection also counts as ready, so the recv that follows can report it. A
// failing poll gives -1 and reads as not ready.
bool ReadyWithin(PeerSocket socket, int timeoutMs) {
    pollfd entry{static_cast<int>(socket), POLLIN, 0};
    return poll(&entry, 1, timeoutMs) > 0;
}

}  // namespace

PeerSocket ListenLoopback(uint16_t& port, bool ipv6, int backlog, const uint8_t* ipv6Address) {
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return NoPeerSocket;
    sockaddr_storage address{};
    socklen_t size = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (ipv6) {
        reinterpret_cast<sockaddr_in6&>(address).sin6_family = AF_INET6;
        reinterpret_cast<sockaddr_in6&>(address).sin6_addr = in6addr_loopback;
        if (ipv6Address != nullptr) std::memcpy(&reinterpret_cast<sockaddr_in6&>(address).sin6_addr, ipv6Address, 16);
    } else {
        reinterpret_cast<sockaddr_in&>(address).sin_family = AF_INET;
        reinterpret_cast<sockaddr_in&>(address).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    // The port is still 0 here, so bind picks a free one and getsockname writes it back into
    // address.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(fd);
        return NoPeerSocket;
    }
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port : reinterpret_cast<sockaddr_in&>(address).sin_port);
    return fd;
}

PeerSocket AcceptWithin(PeerSocket listener, int timeoutMs) {
    if (!ReadyWithin(listener, timeoutMs)) return NoPeerSocket;
    const int fd = accept(static_cast<int>(listener), nullptr, nullptr);
    return fd < 0 ? NoPeerSocket : fd;
}

int ReadWithin(PeerSocket socket, uint8_t* buffer, int length, int timeoutMs) {
    if (!ReadyWithin(socket, timeoutMs)) return ReadTimedOut;
    return static_cast<int>(recv(static_cast<int>(socket), buffer, static_cast<size_t>(length), 0));
}

bool WriteAll(PeerSocket socket, const uint8_t* data, int length) {
    while (length > 0) {
        // One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished
        // peer into an error result instead of a SIGPIPE that would end the process.
        const ssize_t sent = send(static_cast<int>(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        length -= static_cast<int>(sent);
    }
    return true;
}

void CloseSocket(PeerSocket socket) { close(static_cast<int>(socket)); }

void AbortSocket(PeerSocket socket) {
    // Lingering for zero seconds makes close reset the connection instead of ending it in the
    // ordinary way.
    linger option{1, 0};
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_LINGER, &option, sizeof option);
    close(static_cast<int>(socket));
}

}  // namespace oskiva::test
