#include "SessionSockets.h"

#include "Connection.h"

namespace oskiva {

WaitResult SessionSockets::WaitReadable(SocketHandle, TimeLimit) noexcept {
    const WaitResult result = Pending;
    Pending = WaitResult::Ready;
    return result;
}

int32_t SessionSockets::SendSome(SocketHandle, const uint8_t* data, int32_t length) noexcept {
    return Channel->Send(data, length) == length ? length : -1;
}

int32_t SessionSockets::ReceiveSome(SocketHandle, uint8_t* buffer, int32_t length) noexcept {
    const int32_t received = Channel->ReceiveSome(buffer, length);
    if (received >= 0) return received;  // 0: the peer ended the session
    switch (received) {
    case WaitTimedOut: Pending = WaitResult::TimedOut; return WouldBlock;
    case WaitFailed: Pending = WaitResult::Failed; return WouldBlock;
    // A close without the end of the session cannot be told from a reply cut
    // short on the way: it is a failure, as a reset is, never an end.
    default: return -1;
    }
}

}  // namespace oskiva
