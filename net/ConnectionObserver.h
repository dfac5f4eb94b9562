// What a Connection reports about each step of an exchange when someone
// watches it: the exchange trace. Nothing is measured when no one does. With
// fail-over, the steps of the first server come before the second's.
#pragma once

#include <cstdint>

#include "SocketApi.h"
#include "TlsChannel.h"

namespace oskiva {

// Handshake: the TLS handshake and the check of the certificate, when TLS is
// on, between Connect and the first Send.
enum class StepKind { Resolve, Connect, Send, Receive, Close, Handshake };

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
    // Resolve: the IPv6 address found, for a name without an IPv4 address
    // (IPv6 true); else IPv6 false.
    bool IPv6;
    IPv6Address Address6;
    // Handshake: what was agreed when it is done (the certificate alone when
    // it was rejected), else null; why it failed
    // (SocketError then holds the platform's own code, if any). The session
    // stays valid until the connection's next Open.
    const TlsSession* Session;
    TlsFailure Tls;
};

class ConnectionObserver {
public:
    virtual void OnStep(const ConnectionStep& step) noexcept = 0;

protected:
    ~ConnectionObserver() = default;
};

}  // namespace oskiva
