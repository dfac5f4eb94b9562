/*
 * Runs a loopback server on one worker thread, which accepts a client, plays the scenario on it to
 * the end and only then accepts the next. Waits for the network are cut into 50 ms slices so that
 * the thread notices the stop flag soon. The bytes of finished connections pass to the test's
 * thread under a lock, with a condition variable to announce them.
 */
#include "TestPeer.h"

#include <chrono>
#include <stdexcept>

namespace oskiva::test {

TestPeer::TestPeer(Scenario scenario) : Plan(std::move(scenario)) {
    Listener = ListenLoopback(ListenPort, Plan.OnIPv6, 16, Plan.IPv6Address);
    // Throwing before the thread starts matters: the destructor does not run for a half-built
    // object, and destroying a joinable thread would terminate the process.
    if (Listener == NoPeerSocket) throw std::runtime_error(Plan.OnIPv6 ? "cannot listen on ::1" : "cannot listen on 127.0.0.1");
    Worker = std::thread([this] { Serve(); });
}

// The worker uses the listener until it is joined, so the socket is closed last.
TestPeer::~TestPeer() {
    Stopping = true;
    Worker.join();
    CloseSocket(Listener);
}

std::u16string TestPeer::HostText() const {
    std::string text = (Plan.OnIPv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(ListenPort);
    return std::u16string(text.begin(), text.end());
}

std::vector<Bytes> TestPeer::Requests(size_t count) {
    std::unique_lock<std::mutex> guard(Lock);
    // After 10 seconds the caller gets whatever has arrived, which may be fewer than count. With
    // KeepRequests off nothing is stored, so waiting for one or more lasts the full time.
    Ended.wait_for(guard, std::chrono::seconds(10), [&] { return Received.size() >= count; });
    return Received;
}

void TestPeer::Serve() {
    while (!Stopping) {
        const PeerSocket client = AcceptWithin(Listener, 50);
        if (client == NoPeerSocket) continue;
        ++AcceptedCount;
        Answer(client);
    }
}

bool TestPeer::ReadRequest(PeerSocket client, Bytes& received) {
    uint8_t piece[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (static_cast<int>(received.size()) < Plan.RequestBytes) {
        if (Stopping || std::chrono::steady_clock::now() > deadline) return false;
        // Never asks for more than the request still lacks: for 5000 bytes, at most 4096 and then
        // the remaining 904 if the first read was full. Later bytes are left for Drain.
        const int wanted = std::min<int>(static_cast<int>(sizeof piece), Plan.RequestBytes - static_cast<int>(received.size()));
        const int n = ReadWithin(client, piece, wanted, 50);
        if (n == ReadTimedOut) continue;
        if (n <= 0) return false;
        received.insert(received.end(), piece, piece + n);
    }
    return true;
}

// Reads whatever else comes until the client closes.
void TestPeer::Drain(PeerSocket client, Bytes& received) {
    uint8_t piece[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Stopping && std::chrono::steady_clock::now() < deadline) {
        const int n = ReadWithin(client, piece, static_cast<int>(sizeof piece), 50);
        if (n == ReadTimedOut) continue;
        if (n <= 0) return;
        received.insert(received.end(), piece, piece + n);
    }
}

void TestPeer::Answer(PeerSocket client) {
    Bytes received;
    using Action = Scenario::Action;
    if (Plan.Do == Action::CloseAtOnce) {
        CloseSocket(client);
    } else {
        const bool whole = ReadRequest(client, received);
        // closed means the client is not to be drained; aborted means that its socket is already
        // closed and must not be closed again.
        bool closed = false;
        bool aborted = false;
        if (whole) {
            switch (Plan.Do) {
            case Action::Echo: WriteAll(client, received.data(), static_cast<int>(received.size())); break;
            case Action::Reply: WriteAll(client, Plan.Reply.data(), static_cast<int>(Plan.Reply.size())); break;
            case Action::ReplyThenClose:
                WriteAll(client, Plan.Reply.data(), static_cast<int>(Plan.Reply.size()));
                closed = true;
                break;
            case Action::ReplyThenReset:
                WriteAll(client, Plan.Reply.data(), static_cast<int>(Plan.Reply.size()));
                AbortSocket(client);
                closed = aborted = true;
                break;
            case Action::ReplyInPieces:
                // A 10-byte reply with PieceSize 4 goes out as 4, 4 and 2 bytes, with a gap before
                // the second and the third. PieceSize must be above zero, or at would not advance.
                for (size_t at = 0; at < Plan.Reply.size() && !Stopping; at += static_cast<size_t>(Plan.PieceSize)) {
                    if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Plan.GapMs));
                    const size_t size = std::min(Plan.Reply.size() - at, static_cast<size_t>(Plan.PieceSize));
                    WriteAll(client, Plan.Reply.data() + at, static_cast<int>(size));
                }
                closed = Plan.CloseAfterPieces;
                break;
            // Silent ends up here: nothing is sent, and Drain below waits for the client to close.
            default: break;
            }
        }
        if (!closed) Drain(client, received);
        if (!aborted) CloseSocket(client);
    }
    // The record is stored only when the connection is over, so Requests sees whole entries; a
    // client closed at once leaves an empty one.
    std::lock_guard<std::mutex> guard(Lock);
    if (Plan.KeepRequests) Received.push_back(std::move(received));
    Ended.notify_all();
}

}  // namespace oskiva::test
