// Windows Sockets 2, started once by the first Listen of the process.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "Listener.h"

namespace oskiva {
namespace {

SOCKET Handle(intptr_t socket) noexcept { return static_cast<SOCKET>(socket); }

bool ReadableWithin(intptr_t socket, int32_t limitMs) noexcept {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(Handle(socket), &set);
    // 2500 ms becomes 2 s and 500000 microseconds.
    timeval limit{limitMs / 1000, (limitMs % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &limit) > 0;
}

bool StartSockets() noexcept {
    // A static local is initialised once even when threads race here, and its result is kept:
    // after a failed start, later calls return false without another try.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

}  // namespace

int32_t AcceptedConnection::Receive(uint8_t* buffer, int32_t length, int32_t limitMs) noexcept {
    if (!Valid()) return ReceiveBroken;
    if (!ReadableWithin(Socket, limitMs)) return ReceiveTimedOut;
    const int got = recv(Handle(Socket), reinterpret_cast<char*>(buffer), length, 0);
    return got < 0 ? ReceiveBroken : got;
}

bool AcceptedConnection::Send(const uint8_t* data, int32_t length) noexcept {
    while (Valid() && length > 0) {
        const int sent = send(Handle(Socket), reinterpret_cast<const char*>(data), length, 0);
        if (sent <= 0) return false;
        data += sent;
        length -= sent;
    }
    return Valid();
}

void AcceptedConnection::ShutdownSend() noexcept {
    if (Valid()) shutdown(Handle(Socket), SD_SEND);
}

void AcceptedConnection::Reset() noexcept {
    if (!Valid()) return;
    // Has to be set before the close it changes: with lingering on and 0 seconds, closesocket
    // aborts the connection and discards unsent data.
    const linger option{1, 0};
    setsockopt(Handle(Socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
    Close();
}

void AcceptedConnection::Close() noexcept {
    if (Valid()) closesocket(Handle(Socket));
    Socket = -1;
}

bool Listener::Listen(const char* address, uint16_t port) noexcept {
    Close();
    // StartSockets yields just a bool, so this one code stands for whatever reason the start
    // failed.
    LastError = WSASYSNOTREADY;
    if (!StartSockets()) return false;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = inet_addr(address);
    LastError = WSAEINVAL;
    if (where.sin_addr.s_addr == INADDR_NONE) return false;
    // The :: is needed because the local variable socket already hides the function in its own
    // initialiser.
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, 0);
    LastError = WSAGetLastError();
    if (socket == INVALID_SOCKET) return false;
    Socket = static_cast<intptr_t>(socket);
    int size = sizeof where;
    if (bind(socket, reinterpret_cast<sockaddr*>(&where), size) != 0 || listen(socket, 16) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
        // Read before Close, since closesocket may replace the thread's last error.
        LastError = WSAGetLastError();
        Close();
        return false;
    }
    // getsockname has put the bound address into where, in network order; for a requested port 0
    // this is the port the system picked.
    BoundPort = ntohs(where.sin_port);
    LastError = 0;
    return true;
}

AcceptedConnection Listener::Accept(int32_t limitMs) noexcept {
    // Waiting first keeps accept from blocking past limitMs when no client comes.
    if (Socket == -1 || !ReadableWithin(Socket, limitMs)) return AcceptedConnection();
    const SOCKET accepted = accept(Handle(Socket), nullptr, nullptr);
    return accepted == INVALID_SOCKET ? AcceptedConnection() : AcceptedConnection(static_cast<intptr_t>(accepted));
}

void Listener::Close() noexcept {
    if (Socket != -1) closesocket(Handle(Socket));
    Socket = -1;
    BoundPort = 0;
}

}  // namespace oskiva
