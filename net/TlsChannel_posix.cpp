// The TLS channel on OpenSSL. The library reads and writes through a BIO of
// our own that waits on the socket layer, so the socket may block or not. The
// trust store is OpenSSL's default one (SSL_CERT_FILE and SSL_CERT_DIR
// override it, as for every OpenSSL program).
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/crypto.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "Connection.h"
#include "TlsChannel.h"
#include "TlsIo.h"

namespace oskiva {
namespace {

struct FreeContext {
    void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
};
struct FreeSsl {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
// Frees the memory BIO of NameText. The socket BIO made in Negotiate is not held this way, as it
// passes to the SSL.
struct FreeBio {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using ContextOwner = std::unique_ptr<SSL_CTX, FreeContext>;
using SslOwner = std::unique_ptr<SSL, FreeSsl>;
using BioOwner = std::unique_ptr<BIO, FreeBio>;

// Valid only after Negotiate has stored the pointer with BIO_set_data, which it does before the
// SSL gets the BIO.
tls::SocketIo& IoOf(BIO* bio) noexcept { return *static_cast<tls::SocketIo*>(BIO_get_data(bio)); }

// All or nothing: a partial write is never reported to OpenSSL, because WriteAll does the waiting
// itself.
int BioWrite(BIO* bio, const char* data, int length) {
    return IoOf(bio).WriteAll(reinterpret_cast<const uint8_t*>(data), length) ? length : -1;
}

int BioRead(BIO* bio, char* buffer, int capacity) {
    const int32_t received = IoOf(bio).Read(reinterpret_cast<uint8_t*>(buffer), capacity);
    // Time-out, close and reset all become -1 with no retry flag set, so OpenSSL gives up instead
    // of asking to be called again. Which of them it was remains in the SocketIo for the channel
    // to read.
    return received > 0 ? received : -1;
}

// OpenSSL flushes its BIO during the handshake and takes a result of 0 as a failure, so flush has
// to succeed although nothing is buffered here. Other commands are answered as not supported.
long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
    // BIO_read and BIO_write refuse a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

// The BIO type, made once for the process; null if the library could not.
const BIO_METHOD* SocketMethod() noexcept {
    // A static local is initialised once even if several threads come here together. The method is
    // never freed, since BIOs may refer to it for as long as the process runs.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "oskiva socket");
        if (made != nullptr) {
            BIO_meth_set_write(made, BioWrite);
            BIO_meth_set_read(made, BioRead);
            BIO_meth_set_ctrl(made, BioControl);
            BIO_meth_set_create(made, BioCreate);
        }
        return made;
    }();
    return method;
}

template <size_t N>
void CopyText(char (&target)[N], const char* text) noexcept {
    // Text that is too long is cut to N - 1 characters and still terminated; null becomes an empty
    // text.
    std::snprintf(target, N, "%s", text != nullptr ? text : "");
}

template <size_t N>
void NameText(char (&target)[N], const X509_NAME* name) noexcept {
    target[0] = 0;
    BioOwner text(BIO_new(BIO_s_mem()));
    if (text == nullptr) return;
    // "CN=host, O=Org": the most specific part first, as Windows shows it.
    const unsigned long flags = (XN_FLAG_RFC2253 & ~XN_FLAG_SEP_MASK) | XN_FLAG_SEP_CPLUS_SPC;
    if (X509_NAME_print_ex(text.get(), name, 0, flags) < 0) return;
    // One byte is kept back for the terminator, so a long name is cut. An empty name makes
    // BIO_read return a value below 1, and the text stays empty.
    const int length = BIO_read(text.get(), target, static_cast<int>(N) - 1);
    target[length > 0 ? length : 0] = 0;
}

bool IsAddress(const char* name) noexcept {
    // Large enough for either family: an IPv4 address fills 4 bytes, an IPv6 address all 16.
    uint8_t address[16];
    return inet_pton(AF_INET, name, address) == 1 || inet_pton(AF_INET6, name, address) == 1;
}

// The certificate's part of a session: subject, issuer, expiry, fingerprint.
void Describe(X509* certificate, TlsSession& session) noexcept {
    NameText(session.Subject, X509_get_subject_name(certificate));
    NameText(session.Issuer, X509_get_issuer_name(certificate));
    tm expiry{};
    // An expiry that cannot be read leaves NotAfter as it was, which is empty because both callers
    // pass a session that was cleared for this handshake.
    if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &expiry) == 1) {
        std::strftime(session.NotAfter, sizeof session.NotAfter, "%Y-%m-%dT%H:%M:%SZ", &expiry);
    }
    unsigned int size = 0;
    X509_digest(certificate, EVP_sha256(), session.Fingerprint, &size);
}

TlsFailure HandshakeFailure(unsigned long error) noexcept {
    // Also the way out for an empty error queue: error 0 belongs to no library and ends as NotTls.
    if (ERR_GET_LIB(error) != ERR_LIB_SSL) return TlsFailure::NotTls;
    switch (ERR_GET_REASON(error)) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_VERSION_TOO_LOW: return TlsFailure::NoCommonVersion;
    case SSL_R_NO_CIPHERS_AVAILABLE:
    case SSL_R_NO_SHARED_CIPHER:
    // This alert names no cause, but it is the usual answer of a server that finds no acceptable
    // cipher suite. It has to be picked out here, before the test for alerts in general: alert 40
    // is reason 1040, while alert 49, access denied, is 1049 and ends as HandshakeRefused.
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_TLSV1_ALERT_INSUFFICIENT_SECURITY: return TlsFailure::NoCommonCipher;
    default: break;
    }
    // Alerts are reasons from 1000 on: the host speaks TLS but refused.
    return ERR_GET_REASON(error) >= SSL_AD_REASON_OFFSET ? TlsFailure::HandshakeRefused : TlsFailure::NotTls;
}

