// The fault soak: each fault of a real exchange against a loopback peer, many
// times over on one object, with the code each must give, and the process's
// handles and memory read before and after. Shared by the core program and
// the one that drives Oskiva.DLL; Driver wraps the object:
//   void Host(const std::u16string&); void Field(const char16_t* name, const
//   char16_t* type, int32_t width, const char16_t* value); void RspLen(int32_t);
//   int32_t Start(); std::u16string Val(const char16_t* name);
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/ProcessResources.h"
#include "tests/support/TestPeer.h"

namespace oskiva::soak {

using test::Scenario;

struct Counts {
    int Cheap;    // 10,000 in the soak
    int Costly;   // 1,000: a wait limit or pieces with gaps
    int Refused;  // nothing listening: the full connect limit each where it is not shortened
};

// AddressSanitizer keeps freed memory in quarantine, so memory grows under
// it whatever the code does; its leak check stands in for the figure there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool MemoryIsMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool MemoryIsMeasurable = false;
#else
constexpr bool MemoryIsMeasurable = true;
#endif
#else
constexpr bool MemoryIsMeasurable = true;
#endif

inline std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

inline Scenario Plan(Scenario::Action action, int requestBytes, const char* reply, int piece = 1, int gapMs = 0) {
    Scenario plan;
    plan.Do = action;
    plan.RequestBytes = requestBytes;
    plan.Reply.assign(reply, reply + std::char_traits<char>::length(reply));
    plan.PieceSize = piece;
    plan.GapMs = gapMs;
    plan.KeepRequests = false;
    return plan;
}

// Runs every fault; prints one line each and returns the number of failures.
// silent is false where the wait limit cannot be shortened.
template <typename Driver>
int RunFaults(const std::function<std::unique_ptr<Driver>()>& make, const Counts& counts, bool silent) {
    int failures = 0;
    // One exchange per call: a 4-byte field out, RspLen bytes back.
    auto run = [&](const char* name, int times, const std::function<std::u16string(test::TestPeer*)>& host,
                   test::TestPeer* peer, int32_t rspLen, int32_t expected, const char16_t* value,
                   size_t connectionsPerCall) {
        auto object = make();
        object->Field(u"f", u"char", 4, u"PING");
        object->RspLen(rspLen);
        object->Host(host(peer));
        const size_t acceptedBefore = peer != nullptr ? peer->Accepted() : 0;
        long handlesBefore = 0, memoryBefore = 0;
        int wrong = 0;
        int32_t lastWrong = 0;
        const int warmUp = times / 10 > 0 ? times / 10 : 1;
        for (int i = 0; i < warmUp + times; ++i) {
            if (i == warmUp) {
                handlesBefore = test::OpenHandleCount();
                memoryBefore = test::MemoryBytes();
            }
            const int32_t code = object->Start();
            const bool right = code == expected && (value == nullptr || object->Val(u"f") == value);
            if (!right) {
                ++wrong;
                lastWrong = code;
            }
        }
        const long handlesAfter = test::OpenHandleCount();
        const long memoryAfter = test::MemoryBytes();
        const size_t connections = peer != nullptr ? peer->Accepted() - acceptedBefore : 0;
        // A few handles of the system's own come and go; memory may settle
        // by a page or two of the heap.
        const bool handlesKept = handlesAfter - handlesBefore <= 2;
        const bool memoryKept = !MemoryIsMeasurable || memoryAfter - memoryBefore <= 256 * 1024;
        const bool connectionsRight =
            peer == nullptr || connectionsPerCall == 0 || connections == (warmUp + times) * connectionsPerCall;
        const bool ok = wrong == 0 && handlesKept && memoryKept && connectionsRight;
        std::printf("%-34s %6d x code %5d: %s (wrong %d, last %d), handles %ld -> %ld, memory %ld -> %ld KB, "
                    "connections %zu\n",
                    name, times, expected, ok ? "ok" : "FAILED", wrong, lastWrong, handlesBefore, handlesAfter,
                    memoryBefore / 1024, memoryAfter / 1024, connections);
        std::fflush(stdout);
        if (!ok) ++failures;
    };
    auto at = [](test::TestPeer* peer) { return peer->HostText(); };

    {
        uint16_t port;
        {
            test::TestPeer gone(Scenario{});
            port = gone.Port();
        }
        run("nothing listening", counts.Refused,
            [port](test::TestPeer*) { return U16("127.0.0.1:" + std::to_string(port)); }, nullptr, 4, -201, nullptr, 0);
    }
    {
        test::TestPeer peer(Plan(Scenario::Action::CloseAtOnce, 0, ""));
        run("accept and close", counts.Cheap, at, &peer, 4, -250, nullptr, 1);
    }
    {
        test::TestPeer peer(Plan(Scenario::Action::ReplyThenReset, 4, "AB"));
        run("reset in the middle of the reply", counts.Cheap, at, &peer, 4, -250, nullptr, 1);
    }
    {
        test::TestPeer peer(Plan(Scenario::Action::ReplyThenClose, 4, "ABC"));
        run("fewer bytes than RspLen, close", counts.Cheap, at, &peer, 4, -250, nullptr, 1);
    }
    {
        test::TestPeer peer(Plan(Scenario::Action::ReplyInPieces, 4, "WXYZ", 1, 2));
        run("reply dripped in pieces", counts.Costly, at, &peer, 4, 0, u"WXYZ", 1);
    }
    if (silent) {
        test::TestPeer peer(Plan(Scenario::Action::Silent, 0, ""));
        run("silent past the wait limit", counts.Costly, at, &peer, 4, -250, nullptr, 1);
    }
    {
        test::TestPeer peer(Plan(Scenario::Action::Reply, 4, "LONGERTHANASKED"));
        run("more bytes than RspLen", counts.Cheap, at, &peer, 4, 0, u"LONG", 1);
    }
    run("unresolvable name", counts.Cheap, [](test::TestPeer*) { return std::u16string(u"no-such-host.invalid:80"); },
        nullptr, 4, -201, nullptr, 0);
    {
        test::TestPeer peer(Plan(Scenario::Action::Reply, 4, "HIGH"));
        run("port above 65,535 (low 16 bits)", counts.Cheap,
            [](test::TestPeer* p) { return U16("127.0.0.1:" + std::to_string(p->Port() + 65536)); }, &peer, 4, 0,
            u"HIGH", 1);
    }
    return failures;
}

// "--full" runs the soak's counts; otherwise the short ones of the test command.
inline bool FullRun(int argc, char** argv) { return argc > 1 && std::string(argv[1]) == "--full"; }

}  // namespace oskiva::soak
