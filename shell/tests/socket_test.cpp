// Unit tests of the link framing over a socket pair: what the
// end-to-end tests cannot reach without the debugger (poll_header,
// receive_message) and the fatal paths.
#include <gtest/gtest.h>

#include "socket.h"

#include <tcl.h>

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

// The address sanitizer reserves address space an RLIMIT_AS would forbid.
#if defined(__SANITIZE_ADDRESS__)
#define LUMO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMO_TEST_ASAN 1
#endif
#endif
#ifndef LUMO_TEST_ASAN
#define LUMO_TEST_ASAN 0
#endif

namespace
{

class Link : public testing::Test
{
protected:
    void SetUp() override
    {
        Tcl_FindExecutable(nullptr);
        int fds[2];
        // A connected Unix stream pair: fds[0] becomes the shell's end, handed to the code under
        // test through ide_link.socket, and fds[1] stays with the test as the IDE's end.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ide_link.socket = fds[0];
        ide_ = fds[1];
    }
    void TearDown() override
    {
        // Closes the shell's end through the link code, then the IDE's end unless a test has
        // already closed it and set ide_ to -1.
        close_link();
        if (ide_ >= 0) close(ide_);
    }
    void write_raw(const void *data, size_t size)
    {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE, and the whole buffer must go in one call.
        ASSERT_EQ(send(ide_, data, size, MSG_NOSIGNAL), static_cast<ssize_t>(size));
    }
    void write_header(int32_t kind, int32_t length = 0, int32_t reserved = 0)
    {
        // A header is three native int32 fields, kind, length and reserved, so 12 bytes in host
        // byte order.
        int32_t h[3] = {kind, length, reserved};
        write_raw(h, sizeof h);
    }
    std::vector<int32_t> read_header()
    {
        int32_t h[3];
        // MSG_WAITALL blocks until all 12 bytes are in, so a short read means the shell closed or
        // sent a partial header.
        EXPECT_EQ(recv(ide_, h, sizeof h, MSG_WAITALL), static_cast<ssize_t>(sizeof h));
        return {h[0], h[1], h[2]};
    }
    std::string read_bytes(size_t n)
    {
        std::string s(n, '\0');
        // A zero-length read is skipped, and the result is then an empty string.
        if (n) {
            EXPECT_EQ(recv(ide_, &s[0], n, MSG_WAITALL), static_cast<ssize_t>(n));
        }
        return s;
    }
    bool nothing_waiting()
    {
        struct pollfd p = {ide_, POLLIN, 0};
        // A timeout of 0 returns at once, and 0 ready descriptors means the shell has sent nothing
        // more to the IDE's end.
        return poll(&p, 1, 0) == 0;
    }
    // Reads O_NONBLOCK on the shell's end, so tests can pin which mode each operation leaves it
    // in.
    bool blocking() const { return (fcntl(ide_link.socket, F_GETFL) & O_NONBLOCK) == 0; }

