// The peer's user id of a connection: see peer_uid.h. For TCP the kernel
// is asked for the one socket whose local address is the connection's
// remote one: its owner is the connecting process's user.
#include "peer_uid.h"

#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumo_ide
{

namespace
{

// Copies an address and port into a diagnostics socket id (network order,
// as the kernel keeps them).
void set_endpoint(const sockaddr_storage &address, __be16 &port, __be32 *words)
{
    // Any family other than AF_INET is read as IPv6; the only caller has already limited the
    // family to these two. IPv4 fills only the first word, and the rest stays zeroed from the
    // message's initialiser.
    if (address.ss_family == AF_INET) {
        const sockaddr_in &a = reinterpret_cast<const sockaddr_in &>(address);
        port = a.sin_port;
        words[0] = a.sin_addr.s_addr;
    } else {
        const sockaddr_in6 &a = reinterpret_cast<const sockaddr_in6 &>(address);
        port = a.sin6_port;
        memcpy(words, &a.sin6_addr, sizeof a.sin6_addr);
    }
}

// The kernel is asked for the TCP socket whose source is our remote endpoint and whose destination
// is our local one, which is the connecting socket itself. Its owner's uid is the answer, and such
// a socket can only be found when it lives on this host.
bool tcp_peer_uid(int fd, uid_t &uid, std::string &why)
{
    sockaddr_storage local = {}, remote = {};
    socklen_t local_length = sizeof local, remote_length = sizeof remote;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &local_length) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &remote_length) != 0) {
        why = std::string("cannot read the connection's addresses: ") + strerror(errno);
        return false;
    }
    // Both ends must share one family, and it must be IPv4 or IPv6.
    if (local.ss_family != remote.ss_family ||
        (local.ss_family != AF_INET && local.ss_family != AF_INET6)) {
        why = "not a TCP connection over IP";
        return false;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message = {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP the kernel looks up the single socket that matches the id exactly.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<__u8>(local.ss_family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // Every TCP state is accepted, so a socket that is closing is still found.
    message.request.idiag_states = ~0u;
    // The peer's socket: its own address is our remote one.
    set_endpoint(remote, message.request.id.idiag_sport, message.request.id.idiag_src);
    set_endpoint(local, message.request.id.idiag_dport, message.request.id.idiag_dst);
    // NOCOOKIE tells the kernel not to match on the socket cookie, which is unknown here.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) {
        why = std::string("no socket diagnostics: ") + strerror(errno);
        return false;
    }
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    bool found = false;
    // This reason stays when no reply message matches, including when recv fails.
    why = "the kernel does not know the connecting socket";
    if (sendto(diag, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
               sizeof kernel) == static_cast<ssize_t>(sizeof message)) {
        // Only one datagram is read. The buffer is aligned so that the nlmsghdr casts below are
        // aligned.
        alignas(nlmsghdr) char reply[8192];
        ssize_t n;
        do {
            n = recv(diag, reply, sizeof reply, 0);
        } while (n < 0 && errno == EINTR);
        size_t size = n > 0 ? static_cast<size_t>(n) : 0;
        for (size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
            nlmsghdr *h = reinterpret_cast<nlmsghdr *>(reply + at);
            // A header with an impossible length ends the walk. at is advanced before the type
            // checks, so each `continue` moves to the next message.
            if (h->nlmsg_len < sizeof(nlmsghdr) || at + h->nlmsg_len > size) break;
            at += NLMSG_ALIGN(h->nlmsg_len);
            if (h->nlmsg_type == NLMSG_ERROR) {
                const nlmsgerr *e = static_cast<const nlmsgerr *>(NLMSG_DATA(h));
                // The kernel reports a negative errno in the error message.
                why = std::string("socket diagnostics: ") + strerror(-e->error);
                break;
            }
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const inet_diag_msg *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
            // Only a reply whose ports equal the requested ones is taken as the connecting socket.
            if (m->id.idiag_sport != message.request.id.idiag_sport ||
                m->id.idiag_dport != message.request.id.idiag_dport)
                continue;
            uid = m->idiag_uid;
            found = true;
            break;
        }
    } else {
        why = std::string("socket diagnostics: ") + strerror(errno);
    }
    // The netlink socket is closed on every path once it has been opened.
    close(diag);
    return found;
}

} // namespace

bool connection_peer_uid(int fd, uid_t &uid, std::string &why)
{
    sockaddr_storage local = {};
    socklen_t length = sizeof local;
    // The local address decides the family: Unix sockets use SO_PEERCRED, and every other family
    // goes to the TCP lookup, which rejects anything that is not IP.
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        why = std::string("getsockname: ") + strerror(errno);
        return false;
    }
    if (local.ss_family == AF_UNIX) {
        ucred credentials = {};
        socklen_t size = sizeof credentials;
        // SO_PEERCRED gives the credentials the peer had when it connected.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
            why = std::string("SO_PEERCRED: ") + strerror(errno);
            return false;
        }
        uid = credentials.uid;
        return true;
    }
    return tcp_peer_uid(fd, uid, why);
}

bool connection_from_own_user(int fd, std::string &why)
{
    uid_t uid = 0;
    if (!connection_peer_uid(fd, uid, why)) {
        // The lower-level reason is wrapped, for example "cannot tell who connected (not a TCP
        // connection over IP)".
        why = "cannot tell who connected (" + why + ")";
        return false;
    }
    // The peer is compared with the effective uid, so a root peer is refused unless this process
    // also runs as root.
    if (uid != geteuid()) {
        why = "a connection from user " + std::to_string(uid) + " (not " +
              std::to_string(geteuid()) + ")";
        return false;
    }
    return true;
}

} // namespace lumo_ide
