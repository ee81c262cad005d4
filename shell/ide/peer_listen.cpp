// The loopback listener: see peer_listen.h.
#include "peer_listen.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumo_ide
{

// SO_REUSEADDR lets a port that was just released be bound again. getsockname reads back the port
// when 0 was asked for. The backlog is 4 pending connections.
int listen_loopback(uint16_t port, uint16_t &bound, std::string &why)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("socket: ") + strerror(errno);
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0) {
        why = std::string("bind/listen: ") + strerror(errno);
        close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&address), &length);
    bound = ntohs(address.sin_port);
    return fd;
}

} // namespace lumo_ide
