// Prints a whole loopback exchange beside a minimal blocking client (the
// least any client can do), beside a raw client making exactly the socket
// calls a Connection makes, and the former calls (2,048-byte pieces, the
// blocking mode switched for the connect, a wait before each receive) beside
// the minimal client; natively also a raw client whose time limits the
// kernel carries (socket time-outs instead of waits), for comparison; under
// Wine also the server requests each makes per exchange. Then exchanges per second with 1, 2, 4 and 8 threads, and what
// one object costs to create. Each set runs in alternating blocks in one run;
// the table shows the median of the blocks. Figures only: nothing here
// passes or fails. Built natively and as Win32 and x64 programs for Wine.
//   linker_bench [blocks] [exchanges per block] [port14 port8192]
// Run through net/tests/tls_test.sh, it also prints StartAction over TLS
// beside plain TCP to that script's servers.
// With the two ports, the exchanges go to echo servers already listening
// there (for 14 and 8,192 bytes) instead of to servers in this process: under
// Wine a server in the process shares the Wine server with the client, and
// its requests make the client's own count and time unreadable.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "linker/Linker.h"
#include "net/Connection.h"
#include "net/tests/TlsFixture.h"
#include "net/tests/TlsTrust.h"
#include "Measure.h"
#include "tests/support/TestPeer.h"

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using oskiva::Linker;
using oskiva::SocketApi;
using oskiva::ConnectStart;
using oskiva::WaitResult;
using oskiva::bench::Median;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The time limits a Linker waits with by default, so that each wait is the
// same call with the same arguments.
constexpr oskiva::TimeLimit ConnectLimit = oskiva::DefaultConnectTimeout;
constexpr oskiva::TimeLimit ReceiveLimit = oskiva::DefaultReceiveTimeout;

bool Connect(SocketApi& sockets, oskiva::SocketHandle socket, uint16_t port) {
    uint32_t address = 0;
    if (!sockets.ResolveIPv4("127.0.0.1", address)) return false;
    const ConnectStart start = sockets.BeginConnect(socket, address, port);
    return start == ConnectStart::Made ||
           (start == ConnectStart::UnderWay && sockets.WaitWritable(socket, ConnectLimit) == WaitResult::Ready);
}

// The calls a Connection makes for one exchange, with no Linker around them:
// the socket made non-blocking, kept so after its connect, each call moves
// what it can, and a wait comes only when nothing could be moved (before the
// receive where the platform's waits cost no more than a receive).
bool RawExchange(SocketApi& sockets, uint16_t port, const uint8_t* request, int32_t length, uint8_t* reply) {
    const oskiva::SocketHandle socket = sockets.CreateNonBlockingSocket(false);
    if (socket == oskiva::NoSocket) return false;
    bool ok = Connect(sockets, socket, port);
    for (int32_t sent = 0; ok && sent < length;) {
        int32_t n = sockets.SendSome(socket, request + sent, length - sent);
        while (n == oskiva::WouldBlock && sockets.WaitWritable(socket, oskiva::NoTimeLimit) == WaitResult::Ready) {
            n = sockets.SendSome(socket, request + sent, length - sent);
        }
        ok = n >= 0;
        sent += n;
    }
    // Nothing can be there before its wait after the send, nor after a
    // receive that took less than it asked for.
    for (int32_t got = 0; ok && got < length;) {
        int32_t n = sockets.WaitsBeforeReceiving() ? oskiva::WouldBlock : sockets.ReceiveSome(socket, reply + got, length - got);
        while (n == oskiva::WouldBlock && sockets.WaitReadable(socket, ReceiveLimit) == WaitResult::Ready) {
            n = sockets.ReceiveSome(socket, reply + got, length - got);
        }
        ok = n > 0;
        got += n;
    }
    sockets.CloseSocket(socket);
    return ok;
}

