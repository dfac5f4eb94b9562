// The socket side of a TLS channel, shared by both platforms' channels: each
// wait bounded either by what is left of one limit for a whole step (the
// handshake) or by a limit of its own (each wait for data afterwards).
#pragma once

#include <cstdint>

#include "SocketApi.h"

namespace oskiva::tls {

enum class IoOutcome { Done, TimedOut, Closed, Reset, WaitFailed };

class SocketIo {
public:
    void Attach(SocketApi& sockets, SocketHandle socket) noexcept;
    // Every later wait takes what is left of limit.
    void StartDeadline(TimeLimit limit) noexcept;
    // Every later wait takes limit afresh.
    void PerWait(TimeLimit limit) noexcept;

    // Waits for data and reads up to capacity bytes: the count, or 0 with
    // Last() saying why.
    int32_t Read(uint8_t* buffer, int32_t capacity) noexcept;
    // Sends every byte, waiting when the socket has no room; false with
    // Last() saying why.
    bool WriteAll(const uint8_t* data, int32_t length) noexcept;

    IoOutcome Last() const noexcept { return Outcome; }
    void ClearLast() noexcept { Outcome = IoOutcome::Done; }

private:
    TimeLimit NextWait() const noexcept;

    SocketApi* Sockets = nullptr;
    SocketHandle Socket = NoSocket;
    bool HasDeadline = false;
    TimeLimit Limit{0, 0};
    int64_t DeadlineMicroseconds = 0;
    IoOutcome Outcome = IoOutcome::Done;
};

}  // namespace oskiva::tls
