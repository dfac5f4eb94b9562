// The TLS channel on Schannel through SSPI, with system DLLs only (secur32,
// crypt32). Schannel is told not to judge the certificate: it is checked here
// against the machine's trust store and the server name, or the pinned
// fingerprint, before the handshake counts as done. Records go through one
// fixed buffer each way; received records are decrypted in place.
#define SCHANNEL_USE_BLACKLISTS
#define SECURITY_WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <subauth.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "Connection.h"
#include "TlsChannel.h"
#include "TlsIo.h"

// The build targets XP's headers, which hide SHA-256; XP SP3 and later have it.
#ifndef CALG_SHA_256
#define CALG_SHA_256 0x0000800c
#endif

namespace oskiva {
namespace {

// A whole record of ciphertext and what came behind it, and one record out.
constexpr int32_t InCapacity = 16384 + 2048 + 5 + 2048;
// 17408 bytes for header, data and trailer together. Send subtracts the header and trailer sizes
// Schannel reports from this to find how much data fits in one record.
constexpr int32_t OutCapacity = 16384 + 1024;

// SECURITY_FLAG_IGNORE_CERT_CN_INVALID, from a header this file does not need.
constexpr DWORD IgnoreNameCheck = 0x00001000;

// The same flags go into each InitializeSecurityContextA call, from the first handshake step to
// the shutdown in Close. ISC_REQ_ALLOCATE_MEMORY makes SSPI allocate the output tokens, which is
// why Token has to free them.
constexpr DWORD RequestFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                               ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                               ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_USE_SUPPLIED_CREDS;

// Valid may be set only once AcquireCredentialsHandleA has succeeded, because the destructor frees
// the handle on the strength of it.
struct Credentials {
    CredHandle Handle{};
    bool Valid = false;
    ~Credentials() {
        if (Valid) FreeCredentialsHandle(&Handle);
    }
};

// Reset clears Valid, so the failure paths, Close and the destructor can each call it without
// deleting the handle twice.
struct SecurityContext {
    CtxtHandle Handle{};
    bool Valid = false;
    ~SecurityContext() { Reset(); }
    void Reset() noexcept {
        if (Valid) DeleteSecurityContext(&Handle);
        Valid = false;
    }
};

// A token SSPI allocated for us.
struct Token {
    // Starts out null, so a call that produces no token leaves nothing to free. The handshake loop
    // makes a new Token on each pass, and its destructor also runs on continue and return.
    SecBuffer Buffer{0, SECBUFFER_TOKEN, nullptr};
    ~Token() {
        if (Buffer.pvBuffer != nullptr) FreeContextBuffer(Buffer.pvBuffer);
    }
};

// Holds the reference QueryContextAttributesA hands out, so that each return from
// TlsChannel::Negotiate releases it, whether the certificate is accepted or rejected.
struct Certificate {
    PCCERT_CONTEXT Context = nullptr;
    ~Certificate() {
        if (Context != nullptr) CertFreeCertificateContext(Context);
    }
};

struct Chain {
    PCCERT_CHAIN_CONTEXT Context = nullptr;
    ~Chain() {
        if (Context != nullptr) CertFreeCertificateChain(Context);
    }
};

// Hashes the whole encoded certificate, not just its key, so a renewed certificate gives a
// different fingerprint even with the same key. The size goes in as the room in digest and comes
// back as the bytes written; any other length counts as failure.
bool Sha256(PCCERT_CONTEXT certificate, uint8_t (&digest)[FingerprintSize]) noexcept {
    DWORD size = FingerprintSize;
    return CryptHashCertificate(0, CALG_SHA_256, 0, certificate->pbCertEncoded, certificate->cbCertEncoded, digest,
                                &size) &&
           size == FingerprintSize;
}

// N is taken from the array itself, so the limit cannot disagree with the buffer. A name that is
// too long is cut to N - 1 characters and still terminated.
template <size_t N>
void NameText(char (&target)[N], CERT_NAME_BLOB& name) noexcept {
    target[0] = 0;
    CertNameToStrA(X509_ASN_ENCODING, &name, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, target,
                   static_cast<DWORD>(N));
}

template <size_t N>
void Narrow(char (&target)[N], const WCHAR* text) noexcept {
    // The length of -1 makes the conversion include the terminator. When the text does not fit,
    // the call returns 0 and may leave an unterminated part behind, so the target is emptied
    // instead.
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, target, static_cast<int>(N), nullptr, nullptr) == 0) target[0] = 0;
}