// The calls a Connection made before: the blocking mode switched off for
// the connect and on again after it, pieces of at most 2,048 bytes, and a
// wait before each receive.
bool FormerExchange(SocketApi& sockets, uint16_t port, const uint8_t* request, int32_t length, uint8_t* reply) {
    constexpr int32_t Piece = 2048;
    const oskiva::SocketHandle socket = sockets.CreateStreamSocket();
    if (socket == oskiva::NoSocket) return false;
    sockets.SetBlocking(socket, false);
    bool ok = Connect(sockets, socket, port);
    if (ok) sockets.SetBlocking(socket, true);
    for (int32_t sent = 0; ok && sent < length;) {
        const int32_t n = sockets.SendSome(socket, request + sent, std::min(Piece, length - sent));
        ok = n >= 0;
        sent += n;
    }
    for (int32_t got = 0; ok && got < length;) {
        ok = sockets.WaitReadable(socket, ReceiveLimit) == WaitResult::Ready;
        const int32_t n = ok ? sockets.ReceiveSome(socket, reply + got, std::min(Piece, length - got)) : 0;
        ok = n > 0;
        got += n;
    }
    sockets.CloseSocket(socket);
    return ok;
}

// The least a client can do: a blocking connect, one send, receives until done.
bool BlockingExchange(SocketApi& sockets, uint16_t port, const uint8_t* request, int32_t length, uint8_t* reply) {
    const oskiva::SocketHandle socket = sockets.CreateStreamSocket();
    if (socket == oskiva::NoSocket) return false;
    uint32_t address = 0;
    bool ok = sockets.ResolveIPv4("127.0.0.1", address) &&
              sockets.BeginConnect(socket, address, port) == ConnectStart::Made;  // blocking: made or failed
    for (int32_t sent = 0; ok && sent < length;) {
        const int32_t n = sockets.SendSome(socket, request + sent, length - sent);
        ok = n >= 0;
        sent += n;
    }
    for (int32_t got = 0; ok && got < length;) {
        const int32_t n = sockets.ReceiveSome(socket, reply + got, length - got);
        ok = n > 0;
        got += n;
    }
    sockets.CloseSocket(socket);
    return ok;
}

#if !defined(_WIN32)
// A raw client whose limits the kernel carries instead of waits: a blocking
// socket with the connect limit as its send time-out (which a blocking
// connect keeps to) and the receive limit as its receive time-out (each
// blocking receive gives up after it), the request sent without blocking and
// a wait only when it cannot all go at once. No poll at all when nothing
// has to wait.
bool KernelLimitExchange(uint16_t port, const uint8_t* request, int32_t length, uint8_t* reply) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const timeval connectLimit{ConnectLimit.Seconds, ConnectLimit.Microseconds};
    const timeval receiveLimit{ReceiveLimit.Seconds, ReceiveLimit.Microseconds};
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(port);
    bool ok = setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &connectLimit, sizeof connectLimit) == 0 &&
              connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
              setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receiveLimit, sizeof receiveLimit) == 0;
    for (int32_t sent = 0; ok && sent < length;) {
        ssize_t n = send(fd, request + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EAGAIN) {
            pollfd entry{fd, POLLOUT, 0};
            ok = poll(&entry, 1, -1) == 1;
            continue;
        }
        ok = n >= 0;
        sent += static_cast<int32_t>(n);
    }
    for (int32_t got = 0; ok && got < length;) {
        const ssize_t n = recv(fd, reply + got, static_cast<size_t>(length - got), 0);
        ok = n > 0;
        got += static_cast<int32_t>(n);
    }
    close(fd);
    return ok;
}
#endif

void Declare(Linker& linker, int32_t length, bool replyLayout = false) {
    if (length <= 64) {
        linker.SetField(u"Code", u"numeric", 2, u"4660");
        linker.SetField(u"Name", u"char", length - 6, u"ABCDEFGH");
        linker.SetField(u"Amount", u"numeric", 4, u"-2");
        if (replyLayout) {
            linker.SetReplyField(u"Code", u"numeric", 2);
            linker.SetReplyField(u"Name", u"char", length - 6);
            linker.SetReplyField(u"Amount", u"numeric", 4);
        }
        return;
    }
    const std::u16string text(2048, u'v');
    for (int32_t left = length; left > 0; left -= 2048) {
        linker.SetField(u"Text", u"char", std::min(left, 2048), text.c_str());
        if (replyLayout) linker.SetReplyField(u"Text", u"char", std::min(left, 2048));
    }
}

