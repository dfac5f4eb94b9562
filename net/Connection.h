// One IPv4 TCP client connection: connect within a time-out, send a buffer
// whole, receive an exact number of bytes, close. Failures are negative codes.
// The socket stays non-blocking once connected: each call moves what it can
// at once and waits only when nothing could be moved.
#pragma once

#include <atomic>
#include <cstdint>

#include "ConnectionObserver.h"
#include "SocketApi.h"

namespace oskiva {

constexpr int32_t HostNameSize = 128;  // 127 bytes of text and the terminator

constexpr TimeLimit DefaultConnectTimeout{2, 0};
constexpr TimeLimit DefaultReceiveTimeout{30, 0};

// Codes of the connection's operations, from the core's one set of codes.
constexpr int32_t SendFailed = -210;
constexpr int32_t HostNotFound = -200;
constexpr int32_t SocketNotCreated = -202;
constexpr int32_t ConnectFailed = -203;
constexpr int32_t StartupFailed = -204;
constexpr int32_t LengthTooSmall = -230;
constexpr int32_t WaitFailed = -240;
constexpr int32_t ReceiveFailed = -250;
constexpr int32_t WaitTimedOut = -270;

// True once the socket library has been started; never reset.
extern std::atomic<bool> SocketsStarted;

class Connection {
public:
    Connection() noexcept;
    // Shorter limits and a watched socket layer, for tests of the time-out
    // and failure paths; the product always uses the defaults.
    Connection(TimeLimit connectTimeout, TimeLimit receiveTimeout, SocketApi& sockets) noexcept;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The socket handle (above 0) once connected to HostName and Port, or a
    // code below 1 with the connection left closed. An open connection
    // yields its handle and nothing else happens.
    SocketHandle Open() noexcept;
    // Every byte sent, waiting without a limit while the socket's buffer is
    // full (as a blocking send would): length (0 for a length below 1), or
    // SendFailed.
    int32_t Send(const uint8_t* data, int32_t length) noexcept;
    // Exactly length bytes into buffer (of at least length + 1 bytes) with a
    // zero byte behind them: length, or a negative code. Nothing is asked for
    // beyond length; each wait for more bytes has the whole ReceiveTimeout.
    int32_t Receive(uint8_t* buffer, int32_t length) noexcept;
    // Bytes until the peer closes, at most length (>= 1), with a zero byte
    // behind them: the count (0 when the peer closed at once), or a negative
    // code. Each wait has the whole ReceiveTimeout.
    int32_t ReceiveUntilClose(uint8_t* buffer, int32_t length) noexcept;
    int32_t Close() noexcept;

    // Empties the host texts and ports and closes a socket still open.
    void Reset() noexcept;

    // The server HOST names, and the second one, stored but never connected
    // to; host must fit HostNameSize.
    void SetServer(const char* host, int32_t port) noexcept;
    void SetSecondaryServer(const char* host, int32_t port) noexcept;
    // Empties both host texts; the ports keep their values.
    void ClearServers() noexcept;
    const char* GetHostName() const noexcept { return HostName; }
    int32_t GetPort() const noexcept { return Port; }
    const char* GetSecondaryHostName() const noexcept { return SecondaryHostName; }
    int32_t GetSecondaryPort() const noexcept { return SecondaryPort; }
    TimeLimit GetConnectTimeout() const noexcept { return ConnectTimeout; }
    TimeLimit GetReceiveTimeout() const noexcept { return ReceiveTimeout; }
    bool IsOpen() const noexcept { return Socket != NoSocket; }

    // Told of every step with its duration when set; null costs nothing.
    void SetObserver(ConnectionObserver* observer) noexcept { Observer = observer; }

private:
    SocketHandle Socket;
    char HostName[HostNameSize];
    char SecondaryHostName[HostNameSize];
    int32_t Port;
    int32_t SecondaryPort;
    TimeLimit ConnectTimeout;
    TimeLimit ReceiveTimeout;
    ConnectionObserver* Observer = nullptr;
    SocketApi* Sockets;
};

// A connected socket in non-blocking mode, or a code below 1; a null or
// empty host is HostNotFound without any socket call.
SocketHandle ConnectWithTimeout(SocketApi& sockets, const char* host, int32_t port, TimeLimit timeout,
                                ConnectionObserver* observer = nullptr) noexcept;

}  // namespace oskiva