// Whatever lacks the TLS 1.3 bit is called TLS 1.2. That holds because TlsChannel::Negotiate has
// refused other versions before it asks for the name.
const char* ProtocolName(DWORD protocol) noexcept { return (protocol & SP_PROT_TLS1_3) != 0 ? "TLSv1.3" : "TLSv1.2"; }

// A server name that is an IP address, as the bytes a certificate holds.
bool ParseAddress(const char* name, uint8_t (&bytes)[16], DWORD& size) noexcept {
    // WSAStringToAddressA takes a writable string, hence the copy. Winsock must be started
    // already, or both attempts fail and an address is treated as a host name.
    char text[TlsServerNameSize];
    std::snprintf(text, sizeof text, "%s", name);
    sockaddr_storage address{};
    INT length = sizeof address;
    if (WSAStringToAddressA(text, AF_INET, nullptr, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        std::memcpy(bytes, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, 4);
        size = 4;
        return true;
    }
    // The length is both input and output, so it is set again in case the IPv4 attempt changed it.
    length = sizeof address;
    if (WSAStringToAddressA(text, AF_INET6, nullptr, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        std::memcpy(bytes, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, 16);
        size = 16;
        return true;
    }
    return false;
}

// Looks only at the subject alternative names. A certificate without that extension, or with one
// that cannot be decoded, has no matching address.
bool HasAddress(PCCERT_CONTEXT certificate, const uint8_t* address, DWORD size) noexcept {
    const CERT_INFO& info = *certificate->pCertInfo;
    const PCERT_EXTENSION extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD namesSize = 0;
    if (extension == nullptr ||
        !CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &namesSize)) {
        return false;
    }
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        // The sizes are compared before the bytes, so a 4-byte IPv4 address is never compared with
        // a 16-byte IPv6 entry and memcmp stays inside both.
        found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == size &&
                std::memcmp(entry.IPAddress.pbData, address, size) == 0;
    }
    // CRYPT_DECODE_ALLOC_FLAG had the decoder allocate the list, entries included, as one block
    // that LocalFree releases. No entry may be used after this.
    LocalFree(names);
    return found;
}

// The first bytes of the host's answer: a TLS record starts with a content
// type from 20 to 24 and the major version 3. A host that sends anything else
// (a banner, an HTTP answer) is not waited for.
constexpr uint8_t AlertRecord = 21;

// Reads two bytes, so the caller must have at least two. A handshake record starting 22, 3 passes;
// an answer starting with "HT" (72, 84) fails on the first byte.
bool LooksLikeTls(const uint8_t* bytes) noexcept { return bytes[0] >= 20 && bytes[0] <= 24 && bytes[1] == 3; }

// The default also covers SEC_E_INVALID_TOKEN, which Platform::Negotiate returns itself when the
// first bytes are not TLS or a message outgrows the buffer. The caller passes the raw status to
// Fail as well, so the detail is not lost.
TlsFailure HandshakeFailure(SECURITY_STATUS status) noexcept {
    switch (status) {
    case SEC_E_UNSUPPORTED_FUNCTION: return TlsFailure::NoCommonVersion;
    case SEC_E_ALGORITHM_MISMATCH: return TlsFailure::NoCommonCipher;
    case SEC_E_ILLEGAL_MESSAGE: return TlsFailure::HandshakeRefused;
    default: return TlsFailure::NotTls;
    }
}

// Takes the dwError of the chain policy. The CERT_E_ constants are signed HRESULTs, so the labels
// are cast to match the unsigned value.
TlsFailure CertificateFailure(DWORD error) noexcept {
    switch (error) {
    case static_cast<DWORD>(CERT_E_EXPIRED): return TlsFailure::Expired;
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH): return TlsFailure::WrongName;
    default: return TlsFailure::Untrusted;
    }
}

}  // namespace

