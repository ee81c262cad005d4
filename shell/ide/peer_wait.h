// Deadlines and waits shared by the peer library's files (not part of its
// interface).
#ifndef LUMO_IDE_PEER_WAIT_H
#define LUMO_IDE_PEER_WAIT_H

#include <errno.h>
#include <poll.h>
#include <time.h>

namespace lumo_ide::detail
{

inline long long now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Milliseconds left before deadline (-1: none); 0 when it has passed.
inline int left_ms(long long deadline)
{
    if (deadline < 0) return -1;
    long long left = deadline - now_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

inline long long deadline_for(int timeout_ms)
{
    return timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
}

// Waits until fd is readable. 1 readable, 0 timed out, -1 error.
inline int wait_readable(int fd, long long deadline)
{
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, left_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
}

} // namespace lumo_ide::detail

#endif