// The same bytes on the wire as a plain Linker of length bytes: the reply
// cut by a layout of its own (RspLen 0: the layout's width), or a request of
// length - 4 bytes behind a "binary4" prefix, which the echo server sends
// back as the reply and its prefix.
std::unique_ptr<Linker> FramedLinker(const std::u16string& host, int32_t length, bool prefix) {
    auto linker = std::make_unique<Linker>();
    linker->PutHost(host.c_str());
    if (prefix) {
        linker->PutFraming(u"binary4");
        Declare(*linker, length - 4);
    } else {
        Declare(*linker, length, true);
    }
    return linker;
}

// An echo server of its own, or one already listening on port.
struct EchoServer {
    EchoServer(int32_t length, int port) {
        if (port > 0) {
            Port = static_cast<uint16_t>(port);
            return;
        }
        oskiva::test::Scenario echo;
        echo.RequestBytes = length;
        Own = std::make_unique<oskiva::test::TestPeer>(echo);
        Port = Own->Port();
    }
    std::u16string HostText() const {
        const std::string text = "127.0.0.1:" + std::to_string(Port);
        return std::u16string(text.begin(), text.end());
    }
    std::unique_ptr<oskiva::test::TestPeer> Own;
    uint16_t Port;
};

struct Printer {
    void Row(const std::string& what, double figure, double floor, const char* unit, const char* floorIs) {
        std::printf("| %s | %.2f %s | %.2f %s | %s | %.3f |\n", what.c_str(), figure, unit, floor, unit, floorIs,
                    figure / floor);
    }
    // Figures of rounds in which both ran side by side: the medians, and the
    // median of the rounds' own ratios with the lowest and the highest.
    void Paired(const std::string& what, const std::vector<double>& figures, const std::vector<double>& floors,
                const char* unit, const char* floorIs) {
        std::vector<double> ratios;
        for (size_t i = 0; i < figures.size() && i < floors.size(); ++i) ratios.push_back(figures[i] / floors[i]);
        if (ratios.empty()) return;
        std::printf("| %s | %.2f %s | %.2f %s | %s | %.3f (%zu rounds: %.3f-%.3f) |\n", what.c_str(), Median(figures),
                    unit, Median(floors), unit, floorIs, Median(ratios), ratios.size(),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    }
};

// StartAction over TLS beside StartAction over plain TCP, when run through
// net/tests/tls_test.sh: to its echo server with TLS (a new session each
// time, the certificate checked against the test root, trusted as an
// administrator would) and to its plain echo server, the same program. The
// handshakes make these exchanges slower: fewer of them a round.
void TlsRows(Printer& out, int blocks, int perBlock) {
    using oskiva::test::FixtureValue;
    if (FixtureValue("good").empty()) return;
    const auto root = oskiva::test::TrustRoot(FixtureValue("root_pem"), FixtureValue("root_der"));
    if (root == nullptr) {
        std::printf("(the test root could not be trusted: no TLS lines)\n");
        return;
    }
    for (const int32_t length : {14, 8192}) {
        std::unique_ptr<Linker> linkers[2];
        for (int i = 0; i < 2; ++i) {
            const std::string host = "127.0.0.1:" + FixtureValue(i == 0 ? "good" : "plain");
            linkers[i] = std::make_unique<Linker>();
            linkers[i]->PutHost(std::u16string(host.begin(), host.end()).c_str());
            linkers[i]->PutRspLen(length);
            Declare(*linkers[i], length);
        }
        linkers[0]->PutTls(true);
        linkers[0]->PutTlsServerName(u"localhost");
        std::vector<double> times[2];
        int failures = 0;
        const int rounds = 3 * blocks, perRound = std::max(1, perBlock / 30);
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const int client = (round + turn) % 2;
                const auto start = Clock::now();
                for (int i = 0; i < perRound; ++i) failures += linkers[client]->StartAction() != 0;
                times[client].push_back(Seconds(start) * 1e6 / perRound);
            }
        }
        const std::string bytes = std::to_string(length) + " bytes";
        out.Paired("StartAction over TLS, a checked certificate, a new session, " + bytes, times[0], times[1], "us",
                   "StartAction over plain TCP, the same kind of server");
        if (failures != 0) std::printf("(%d TLS or plain exchanges failed)\n", failures);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int blocks = argc > 1 ? std::atoi(argv[1]) : 9;
    const int perBlock = argc > 2 ? std::atoi(argv[2]) : 300;
    const int port14 = argc > 4 ? std::atoi(argv[3]) : 0;
    const int port8192 = argc > 4 ? std::atoi(argv[4]) : 0;
    SocketApi& sockets = oskiva::PlatformSockets();
    sockets.StartLibrary();
    Printer out;
    std::printf("| path | figure | floor | floor is | ratio |\n|---|---|---|---|---|\n");