// Created on the first Negotiate and kept for later connections: the credentials are reused, while
// the context is reset for each session. Context is declared after Cred so that it is destroyed
// first, before the credentials it was made with.
struct TlsChannel::Platform {
    Credentials Cred;
    SecurityContext Context;
    tls::SocketIo Io;
    SecPkgContext_StreamSizes Sizes{};
    // Filled before the handshake starts, then used by each later InitializeSecurityContextA call
    // and by Check, so it has to stay unchanged while the context lives.
    char TargetName[TlsServerNameSize];
    // Ciphertext received and not yet decrypted is In[0, InLength); after a
    // decryption, the plaintext not yet read is In[PlainAt, PlainAt +
    // PlainLength) and the next record's start In[ExtraAt, InLength).
    int32_t InLength = 0;
    int32_t PlainAt = 0;
    int32_t PlainLength = 0;
    int32_t ExtraAt = 0;
    // Set once the peer has announced its end. ReceiveSome then returns 0 as soon as the remaining
    // plaintext is read, until the next handshake clears it.
    bool PeerEnded = false;
    // Changed only by the second, older credentials attempt in Ready, so a failure of the newer
    // kind alone is never reported.
    SECURITY_STATUS LastStatus = SEC_E_OK;
    uint8_t In[InCapacity];
    uint8_t Out[OutCapacity];