    int ide_ = -1;
};

TEST_F(Link, SendSignal)
{
    EXPECT_EQ(send_signal(lumo::link::STEP_INTO), 1);
    EXPECT_EQ(read_header(), (std::vector<int32_t>{32, 0, 0}));
    EXPECT_FALSE(blocking()); // non-blocking between operations
}

TEST_F(Link, SendMessageWaitsForTwoAcksAndDropsStrayHeaders)
{
    // Five headers are queued before the send. send_message must read until it has seen two ACKs
    // and drop the other kinds. The RUN header's length of 7 must not make it read a payload, or 7
    // bytes of the following ACK header would be swallowed.
    write_header(lumo::link::BREAK);
    write_header(lumo::link::RUN, 7, 9);
    write_header(lumo::link::ACK);
    write_header(lumo::link::STEP_OVER);
    write_header(lumo::link::ACK);
    EXPECT_EQ(send_message("hello"), 1);
    // The length field, 5, is the byte count of "hello", and exactly those 5 bytes follow it.
    EXPECT_EQ(read_header(), (std::vector<int32_t>{11, 5, 0}));
    EXPECT_EQ(read_bytes(5), "hello");
    EXPECT_TRUE(nothing_waiting());
    // Every stray header was consumed, and nothing more is read.
    EXPECT_EQ(poll_header(), LINK_NO_HEADER);
}

TEST_F(Link, SendEmptyMessage)
{
    write_header(lumo::link::ACK);
    write_header(lumo::link::ACK);
    // An empty message is a header with length 0 and no payload bytes after it.
    EXPECT_EQ(send_message(""), 1);
    EXPECT_EQ(read_header(), (std::vector<int32_t>{11, 0, 0}));
    EXPECT_TRUE(nothing_waiting());
}

TEST_F(Link, ReceiveMessageAcknowledgesTwice)
{
    write_header(lumo::link::MESSAGE, 3);
    write_raw("abc", 3);
    char *buffer = nullptr;
    EXPECT_EQ(receive_message(&buffer), 3);
    // The test writes a terminator at index 3, so it relies on the buffer having room for one byte
    // past the payload.
    buffer[3] = '\0';
    EXPECT_STREQ(buffer, "abc");
    free(buffer);
    // After taking the payload the shell answers with two headers, both with zero length and
    // reserved fields.
    EXPECT_EQ(read_header(), (std::vector<int32_t>{13, 0, 0}));
    EXPECT_EQ(read_header(), (std::vector<int32_t>{13, 0, 0}));
    EXPECT_TRUE(nothing_waiting());
}

TEST_F(Link, ReceiveMessageIgnoresTheKind)
{
    // Kind 99 and reserved 77 are arbitrary: receive_message goes by the length field alone.
    write_header(99, 2, 77);
    write_raw("ok", 2);
    char *buffer = nullptr;
    EXPECT_EQ(receive_message(&buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "ok");
    free(buffer);
}

TEST_F(Link, ReceiveEmptyMessage)
{
    write_header(lumo::link::MESSAGE, 0);
    char *buffer = nullptr;
    EXPECT_EQ(receive_message(&buffer), 0);
    // Even a zero-length payload yields a non-null buffer with one writable byte.
    ASSERT_NE(buffer, nullptr);
    buffer[0] = '\0';
    free(buffer);
    EXPECT_EQ(read_header(), (std::vector<int32_t>{13, 0, 0}));
    EXPECT_EQ(read_header(), (std::vector<int32_t>{13, 0, 0}));
}

TEST_F(Link, ReceiveKind)
{
    write_header(lumo::link::GETVAR, 0, 5);
    // The kind comes back as sent. The reserved value 5 plays no part, and length 0 means nothing
    // more is read.
    EXPECT_EQ(receive_kind(), lumo::link::GETVAR);
}

TEST_F(Link, PollNeverWaits)
{
    // With nothing sent, poll_header returns at once and buffers nothing.
    EXPECT_EQ(poll_header(), LINK_NO_HEADER);
    EXPECT_EQ(link_pending_bytes(), 0);
    EXPECT_TRUE(blocking()); // poll_header leaves the socket blocking
}

TEST_F(Link, PollKeepsAPartialHeader)
{
    int32_t h[3] = {lumo::link::BREAK, 0, 0};
    const char *bytes = reinterpret_cast<const char *>(h);
    // The 12-byte header arrives as 5, 4 and 3 bytes. poll_header keeps each part across calls, so
    // the pending count goes 5, then 9. Only at 12 does it return the kind and reset the count to
    // 0.
    write_raw(bytes, 5);
    EXPECT_EQ(poll_header(), LINK_NO_HEADER);
    EXPECT_EQ(link_pending_bytes(), 5);
    write_raw(bytes + 5, 4);
    EXPECT_EQ(poll_header(), LINK_NO_HEADER);
    EXPECT_EQ(link_pending_bytes(), 9);
    write_raw(bytes + 9, 3);
    EXPECT_EQ(poll_header(), lumo::link::BREAK);
    EXPECT_EQ(link_pending_bytes(), 0);
    EXPECT_EQ(poll_header(), LINK_NO_HEADER);
}

TEST_F(Link, AWholeHeaderAndMoreArePolledOneAtATime)
{
    write_header(lumo::link::BREAK);
    write_header(lumo::link::RUN);
    // 24 bytes wait on the socket, but each call consumes one 12-byte header and leaves the rest
    // for the next call.
    EXPECT_EQ(poll_header(), lumo::link::BREAK);
    EXPECT_EQ(poll_header(), lumo::link::RUN);
    EXPECT_EQ(poll_header(), LINK_NO_HEADER);
}

TEST_F(Link, BlockingReadCompletesAPolledPart)
{
    int32_t h[3] = {lumo::link::STEP_OVER, 0, 0};
    const char *bytes = reinterpret_cast<const char *>(h);
    write_raw(bytes, 4);
    EXPECT_EQ(poll_header(), LINK_NO_HEADER);
    write_raw(bytes + 4, 8);
    // The blocking read must start from the 4 bytes poll_header kept and read only the remaining
    // 8.
    EXPECT_EQ(receive_kind(), lumo::link::STEP_OVER);
}

TEST_F(Link, APolledPartStartsTheNextMessageHeader)
{
    int32_t h[3] = {lumo::link::MESSAGE, 2, 0};
    const char *bytes = reinterpret_cast<const char *>(h);
    write_raw(bytes, 7);
    EXPECT_EQ(poll_header(), LINK_NO_HEADER);
    write_raw(bytes + 7, 5);
    write_raw("xy", 2);
    char *buffer = nullptr;
    // The first 7 header bytes were held by poll_header. receive_message completes the header with
    // the next 5, then reads the 2-byte payload.
    EXPECT_EQ(receive_message(&buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "xy");
    free(buffer);
}

using LinkDeathTest = Link;

// Sets both the soft and hard RLIMIT_AS. Under the address sanitizer it does nothing.
void limit_address_space(rlim_t bytes)
{
#if !LUMO_TEST_ASAN
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = bytes;
    setrlimit(RLIMIT_AS, &limit);
#else
    (void)bytes;
#endif
}

TEST_F(LinkDeathTest, NegativeLengthIsAProtocolError)
{
    // A negative length ends the shell with status 255 and a message that names the value.
    write_header(lumo::link::MESSAGE, -5);
    EXPECT_EXIT(
        {
            char *buffer;
            receive_message(&buffer);
        },
        testing::ExitedWithCode(255),
        "lumocon: protocol error: message header with negative length -5\n");
}

TEST_F(LinkDeathTest, ClosedWhileReadingAHeader)
{
    // Three bytes then EOF: receive_kind meets the end of stream partway through a header.
    write_raw("abc", 3);
    close(ide_);
    ide_ = -1;
    EXPECT_EXIT(receive_kind(), testing::ExitedWithCode(255),
                "^lumocon: the IDE closed the link while reading a header\n$");
}

TEST_F(LinkDeathTest, ClosedWhilePolling)
{
    // Unlike PollNeverWaits, end of stream while polling is fatal rather than LINK_NO_HEADER.
    close(ide_);
    ide_ = -1;
    EXPECT_EXIT(poll_header(), testing::ExitedWithCode(255),
                "^lumocon: the IDE closed the link while polling for a header\n$");
}

TEST_F(LinkDeathTest, ClosedWhileWaitingForAnAcknowledgement)
{
    // Shut only the IDE's sending side: the shell's sends still succeed.
    shutdown(ide_, SHUT_WR);
    // The header and payload go out, and then the wait for acknowledgements reads EOF.
    EXPECT_EXIT(send_message("text"), testing::ExitedWithCode(255),
                "^lumocon: the IDE closed the link while waiting for an acknowledgement\n$");
}

TEST_F(LinkDeathTest, ClosedWhileReadingAPayload)
{
    // 10 bytes are announced but only 3 arrive before EOF.
    write_header(lumo::link::MESSAGE, 10);
    write_raw("abc", 3);
    shutdown(ide_, SHUT_WR);
    EXPECT_EXIT(
        {
            char *buffer;
            receive_message(&buffer);
        },
        testing::ExitedWithCode(255),
        "^lumocon: the IDE closed the link while reading a message payload\n$");
}

// A length the IDE announces costs memory only as the bytes arrive: with
// 2 GiB announced, 3 sent and the link closed, the shell ends on the closed
// link (within a 256 MiB address-space limit where the build allows one),
// never on an allocation of the announced size.
TEST_F(LinkDeathTest, AnnouncedLengthIsNotAllocatedUpFront)
{
    write_header(lumo::link::MESSAGE, 0x7fffffff);
    write_raw("abc", 3);
    shutdown(ide_, SHUT_WR);
    // 256u << 20 is 256 MiB. EXPECT_EXIT runs the block in a child process, so the limit binds
    // only that child.
    EXPECT_EXIT(
        {
            limit_address_space(256u << 20);
            char *buffer;
            receive_message(&buffer);
        },
        testing::ExitedWithCode(255),
        "^lumocon: the IDE closed the link while reading a message payload\n$");
}

TEST_F(LinkDeathTest, SendToAClosedIdeIsFatalWithoutSigpipe)
{
    // Each EXPECT_EXIT runs its statement in its own child, so after the first exits the second
    // still runs. Both must end with status 255 rather than die of SIGPIPE.
    close(ide_);
    ide_ = -1;
    EXPECT_EXIT(send_signal(lumo::link::STEP_INTO), testing::ExitedWithCode(255),
                "^Error: Error in signal send. \\(-1/12\\), \\[socket:196\\]\n$");
    EXPECT_EXIT(send_message("x"), testing::ExitedWithCode(255),
                "^Error: Error in header send. \\(-1/12\\), \\[socket:103\\]\n$");
}

TEST_F(LinkDeathTest, AcknowledgementToAClosedIdeIsFatal)
{
    // Data written before the close can still be read, so the payload arrives, and it is the
    // acknowledgement send that fails.
    write_header(lumo::link::MESSAGE, 1);
    write_raw("z", 1);
    close(ide_);
    ide_ = -1;
    EXPECT_EXIT(
        {
            char *buffer;
            receive_message(&buffer);
        },
        testing::ExitedWithCode(255),
        "^Error: Error in header send. \\(-1/12\\), \\[socket:281\\]\n$");
}

} // namespace
