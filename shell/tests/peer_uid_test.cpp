// Who may connect to the IDE side's listener: the user of the connecting
// process, told by the kernel, and the peer's refusal of every other user.
#include <gtest/gtest.h>

#include "peer.h"
#include "peer_listen.h"
#include "peer_uid.h"

#include <arpa/inet.h>
#include <errno.h>
#include <grp.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

using namespace lumo_ide;

namespace
{

const uid_t NOBODY = 65534;

int connect_to(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(PeerUid, TheKernelNamesTheUserAtTheOtherEndOfTcpAndUnixConnections)
{
    Peer peer;
    ASSERT_TRUE(peer.listen());
    int client = connect_to(peer.port());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(peer.accept(5000)) << peer.error();
    uid_t uid = 12345;
    std::string why;
    ASSERT_TRUE(connection_peer_uid(peer.link(), uid, why)) << why;
    EXPECT_EQ(uid, geteuid());
    close(client);

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    uid = 12345;
    ASSERT_TRUE(connection_peer_uid(pair[0], uid, why)) << why;
    EXPECT_EQ(uid, geteuid());
    EXPECT_TRUE(connection_from_own_user(pair[1], why)) << why;
    close(pair[0]);
    close(pair[1]);
}

// The listener of the peer and of lumodap --port: loopback only, a free port
// when asked for none, and a port already taken is an error that says so.
TEST(PeerUid, TheListenerIsOnLoopbackOnly)
{
    uint16_t port = 0;
    std::string why;
    int first = listen_loopback(0, port, why);
    ASSERT_GE(first, 0) << why;
    EXPECT_NE(port, 0);
    sockaddr_in address = {};
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(first, reinterpret_cast<sockaddr *>(&address), &length), 0);
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(address.sin_port), port);
    int client = connect_to(port);
    EXPECT_GE(client, 0);
    if (client >= 0) close(client);

    uint16_t again = 0;
    EXPECT_EQ(listen_loopback(port, again, why), -1);
    EXPECT_EQ(why, std::string("bind/listen: ") + strerror(EADDRINUSE));
    Peer peer;
    EXPECT_FALSE(peer.listen(port));
    EXPECT_EQ(peer.error(), why);
    close(first);
}

// A process of another user connects first and sends a forged stop; the
// peer closes that connection unread and still takes its own user's.
TEST(PeerUid, AConnectionFromAnotherUserIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as nobody";
    Peer peer;
    ASSERT_TRUE(peer.listen());
    uint16_t port = peer.port();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
            setresuid(NOBODY, NOBODY, NOBODY) != 0)
            _exit(3);
        int fd = connect_to(port);
        if (fd < 0) _exit(4);
        int32_t forged[3] = {STEP_INTO, 0, 0};
        if (send(fd, forged, sizeof forged, MSG_NOSIGNAL) != sizeof forged) _exit(5);
        char byte;
        // Closed without a word (reset, as the forged bytes go unread): no
        // acknowledgement ever comes.
        ssize_t r = recv(fd, &byte, 1, 0);
        _exit(r == 0 || (r < 0 && errno == ECONNRESET) ? 0 : 6);
    }
    EXPECT_FALSE(peer.accept(2000));
    EXPECT_NE(peer.refused().find("from user 65534"), std::string::npos) << peer.refused();
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    int own = connect_to(port);
    ASSERT_GE(own, 0);
    EXPECT_TRUE(peer.accept(5000)) << peer.error();
    close(own);
}

} // namespace