    // TLS 1.2 or later: the newer credentials leave the platform's newest
    // versions on; systems without them get TLS 1.2 alone.
    bool Ready() noexcept {
        // Credentials are acquired once per Platform; later calls end here.
        if (Cred.Valid) return true;
        TLS_PARAMETERS parameters{};
        // This names the versions to turn off, so versions not listed stay as the system has them.
        // The older structure below works the other way round and names the one version to turn
        // on.
        parameters.grbitDisabledProtocols = SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT |
                                            SP_PROT_TLS1_1_CLIENT;
        SCH_CREDENTIALS current{};
        current.dwVersion = SCH_CREDENTIALS_VERSION;
        // SCH_CRED_NO_DEFAULT_CREDS keeps Schannel from picking a client certificate by itself.
        current.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
        current.cTlsParameters = 1;
        current.pTlsParameters = &parameters;
        TimeStamp expiry;
        char package[] = UNISP_NAME_A;
        if (AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &current, nullptr, nullptr,
                                      &Cred.Handle, &expiry) == SEC_E_OK) {
            Cred.Valid = true;
            return true;
        }
        SCHANNEL_CRED older{};
        older.dwVersion = SCHANNEL_CRED_VERSION;
        older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        older.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
        // Reached when the system refuses the newer structure for whatever reason. If this fails
        // too, Cred.Valid stays false and the next call to Ready tries both again.
        LastStatus = AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &older, nullptr,
                                               nullptr, &Cred.Handle, &expiry);
        Cred.Valid = LastStatus == SEC_E_OK;
        return Cred.Valid;
    }

    // Sends a token SSPI made; false when the socket would not take it.
    bool SendToken(const Token& token) noexcept {
        // A handshake step may have nothing to send, and that counts as success.
        if (token.Buffer.cbBuffer == 0 || token.Buffer.pvBuffer == nullptr) return true;
        return Io.WriteAll(static_cast<const uint8_t*>(token.Buffer.pvBuffer), static_cast<int32_t>(token.Buffer.cbBuffer));
    }

    // Runs handshake messages until the context is complete: from the start
    // (no context yet), or from the handshake data in In after a record said
    // SEC_I_RENEGOTIATE. SEC_E_OK, a failure status, or SEC_E_OK with Io's
    // outcome set when the socket failed.
    SECURITY_STATUS Negotiate(bool initial) noexcept {
        SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
        DWORD attributes = 0;
        if (initial) {
            Token out;
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out.Buffer};
            status = InitializeSecurityContextA(&Cred.Handle, nullptr, TargetName, RequestFlags, 0, 0, nullptr, 0,
                                                &Context.Handle, &outDesc, &attributes, nullptr);
            // With any other status Context.Valid stays false, so a later Reset does not touch the
            // handle.
            if (status != SEC_I_CONTINUE_NEEDED) return status;
            Context.Valid = true;
            if (!SendToken(out)) return SEC_E_OK;
            InLength = 0;
        }
        // A new handshake has to read before its first pass, since nothing has arrived yet. After
        // SEC_I_RENEGOTIATE the bytes already in In are tried first.
        bool needMore = initial;
        bool firstRecord = initial;
        for (;;) {
            // Reads only when Schannel asked for more or the buffer is empty. Reading while a
            // whole message is waiting could block on a host that is itself waiting for our reply.
            if (needMore || InLength == 0) {
                // All 20485 bytes are in use and the message is still incomplete, so there is no
                // room in which it could be completed.
                if (InLength == InCapacity) return SEC_E_INVALID_TOKEN;
                const int32_t received = Io.Read(In + InLength, InCapacity - InLength);
                // SEC_E_OK here does not mean success: the caller must look at Io.Last() to learn
                // why nothing came.
                if (received == 0) return SEC_E_OK;
                InLength += received;
            }
            // If just one byte has arrived the test waits for the next pass. It is made once per
            // new handshake, on its very first record.
            if (firstRecord && InLength >= 2) {
                if (!LooksLikeTls(In)) return SEC_E_INVALID_TOKEN;
                firstRecord = false;
            }
            // The second buffer is empty on input. Schannel turns it into SECBUFFER_EXTRA when In
            // holds bytes beyond what it used, and its size tells how many.
            SecBuffer in[2] = {{static_cast<unsigned long>(InLength), SECBUFFER_TOKEN, In}, {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
            Token out;
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out.Buffer};
            status = InitializeSecurityContextA(&Cred.Handle, &Context.Handle, TargetName, RequestFlags, 0, 0, &inDesc,
                                                0, nullptr, &outDesc, &attributes, nullptr);
            // An incomplete message leaves In as it is, and the next read is appended behind it.
            // This has to be decided before the code below, which drops the input as consumed.
            needMore = status == SEC_E_INCOMPLETE_MESSAGE;
            if (needMore) continue;
            // Sent on failure too: it may be the alert that tells the host why.
            if (!SendToken(out) && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) return SEC_E_OK;
            if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 &&
                static_cast<int32_t>(in[1].cbBuffer) <= InLength) {
                // The unused bytes are the last ones in the buffer. With InLength 3000 and 500
                // extra, bytes 2500 to 2999 move to the front and InLength becomes 500. The two
                // ranges may overlap, hence memmove.
                std::memmove(In, In + InLength - in[1].cbBuffer, in[1].cbBuffer);
                InLength = static_cast<int32_t>(in[1].cbBuffer);
            } else if (status != SEC_I_INCOMPLETE_CREDENTIALS) {
                // Without extra bytes the input was used up. After SEC_I_INCOMPLETE_CREDENTIALS,
                // when the host asks for a client certificate, it is kept instead, and the next
                // pass offers the same bytes again to go on without one.
                InLength = 0;
            }
            // Extra bytes may remain in In at this point: records that came right behind the last
            // handshake message. ReceiveSome decrypts them before it reads the socket.
            if (status == SEC_E_OK) return status;
            if (status != SEC_I_CONTINUE_NEEDED && status != SEC_I_INCOMPLETE_CREDENTIALS) return status;
        }
    }

    // The next record's bytes to the front once the plaintext is read.
    void DropPlain() noexcept {
        // With InLength 1000 and ExtraAt 700, the 300 bytes of the next record move to the front
        // and InLength becomes 300. The move overwrites the plaintext, so this may run only when
        // none is left unread.
        const int32_t extra = InLength - ExtraAt;
        if (extra > 0) std::memmove(In, In + ExtraAt, static_cast<size_t>(extra));
        InLength = extra > 0 ? extra : 0;
        PlainLength = 0;
        ExtraAt = 0;
    }

    // The certificate against the pin, or the trust store and the name.
    TlsFailure Check(PCCERT_CONTEXT certificate, const TlsSettings& settings, DWORD& code) noexcept {
        uint8_t digest[FingerprintSize];
        // A pin replaces both the trust store and the name check, so a self-signed certificate can
        // pass. In this branch code keeps the 0 the caller gave it.
        if (settings.PinnedFingerprint != nullptr) {
            if (!Sha256(certificate, digest) || std::memcmp(digest, settings.PinnedFingerprint, FingerprintSize) != 0) {
                return TlsFailure::WrongFingerprint;
            }
            // The null time means now. The call returns -1 before the validity period and 1 after
            // it, and both are reported as Expired.
            return CertVerifyTimeValidity(nullptr, certificate->pCertInfo) == 0 ? TlsFailure::None : TlsFailure::Expired;
        }
        char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
        char* usages[] = {serverAuth};
        CERT_CHAIN_PARA chainPara{};
        chainPara.cbSize = sizeof chainPara;
        // The chain has to be good for server authentication; a certificate issued for another
        // purpose only is not accepted.
        chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
        chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
        chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
        Chain chain;
        // The certificate's own store is passed along because it holds the intermediate
        // certificates the host sent, which the machine may not have. Success means just that a
        // chain was built; whether it is trusted comes out of the policy call below.
        if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, 0, nullptr,
                                     &chain.Context)) {
            code = GetLastError();
            return TlsFailure::Untrusted;
        }
        WCHAR name[TlsServerNameSize];
        if (MultiByteToWideChar(CP_UTF8, 0, TargetName, -1, name, TlsServerNameSize) == 0) return TlsFailure::WrongName;
        // An address is matched against the certificate's address entries
        // here: the SSL policy of some systems matches names only.
        uint8_t address[16];
        DWORD addressSize = 0;
        const bool isAddress = ParseAddress(TargetName, address, addressSize);
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra{};
        extra.cbSize = sizeof extra;
        extra.dwAuthType = AUTHTYPE_SERVER;
        // For an address the policy skips the name, and HasAddress decides further down. For a
        // host name no check is turned off.
        extra.fdwChecks = isAddress ? IgnoreNameCheck : 0;
        extra.pwszServerName = name;
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.pvExtraPolicyPara = &extra;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof status;
        // The return value tells only whether the policy could be evaluated. The verdict is in
        // status.dwError, so both have to be looked at.
        if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.Context, &policy, &status)) {
            code = GetLastError();
            return TlsFailure::Untrusted;
        }
        code = status.dwError;
        if (status.dwError != 0) return CertificateFailure(status.dwError);
        // Makes up for the name check the policy was told to skip, and reports the same code the
        // policy would give for a wrong name.
        if (isAddress && !HasAddress(certificate, address, addressSize)) {
            code = static_cast<DWORD>(CERT_E_CN_NO_MATCH);
            return TlsFailure::WrongName;
        }
        return TlsFailure::None;
    }
};

