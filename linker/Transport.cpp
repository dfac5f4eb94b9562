// ILinker2's connection settings: the time limits, TLS and its certificate
// check, fail-over. They are stored as given and judged at StartAction,
// before anything is sent; the connection gets them for each exchange.
#include <cstdio>
#include <cstring>

#include "Linker.h"
#include "message/TextConversion.h"

namespace oskiva {
namespace {

int32_t Milliseconds(TimeLimit limit) noexcept {
    const int64_t ms = static_cast<int64_t>(limit.Seconds) * 1000 + limit.Microseconds / 1000;
    return ms > MaxTimeLimitMs ? MaxTimeLimitMs : static_cast<int32_t>(ms);
}

TimeLimit FromMilliseconds(int32_t ms) noexcept { return {ms / 1000, (ms % 1000) * 1000}; }

bool InRange(int32_t ms) noexcept { return ms >= 1 && ms <= MaxTimeLimitMs; }

// A text kept as given, its first capacity - 1 units.
template <int N>
void Keep(char16_t (&kept)[N], const char16_t* text) noexcept {
    int i = 0;
    for (; text != nullptr && text[i] != 0 && i < N - 1; ++i) kept[i] = text[i];
    kept[i] = 0;
}

template <int N>
void Give(const char16_t (&kept)[N], char16_t (&result)[N]) noexcept {
    std::memcpy(result, kept, sizeof kept);
}

}  // namespace

void TransportSettings::Restore(TimeLimit connect, TimeLimit receive) noexcept {
    *this = TransportSettings{};
    BaseConnect = connect;
    BaseReceive = receive;
    ConnectTimeoutMs = Milliseconds(connect);
    ReceiveTimeoutMs = Milliseconds(receive);
}

void Linker::PutConnectTimeout(int32_t ms) noexcept {
    Transport.ConnectTimeoutMs = ms;
    Transport.ConnectPut = true;
}

void Linker::PutReceiveTimeout(int32_t ms) noexcept {
    Transport.ReceiveTimeoutMs = ms;
    Transport.ReceivePut = true;
}

void Linker::PutTlsServerName(const char16_t* name) noexcept { Keep(Transport.ServerName, name); }
void Linker::GetTlsServerName(char16_t (&result)[TlsNameUnits]) const noexcept { Give(Transport.ServerName, result); }
void Linker::PutTlsCertificateHash(const char16_t* hash) noexcept { Keep(Transport.CertificateHash, hash); }
void Linker::GetTlsCertificateHash(char16_t (&result)[HashUnits]) const noexcept {
    Give(Transport.CertificateHash, result);
}

void Linker::GetConnectedHost(char16_t (&result)[ServerUnits]) const noexcept {
    result[0] = 0;
    // The host name is kept in CodePage, as HOST gave it.
    CodePageToWide(CodePage, Connection.GetConnectedServer(), result, ServerUnits);
}

int32_t Linker::ApplyTransport() noexcept {
    // A limit never put is the one the Linker was made with.
    if (Transport.ConnectPut && !InRange(Transport.ConnectTimeoutMs)) {
        return Fail(UndefinedTimeLimit, UndefinedTimeLimitMessage, "ConnectTimeout", Transport.ConnectTimeoutMs);
    }
    if (Transport.ReceivePut && !InRange(Transport.ReceiveTimeoutMs)) {
        return Fail(UndefinedTimeLimit, UndefinedTimeLimitMessage, "ReceiveTimeout", Transport.ReceiveTimeoutMs);
    }
    // The fingerprint's digits are ASCII; anything else is refused as it is.
    char hash[ConvertedCapacity(HashUnits)];
    if (WideToCodePage(Utf8CodePage, Transport.CertificateHash, hash, sizeof hash) <= 0) hash[0] = 0;
    uint8_t pin[FingerprintSize];
    const bool pinned = Transport.CertificateHash[0] != 0;
    if (pinned && !ParseFingerprint(hash, pin)) {
        return Fail(UndefinedCertificateHash, UndefinedCertificateHashMessage, static_cast<const char*>(hash));
    }
    // A name that is no text of its own makes no certificate match.
    char name[ConvertedCapacity(TlsNameUnits)];
    if (WideToCodePage(Utf8CodePage, Transport.ServerName, name, sizeof name) <= 0) {
        std::snprintf(name, sizeof name, "%s", Transport.ServerName[0] != 0 ? "?" : "");
    }
    Connection.SetConnectTimeout(Transport.ConnectPut ? FromMilliseconds(Transport.ConnectTimeoutMs) : Transport.BaseConnect);
    Connection.SetReceiveTimeout(Transport.ReceivePut ? FromMilliseconds(Transport.ReceiveTimeoutMs) : Transport.BaseReceive);
    Connection.SetFailOver(Transport.FailOver);
    Connection.SetTls(Transport.Tls, name, pinned ? pin : nullptr);
    return 0;
}

int32_t Linker::OpenFailed(SocketHandle result) noexcept {
    // The server that failed last: with fail-over, the second one when both did.
    const char* host = Connection.GetFailedHostName() != nullptr ? Connection.GetFailedHostName() : Connection.GetHostName();
    const int32_t port = Connection.GetFailedHostName() != nullptr ? Connection.GetFailedPort() : Connection.GetPort();
    const char* reason = TlsFailureText(Connection.GetTlsChannel().Failure());
    switch (result) {
    case TlsHandshakeFailed: return Fail(TlsHandshakeError, TlsHandshakeErrorMessage, host, port, reason);
    case TlsCertificateRejected: return Fail(TlsCertificateError, TlsCertificateErrorMessage, host, port, reason);
    default: return Fail(SocketOpenError, SocketOpenErrorMessage, host, port);
    }
}

}  // namespace oskiva
