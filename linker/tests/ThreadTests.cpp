// Several threads, each with its own Linker, through whole exchanges against
// one loopback peer at once: built and run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "linker/Linker.h"
#include "message/TextConversion.h"
#include "tests/support/TestPeer.h"

namespace oskiva {
namespace {

TEST(Threads, EightLinkersExchangeAtOnceAndEachReadsItsOwnValues) {
    constexpr int Threads = 8, Exchanges = 200;
    test::Scenario echo;
    echo.RequestBytes = 8;
    test::TestPeer peer(echo);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            auto linker = std::make_unique<Linker>();
            const std::string tag = "T" + std::to_string(t) + "xy";
            const std::u16string tag16(tag.begin(), tag.end());
            const std::string number = std::to_string(1000 + t);
            const std::u16string number16(number.begin(), number.end());
            linker->PutCodePage(t % 2 == 0 ? 65001 : 949);  // converters of both kinds in use at once
            linker->PutHost(peer.HostText().c_str());
            linker->SetField(u"tag", u"char", 4, tag16.c_str());
            linker->SetField(u"n", u"numeric", 4, number16.c_str());
            linker->PutRspLen(8);
            char16_t value[ValueUnits];
            for (int i = 0; i < Exchanges; ++i) {
                bool right = linker->StartAction() == 0;
                linker->GetVal(u"tag", value);
                right = right && std::u16string(value) == tag16;
                linker->GetVal(u"n", value);
                right = right && std::u16string(value) == number16;
                if (!right) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(peer.Accepted(), static_cast<size_t>(Threads * Exchanges));
}

// Text lengths are found a 16-byte block at a time: the units behind a
// text's terminator in its block are read, never used. Another thread
// writing there is no race (ThreadSanitizer would report one otherwise, as
// AddressSanitizer would report a read behind an allocation).
TEST(Threads, ATextsLengthIsFoundWithoutTouchingWhatLiesBehindIt) {
    struct alignas(16) Block {
        char16_t Text[5] = {u'a', u'b', u'c', u'd', 0};
        char16_t Behind[3] = {1, 2, 3};
    };
    static Block block;
    std::atomic<bool> written{false};  // relaxed: orders in time, not for ThreadSanitizer
    std::thread writer([&] {
        block.Behind[1] = 7;
        written.store(true, std::memory_order_relaxed);
    });
    while (!written.load(std::memory_order_relaxed)) std::this_thread::yield();
    char out[8];
    EXPECT_EQ(WideToCodePage(Utf8CodePage, block.Text, out, sizeof out), 5);
    EXPECT_STREQ(out, "abcd");
    writer.join();
}

}  // namespace
}  // namespace oskiva
