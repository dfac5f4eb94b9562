// In a program of its own: the socket library's start-up is process-wide.
#include <gtest/gtest.h>

#include <cstring>

#include "net/Connection.h"
#include "tests/support/RecordingSockets.h"

namespace oskiva {
namespace {

TEST(SocketStartup, FailedStartIsTriedAgainAndOneSuccessIsEnough) {
    ASSERT_FALSE(SocketsStarted.load());
    test::RecordingSockets sockets;
    Connection link({0, 200000}, {0, 200000}, sockets);
    link.SetServer("127.0.0.1", 9);

    sockets.FailStart = true;
    EXPECT_EQ(link.Open(), StartupFailed);
    EXPECT_EQ(sockets.CreateCalls, 0);
    EXPECT_FALSE(SocketsStarted.load());

    sockets.FailStart = false;
    link.Open();  // whatever the connection does, the library is started now
    link.Close();
    EXPECT_EQ(sockets.StartCalls, 2);
    EXPECT_TRUE(SocketsStarted.load());

    link.Open();
    link.Close();
    EXPECT_EQ(sockets.StartCalls, 2);
}

}  // namespace
}  // namespace oskiva
