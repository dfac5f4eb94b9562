// A loopback TCP server for tests: it answers each connection by a scenario
// and records the exact bytes it received on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"

namespace oskiva::test {

using Bytes = std::vector<uint8_t>;

struct Scenario {
    enum class Action {
        Echo,            // sends the request back
        Reply,           // sends Reply, then waits for the client to close
        ReplyThenClose,  // sends Reply and closes at once
        CloseAtOnce,     // closes without reading anything
        ReplyInPieces,   // sends Reply PieceSize bytes at a time, GapMs apart
        Silent,          // never answers; waits for the client to close
        ReplyThenReset,  // sends Reply, then resets the connection
    };
    Action Do = Action::Echo;
    int RequestBytes = 0;  // bytes read as the request before answering
    Bytes Reply;
    int PieceSize = 1;
    int GapMs = 0;
    bool CloseAfterPieces = false;  // ReplyInPieces closes once the last piece is sent
    bool KeepRequests = true;  // false: count connections only, so a soak's peer does not grow
    bool OnIPv6 = false;       // listens on ::1 instead of 127.0.0.1
    const uint8_t* IPv6Address = nullptr;  // or on this IPv6 address (16 bytes)
};

inline Scenario Doing(Scenario::Action action) {
    Scenario scenario;
    scenario.Do = action;
    return scenario;
}

class TestPeer {
public:
    explicit TestPeer(Scenario scenario);
    ~TestPeer();
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    uint16_t Port() const { return ListenPort; }
    // "127.0.0.1:<port>" (or "[::1]:<port>") as a HOST text.
    std::u16string HostText() const;
    // The bytes received on each connection, once count connections have
    // ended (waiting up to 10 s for them).
    std::vector<Bytes> Requests(size_t count);
    // Connections accepted so far.
    size_t Accepted() const { return AcceptedCount.load(); }

private:
    void Serve();
    void Answer(PeerSocket client);
    bool ReadRequest(PeerSocket client, Bytes& received);
    void Drain(PeerSocket client, Bytes& received);

    Scenario Plan;
    PeerSocket Listener = NoPeerSocket;
    uint16_t ListenPort = 0;
    std::atomic<bool> Stopping{false};
    std::atomic<size_t> AcceptedCount{0};
    std::mutex Lock;
    std::condition_variable Ended;
    std::vector<Bytes> Received;
    std::thread Worker;
};

}  // namespace oskiva::test
