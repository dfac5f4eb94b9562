// The trace file's own guarantees that the exchange tests do not reach: the
// ids a record names in each thread and after a fork, and a file renamed by
// someone else while it is open.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "trace/TraceFile.h"
#include "tests/support/TraceRecords.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace oskiva {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// The ids are asked once and kept: a new thread and a forked child each
// name their own.
TEST(TraceFile, EachThreadAndAForkedChildNameTheirOwnIds) {
    const uint32_t process = CurrentProcessId();
    const uint32_t thread = CurrentThreadId();
    EXPECT_EQ(process, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(thread, static_cast<uint32_t>(gettid()));
    uint32_t other = 0;
    std::thread([&] { other = CurrentThreadId() == static_cast<uint32_t>(gettid()) ? CurrentThreadId() : 0; }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, thread);
    const pid_t child = fork();
    if (child == 0) {
        const bool own = CurrentProcessId() == static_cast<uint32_t>(getpid()) &&
                         CurrentThreadId() == static_cast<uint32_t>(gettid()) && CurrentProcessId() != process;
        _exit(own ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The time stamp is written without the C library's formatting: it reads as
// gmtime_r and snprintf write it, across leap days, centuries and 1970.
TEST(TraceFile, TimeStampsReadAsTheCLibraryWritesThem) {
    const int64_t instants[] = {0, -1, 951782400 /* 2000-02-29 */, 951868799, 4107542400 /* 2100-03-01 */,
                                1735689599, 253402300799 /* 9999-12-31T23:59:59 */, 253402300800, -86400 * 366};
    for (const int64_t seconds : instants) {
        for (const unsigned ms : {0u, 7u, 999u}) {
            const time_t t = static_cast<time_t>(seconds);
            tm parts{};
            ASSERT_NE(gmtime_r(&t, &parts), nullptr);
            char expected[32];
            std::snprintf(expected, sizeof expected, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ",
                          static_cast<unsigned>(parts.tm_year + 1900) % 10000, static_cast<unsigned>(parts.tm_mon + 1),
                          static_cast<unsigned>(parts.tm_mday), static_cast<unsigned>(parts.tm_hour),
                          static_cast<unsigned>(parts.tm_min), static_cast<unsigned>(parts.tm_sec), ms);
            char text[32];
            FormatUtc(seconds, ms, text);
            EXPECT_STREQ(text, expected) << seconds;
        }
    }
}

// Renamed while open: the records go on, and within a second a new file
// begins at the path; the renamed one keeps whole records only.
TEST(TraceFile, AFileRenamedBySomeoneElseIsBegunAnewWithinASecond) {
    const fs::path folder = fs::temp_directory_path() / ("oskiva-trace-file-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string path = (folder / "trace.log").string(), moved = path + ".moved";
    const std::string record = "=== exchange 2026-01-01T00:00:00.000Z pid 1 tid 1 object 1 #1\n=== end pid 1 object 1 #1,    0.001 ms\n\n";
    {
        TraceFile file;
        ASSERT_TRUE(file.Open(path.c_str(), 0));
        ASSERT_TRUE(file.Append(record.data(), record.size()));
        ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
        // A record every 50 ms, for three seconds at most.
        for (int i = 0; i < 60 && !fs::exists(path); ++i) {
            EXPECT_TRUE(file.Append(record.data(), record.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_EQ(test::ReadFileText(path), record);
    EXPECT_GE(test::TraceRecords(test::ReadFileText(moved)).size(), 1u);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
#endif

}  // namespace
}  // namespace oskiva
