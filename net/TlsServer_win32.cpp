// The Windows build of the mock host serves plain TCP only.
#include "Listener.h"
#include "TlsServer.h"

#include <cstdio>

namespace oskiva {

// Empty, but needed: the unique_ptr members can only be destroyed where Platform is a complete
// type.
struct TlsServerContext::Platform {};
struct TlsServerSession::Platform {};

TlsServerContext::TlsServerContext() noexcept : Reason{} {}
TlsServerContext::~TlsServerContext() = default;

bool TlsServerContext::Load(const char*, const char*) noexcept {
    // State stays null here, so Get() returns null even after Load.
    std::snprintf(Reason, sizeof Reason, "serving TLS needs the tool of the native build (Linux)");
    return false;
}

TlsServerSession::TlsServerSession() noexcept : Reason{} {}
TlsServerSession::~TlsServerSession() = default;

bool TlsServerSession::Accept(const TlsServerContext&, SocketApi&, SocketHandle, int32_t) noexcept { return false; }
// Not 0, which would read as the client closing the connection.
int32_t TlsServerSession::Receive(uint8_t*, int32_t, int32_t) noexcept { return ReceiveBroken; }
bool TlsServerSession::Send(const uint8_t*, int32_t) noexcept { return false; }
void TlsServerSession::End() noexcept {}

}  // namespace oskiva
