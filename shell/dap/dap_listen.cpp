// lumodap's listeners: see dap_listen.h.
#include "dap_listen.h"

#include "peer_listen.h"
#include "peer_uid.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumo_dap
{

// Port 0 asks for any free port, and bound receives the one actually taken; main only passes
// values from 0 to 65535, so the cast to uint16_t keeps them intact.
int listen_tcp(int port)
{
    uint16_t bound = 0;
    std::string why;
    int listener = lumo_ide::listen_loopback(static_cast<uint16_t>(port), bound, why);
    if (listener < 0) {
        fprintf(stderr, "lumodap: cannot listen on 127.0.0.1:%d: %s\n", port, why.c_str());
        return -1;
    }
    // Prints bound rather than port, so a client started with port 0 can learn the real port from
    // stderr.
    fprintf(stderr, "lumodap: listening on 127.0.0.1:%d\n", bound);
    fflush(stderr);
    return listener;
}

int listen_unix(const std::string &path)
{
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The check keeps at least one zeroed byte after the copied path, and that byte terminates
    // sun_path; an empty path is refused outright.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        fprintf(stderr, "lumodap: a socket path needs 1 to %zu bytes: \"%s\"\n",
                sizeof address.sun_path - 1, path.c_str());
        return -1;
    }
    memcpy(address.sun_path, path.data(), path.size());
    struct stat st;
    // lstat, not stat: a symbolic link at path is itself a non-socket, so it is refused rather
    // than followed.
    if (lstat(path.c_str(), &st) == 0) {
        // Only a socket of ours, left by an earlier run, is replaced.
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
            fprintf(stderr, "lumodap: %s exists and is not a socket of this user\n", path.c_str());
            return -1;
        }
        // bind fails on an existing file, so the stale socket has to go first.
        unlink(path.c_str());
    }
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return -1;
    // Made 0600 from the start: no moment in which another user can connect.
    mode_t old_mask = umask(0177);
    int bound = bind(listener, reinterpret_cast<struct sockaddr *>(&address), sizeof address);
    // errno is saved before umask runs, and the old mask is restored at once so it governs only
    // this socket file.
    int error = errno;
    umask(old_mask);
    if (bound != 0 || listen(listener, 4) != 0) {
        // A successful bind means listen failed, so listen's errno is the one reported.
        if (bound == 0) error = errno;
        fprintf(stderr, "lumodap: cannot listen on %s: %s\n", path.c_str(), strerror(error));
        close(listener);
        return -1;
    }
    fprintf(stderr, "lumodap: listening on %s\n", path.c_str());
    fflush(stderr);
    return listener;
}

int accept_own_user(int listener, const volatile sig_atomic_t &ending)
{
    for (;;) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // A signal interrupts accept4; once the handler has set ending, -1 is returned so the
            // caller can exit instead of waiting on.
            if (errno == EINTR && !ending) continue;
            // A client that disconnected before being accepted is skipped and the wait goes on.
            if (errno == ECONNABORTED && !ending) continue;
            return -1;
        }
        std::string why;
        if (!lumo_ide::connection_from_own_user(client, why)) {
            fprintf(stderr, "lumodap: refused %s\n", why.c_str());
            fflush(stderr);
            close(client);
            continue;
        }
        int one = 1;
        // Disables Nagle's delay so small DAP messages go out at once; the call's result is
        // ignored.
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // fails for Unix: fine
        return client;
    }
}

} // namespace lumo_dap
