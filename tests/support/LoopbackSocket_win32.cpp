/*
 * Provides blocking loopback TCP sockets to tests through Winsock, which the first listen starts
 * for the process. The listener yields the port the system picked and then the accepted sockets,
 * which are read, written and finally closed or aborted. Accepting and reading wait through the
 * same select call before they touch the socket.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "LoopbackSocket.h"

namespace oskiva::test {
namespace {

SOCKET ToSocket(PeerSocket socket) { return static_cast<SOCKET>(socket); }

bool ReadyWithin(PeerSocket socket, int timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(ToSocket(socket), &set);
    // select takes seconds and microseconds apart: 2500 ms becomes 2 s and 500000 us.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Winsock ignores the first argument. A connection the peer has closed is readable as well,
    // and recv then returns 0.
    return select(0, &set, nullptr, nullptr, &limit) > 0;
}

}  // namespace

PeerSocket ListenLoopback(uint16_t& port, bool ipv6, int backlog, const uint8_t* ipv6Address) {
    // A static local is initialized once even with several threads calling, so Winsock starts once
    // per process, and a failed start is remembered by later calls.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return NoPeerSocket;
    const SOCKET fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd == INVALID_SOCKET) return NoPeerSocket;
    sockaddr_storage address{};
    int size = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (ipv6) {
        reinterpret_cast<sockaddr_in6&>(address).sin6_family = AF_INET6;
        reinterpret_cast<sockaddr_in6&>(address).sin6_addr.s6_addr[15] = 1;  // ::1
        if (ipv6Address != nullptr) std::memcpy(&reinterpret_cast<sockaddr_in6&>(address).sin6_addr, ipv6Address, 16);
    } else {
        reinterpret_cast<sockaddr_in&>(address).sin_family = AF_INET;
        reinterpret_cast<sockaddr_in&>(address).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    // Binding to port 0 lets the system choose a free port, which getsockname then stores in
    // address; port is left untouched when a step fails.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        closesocket(fd);
        return NoPeerSocket;
    }
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port : reinterpret_cast<sockaddr_in&>(address).sin_port);
    return static_cast<PeerSocket>(fd);
}

PeerSocket AcceptWithin(PeerSocket listener, int timeoutMs) {
    if (!ReadyWithin(listener, timeoutMs)) return NoPeerSocket;
    const SOCKET fd = accept(ToSocket(listener), nullptr, nullptr);
    return fd == INVALID_SOCKET ? NoPeerSocket : static_cast<PeerSocket>(fd);
}

int ReadWithin(PeerSocket socket, uint8_t* buffer, int length, int timeoutMs) {
    if (!ReadyWithin(socket, timeoutMs)) return ReadTimedOut;
    return recv(ToSocket(socket), reinterpret_cast<char*>(buffer), length, 0);
}

bool WriteAll(PeerSocket socket, const uint8_t* data, int length) {
    while (length > 0) {
        const int sent = send(ToSocket(socket), reinterpret_cast<const char*>(data), length, 0);
        if (sent <= 0) return false;
        data += sent;
        length -= sent;
    }
    return true;
}

void CloseSocket(PeerSocket socket) { closesocket(ToSocket(socket)); }

void AbortSocket(PeerSocket socket) {
    // Lingering for zero seconds makes closesocket drop unsent data and reset the connection.
    linger option{1, 0};
    setsockopt(ToSocket(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
    closesocket(ToSocket(socket));
}

}  // namespace oskiva::test