TlsFailure CertificateFailure(long result) noexcept {
    switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return TlsFailure::Expired;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return TlsFailure::WrongName;
    // Whatever is neither a matter of dates nor of names counts as untrusted, for instance a
    // self-signed certificate or an issuer that is not in the store.
    default: return TlsFailure::Untrusted;
    }
}

}  // namespace

// What outlives a single handshake. The context and the BIO hold plain pointers to this object and
// to its Io, so it must stay at one address; the channel therefore keeps it behind a unique_ptr
// and never moves it.
struct TlsChannel::Platform {
    // Null until Ready has succeeded, then used for all later handshakes of the channel.
    ContextOwner Context;
    // Set only after a handshake has passed every check; while the channel is open it is not null.
    SslOwner Ssl;
    tls::SocketIo Io;
    uint8_t Pin[FingerprintSize];
    bool Pinned = false;
    // Kept apart from OpenSSL's verify result, which can say only that the application refused the
    // certificate, not whether the fingerprint or the dates were the reason.
    TlsFailure PinFailure = TlsFailure::None;
    TlsSession Presented{};  // the certificate the host sent, as it is checked

    // With a pin, the chain is not built at all: the leaf must be the pinned
    // certificate and inside its dates.
    static int VerifyPinned(X509_STORE_CTX* store, void* argument) {
        Platform& self = *static_cast<Platform*>(argument);
        X509* leaf = X509_STORE_CTX_get0_cert(store);
        // Done before any check, so that Negotiate can describe a certificate that is about to be
        // rejected.
        if (leaf != nullptr) Describe(leaf, self.Presented);
        // Without a pin OpenSSL does its full check: the chain, the dates, and the name or address
        // that Negotiate set on the SSL.
        if (!self.Pinned) return X509_verify_cert(store);
        uint8_t digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (leaf == nullptr || X509_digest(leaf, EVP_sha256(), digest, &size) != 1 || size != FingerprintSize ||
            CRYPTO_memcmp(digest, self.Pin, FingerprintSize) != 0) {
            self.PinFailure = TlsFailure::WrongFingerprint;
        } else if (X509_cmp_current_time(X509_get0_notBefore(leaf)) >= 0 ||
                   X509_cmp_current_time(X509_get0_notAfter(leaf)) <= 0) {
            self.PinFailure = TlsFailure::Expired;
        } else {
            return 1;
        }
        // Without an error of its own the verify result could still read as good, although the 0
        // returned below ends the handshake.
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }

