// What TLS adds to one exchange: connect and echo 100 bytes over plain TCP,
// the same with a handshake between (a new session each time, as each
// exchange connects anew), and the echo alone on an open session. Against the
// loopback servers of tls_test.sh, natively or under Wine; prints medians.
//   tls_test.sh tls_server.py [EMULATOR] net_tls_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "TlsFixture.h"
#include "TlsTrust.h"
#include "net/Connection.h"
#include "net/TlsChannel.h"

namespace oskiva {
namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double Since(Clock::time_point started) {
    return std::chrono::duration<double, std::micro>(Clock::now() - started).count();
}

uint8_t Request[100];
uint8_t Reply[101];

// One exchange through a Connection: connect, maybe the handshake, echo,
// close. Microseconds, or a negative value on failure.
double Exchange(uint16_t port, TlsChannel* channel, const TlsSettings& settings) {
    const Clock::time_point started = Clock::now();
    Connection link;
    link.SetServer("127.0.0.1", port);
    const SocketHandle socket = link.Open();
    if (socket <= 0) return -1;
    bool done;
    if (channel == nullptr) {
        done = link.Send(Request, 100) == 100 && link.Receive(Reply, 100) == 100;
    } else {
        done = channel->Handshake(socket, settings) == 0 && channel->Send(Request, 100) == 100 &&
               channel->Receive(Reply, 100) == 100;
        channel->Close();
    }
    link.Close();
    return done ? Since(started) : -1;
}

int Run(int rounds) {
    if (test::FixtureValue("good").empty() || !PlatformSockets().StartLibrary()) {
        std::fprintf(stderr, "tls bench: run through tls_test.sh\n");
        return 1;
    }
    const auto root = test::TrustRoot(test::FixtureValue("root_pem"), test::FixtureValue("root_der"));
    if (root == nullptr) return 1;
    TlsSettings settings;
    settings.ServerName = "localhost";
    TlsChannel channel(PlatformSockets());
    std::vector<double> plain, tls, session;
    for (int round = 0; round < rounds; ++round) {
        plain.push_back(Exchange(test::ServerPort("plain"), nullptr, settings));
        tls.push_back(Exchange(test::ServerPort("good"), &channel, settings));
    }
    const SocketHandle socket = ConnectWithTimeout(PlatformSockets(), "127.0.0.1", test::ServerPort("good"), TimeLimit{2, 0});
    if (socket > 0 && channel.Handshake(socket, settings) == 0) {
        for (int round = 0; round < rounds; ++round) {
            const Clock::time_point started = Clock::now();
            const bool done = channel.Send(Request, 100) == 100 && channel.Receive(Reply, 100) == 100;
            session.push_back(done ? Since(started) : -1);
        }
        channel.Close();
    }
    if (socket > 0) PlatformSockets().CloseSocket(socket);
    for (const auto* figures : {&plain, &tls, &session}) {
        if (figures->empty() || *std::min_element(figures->begin(), figures->end()) < 0) {
            std::fprintf(stderr, "tls bench: an exchange failed\n");
            return 1;
        }
    }
    const double plainMedian = Median(plain), tlsMedian = Median(tls);
    std::printf("%d rounds, %s, %s\n", rounds, channel.Session().Protocol, channel.Session().Cipher);
    std::printf("plain TCP: connect and echo 100 bytes   %9.0f us\n", plainMedian);
    std::printf("TLS: connect, handshake, echo           %9.0f us  (%.1f times plain, +%.0f us)\n", tlsMedian,
                tlsMedian / plainMedian, tlsMedian - plainMedian);
    std::printf("TLS: echo on an open session            %9.0f us\n", Median(session));
    return 0;
}

}  // namespace
}  // namespace oskiva

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    return oskiva::Run(rounds > 0 ? rounds : 1);
}
