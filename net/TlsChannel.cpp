// The parts of the TLS channel that do not depend on the platform's library:
// texts, fingerprints, the exact receive and the socket side.
#include "TlsChannel.h"

#include <chrono>
#include <cstring>

#include "Connection.h"
#include "TlsIo.h"

namespace oskiva {
namespace {

// The value 0 to 15 of one digit, or -1 for any other character. The terminating zero gives -1 as
// well, which is how ParseFingerprint notices text that ends inside a pair or just after a
// separator.
int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Taken from the steady clock, so that setting the machine's time neither shortens nor stretches a
// deadline. The number has no meaning except as a difference from another one.
int64_t NowMicroseconds() noexcept {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Widened before the multiplication: 2148 seconds are already 2148000000 microseconds, more than
// 32 bits with a sign can hold.
int64_t ToMicroseconds(TimeLimit limit) noexcept {
    return static_cast<int64_t>(limit.Seconds) * 1000000 + limit.Microseconds;
}

}  // namespace

const char* TlsFailureText(TlsFailure failure) noexcept {
    switch (failure) {
    case TlsFailure::None: return "";
    case TlsFailure::NotTls: return "the host does not speak TLS";
    case TlsFailure::NoCommonVersion: return "no common TLS version (1.2 or later required)";
    case TlsFailure::NoCommonCipher: return "no common cipher suite";
    case TlsFailure::HandshakeRefused: return "the host refused the handshake";
    case TlsFailure::HostClosed: return "the host closed the connection during the handshake";
    case TlsFailure::BadServerName: return "no usable server name";
    case TlsFailure::PlatformError: return "the platform's TLS could not be set up";
    case TlsFailure::Untrusted: return "certificate not trusted";
    case TlsFailure::Expired: return "certificate expired or not yet valid";
    case TlsFailure::WrongName: return "certificate not issued for the server name";
    case TlsFailure::WrongFingerprint: return "certificate fingerprint does not match";
    case TlsFailure::NoCertificate: return "the host sent no certificate";
    case TlsFailure::TimedOut: return "timed out";
    case TlsFailure::PeerClosed: return "the peer closed the connection";
    case TlsFailure::PeerReset: return "the connection was reset";
    case TlsFailure::BadRecord: return "a TLS record could not be decrypted";
    }
    // Reached only by a value that is none of the enumerators; the caller still gets a valid text.
    return "";
}

bool ParseFingerprint(const char* text, uint8_t (&fingerprint)[FingerprintSize]) noexcept {
    if (text == nullptr) return false;
    // Collected here and copied out only once all pairs have been read, so text that goes wrong
    // late does not leave a mixed fingerprint behind.
    uint8_t parsed[FingerprintSize];
    int32_t count = 0;
    const char* at = text;
    while (*at != 0) {
        // A separator only between two pairs of digits.
        if (count > 0 && count < FingerprintSize && (*at == ':' || *at == ' ')) ++at;
        const int high = HexDigit(at[0]);
        // The second character is looked at only if the first was a digit, so the reading never
        // passes the terminator.
        const int low = high < 0 ? -1 : HexDigit(at[1]);
        // A pair too many is refused before it is stored, which keeps count within the array.
        if (low < 0 || count == FingerprintSize) return false;
        // "AB" gives 10 and 11, stored as 10 << 4 | 11 = 171.
        parsed[count++] = static_cast<uint8_t>(high << 4 | low);
        at += 2;
    }
    if (count != FingerprintSize) return false;
    for (int32_t i = 0; i < FingerprintSize; ++i) fingerprint[i] = parsed[i];
    return true;
}

// Each byte takes three places: 0xAB as the first one writes 'A', 'B' and ':' at 0 to 2. The last
// byte's third place, index 95, takes the terminator instead of a colon, so the text fills the
// array exactly.
void FormatFingerprint(const uint8_t (&fingerprint)[FingerprintSize], char (&text)[FingerprintTextSize]) noexcept {
    static const char digits[] = "0123456789ABCDEF";
    for (int32_t i = 0; i < FingerprintSize; ++i) {
        text[i * 3] = digits[fingerprint[i] >> 4];
        text[i * 3 + 1] = digits[fingerprint[i] & 15];
        text[i * 3 + 2] = i + 1 < FingerprintSize ? ':' : 0;
    }
}

// Notes the reason and hands the code back, so that a caller can fail in one return statement. It
// leaves Open and the session alone: after a failed send or receive the channel still counts as
// open until Close or the next Handshake.
int32_t TlsChannel::Fail(int32_t code, TlsFailure failure, int32_t platformCode) noexcept {
    LastFailure = failure;
    LastPlatformCode = platformCode;
    return code;
}

int32_t TlsChannel::Handshake(SocketHandle socket, const TlsSettings& settings) noexcept {
    // A session still open is dropped unsent: its socket may be gone.
    DropSession();
    Open = false;
    Agreed = TlsSession{};
    LastFailure = TlsFailure::None;
    LastPlatformCode = 0;
    const char* name = settings.ServerName;
    // The size includes a terminator, so 255 characters are the longest name accepted. Negotiate
    // relies on this check and uses the name without testing it for null.
    if (name == nullptr || name[0] == 0 || std::strlen(name) >= TlsServerNameSize) {
        return Fail(TlsHandshakeFailed, TlsFailure::BadServerName);
    }
    return Negotiate(socket, settings);
}

int32_t TlsChannel::Receive(uint8_t* buffer, int32_t length) noexcept {
    if (length < 1) return LengthTooSmall;
    int32_t total = 0;
    while (total < length) {
        // Asks only for what is still missing, never for zero bytes, so a result of 0 can only
        // mean that the peer ended TLS. For 10 bytes arriving as 4 and 6, the second call writes
        // at offset 4.
        const int32_t received = ReceiveSome(buffer + total, length - total);
        if (received < 0) return received;
        // The peer ended TLS before the reply was whole: as a TCP close.
        if (received == 0) return Fail(ReceiveFailed, TlsFailure::PeerClosed);
        total += received;
    }
    // The one byte beyond length that the buffer must have room for. It is written on success
    // only.
    buffer[total] = 0;
    return total;
}

namespace tls {

// Keeps a pointer to the socket layer, which must outlive its use here, and forgets the outcome of
// an earlier connection. The time limit is not touched: StartDeadline or PerWait sets it.
void SocketIo::Attach(SocketApi& sockets, SocketHandle socket) noexcept {
    Sockets = &sockets;
    Socket = socket;
    Outcome = IoOutcome::Done;
}

// One limit for all waits together. Started at 5000000 with a limit of 2 seconds, it ends at
// 7000000; a wait begun at 6250000 then gets 0 seconds and 750000 microseconds.
void SocketIo::StartDeadline(TimeLimit limit) noexcept {
    HasDeadline = true;
    DeadlineMicroseconds = NowMicroseconds() + ToMicroseconds(limit);
}

void SocketIo::PerWait(TimeLimit limit) noexcept {
    HasDeadline = false;
    Limit = limit;
}

TimeLimit SocketIo::NextWait() const noexcept {
    if (!HasDeadline) return Limit;
    int64_t left = DeadlineMicroseconds - NowMicroseconds();
    // A deadline that has passed becomes a wait of zero, a mere look at the socket. Left negative,
    // it could yield negative seconds, which the Windows socket layer takes as no limit.
    if (left < 0) left = 0;
    return TimeLimit{static_cast<int32_t>(left / 1000000), static_cast<int32_t>(left % 1000000)};
}

// Reads wait first, so that a blocking socket is bounded by the limit too; a
// non-blocking one that has nothing after all (WouldBlock) is waited on again.
int32_t SocketIo::Read(uint8_t* buffer, int32_t capacity) noexcept {
    // Every failure returns 0 and leaves its kind in Outcome, where the channel looks it up after
    // the TLS library has reported no more than an error.
    for (;;) {
        switch (Sockets->WaitReadable(Socket, NextWait())) {
        case WaitResult::Ready: break;
        case WaitResult::TimedOut: Outcome = IoOutcome::TimedOut; return 0;
        default: Outcome = IoOutcome::WaitFailed; return 0;
        }
        const int32_t received = Sockets->ReceiveSome(Socket, buffer, capacity);
        if (received > 0) return received;
        // The next round asks NextWait again, so under a deadline these repeats use up the same
        // time rather than starting afresh.
        if (received == WouldBlock) continue;
        Outcome = received == 0 ? IoOutcome::Closed : IoOutcome::Reset;
        return 0;
    }
}

// Sends go first and wait only when a non-blocking socket has no room: a
// record goes out in one call where the socket takes it.
bool SocketIo::WriteAll(const uint8_t* data, int32_t length) noexcept {
    int32_t total = 0;
    while (total < length) {
        const int32_t sent = Sockets->SendSome(Socket, data + total, length - total);
        if (sent >= 0) {
            // The socket may take only part of the data; the next round goes on behind it. After a
            // failure the count is lost, so the stream cannot be resumed.
            total += sent;
            continue;
        }
        if (sent != WouldBlock) {
            Outcome = IoOutcome::Reset;
            return false;
        }
        switch (Sockets->WaitWritable(Socket, NextWait())) {
        case WaitResult::Ready: break;
        case WaitResult::TimedOut: Outcome = IoOutcome::TimedOut; return false;
        case WaitResult::Refused: Outcome = IoOutcome::Reset; return false;  // an error pending on the socket
        case WaitResult::Failed: Outcome = IoOutcome::WaitFailed; return false;
        }
    }
    return true;
}

}  // namespace tls
}  // namespace oskiva
