// The mock host's TLS on OpenSSL, straight on the accepted socket's
// descriptor, made non-blocking so that every wait has a limit.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstring>

#include "Listener.h"
#include "TlsServer.h"

namespace oskiva {
namespace {

// Splits milliseconds into whole seconds and leftover microseconds, so 2500 becomes {2, 500000}.
TimeLimit Within(int32_t limitMs) noexcept { return {limitMs / 1000, (limitMs % 1000) * 1000}; }

// Reports the oldest error in OpenSSL's per-thread queue after the given text, then drops the rest
// so that they cannot mislead a later SSL_get_error. With an empty queue only the text is written.
// Text beyond N - 1 characters is cut off.
template <size_t N>
void SetReason(char (&reason)[N], const char* what) noexcept {
    const unsigned long error = ERR_get_error();
    char detail[160] = "";
    if (error != 0) ERR_error_string_n(error, detail, sizeof detail);
    std::snprintf(reason, N, "%s%s%s", what, detail[0] != 0 ? ": " : "", detail);
    ERR_clear_error();
}

}  // namespace

struct TlsServerContext::Platform {
    SSL_CTX* Context = nullptr;
    ~Platform() { SSL_CTX_free(Context); }
};

struct TlsServerSession::Platform {
    SSL* Ssl = nullptr;
    SocketApi* Sockets = nullptr;
    SocketHandle Socket = NoSocket;
    // SSL_set_fd leaves the descriptor open when the SSL is freed, so the caller still has to
    // close the socket.
    ~Platform() { SSL_free(Ssl); }

    // Runs step until it succeeds, waiting as OpenSSL asks: its result, or
    // 0 (-2 when a wait ran out) with error the library's verdict.
    template <typename Step>
    int Drive(Step step, int32_t limitMs, int& error) noexcept {
        for (;;) {
            const int result = step();
            if (result > 0) return result;
            // Must directly follow the step, because the verdict also depends on this thread's
            // error queue. The wait follows the verdict and not the kind of step, as a TLS read
            // may need to write first and a write may need to read.
            error = SSL_get_error(Ssl, result);
            WaitResult waited;
            if (error == SSL_ERROR_WANT_READ) {
                waited = Sockets->WaitReadable(Socket, Within(limitMs));
            } else if (error == SSL_ERROR_WANT_WRITE) {
                waited = Sockets->WaitWritable(Socket, Within(limitMs));
            } else {
                return 0;
            }
            if (waited == WaitResult::TimedOut) return -2;
            // A failed wait leaves error at WANT_READ or WANT_WRITE, which is how Receive tells it
            // from an ended session.
            if (waited != WaitResult::Ready) return 0;
        }
    }
};

TlsServerContext::TlsServerContext() noexcept : Reason{} {}
// Defaulted here, where Platform is complete, because unique_ptr needs the full type to delete it.
TlsServerContext::~TlsServerContext() = default;

bool TlsServerContext::Load(const char* certificateFile, const char* keyFile) noexcept {
    State.reset(new (std::nothrow) Platform());
    if (State == nullptr) return false;
    ERR_clear_error();
    State->Context = SSL_CTX_new(TLS_server_method());
    if (State->Context == nullptr || SSL_CTX_set_min_proto_version(State->Context, TLS1_2_VERSION) != 1) {
        SetReason(Reason, "TLS cannot be set up");
        return false;
    }
    // The file must hold the server's own certificate first, followed by any intermediates.
    if (SSL_CTX_use_certificate_chain_file(State->Context, certificateFile) != 1) {
        SetReason(Reason, "cannot read the certificate (PEM)");
        return false;
    }
    if (SSL_CTX_use_PrivateKey_file(State->Context, keyFile, SSL_FILETYPE_PEM) != 1) {
        SetReason(Reason, "cannot read the private key (PEM)");
        return false;
    }
    if (SSL_CTX_check_private_key(State->Context) != 1) {
        SetReason(Reason, "the private key is not the certificate's");
        return false;
    }
    return true;
}

TlsServerSession::TlsServerSession() noexcept : Reason{} {}
TlsServerSession::~TlsServerSession() = default;

bool TlsServerSession::Accept(const TlsServerContext& context, SocketApi& sockets, SocketHandle socket,
                              int32_t limitMs) noexcept {
    State.reset(new (std::nothrow) Platform());
    if (State == nullptr || context.Get() == nullptr) return false;
    ERR_clear_error();
    State->Sockets = &sockets;
    State->Socket = socket;
    State->Ssl = SSL_new(context.Get()->Context);
    if (State->Ssl == nullptr || SSL_set_fd(State->Ssl, static_cast<int>(socket)) != 1) {
        SetReason(Reason, "TLS cannot be set up");
        return false;
    }
    // Needed before the handshake: on a blocking socket SSL_accept would wait inside the library
    // and Drive's limits would never apply.
    sockets.SetBlocking(socket, false);
    int error = 0;
    const int result = State->Drive([&] { return SSL_accept(State->Ssl); }, limitMs, error);
    if (result > 0) return true;
    SetReason(Reason, result == -2 ? "the client sent no TLS handshake in time" : "the TLS handshake failed");
    return false;
}

int32_t TlsServerSession::Receive(uint8_t* buffer, int32_t length, int32_t limitMs) noexcept {
    if (State == nullptr || State->Ssl == nullptr) return ReceiveBroken;
    int error = 0;
    const int result = State->Drive([&] { return SSL_read(State->Ssl, buffer, length); }, limitMs, error);
    if (result > 0) return result;
    if (result == -2) return ReceiveTimedOut;
    ERR_clear_error();
    // A close without close_notify may surface as SYSCALL or SSL, so both count as the client's
    // end, like ZERO_RETURN. What remains, such as a failed wait, is ReceiveBroken.
    return error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL || error == SSL_ERROR_SSL ? 0 : ReceiveBroken;
}

bool TlsServerSession::Send(const uint8_t* data, int32_t length) noexcept {
    if (State == nullptr || State->Ssl == nullptr) return false;
    // Handled here because SSL_write's behaviour is undefined for zero bytes.
    if (length < 1) return true;
    int error = 0;
    // Partial writes are not enabled, so SSL_write succeeds only once the whole length is written.
    // Until then Drive repeats the call with the same buffer and length, as OpenSSL requires. Its
    // 0 and -2 never equal a length of at least 1.
    return State->Drive([&] { return SSL_write(State->Ssl, data, length); }, 30000, error) == length;
}

void TlsServerSession::End() noexcept {
    if (State == nullptr || State->Ssl == nullptr) return;
    SSL_shutdown(State->Ssl);  // close_notify; the client's own is not waited for
    // The queue belongs to the thread, so an error left here could be blamed on another session.
    ERR_clear_error();
}

}  // namespace oskiva