    bool Ready() noexcept {
        if (Context != nullptr) return true;
        if (SocketMethod() == nullptr) return false;
        // Built in a local and moved to Context only when every step has worked. A failure part
        // way frees it and leaves Context null, so the next handshake tries again.
        ContextOwner context(SSL_CTX_new(TLS_client_method()));
        if (context == nullptr || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
            SSL_CTX_set_default_verify_paths(context.get()) != 1) {
            return false;
        }
        // With this mode a certificate that the callback rejects ends the handshake; with
        // SSL_VERIFY_NONE a client would carry on regardless.
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(context.get(), VerifyPinned, this);
        // Renegotiation and session tickets are not needed for one exchange.
        SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
        Context = std::move(context);
        return true;
    }
};

bool TlsPlatformReady(char* text, int32_t capacity) noexcept {
    // A throwaway state, gone on return: the answer comes from the same steps that a handshake
    // takes, without touching a channel.
    TlsChannel::Platform state;
    const bool ready = state.Ready();
    std::snprintf(text, static_cast<size_t>(capacity), "%s, TLS 1.2 and later, the default trust store%s",
                  OpenSSL_version(OPENSSL_VERSION), ready ? "" : ": cannot be set up");
    ERR_clear_error();
    return ready;
}

TlsChannel::TlsChannel(SocketApi& sockets) noexcept : Sockets(&sockets) {}

// The socket may be closed already: nothing is sent from here.
TlsChannel::~TlsChannel() = default;

void TlsChannel::DropSession() noexcept {
    // Freeing an SSL sends no close_notify. The context stays for the next handshake.
    if (State != nullptr) State->Ssl.reset();
}

int32_t TlsChannel::Negotiate(SocketHandle socket, const TlsSettings& settings) noexcept {
    const char* name = settings.ServerName;
    if (State == nullptr) State.reset(new (std::nothrow) Platform());
    if (State == nullptr || !State->Ready()) return Fail(TlsHandshakeFailed, TlsFailure::PlatformError);
    Platform& state = *State;
    // SSL_connect's failure is read from the thread's error queue below, so errors left there by
    // earlier calls must go first.
    ERR_clear_error();

    // Held locally until everything has passed: each early return below frees it, and its BIO once
    // attached, and leaves the channel without a session.
    SslOwner ssl(SSL_new(state.Context.get()));
    BIO* bio = ssl == nullptr ? nullptr : BIO_new(SocketMethod());
    if (bio == nullptr) return Fail(TlsHandshakeFailed, TlsFailure::PlatformError);
    BIO_set_data(bio, &state.Io);
    SSL_set_bio(ssl.get(), bio, bio);  // the SSL owns the BIO from here

    state.Pinned = settings.PinnedFingerprint != nullptr;
    if (state.Pinned) std::memcpy(state.Pin, settings.PinnedFingerprint, FingerprintSize);
    state.PinFailure = TlsFailure::None;
    state.Presented = TlsSession{};
    // SNI for a name, never for an address; with a pin the certificate's
    // names are not looked at.
    const bool address = IsAddress(name);
    bool named = address || SSL_set_tlsext_host_name(ssl.get(), name) == 1;
    if (named && !state.Pinned) {
        // "*.example.com" still matches a host below that domain, but a pattern such as
        // "w*.example.com" does not.
        SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // An address is compared with the certificate's IP entries, a name with its host names.
        // Both only record what to expect; the comparison happens inside X509_verify_cert during
        // SSL_connect.
        named = address ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), name) == 1
                        : SSL_set1_host(ssl.get(), name) == 1;
    }
    if (!named) return Fail(TlsHandshakeFailed, TlsFailure::BadServerName);

    state.Io.Attach(*Sockets, socket);
    // One deadline for all reads and writes of the handshake, so a host that sends a byte now and
    // then cannot hold it open beyond the limit.
    state.Io.StartDeadline(settings.HandshakeTimeout);
    if (SSL_connect(ssl.get()) != 1) {
        const unsigned long error = ERR_peek_last_error();
        const long verified = SSL_get_verify_result(ssl.get());
        // A rejected certificate is still described, for the trace.
        if (state.PinFailure != TlsFailure::None || verified != X509_V_OK) Agreed = state.Presented;
        // The order of these tests decides the reason. The pin comes first, since its generic
        // verify error would otherwise be reported as Untrusted. The certificate comes before the
        // socket, because a host may also close the connection after a rejection. The error queue
        // comes last, when neither explains the failure.
        if (state.PinFailure != TlsFailure::None) return Fail(TlsCertificateRejected, state.PinFailure);
        if (verified != X509_V_OK) {
            return Fail(TlsCertificateRejected, CertificateFailure(verified), static_cast<int32_t>(verified));
        }
        switch (state.Io.Last()) {
        case tls::IoOutcome::TimedOut: return Fail(WaitTimedOut, TlsFailure::TimedOut);
        case tls::IoOutcome::WaitFailed: return Fail(WaitFailed, TlsFailure::PeerReset);
        case tls::IoOutcome::Closed:
        case tls::IoOutcome::Reset: return Fail(TlsHandshakeFailed, TlsFailure::HostClosed);
        case tls::IoOutcome::Done: break;
        }
        return Fail(TlsHandshakeFailed, HandshakeFailure(error), static_cast<int32_t>(ERR_GET_REASON(error)));
    }
    // Borrowed from the SSL, so it is not freed here.
    X509* certificate = SSL_get0_peer_certificate(ssl.get());
    if (certificate == nullptr) return Fail(TlsCertificateRejected, TlsFailure::NoCertificate);

    CopyText(Agreed.Protocol, SSL_get_version(ssl.get()));
    CopyText(Agreed.Cipher, SSL_CIPHER_standard_name(SSL_get_current_cipher(ssl.get())));
    Describe(certificate, Agreed);

    // From here on each wait has the whole receive limit to itself; the handshake's deadline would
    // soon have run out for all later traffic. Waits during a send use this limit too.
    state.Io.PerWait(settings.ReceiveTimeout);
    state.Ssl = std::move(ssl);
    Socket = socket;
    Open = true;
    return 0;
}

