// A client TLS channel over a socket that is already connected: the
// handshake, then records sent and received through the socket layer, so it
// works whether the socket blocks or not. TLS 1.2 or later only; the server's
// certificate is always checked, either against the machine's trust store and
// the server name or against one pinned SHA-256 fingerprint. Schannel on
// Windows, OpenSSL elsewhere. Failures are negative codes with a reason.
#pragma once

#include <cstdint>
#include <memory>

#include "SocketApi.h"

namespace oskiva {

// Codes of the channel, besides the connection's own: a time-out is
// WaitTimedOut, a peer that closes or resets mid-reply ReceiveFailed, a send
// that fails SendFailed, exactly as over plain TCP.
constexpr int32_t TlsHandshakeFailed = -220;
constexpr int32_t TlsCertificateRejected = -221;

// Why a handshake or a record failed; TlsFailureText names it.
enum class TlsFailure {
    None,
    // TlsHandshakeFailed
    NotTls,            // the host answered with something that is not TLS
    NoCommonVersion,   // the host offers nothing of TLS 1.2 or later
    NoCommonCipher,    // no cipher suite both sides accept
    HandshakeRefused,  // the host ended the handshake with an alert
    HostClosed,        // the host closed or reset the connection during the handshake
    BadServerName,     // no server name given, or one too long
    PlatformError,     // the TLS library could not be set up
    // TlsCertificateRejected
    Untrusted,         // no chain to a root of the machine's trust store
    Expired,           // outside its validity dates
    WrongName,         // not issued for the server name
    WrongFingerprint,  // not the pinned certificate
    NoCertificate,     // the host sent none
    // after the handshake
    TimedOut,          // a wait ran out (WaitTimedOut)
    PeerClosed,        // the peer closed without ending TLS first (ReceiveFailed)
    PeerReset,         // the connection failed or was reset (ReceiveFailed, SendFailed)
    BadRecord,         // a record did not decrypt (ReceiveFailed)
};

const char* TlsFailureText(TlsFailure failure) noexcept;

constexpr int32_t FingerprintSize = 32;  // SHA-256
constexpr int32_t FingerprintTextSize = FingerprintSize * 3;  // "AB:CD:..:EF" and the terminator

// Parses a SHA-256 fingerprint: 64 hex digits in any case, with or without a
// ':' or ' ' between pairs. False for anything else, fingerprint unchanged.
bool ParseFingerprint(const char* text, uint8_t (&fingerprint)[FingerprintSize]) noexcept;
// "AB:CD:..." in upper case, as certificate viewers show it.
void FormatFingerprint(const uint8_t (&fingerprint)[FingerprintSize], char (&text)[FingerprintTextSize]) noexcept;

constexpr int32_t TlsServerNameSize = 256;

// Whether this process can set up the platform's TLS for a client (for
// `oskiva doctor`): text says which TLS, or why it cannot.
bool TlsPlatformReady(char* text, int32_t capacity) noexcept;

struct TlsSettings {
    // Checked against the certificate and sent as SNI (unless it is an IP
    // address). Required: the caller passes the host part of HOST by default.
    const char* ServerName = nullptr;
    // When set, exactly the certificate with this fingerprint is trusted, in
    // place of the trust store and the name; its dates are still checked.
    const uint8_t* PinnedFingerprint = nullptr;
    TimeLimit HandshakeTimeout{2, 0};  // the whole handshake
    TimeLimit ReceiveTimeout{30, 0};   // each wait for data after it
};

// What the handshake agreed on, for the trace; empty texts before one. After
// a certificate was rejected, the certificate's part describes it and the
// protocol and cipher are empty.
struct TlsSession {
    char Protocol[16];   // "TLSv1.2", "TLSv1.3"
    char Cipher[64];     // the cipher suite's name as the platform gives it
    char Subject[256];   // "CN=host, O=Org", most specific part first
    char Issuer[256];
    char NotAfter[24];   // "2027-12-31T23:59:59Z"
    uint8_t Fingerprint[FingerprintSize];  // of the server's certificate
};

class TlsChannel {
public:
    explicit TlsChannel(SocketApi& sockets) noexcept;
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // Runs the handshake on a connected socket and checks the certificate:
    // 0, or TlsHandshakeFailed, TlsCertificateRejected, WaitTimedOut,
    // WaitFailed. The socket stays the caller's; a session still open is
    // dropped without a word, as its socket may be gone. On failure nothing
    // can be sent.
    int32_t Handshake(SocketHandle socket, const TlsSettings& settings) noexcept;

    // Every byte sent, in records: length (0 for a length below 1), or
    // SendFailed.
    int32_t Send(const uint8_t* data, int32_t length) noexcept;
    // Up to capacity bytes of plaintext, waiting at most the receive limit
    // for each piece of a record: the count, 0 when the peer ended TLS
    // (close_notify), or WaitTimedOut, ReceiveFailed, WaitFailed.
    int32_t ReceiveSome(uint8_t* buffer, int32_t capacity) noexcept;
    // Exactly length bytes into buffer (of at least length + 1 bytes) with a
    // zero byte behind them, as Connection::Receive: length, or a negative
    // code (LengthTooSmall, WaitTimedOut, ReceiveFailed, WaitFailed).
    int32_t Receive(uint8_t* buffer, int32_t length) noexcept;

    // Ends the session: sends close_notify when the socket takes it at once,
    // without waiting for the answer, and forgets the socket, which the
    // caller closes afterwards. Destroying the channel sends nothing.
    void Close() noexcept;

    bool IsOpen() const noexcept { return Open; }
    TlsFailure Failure() const noexcept { return LastFailure; }
    // The certificate's own status code where the platform gave one (an
    // X509_V_ERR_* or CERT_E_* value, a SECURITY_STATUS), for the trace.
    int32_t PlatformCode() const noexcept { return LastPlatformCode; }
    const TlsSession& Session() const noexcept { return Agreed; }

    struct Platform;

private:
    // The platform's part: the session dropped, and the handshake on a
    // channel made ready for one with a usable server name.
    void DropSession() noexcept;
    int32_t Negotiate(SocketHandle socket, const TlsSettings& settings) noexcept;
    int32_t Fail(int32_t code, TlsFailure failure, int32_t platformCode = 0) noexcept;

    SocketApi* Sockets;
    SocketHandle Socket = NoSocket;
    bool Open = false;
    TlsFailure LastFailure = TlsFailure::None;
    int32_t LastPlatformCode = 0;
    TlsSession Agreed{};
    // The library's state and the record buffers, made at the first
    // handshake and kept for later ones.
    std::unique_ptr<Platform> State;

    friend struct Platform;
};

}  // namespace oskiva
