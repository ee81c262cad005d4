// The shell's reads on the IDE link acknowledge at once (TCP_QUICKACK), so
// that an IDE which leaves Nagle's algorithm on never waits for a delayed
// acknowledgement before its next small write.
#include "platform.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// A connected loopback TCP pair: shell (as the shell's side opens it) and ide
// (a plain socket, Nagle on).
class LoopbackLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
        shell_ = platform_stream_socket();
        ASSERT_GE(shell_, 0);
        ASSERT_EQ(platform_connect(shell_, &address), 0);
        ide_ = accept(listener, nullptr, nullptr);
        close(listener);
        ASSERT_GE(ide_, 0);
    }
    void TearDown() override
    {
        if (shell_ >= 0) close(shell_);
        if (ide_ >= 0) close(ide_);
    }
    // Whether the shell's socket acknowledges at once right now.
    bool quick() const
    {
        int value = 0;
        socklen_t size = sizeof value;
        EXPECT_EQ(getsockopt(shell_, IPPROTO_TCP, TCP_QUICKACK, &value, &size), 0);
        return value != 0;
    }
    int shell_ = -1, ide_ = -1;
};

TEST_F(LoopbackLink, EveryReadLeavesTheLinkAcknowledgingAtOnce)
{
    char buffer[12] = {};
    // Rounds of request and reply put a Linux socket in its interactive
    // mode, where acknowledgements wait for a reply to carry them; each read
    // of the shell must end that mode again.
    for (int round = 0; round < 8; ++round) {
        ASSERT_EQ(write(ide_, buffer, sizeof buffer), static_cast<ssize_t>(sizeof buffer));
        ASSERT_EQ(platform_recv(shell_, buffer, sizeof buffer),
                  static_cast<ssize_t>(sizeof buffer));
        EXPECT_TRUE(quick()) << "after read " << round;
        ASSERT_EQ(platform_send(shell_, buffer, sizeof buffer),
                  static_cast<ssize_t>(sizeof buffer));
        ASSERT_EQ(read(ide_, buffer, sizeof buffer), static_cast<ssize_t>(sizeof buffer));
    }
}

} // namespace
