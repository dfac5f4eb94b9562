// What a Connection reports about each step of an exchange when someone
// watches it: the exchange trace. Nothing is measured when no one does.
#pragma once

#include <cstdint>

namespace oskiva {

enum class StepKind { Resolve, Connect, Send, Receive, Close };

enum class StepOutcome {
    Done,
    NameNotFound,  // the host name did not resolve
    TimedOut,      // the wait ran out
    Refused,       // the connection attempt failed, see SocketError
    PeerClosed,    // the peer ended the connection before all bytes came
    Failed,        // the call failed, see SocketError
};

struct ConnectionStep {
    StepKind Kind;
    StepOutcome Outcome;
    int64_t Microseconds;
    int32_t SocketError;   // the platform's code where the call failed, else 0
    int32_t Bytes;         // sent or received by this step
    const uint8_t* Data;   // the bytes received by this step
    uint32_t Address;      // Resolve: the IPv4 address found, in network order
};

class ConnectionObserver {
public:
    virtual void OnStep(const ConnectionStep& step) noexcept = 0;

protected:
    ~ConnectionObserver() = default;
};

}  // namespace oskiva