    for (const int32_t length : {14, 8192}) {
        const EchoServer peer(length, length == 14 ? port14 : port8192);
        auto linker = std::make_unique<Linker>();
        linker->PutHost(peer.HostText().c_str());
        linker->PutRspLen(length);
        Declare(*linker, length);
        std::vector<uint8_t> request(oskiva::RequestCapacity), reply(oskiva::ReplyCapacity);
        if (linker->EncodeRequest(request.data(), oskiva::RequestCapacity) != length) return 1;

        const auto layoutLinker = FramedLinker(peer.HostText(), length, false);
        const auto prefixLinker = FramedLinker(peer.HostText(), length, true);
        int failures = 0;
        const std::function<bool()> clients[] = {
            [&] { return linker->StartAction() == 0; },
            [&] { return RawExchange(sockets, peer.Port, request.data(), length, reply.data()); },
            [&] { return FormerExchange(sockets, peer.Port, request.data(), length, reply.data()); },
            [&] { return BlockingExchange(sockets, peer.Port, request.data(), length, reply.data()); },
            [&] { return layoutLinker->StartAction() == 0 && layoutLinker->GetReplyLength() == length; },
            [&] { return prefixLinker->StartAction() == 0 && prefixLinker->GetReplyLength() == length - 4; },
#if !defined(_WIN32)
            [&] { return KernelLimitExchange(peer.Port, request.data(), length, reply.data()); },
#endif
        };
        constexpr int Clients = sizeof clients / sizeof clients[0];
        // Three times as many rounds as blocks, each a third as long, so
        // that the spread of the ratios says something. The clients take
        // turns going first, and every other round runs them in the opposite
        // order, so that none of them always follows the same one. Each
        // ratio is taken within one round, of clients that ran side by side.
        const int rounds = 3 * blocks, perRound = std::max(1, perBlock / 3);
        std::vector<double> times[Clients];
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < Clients; ++turn) {
                const int shifted = (round / 2 + turn) % Clients;
                const int client = round % 2 == 0 ? shifted : Clients - 1 - shifted;
                const auto start = Clock::now();
                for (int i = 0; i < perRound; ++i) failures += !clients[client]();
                times[client].push_back(Seconds(start) * 1e6 / perRound);
            }
        }
        const std::string bytes = std::to_string(length) + " bytes";
        out.Paired("StartAction over loopback, " + bytes, times[0], times[3], "us", "minimal blocking client");
        out.Paired("StartAction over loopback, " + bytes, times[0], times[1], "us",
                   "raw client, same socket calls, ready request");
        out.Paired("raw client with the former calls, " + bytes, times[2], times[3], "us", "minimal blocking client");
        out.Paired("StartAction, a reply layout of its own, " + bytes, times[4], times[0], "us",
                   "StartAction, the request's layout");
        out.Paired("StartAction, a binary4 prefix and " + std::to_string(length - 4) + " bytes", times[5], times[0],
                   "us", ("StartAction, " + bytes + " unframed").c_str());
        if (Clients > 6) {
            out.Paired("raw client, kernel limits (SO_SNDTIMEO, SO_RCVTIMEO), " + bytes, times[6], times[3], "us",
                       "minimal blocking client");
            out.Paired("raw client, kernel limits (SO_SNDTIMEO, SO_RCVTIMEO), " + bytes, times[6], times[1], "us",
                       "raw client, same socket calls as StartAction");
        }
        // Two clients again, taking turns exchange by exchange (either first
        // in turn), each exchange timed: the median exchange of each, the
        // ratio of their means, outliers and all, and the ratio of the median
        // exchanges of each round with the median and spread of the rounds.
        const auto turnByTurn = [&](const char* what, int client, int floor, const char* floorIs) {
            std::vector<double> each[2], ratios;
            double sums[2] = {0, 0};
            for (int round = 0; round < rounds; ++round) {
                std::vector<double> inRound[2];
                for (int i = 0; i < perRound; ++i) {
                    for (int turn = 0; turn < 2; ++turn) {
                        const int which = (i + turn) % 2;
                        const auto start = Clock::now();
                        failures += !clients[which == 0 ? client : floor]();
                        inRound[which].push_back(Seconds(start) * 1e6);
                        sums[which] += inRound[which].back();
                    }
                }
                ratios.push_back(Median(inRound[0]) / Median(inRound[1]));
                for (int which = 0; which < 2; ++which) {
                    each[which].insert(each[which].end(), inRound[which].begin(), inRound[which].end());
                }
            }
            std::printf("| %s, %s, turn by turn | %.2f us | %.2f us | %s, the median exchange | %.3f (of the means: "
                        "%.3f; %zu rounds: %.3f, %.3f-%.3f) |\n",
                        what, bytes.c_str(), Median(each[0]), Median(each[1]), floorIs,
                        Median(each[0]) / Median(each[1]), sums[0] / sums[1], ratios.size(), Median(ratios),
                        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
        };
        turnByTurn("StartAction over loopback", 0, 3, "minimal blocking client");
        turnByTurn("raw client, same socket calls as StartAction", 1, 3, "minimal blocking client");
        if (Clients > 6) {
            turnByTurn("raw client, kernel limits", 6, 3, "minimal blocking client");
            turnByTurn("raw client, kernel limits", 6, 1, "raw client, same socket calls as StartAction");
        }
        if (failures != 0) std::printf("(%d exchanges failed)\n", failures);

        const char* const names[] = {"StartAction", "raw client, same calls", "raw client, former calls"};
        const double blockingRequests = oskiva::bench::ServerRequestsPer(clients[3], 50);
        for (int client = 0; client < 3 && blockingRequests > 0; ++client) {
            out.Row(std::string("server requests per exchange under Wine, ") + names[client] + ", " + bytes,
                    oskiva::bench::ServerRequestsPer(clients[client], 50), blockingRequests, "requests", "minimal blocking client");
        }
    }

    // The framing's own work, without the network: what StartAction does
    // before sending and after receiving, with and without a prefix and a
    // reply layout, in alternating blocks.
    for (const int32_t length : {14, 8192}) {
        const std::u16string host = u"127.0.0.1:1";
        auto plain = std::make_unique<Linker>();
        Declare(*plain, length);
        plain->PutRspLen(length);
        const auto layout = FramedLinker(host, length, false);
        const auto prefixed = FramedLinker(host, length, true);
        std::vector<uint8_t> wire(oskiva::MessageCapacity);
        const int32_t sent = prefixed->EncodeMessage(wire.data(), oskiva::MessageCapacity);
        if (sent != length) return 1;
        std::vector<uint8_t> echo(wire.begin(), wire.begin() + length);
        const int rounds = 20 * perBlock;
        const std::function<bool()> steps[] = {
            [&] { return plain->EncodeMessage(wire.data(), oskiva::MessageCapacity) == length &&
                         plain->DecodeMessage(echo.data(), length) == 0; },
            [&] { return layout->EncodeMessage(wire.data(), oskiva::MessageCapacity) == length &&
                         layout->DecodeMessage(echo.data(), length) == 0; },
            [&] { return prefixed->EncodeMessage(wire.data(), oskiva::MessageCapacity) == length &&
                         prefixed->DecodeMessage(echo.data(), length) == 0; },
        };
        std::vector<double> times[3];
        int failures = 0;
        for (int block = 0; block < blocks; ++block) {
            for (int turn = 0; turn < 3; ++turn) {
                const int step = (block + turn) % 3;
                const auto start = Clock::now();
                for (int i = 0; i < rounds; ++i) failures += !steps[step]();
                times[step].push_back(Seconds(start) * 1e9 / rounds);
            }
        }
        const std::string bytes = std::to_string(length) + " bytes";
        out.Row("encode and decode, a reply layout of its own, " + bytes, Median(times[1]), Median(times[0]), "ns",
                "the request's layout");
        out.Row("encode and decode, a binary4 prefix, " + bytes + " in all", Median(times[2]), Median(times[0]), "ns",
                "unframed, as many bytes");
        if (failures != 0) std::printf("(%d encodings or decodings failed)\n", failures);
    }

    TlsRows(out, blocks, perBlock);

    // Exchanges per second with several threads, one Linker or raw client
    // each, against one server; the ratio is Linker over raw client.
    {
        const EchoServer peer(14, port14);
        for (const int threads : {1, 2, 4, 8}) {
            std::vector<double> linkerRates, rawRates;
            for (int block = 0; block < std::max(3, blocks / 3); ++block) {
                // Each goes first in every other block.
                for (const bool useLinker : {block % 2 == 0, block % 2 != 0}) {
                    std::vector<std::thread> workers;
                    const auto start = Clock::now();
                    for (int t = 0; t < threads; ++t) {
                        workers.emplace_back([&, useLinker] {
                            auto linker = std::make_unique<Linker>();
                            linker->PutHost(peer.HostText().c_str());
                            linker->PutRspLen(14);
                            Declare(*linker, 14);
                            uint8_t request[oskiva::RequestCapacity], reply[oskiva::ReplyCapacity];
                            linker->EncodeRequest(request, oskiva::RequestCapacity);
                            for (int i = 0; i < perBlock / 2; ++i) {
                                if (useLinker) {
                                    linker->StartAction();
                                } else {
                                    RawExchange(sockets, peer.Port, request, 14, reply);
                                }
                            }
                        });
                    }
                    for (std::thread& worker : workers) worker.join();
                    (useLinker ? linkerRates : rawRates).push_back(threads * (perBlock / 2) / Seconds(start));
                }
            }
            out.Row("exchanges/s, " + std::to_string(threads) + " thread(s), one Linker each", Median(linkerRates),
                    Median(rawRates), "/s", "raw clients, same server");
        }
    }

    // Creating one object: the core of what the DLL allocates per object.
    {
        const int objects = 20000;
        std::vector<double> createTimes, allocateTimes;
        for (int block = 0; block < blocks; ++block) {
            auto start = Clock::now();
            for (int i = 0; i < objects; ++i) {
                auto linker = std::make_unique<Linker>();
                if (linker->GetCodePage() != 65001) return 1;
            }
            createTimes.push_back(Seconds(start) * 1e6 / objects);
            start = Clock::now();
            for (int i = 0; i < objects; ++i) {
                void* volatile memory = ::operator new(sizeof(Linker));
                ::operator delete(memory);
            }
            allocateTimes.push_back(Seconds(start) * 1e6 / objects);
        }
        out.Row("new and delete one Linker", Median(createTimes), Median(allocateTimes), "us", "allocating its size");
    }
    std::printf("| sizeof(Linker) | %zu bytes | 65536 bytes | the target | %.3f |\n", sizeof(Linker),
                static_cast<double>(sizeof(Linker)) / 65536.0);
    return 0;
}
