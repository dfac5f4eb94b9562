// The shipped DLL's exchange beside a minimal blocking Winsock client, side
// by side in one program under Wine (or on Windows): StartAction called
// through ILinker on an object of the DLL loaded from its file, against the
// same echo server as the client, in alternating blocks, median of blocks;
// under Wine also the server requests each makes per exchange. Figures only.
//   dll_exchange_bench blocks exchanges-per-block port14 port8192
// (the ports of echo servers for 14 and 8,192 bytes, e.g. oskiva_echo_peer).
#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "LoadedDll.h"
#include "Measure.h"
#include "Oskiva.h"

namespace {

using oskiva::bench::Median;
using oskiva::bench::Now;

// The least a client can do: a blocking connect, one send, receives until done.
bool BlockingExchange(unsigned short port, const char* request, int length, char* reply) {
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket == INVALID_SOCKET) return false;
    sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = inet_addr("127.0.0.1");
    bool ok = connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    for (int sent = 0; ok && sent < length;) {
        const int n = send(socket, request + sent, length - sent, 0);
        ok = n > 0;
        sent += n;
    }
    for (int got = 0; ok && got < length;) {
        const int n = recv(socket, reply + got, length - got, 0);
        ok = n > 0;
        got += n;
    }
    closesocket(socket);
    return ok;
}

struct Text {
    explicit Text(const std::wstring& value) : Value(SysAllocString(value.c_str())) {}
    ~Text() { SysFreeString(Value); }
    BSTR Value;
};

// The layouts of linker_bench: three fields of 14 bytes, or four "char"
// fields of 2,048 bytes.
bool Declare(ILinker* linker, int length, unsigned short port) {
    LONG result = 0;
    auto field = [&](const wchar_t* name, const wchar_t* type, LONG width, const std::wstring& value) {
        const Text n(name), t(type), v(value);
        return SUCCEEDED(linker->SetField(n.Value, t.Value, width, v.Value, &result)) && result == 0;
    };
    bool ok = true;
    if (length == 14) {
        ok = field(L"Code", L"numeric", 2, L"4660") && field(L"Name", L"char", 8, L"ABCDEFGH") &&
             field(L"Amount", L"numeric", 4, L"-2");
    } else {
        for (int i = 0; i < 4 && ok; ++i) ok = field(L"Text", L"char", 2048, std::wstring(2048, L'v'));
    }
    const Text host(L"127.0.0.1:" + std::to_wstring(port));
    return ok && SUCCEEDED(linker->put_HOST(host.Value)) && SUCCEEDED(linker->put_RspLen(length));
}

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
    std::printf("| %s | %.2f %s | %.2f %s | %s | %.3f (%u rounds: %.3f-%.3f) |\n", what.c_str(), Median(figures), unit,
                Median(floors), unit, floorIs, Median(ratios), static_cast<unsigned>(ratios.size()),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: dll_exchange_bench blocks exchanges-per-block port14 port8192\n");
        return 2;
    }
    const int blocks = std::atoi(argv[1]);
    const int perBlock = std::atoi(argv[2]);
    const unsigned short ports[] = {static_cast<unsigned short>(std::atoi(argv[3])),
                                    static_cast<unsigned short>(std::atoi(argv[4]))};
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0 || FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;

    IClassFactory* const factory = oskiva::bench::LoadLinkerFactory(OSKIVA_DLL_PATH);
    if (factory == nullptr) return 1;

    for (int size = 0; size < 2; ++size) {
        const int length = size == 0 ? 14 : 8192;
        ILinker* linker = nullptr;
        if (FAILED(factory->CreateInstance(nullptr, IID_ILinker, reinterpret_cast<void**>(&linker))) ||
            !Declare(linker, length, ports[size])) {
            std::printf("(cannot declare the %d-byte layout)\n", length);
            return 1;
        }
        const std::string request(static_cast<size_t>(length), 'v');
        std::vector<char> reply(static_cast<size_t>(length));
        int failures = 0;
        const std::function<bool()> clients[] = {
            [&] {
                LONG result = -1;
                return SUCCEEDED(linker->StartAction(&result)) && result == 0;
            },
            [&] { return BlockingExchange(ports[size], request.data(), length, reply.data()); },
        };
        // Three times as many rounds as blocks, each a third as long, either
        // client first in turn; each ratio is taken within one round.
        const int rounds = 3 * blocks, perRound = perBlock / 3 > 0 ? perBlock / 3 : 1;
        std::vector<double> times[2];
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const int client = (round + turn) % 2;
                const double start = Now();
                for (int i = 0; i < perRound; ++i) failures += !clients[client]();
                times[client].push_back((Now() - start) / perRound);
            }
        }
        const std::string bytes = std::to_string(length) + " bytes";
        Paired("the DLL's StartAction through ILinker, " + bytes, times[0], times[1], "us", "minimal blocking client");
        const double ours = oskiva::bench::ServerRequestsPer(clients[0], 50);
        if (ours >= 0) {
            Row("server requests per exchange, the DLL's StartAction, " + bytes, ours,
                oskiva::bench::ServerRequestsPer(clients[1], 50), "requests", "minimal blocking client");
        }
        if (failures != 0) std::printf("(%d exchanges failed)\n", failures);
        linker->Release();
    }
    factory->Release();
    CoUninitialize();
    return 0;
}