int32_t TlsChannel::Send(const uint8_t* data, int32_t length) noexcept {
    if (!Open) return Fail(SendFailed, TlsFailure::PeerClosed);
    if (length < 1) return 0;
    // Here and in ReceiveSome, so that an outcome left by an earlier call is not taken for the
    // reason of this one.
    State->Io.ClearLast();
    // Partial writes are not enabled on the SSL, so success means the whole length, however many
    // records that takes.
    if (SSL_write(State->Ssl.get(), data, length) != length) {
        return Fail(SendFailed, State->Io.Last() == tls::IoOutcome::TimedOut ? TlsFailure::TimedOut : TlsFailure::PeerReset);
    }
    return length;
}

int32_t TlsChannel::ReceiveSome(uint8_t* buffer, int32_t capacity) noexcept {
    if (!Open) return Fail(ReceiveFailed, TlsFailure::PeerClosed);
    if (capacity < 1) return LengthTooSmall;
    State->Io.ClearLast();
    const int received = SSL_read(State->Ssl.get(), buffer, capacity);
    if (received > 0) return received;
    // Asked before the queue is cleared, because SSL_get_error looks at the queue as well as at
    // the result. Clearing it afterwards keeps this call's errors out of the next one's answer.
    const int error = SSL_get_error(State->Ssl.get(), received);
    ERR_clear_error();
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    switch (State->Io.Last()) {
    case tls::IoOutcome::TimedOut: return Fail(WaitTimedOut, TlsFailure::TimedOut);
    case tls::IoOutcome::WaitFailed: return Fail(WaitFailed, TlsFailure::PeerReset);
    case tls::IoOutcome::Closed: return Fail(ReceiveFailed, TlsFailure::PeerClosed);
    case tls::IoOutcome::Reset: return Fail(ReceiveFailed, TlsFailure::PeerReset);
    case tls::IoOutcome::Done: break;
    }
    // The socket reported no trouble, so the failure lies in the TLS data itself.
    return Fail(ReceiveFailed, TlsFailure::BadRecord);
}

void TlsChannel::Close() noexcept {
    if (Open) {
        // close_notify, never waiting for the peer's own.
        State->Io.PerWait(TimeLimit{0, 0});
        // Called once, it sends close_notify and returns without reading the peer's. The write is
        // tried before any wait, so the zero limit matters only when the socket has no room, and
        // then the alert is given up. The result is ignored, as the session ends either way.
        SSL_shutdown(State->Ssl.get());
        ERR_clear_error();
    }
    // Also runs when the channel is not open, so a second Close does no harm. State itself is
    // kept, and with it the context.
    if (State != nullptr) State->Ssl.reset();
    Open = false;
    Socket = NoSocket;
}

}  // namespace oskiva
