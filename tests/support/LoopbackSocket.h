// The few server-side socket calls a test peer needs, one file per platform.
#pragma once

#include <cstdint>

namespace oskiva::test {

using PeerSocket = intptr_t;
constexpr PeerSocket NoPeerSocket = -1;

// A listening socket on 127.0.0.1 (or ::1, or the 16 bytes of another IPv6
// address of this machine) with a port chosen by the system and room for
// backlog connections not yet accepted.
PeerSocket ListenLoopback(uint16_t& port, bool ipv6 = false, int backlog = 16, const uint8_t* ipv6Address = nullptr);
// A connection accepted within timeoutMs, or NoPeerSocket.
PeerSocket AcceptWithin(PeerSocket listener, int timeoutMs);
constexpr int ReadTimedOut = -2;
// Up to length bytes within timeoutMs: the count, 0 when the client closed,
// ReadTimedOut, or -1 on failure.
int ReadWithin(PeerSocket socket, uint8_t* buffer, int length, int timeoutMs);
bool WriteAll(PeerSocket socket, const uint8_t* data, int length);
void CloseSocket(PeerSocket socket);
// Closes so that the client sees a reset instead of an orderly end.
void AbortSocket(PeerSocket socket);

}  // namespace oskiva::test