// Tries the credentials on a temporary Platform, which is freed on return, so no channel or
// connection is needed. The text is written in both cases and cut to capacity; a status of 0 can
// mean that the memory ran out.
bool TlsPlatformReady(char* text, int32_t capacity) noexcept {
    std::unique_ptr<TlsChannel::Platform> state(new (std::nothrow) TlsChannel::Platform());
    const bool ready = state != nullptr && state->Ready();
    if (ready) {
        std::snprintf(text, static_cast<size_t>(capacity), "Schannel (secur32.dll), TLS 1.2 and later, %s",
                      "the machine's trust store");
    } else {
        std::snprintf(text, static_cast<size_t>(capacity), "Schannel cannot be set up for TLS 1.2 (status 0x%08lX)",
                      state != nullptr ? static_cast<unsigned long>(state->LastStatus) : 0ul);
    }
    return ready;
}

// Only the pointer is kept, so the SocketApi must outlive the channel.
TlsChannel::TlsChannel(SocketApi& sockets) noexcept : Sockets(&sockets) {}

// The socket may be closed already: nothing is sent from here.
TlsChannel::~TlsChannel() = default;

// Frees the session without sending anything. The credentials stay in State for the next
// Negotiate.
void TlsChannel::DropSession() noexcept {
    if (State != nullptr) State->Context.Reset();
}

