// The console: "CONIN$" is the controlling terminal, input records become
// bytes in its input queue, and control events become signals.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "console_input.h"
#include "layer_internal.h"

namespace injector
{

namespace
{

// The handle of an opened console: it owns the terminal descriptor and closes it when destroyed.
struct ConsoleInputObject : KernelObject {
    int fd = -1;
    ~ConsoleInputObject() override
    {
        if (fd >= 0) close(fd);
    }
    // The handle cannot be waited on: both wait paths fail with EINVAL and WAIT_FAILED, and since
    // nothing is ever taken, GiveBack has nothing to undo.
    DWORD TryTake() override { return FailWith(EINVAL, WAIT_FAILED); }
    DWORD TakeUntil(const Deadline &) override { return FailWith(EINVAL, WAIT_FAILED); }
    void GiveBack() override {}
};

} // namespace

// Only "CONIN$" opened as existing with write access is accepted; the share mode, attributes,
// flags and template are ignored.
HANDLE CreateFileA(const char *name, DWORD access, DWORD, SECURITY_ATTRIBUTES *, DWORD disposition,
                   DWORD, HANDLE)
{
    if (name == nullptr || std::strcmp(name, "CONIN$") != 0 || disposition != OPEN_EXISTING ||
        (access & GENERIC_WRITE) == 0) {
        return FailWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    // /dev/tty is the calling process's controlling terminal, so the open fails when there is none
    // and errno becomes the last error; O_NOCTTY keeps the open from changing which terminal
    // controls the process.
    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FailWith(static_cast<DWORD>(errno), INVALID_HANDLE_VALUE);
    // Allocation failure becomes ERROR_OUTOFMEMORY, and the descriptor is closed first so it does
    // not leak.
    auto *console = new (std::nothrow) ConsoleInputObject;
    if (console == nullptr) {
        close(fd);
        return FailWith(ERROR_OUTOFMEMORY, INVALID_HANDLE_VALUE);
    }
    console->fd = fd;
    SetLastError(ERROR_SUCCESS);
    return console;
}

BOOL WriteConsoleInputA(HANDLE console_input, const INPUT_RECORD *records, DWORD length,
                        DWORD *written)
{
    // Zeroed first, so every early failure reports nothing written.
    if (written != nullptr) *written = 0;
    // Only a handle from CreateFileA passes the cast; INVALID_HANDLE_VALUE is turned into null
    // before it, and anything else fails with EBADF.
    auto *console = dynamic_cast<ConsoleInputObject *>(
        console_input == INVALID_HANDLE_VALUE ? nullptr : console_input);
    if (console == nullptr) return FailWith(EBADF, FALSE);
    std::string bytes = TerminalBytesForRecords(records, length);
    // One byte at a time: the terminal takes them as if they had been typed.
    for (char byte : bytes) {
        if (ioctl(console->fd, TIOCSTI, &byte) != 0)
            return FailWith(static_cast<DWORD>(errno), FALSE);
    }
    // Reports every record as written, key-up and non-key records included, although those yield
    // no bytes.
    if (written != nullptr) *written = length;
    return TRUE;
}

BOOL GenerateConsoleCtrlEvent(DWORD ctrl_event, DWORD process_group_id)
{
    int signal_number;
    // Only the two control events map to signals; any other value fails with
    // ERROR_INVALID_PARAMETER.
    switch (ctrl_event) {
    case CTRL_C_EVENT:
        signal_number = SIGINT;
        break;
    case CTRL_BREAK_EVENT:
        signal_number = SIGQUIT;
        break;
    default:
        return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    }
    pid_t group = static_cast<pid_t>(process_group_id);
    if (group == 0) {
        // The terminal's foreground group, as the terminal itself would signal.
        int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            group = tcgetpgrp(fd);
            close(fd);
        }
        // With no terminal, or no foreground group on it, the caller's own process group is used.
        if (group <= 0) group = getpgrp();
    }
    // The negated group id makes kill signal every process in the group.
    if (kill(-group, signal_number) != 0) return FailWith(static_cast<DWORD>(errno), FALSE);
    return TRUE;
}

} // namespace injector
