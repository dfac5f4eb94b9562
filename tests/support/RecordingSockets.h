// The platform's socket layer with every send and receive length recorded,
// and chosen calls made to fail, for tests of the connection's pieces and
// failure paths. A connect the platform made at once is told as one under
// way, as with a host farther away, so that its wait and the limit given it
// are seen too (the platform's wait then ends at once).
#pragma once

#include <chrono>
#include <thread>
#include <vector>

#include "net/SocketApi.h"

namespace oskiva::test {

class RecordingSockets final : public SocketApi {
public:
    std::vector<int32_t> SendLengths;
    std::vector<int32_t> ReceiveLengths;
    std::vector<TimeLimit> ReadWaits;
    std::vector<TimeLimit> WriteWaits;
    int StartCalls = 0;
    int CreateCalls = 0;
    int ResolveCalls = 0;
    bool FailStart = false;
    bool FailSend = false;
    int WriteWaitDelayMs = 0;  // each wait to write (a connect's) takes at least this long

    bool StartLibrary() noexcept override {
        ++StartCalls;
        return !FailStart && Real.StartLibrary();
    }
    SocketHandle CreateStreamSocket() noexcept override {
        ++CreateCalls;
        return Real.CreateStreamSocket();
    }
    bool ResolveIPv4(const char* host, uint32_t& address) noexcept override {
        ++ResolveCalls;
        return Real.ResolveIPv4(host, address);
    }
    void SetBlocking(SocketHandle socket, bool blocking) noexcept override { Real.SetBlocking(socket, blocking); }
    SocketHandle CreateNonBlockingSocket(bool ipv6) noexcept override {
        ++CreateCalls;
        return Real.CreateNonBlockingSocket(ipv6);
    }
    bool WaitsBeforeReceiving() const noexcept override { return Real.WaitsBeforeReceiving(); }
    ConnectStart BeginConnect(SocketHandle socket, uint32_t address, uint16_t port) noexcept override {
        return AsUnderWay(Real.BeginConnect(socket, address, port));
    }
    WaitResult WaitWritable(SocketHandle socket, TimeLimit limit) noexcept override {
        WriteWaits.push_back(limit);
        if (WriteWaitDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(WriteWaitDelayMs));
        return Real.WaitWritable(socket, limit);
    }
    WaitResult WaitReadable(SocketHandle socket, TimeLimit limit) noexcept override {
        ReadWaits.push_back(limit);
        return Real.WaitReadable(socket, limit);
    }
    int32_t SendSome(SocketHandle socket, const uint8_t* data, int32_t length) noexcept override {
        SendLengths.push_back(length);
        return FailSend ? -1 : Real.SendSome(socket, data, length);
    }
    int32_t ReceiveSome(SocketHandle socket, uint8_t* buffer, int32_t length) noexcept override {
        ReceiveLengths.push_back(length);
        return Real.ReceiveSome(socket, buffer, length);
    }
    int32_t CloseSocket(SocketHandle socket) noexcept override { return Real.CloseSocket(socket); }
    bool ResolveIPv6(const char* host, IPv6Address& address) noexcept override {
        ++ResolveCalls;
        return Real.ResolveIPv6(host, address);
    }
    SocketHandle CreateStreamSocket6() noexcept override {
        ++CreateCalls;
        return Real.CreateStreamSocket6();
    }
    ConnectStart BeginConnect6(SocketHandle socket, const IPv6Address& address, uint16_t port) noexcept override {
        return AsUnderWay(Real.BeginConnect6(socket, address, port));
    }

private:
    static ConnectStart AsUnderWay(ConnectStart start) noexcept {
        return start == ConnectStart::Made ? ConnectStart::UnderWay : start;
    }

    SocketApi& Real = PlatformSockets();
};

}  // namespace oskiva::test