// Returns 0 only when the handshake, the certificate, the record sizes and the version have all
// passed; Open is set last, so Send and ReceiveSome refuse until then. Failures after the
// handshake has started reset the context. An earlier session must be ended with Close or
// DropSession first, because the new context is written over the old handle.
int32_t TlsChannel::Negotiate(SocketHandle socket, const TlsSettings& settings) noexcept {
    const char* name = settings.ServerName;
    if (State == nullptr) State.reset(new (std::nothrow) Platform());
    if (State == nullptr) return Fail(TlsHandshakeFailed, TlsFailure::PlatformError);
    Platform& state = *State;
    if (!state.Ready()) return Fail(TlsHandshakeFailed, TlsFailure::PlatformError, state.LastStatus);
    std::strcpy(state.TargetName, name);
    // The Platform may have served an earlier connection, whose leftover bytes must not be taken
    // for this host's answer.
    state.InLength = 0;
    state.PlainLength = 0;
    state.ExtraAt = 0;
    state.PeerEnded = false;

    state.Io.Attach(*Sockets, socket);
    state.Io.StartDeadline(settings.HandshakeTimeout);
    // Schannel's verdict first: the alert it could not send after it is
    // still the reason.
    const SECURITY_STATUS status = state.Negotiate(true);
    if (status != SEC_E_OK) {
        state.Context.Reset();
        return Fail(TlsHandshakeFailed, HandshakeFailure(status), status);
    }
    // Platform::Negotiate also returns SEC_E_OK when the socket failed, so only the outcome Done
    // shows that the handshake really completed.
    switch (state.Io.Last()) {
    case tls::IoOutcome::TimedOut: state.Context.Reset(); return Fail(WaitTimedOut, TlsFailure::TimedOut);
    case tls::IoOutcome::WaitFailed: state.Context.Reset(); return Fail(WaitFailed, TlsFailure::PeerReset);
    case tls::IoOutcome::Closed:
    case tls::IoOutcome::Reset: state.Context.Reset(); return Fail(TlsHandshakeFailed, TlsFailure::HostClosed);
    case tls::IoOutcome::Done: break;
    }

    Certificate certificate;
    if (QueryContextAttributesA(&state.Context.Handle, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate.Context) !=
            SEC_E_OK ||
        certificate.Context == nullptr) {
        state.Context.Reset();
        return Fail(TlsCertificateRejected, TlsFailure::NoCertificate);
    }
    // Described before it is judged: a rejected certificate too, for the trace.
    NameText(Agreed.Subject, certificate.Context->pCertInfo->Subject);
    NameText(Agreed.Issuer, certificate.Context->pCertInfo->Issuer);
    SYSTEMTIME expiry;
    // Certificate times are in UTC, so the Z is right without any conversion to local time.
    if (FileTimeToSystemTime(&certificate.Context->pCertInfo->NotAfter, &expiry)) {
        std::snprintf(Agreed.NotAfter, sizeof Agreed.NotAfter, "%04u-%02u-%02uT%02u:%02u:%02uZ", expiry.wYear,
                      expiry.wMonth, expiry.wDay, expiry.wHour, expiry.wMinute, expiry.wSecond);
    }
    // This fingerprint is for the description alone; Check computes its own when there is a pin.
    Sha256(certificate.Context, Agreed.Fingerprint);
    DWORD code = 0;
    const TlsFailure rejected = state.Check(certificate.Context, settings, code);
    if (rejected != TlsFailure::None) {
        state.Context.Reset();
        return Fail(TlsCertificateRejected, rejected, static_cast<int32_t>(code));
    }
    // Send lays out its records by these sizes, so a session without them is not opened.
    if (QueryContextAttributesA(&state.Context.Handle, SECPKG_ATTR_STREAM_SIZES, &state.Sizes) != SEC_E_OK) {
        state.Context.Reset();
        return Fail(TlsHandshakeFailed, TlsFailure::PlatformError);
    }

    // Some systems take the newer credentials but not their list of
    // disabled versions: what was agreed is checked as well.
    SecPkgContext_ConnectionInfo connection{};
    // dwProtocol holds flag bits, so it is tested with a mask. The value itself goes to Fail as
    // the code, to show which version was agreed instead.
    if (QueryContextAttributesA(&state.Context.Handle, SECPKG_ATTR_CONNECTION_INFO, &connection) != SEC_E_OK ||
        (connection.dwProtocol & (SP_PROT_TLS1_2 | SP_PROT_TLS1_3)) == 0) {
        state.Context.Reset();
        return Fail(TlsHandshakeFailed, TlsFailure::NoCommonVersion, static_cast<int32_t>(connection.dwProtocol));
    }
    std::snprintf(Agreed.Protocol, sizeof Agreed.Protocol, "%s", ProtocolName(connection.dwProtocol));
    SecPkgContext_CipherInfo cipher{};
    // The suite name is only informative, so a system that cannot supply it does not fail the
    // connection; the algorithm number and key strength stand in for it.
    if (QueryContextAttributesA(&state.Context.Handle, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK) {
        Narrow(Agreed.Cipher, cipher.szCipherSuite);
    } else {
        std::snprintf(Agreed.Cipher, sizeof Agreed.Cipher, "ALG_ID 0x%04lX, %lu bits",
                      static_cast<unsigned long>(connection.aiCipher), static_cast<unsigned long>(connection.dwCipherStrength));
    }

    // From here the receive timeout applies in place of the handshake's deadline.
    state.Io.PerWait(settings.ReceiveTimeout);
    Socket = socket;
    Open = true;
    return 0;
}

// Returns length once all of it has been handed to the socket. On failure, earlier records may
// already have gone out, and the result does not tell how many.
int32_t TlsChannel::Send(const uint8_t* data, int32_t length) noexcept {
    if (!Open) return Fail(SendFailed, TlsFailure::PeerClosed);
    if (length < 1) return 0;
    Platform& state = *State;
    const int32_t header = static_cast<int32_t>(state.Sizes.cbHeader);
    const int32_t trailer = static_cast<int32_t>(state.Sizes.cbTrailer);
    int32_t most = OutCapacity - header - trailer;
    // The smaller of two limits wins. With a header of 5 and a trailer of 36, the buffer leaves
    // 17408 - 41 = 17367 bytes, so a cbMaximumMessage of 16384 decides.
    if (most > static_cast<int32_t>(state.Sizes.cbMaximumMessage)) most = static_cast<int32_t>(state.Sizes.cbMaximumMessage);
    // A piece of zero or fewer bytes would never advance the loop below.
    if (most < 1) return Fail(SendFailed, TlsFailure::PlatformError);
    state.Io.ClearLast();
    for (int32_t total = 0; total < length;) {
        // With most at 16384, 40000 bytes go out as records of 16384, 16384 and 7232.
        const int32_t piece = length - total < most ? length - total : most;
        // EncryptMessage works in place, so the data is copied behind the room for the header and
        // the caller's bytes stay unchanged.
        std::memcpy(state.Out + header, data + total, static_cast<size_t>(piece));
        SecBuffer buffers[4] = {{static_cast<unsigned long>(header), SECBUFFER_STREAM_HEADER, state.Out},
                                {static_cast<unsigned long>(piece), SECBUFFER_DATA, state.Out + header},
                                {static_cast<unsigned long>(trailer), SECBUFFER_STREAM_TRAILER, state.Out + header + piece},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = EncryptMessage(&state.Context.Handle, 0, &desc, 0);
        if (status != SEC_E_OK) return Fail(SendFailed, TlsFailure::PlatformError, status);
        // The sizes are read again after the encryption because the trailer may turn out shorter
        // than the room given. A header of 5, 100 bytes of data and a trailer of 24 make 129 bytes
        // to send, even if 36 were set aside.
        const int32_t record = static_cast<int32_t>(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
        if (!state.Io.WriteAll(state.Out, record)) {
            return Fail(SendFailed, state.Io.Last() == tls::IoOutcome::TimedOut ? TlsFailure::TimedOut : TlsFailure::PeerReset);
        }
        total += piece;
    }
    return length;
}

// Returns the number of bytes copied, 0 once the peer has ended the session properly, or Fail's
// result. It serves plaintext already decrypted first, then records already in In, and reads the
// socket only when neither gives anything.
int32_t TlsChannel::ReceiveSome(uint8_t* buffer, int32_t capacity) noexcept {
    if (!Open) return Fail(ReceiveFailed, TlsFailure::PeerClosed);
    if (capacity < 1) return LengthTooSmall;
    Platform& state = *State;
    for (;;) {
        if (state.PlainLength > 0) {
            const int32_t count = capacity < state.PlainLength ? capacity : state.PlainLength;
            std::memcpy(buffer, state.In + state.PlainAt, static_cast<size_t>(count));
            state.PlainAt += count;
            state.PlainLength -= count;
            // As long as some plaintext is left, In must not move; the next call goes on from
            // PlainAt.
            if (state.PlainLength == 0) state.DropPlain();
            return count;
        }
        // Tested after the plaintext, so data that came before the peer's end is still delivered.
        if (state.PeerEnded) return 0;
        if (state.InLength > 0) {
            SecBuffer buffers[4] = {{static_cast<unsigned long>(state.InLength), SECBUFFER_DATA, state.In},
                                    {0, SECBUFFER_EMPTY, nullptr},
                                    {0, SECBUFFER_EMPTY, nullptr},
                                    {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            // Taken before the decryption, which works in place and may change the buffer.
            const uint8_t contentType = state.In[0];
            const SECURITY_STATUS status = DecryptMessage(&state.Context.Handle, &desc, 0, nullptr);
            if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE || status == SEC_I_CONTEXT_EXPIRED) {
                // Assumes nothing follows the record, until an extra buffer says otherwise.
                state.ExtraAt = state.InLength;
                for (const SecBuffer& part : buffers) {
                    if (part.BufferType == SECBUFFER_DATA && part.pvBuffer != nullptr) {
                        // Schannel returns a pointer into In, kept here as an offset. With
                        // InLength 900, data of 600 bytes at In + 13 and 250 extra bytes, PlainAt
                        // is 13, PlainLength 600 and ExtraAt 650.
                        state.PlainAt = static_cast<int32_t>(static_cast<uint8_t*>(part.pvBuffer) - state.In);
                        state.PlainLength = static_cast<int32_t>(part.cbBuffer);
                    } else if (part.BufferType == SECBUFFER_EXTRA && part.cbBuffer > 0 &&
                               static_cast<int32_t>(part.cbBuffer) <= state.InLength) {
                        state.ExtraAt = state.InLength - static_cast<int32_t>(part.cbBuffer);
                    }
                }
                // The peer's close_notify; Wine's Schannel gives it as an
                // empty record of the alert type instead.
                if (status == SEC_I_CONTEXT_EXPIRED || (state.PlainLength == 0 && contentType == AlertRecord)) {
                    state.PeerEnded = true;
                }
                // A record without data has to be removed at once, or the next pass would try to
                // decrypt it again. It also puts what follows at the front, where Negotiate
                // expects it.
                if (state.PlainLength == 0) state.DropPlain();
                if (status == SEC_I_RENEGOTIATE) {
                    // Handshake messages after the handshake (TLS 1.3 tickets,
                    // key updates): the context takes them from what follows.
                    state.Io.ClearLast();
                    const SECURITY_STATUS renegotiated = state.Negotiate(false);
                    // Checked before the status, because Negotiate returns SEC_E_OK for a failed
                    // socket too. The switch after the loop then names the reason.
                    if (state.Io.Last() != tls::IoOutcome::Done) break;
                    if (renegotiated != SEC_E_OK) return Fail(ReceiveFailed, TlsFailure::BadRecord, renegotiated);
                }
                continue;
            }
            // An incomplete record is no error: it falls through to the read below, which appends
            // to it.
            if (status != SEC_E_INCOMPLETE_MESSAGE) return Fail(ReceiveFailed, TlsFailure::BadRecord, status);
        }
        // The buffer is full and still holds no complete record, so another read could not help.
        if (state.InLength == InCapacity) return Fail(ReceiveFailed, TlsFailure::BadRecord);
        state.Io.ClearLast();
        const int32_t received = state.Io.Read(state.In + state.InLength, InCapacity - state.InLength);
        if (received == 0) break;
        state.InLength += received;
    }
    switch (state.Io.Last()) {
    case tls::IoOutcome::TimedOut: return Fail(WaitTimedOut, TlsFailure::TimedOut);
    case tls::IoOutcome::WaitFailed: return Fail(WaitFailed, TlsFailure::PeerReset);
    // The connection ended without close_notify. It is an error and not a 0, so the caller can
    // tell a cut-off stream from a proper end.
    case tls::IoOutcome::Closed: return Fail(ReceiveFailed, TlsFailure::PeerClosed);
    case tls::IoOutcome::Reset:
    case tls::IoOutcome::Done: break;
    }
    return Fail(ReceiveFailed, TlsFailure::PeerReset);
}

// Can be called at any time, also before a handshake or twice. It forgets the socket but does not
// close it; that stays with the caller.
void TlsChannel::Close() noexcept {
    if (Open) {
        // close_notify, never waiting for the peer's own.
        Platform& state = *State;
        DWORD type = SCHANNEL_SHUTDOWN;
        SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
        SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
        // This only marks the context for shutdown. The InitializeSecurityContextA call after it
        // produces the alert to send.
        if (ApplyControlToken(&state.Context.Handle, &controlDesc) == SEC_E_OK) {
            Token out;
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out.Buffer};
            DWORD attributes = 0;
            const SECURITY_STATUS status =
                InitializeSecurityContextA(&state.Cred.Handle, &state.Context.Handle, state.TargetName, RequestFlags, 0,
                                           0, nullptr, 0, nullptr, &outDesc, &attributes, nullptr);
            if (status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) {
                state.Io.PerWait(TimeLimit{0, 0});
                // The result is ignored on purpose: the session is torn down whether or not the
                // alert got out.
                state.SendToken(out);
            }
        }
    }
    if (State != nullptr) State->Context.Reset();
    Open = false;
    Socket = NoSocket;
}

}  // namespace oskiva
