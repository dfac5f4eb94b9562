// Socket handles travel whole: a Windows SOCKET is pointer-sized, so on a
// 64-bit build a handle may need more than 32 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "net/Connection.h"

namespace oskiva {
namespace {

// A socket layer that hands out one chosen handle, connects at once, echoes
// what was sent, and records every handle it is given back.
class FixedHandleSockets final : public SocketApi {
public:
    explicit FixedHandleSockets(SocketHandle handle) : Handle(handle) {}

    SocketHandle Handle;
    std::set<SocketHandle> Seen;
    std::vector<uint8_t> Sent;

    bool StartLibrary() noexcept override { return true; }
    SocketHandle CreateStreamSocket() noexcept override { return Handle; }
    bool ResolveIPv4(const char*, uint32_t& address) noexcept override {
        address = 0x0100007F;
        return true;
    }
    void SetBlocking(SocketHandle socket, bool) noexcept override { Seen.insert(socket); }
    ConnectStart BeginConnect(SocketHandle socket, uint32_t, uint16_t) noexcept override {
        Seen.insert(socket);
        return ConnectStart::UnderWay;
    }
    WaitResult WaitWritable(SocketHandle socket, TimeLimit) noexcept override {
        Seen.insert(socket);
        return WaitResult::Ready;
    }
    WaitResult WaitReadable(SocketHandle socket, TimeLimit) noexcept override {
        Seen.insert(socket);
        return WaitResult::Ready;
    }
    int32_t SendSome(SocketHandle socket, const uint8_t* data, int32_t length) noexcept override {
        Seen.insert(socket);
        Sent.insert(Sent.end(), data, data + length);
        return length;
    }
    int32_t ReceiveSome(SocketHandle socket, uint8_t* buffer, int32_t length) noexcept override {
        Seen.insert(socket);
        std::memcpy(buffer, Sent.data(), static_cast<size_t>(length));
        return length;
    }
    int32_t CloseSocket(SocketHandle socket) noexcept override {
        Seen.insert(socket);
        return 0;
    }
};

// Handles as a 64-bit number, so that a handle type too narrow for them
// shows as a mismatch instead of being cut before the comparison.
std::vector<int64_t> LargeHandles() {
    std::vector<int64_t> handles = {4, 0x7FFFFFFC};
    if (sizeof(void*) == 8) {
        // Cut to 32 bits, the first would read as 4 and the second as -4.
        handles.push_back(INT64_C(0x100000004));
        handles.push_back(INT64_C(0x7FFFFFFFFFFFFFFC));
    }
    return handles;
}

TEST(SocketHandle, OpenYieldsTheWholeHandleAndEveryCallGetsIt) {
    for (const int64_t value : LargeHandles()) {
        SCOPED_TRACE(value);
        const auto handle = static_cast<SocketHandle>(value);
        FixedHandleSockets sockets(handle);
        Connection link({1, 0}, {1, 0}, sockets);
        link.SetServer("127.0.0.1", 7000);

        EXPECT_EQ(static_cast<int64_t>(link.Open()), value);
        EXPECT_TRUE(link.IsOpen());
        const uint8_t request[] = {1, 2, 3};
        EXPECT_EQ(link.Send(request, 3), 3);
        uint8_t reply[4] = {};
        EXPECT_EQ(link.Receive(reply, 3), 3);
        EXPECT_EQ(link.Close(), 0);
        EXPECT_FALSE(link.IsOpen());
        EXPECT_EQ(sockets.Seen, std::set<SocketHandle>{handle});
    }
}

}  // namespace
}  // namespace oskiva
