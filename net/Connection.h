// One TCP client connection: connect within a time-out (to the second server
// when the first cannot be reached and fail-over is on), run the TLS
// handshake when TLS is on, send a buffer whole, receive an exact number of
// bytes, close. IPv4, and IPv6 for names without an IPv4 address. Failures are
// negative codes. The socket stays non-blocking once connected: each call
// moves what it can and waits only when nothing could be moved; where the
// socket layer's waits cost no more than a receive that finds nothing, a
// receive that can find nothing yet (after a send, or after one that took
// less than it asked for) begins with its wait.
#pragma once

#include <atomic>
#include <cstdint>

#include "ConnectionObserver.h"
#include "SessionSockets.h"
#include "SocketApi.h"
#include "TlsChannel.h"

namespace oskiva {

constexpr int32_t HostNameSize = 128;  // 127 bytes of text and the terminator
// "host:port", "[address]:port" for an IPv6 address, and the terminator.
constexpr int32_t ServerTextSize = HostNameSize + 8;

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
    // Other limits and a watched socket layer, for tests of the time-out and
    // failure paths.
    Connection(TimeLimit connectTimeout, TimeLimit receiveTimeout, SocketApi& sockets) noexcept;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The socket handle (above 0) once connected to HostName and Port (or,
    // with fail-over, to the second server) and, with TLS, once the
    // handshake is done; or a code below 1 with the connection left closed:
    // the connection's own, or TlsHandshakeFailed, TlsCertificateRejected,
    // WaitTimedOut when the handshake outlasts what is left of the connect
    // limit. An open connection yields its handle and nothing else happens.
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
    // code. Each wait has the whole ReceiveTimeout. Over TLS only the end of
    // the session ends them: a close without it is ReceiveFailed.
    int32_t ReceiveUntilClose(uint8_t* buffer, int32_t length) noexcept;
    int32_t Close() noexcept;

    // Empties the host texts and ports and closes a socket still open.
    void Reset() noexcept;

    // The server HOST names, and the second one, connected to only with
    // fail-over; host must fit HostNameSize.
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

    // Settings for the next Open. The connect limit holds for each server
    // tried, with its TLS handshake; the receive limit for each wait.
    void SetConnectTimeout(TimeLimit limit) noexcept { ConnectTimeout = limit; }
    void SetReceiveTimeout(TimeLimit limit) noexcept { ReceiveTimeout = limit; }
    // With fail-over, a first server that cannot be connected to (its name
    // does not resolve, it refuses, the connect limit runs out) is followed
    // by the second; a TLS handshake that fails does not fail over, nor
    // anything after a send.
    void SetFailOver(bool on) noexcept { FailOver = on; }
    bool GetFailOver() const noexcept { return FailOver; }
    // TLS 1.2 or later over the connection. The certificate is checked
    // against serverName ("": the host name of the server connected to) or,
    // with a fingerprint (null: none), is exactly the pinned one. The name
    // must fit TlsServerNameSize.
    void SetTls(bool on, const char* serverName, const uint8_t* fingerprint) noexcept;
    bool GetTls() const noexcept { return TlsOn; }
    // The channel of the last handshake: its session and why it failed.
    const TlsChannel& GetTlsChannel() const noexcept { return Channel; }

    // After Open: "host:port" of the server connected to, "" when none was;
    // the host and port of the last server that could not be connected to
    // (null and 0 when none failed).
    const char* GetConnectedServer() const noexcept { return ConnectedServer; }
    const char* GetFailedHostName() const noexcept;
    int32_t GetFailedPort() const noexcept;

    // Told of every step with its duration when set; null costs nothing.
    void SetObserver(ConnectionObserver* observer) noexcept { Observer = observer; }

private:
    enum class Server : int8_t { None, First, Second };
    SocketHandle OpenServer(Server server, bool& reached) noexcept;
    SocketHandle Handshake(SocketHandle socket, const char* host, int64_t started) noexcept;
    int32_t ReceiveSomeInTime(uint8_t* to, int32_t room, int64_t started) noexcept;

    SocketHandle Socket;
    char HostName[HostNameSize];
    char SecondaryHostName[HostNameSize];
    int32_t Port;
    int32_t SecondaryPort;
    TimeLimit ConnectTimeout;
    TimeLimit ReceiveTimeout;
    ConnectionObserver* Observer = nullptr;
    SocketApi* Sockets;
    bool FailOver = false;
    bool TlsOn = false;
    bool Pinned = false;
    Server Failed = Server::None;
    // The last receive filled all it asked for: more may be waiting.
    bool MayHoldMore = false;
    char TlsServerName[TlsServerNameSize];
    uint8_t Pin[FingerprintSize];
    char ConnectedServer[ServerTextSize];
    TlsChannel Channel;
    // Sends and receives go through Sockets, or through the TLS session.
    SessionSockets Session;
    SocketApi* Io;
};

// A connected socket in non-blocking mode, or a code below 1; a null or
// empty host is HostNotFound without any socket call. A name with an IPv4
// address is connected to at its first one; a name with only IPv6 addresses,
// or an IPv6 literal, at its first IPv6 address.
SocketHandle ConnectWithTimeout(SocketApi& sockets, const char* host, int32_t port, TimeLimit timeout,
                                ConnectionObserver* observer = nullptr) noexcept;

}  // namespace oskiva
