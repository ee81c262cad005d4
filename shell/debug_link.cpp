// SIGIO-driven polling of the IDE link (see debug_link.h).
#include "debug_link.h"

#include "socket.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// Set by the handler (on whichever thread the kernel picks) and by the
// poller itself; starts set so that the first command looks once anyway.
std::atomic<bool> input_arrived{true};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler needs a lock-free flag");

// The socket the signal is armed on, or -1; when arming fails the poller
// falls back to looking before every command.
int armed_socket = -1;
bool poll_always = false;

// The handler marked on every signal (Tcl_AsyncMark is meant for signal
// handlers).
std::atomic<Tcl_AsyncHandler> async_handler{nullptr};

void note_input(int)
{
    input_arrived.store(true, std::memory_order_relaxed);
    if (Tcl_AsyncHandler handler = async_handler.load(std::memory_order_relaxed))
        Tcl_AsyncMark(handler);
}

void arm(int fd)
{
    armed_socket = fd;
    struct sigaction action = {};
    action.sa_handler = note_input;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // the script's own blocking calls go on
    int flags = fcntl(fd, F_GETFL);
    // The signal goes to the interpreter's thread, which polls the flag;
    // where that cannot be said, to the process.
    struct f_owner_ex owner = {F_OWNER_TID, static_cast<pid_t>(gettid())};
    bool owned = fcntl(fd, F_SETOWN_EX, &owner) == 0 || fcntl(fd, F_SETOWN, getpid()) == 0;
    poll_always = sigaction(SIGIO, &action, nullptr) != 0 || flags < 0 || !owned ||
                  fcntl(fd, F_SETFL, flags | O_ASYNC) != 0;
    input_arrived.store(true, std::memory_order_relaxed);
}

} // namespace

int poll_link(void)
{
    if (ide_link.socket < 0) return LINK_NO_HEADER;
    if (ide_link.socket != armed_socket) arm(ide_link.socket);
    if (!poll_always && !input_arrived.load(std::memory_order_relaxed)) return LINK_NO_HEADER;
    // Clear before reading: data that comes after the read raises the flag again.
    input_arrived.store(false, std::memory_order_relaxed);
    int before = link_pending_bytes();
    int kind = poll_header();
    // Bytes were taken: more may be waiting behind them without a new signal.
    if (kind != LINK_NO_HEADER || link_pending_bytes() != before)
        input_arrived.store(true, std::memory_order_relaxed);
    return kind;
}

void recheck_link(void)
{
    input_arrived.store(true, std::memory_order_relaxed);
    if (Tcl_AsyncHandler handler = async_handler.load(std::memory_order_relaxed))
        Tcl_AsyncMark(handler);
}

void watch_link_async(Tcl_AsyncHandler handler)
{
    async_handler.store(handler, std::memory_order_relaxed);
    // A pause may already wait on the link.
    if (handler) Tcl_AsyncMark(handler);
}

void reset_link_watch(void)
{
    armed_socket = -1;
    input_arrived.store(true, std::memory_order_relaxed);
}
