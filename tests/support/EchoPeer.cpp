// A loopback echo server for tests driven from the shell: prints the port it
// listens on, sends back the first REQUEST_BYTES bytes of each connection,
// and ends after SECONDS or when it is stopped.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "TestPeer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: oskiva_echo_peer REQUEST_BYTES SECONDS\n");
        return 2;
    }
    oskiva::test::Scenario echo;
    echo.RequestBytes = std::atoi(argv[1]);
    oskiva::test::TestPeer peer(echo);
    std::printf("%u\n", static_cast<unsigned>(peer.Port()));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
    return 0;
}
