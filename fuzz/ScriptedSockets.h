// A socket layer whose peer is the fuzzer's input: every call's outcome (a
// failure, a time-out, a refused connection, how many bytes one send or
// receive moves, nothing there yet, an early close) is the next choice in the
// input. It checks that the connection only uses sockets it holds open, never
// asks to receive more than is left of the reply's length, and closes each
// socket exactly once.
#pragma once

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "net/Connection.h"

namespace oskiva::fuzz {

class ScriptedSockets final : public SocketApi {
public:
    FuzzInput* In = nullptr;
    std::vector<uint8_t> Reply;  // what the peer sends, in pieces as the input chooses
    size_t ReplyAt = 0;
    int64_t Wanted = INT64_MAX;  // the reply length the connection was asked for
    std::vector<uint8_t> Sent;
    std::set<SocketHandle> Open;
    int Resolves = 0;

    void Begin(FuzzInput& in, std::vector<uint8_t> reply, int64_t wanted = INT64_MAX) {
        In = &in;
        Wanted = wanted;
        Reply = std::move(reply);
        ReplyAt = 0;
        Sent.clear();
    }

    bool StartLibrary() noexcept override { return In->Byte() != 0xFF; }

    SocketHandle CreateStreamSocket() noexcept override {
        if (In->Byte() == 0xFF) return NoSocket;
        const SocketHandle socket = NextHandle++;
        if (NextHandle > 1000000) NextHandle = 3;
        Open.insert(socket);
        return socket;
    }

    bool ResolveIPv4(const char* host, uint32_t& address) noexcept override {
        ++Resolves;
        FUZZ_CHECK(host != nullptr && host[0] != 0);  // an empty name is never resolved
        FUZZ_CHECK(std::strlen(host) < static_cast<size_t>(HostNameSize));
        if (In->Byte() == 0xFF) return false;
        address = 0x0100007F;
        return true;
    }

    bool ResolveIPv6(const char* host, IPv6Address& address) noexcept override {
        ++Resolves;
        FUZZ_CHECK(host != nullptr && host[0] != 0);
        FUZZ_CHECK(std::strlen(host) < static_cast<size_t>(HostNameSize));
        if (In->Byte() == 0xFF) return false;
        address = IPv6Address{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0};
        return true;
    }

    SocketHandle CreateStreamSocket6() noexcept override { return CreateStreamSocket(); }

    ConnectStart BeginConnect6(SocketHandle socket, const IPv6Address&, uint16_t) noexcept override {
        FUZZ_CHECK(Open.count(socket) == 1);
        return Started();
    }

    void SetBlocking(SocketHandle socket, bool) noexcept override { FUZZ_CHECK(Open.count(socket) == 1); }

    ConnectStart BeginConnect(SocketHandle socket, uint32_t, uint16_t) noexcept override {
        FUZZ_CHECK(Open.count(socket) == 1);
        return Started();
    }

    // A connect fails at once, is made at once, is refused once begun, or
    // is under way.
    ConnectStart Started() noexcept {
        switch (In->Byte()) {
        case 0xFF: return ConnectStart::Failed;
        case 0xFE: return ConnectStart::Made;
        case 0xFD: return ConnectStart::Refused;
        default: return ConnectStart::UnderWay;
        }
    }

    WaitResult WaitWritable(SocketHandle socket, TimeLimit) noexcept override { return Wait(socket); }
    WaitResult WaitReadable(SocketHandle socket, TimeLimit) noexcept override { return Wait(socket); }

    int32_t SendSome(SocketHandle socket, const uint8_t* data, int32_t length) noexcept override {
        FUZZ_CHECK(Open.count(socket) == 1);
        FUZZ_CHECK(length >= 1);
        const uint8_t choice = In->Byte();
        if (choice == 0xFF) return -1;
        if (choice == 0xFD) return WouldBlock;
        const int32_t moved = choice < 0x80 ? length : 1 + choice % length;
        Sent.insert(Sent.end(), data, data + moved);
        return moved;
    }

    int32_t ReceiveSome(SocketHandle socket, uint8_t* buffer, int32_t length) noexcept override {
        FUZZ_CHECK(Open.count(socket) == 1);
        FUZZ_CHECK(length >= 1 && length <= Wanted - static_cast<int64_t>(ReplyAt));
        const uint8_t choice = In->Byte();
        if (choice == 0xFF) return -1;
        if (choice == 0xFD) return WouldBlock;
        if (choice == 0xFE || ReplyAt == Reply.size()) return 0;  // the peer closed
        int32_t moved = choice < 0x80 ? length : 1 + choice % length;
        const size_t left = Reply.size() - ReplyAt;
        if (static_cast<size_t>(moved) > left) moved = static_cast<int32_t>(left);
        std::memcpy(buffer, Reply.data() + ReplyAt, static_cast<size_t>(moved));
        ReplyAt += static_cast<size_t>(moved);
        return moved;
    }

    int32_t CloseSocket(SocketHandle socket) noexcept override {
        FUZZ_CHECK(Open.erase(socket) == 1);  // never a socket closed twice or never opened
        return 0;
    }

private:
    WaitResult Wait(SocketHandle socket) {
        FUZZ_CHECK(Open.count(socket) == 1);
        switch (In->Byte() % 16) {
        case 13: return WaitResult::TimedOut;
        case 14: return WaitResult::Failed;
        case 15: return WaitResult::Refused;
        default: return WaitResult::Ready;
        }
    }

    SocketHandle NextHandle = 3;
};

}  // namespace oskiva::fuzz
