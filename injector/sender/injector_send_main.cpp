// injector-send: types text and keys into a console program that runs the
// injector, or raises Ctrl+C / Ctrl+Break in it.
#include <errno.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "injector_sender.h"

using namespace injector;

namespace
{

// These exit statuses are the ones listed at the end of the usage text.
constexpr int kExitUsage = 2;
constexpr int kExitNoMailbox = 1;
constexpr int kExitNotSent = 3;

void Usage(FILE *out)
{
    std::fputs(
        "usage: injector-send [options] PID action...\n"
        "Sends input to the console program PID through its injector's mailbox.\n"
        "Actions, sent in the order given:\n"
        "  -t, --text TEXT        type TEXT (UTF-8; a newline types Enter)\n"
        "  -l, --line TEXT        type TEXT, then Enter\n"
        "  -k, --key NAME         press a key: enter tab backspace escape space up down\n"
        "                         left right home end delete pageup pagedown ctrl+LETTER\n"
        "  -c, --ctrl-c           raise Ctrl+C in the console program's foreground group\n"
        "  -b, --ctrl-break       raise Ctrl+Break (SIGQUIT there)\n"
        "  -m, --message TYPE:N   send a bare message of TYPE with count or code N\n"
        "Options:\n"
        "  -w, --wait MS          wait at most MS for a free slot (default: no limit)\n"
        "  -d, --drain MS         wait at most MS for the injector to take every message\n"
        "                         before leaving (default 5000; 0: do not wait, but fail\n"
        "                         when no injector holds the mailbox to take them later)\n"
        "  -h, --help             show this text\n"
        "Exit status: 0 sent and taken, 1 no usable mailbox, 2 usage, 3 not sent or not taken.\n",
        out);
}

// Takes a whole decimal string. For example, "12x" and "" are refused, and so is text starting
// with '-', which strtoul would otherwise wrap to a huge value.
bool ParseNumber(const char *text, unsigned long *value)
{
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    errno = 0;
    *value = std::strtoul(text, &end, 10);
    return errno == 0 && *end == '\0' && text[0] != '-';
}

// Ctrl+C, a hang-up or a termination must not cut the tool short: it would
// keep its share of the mailbox, and the named objects would outlive both
// sides. A thread of its own takes these signals and signals a stop instead;
// the tool ends through its normal path and raises the signal again last.
sigset_t interrupt_signals;
// Manual-reset event given to the sender as its stop event. Once set, it stays set, so every later
// wait of the sender ends too.
HANDLE interrupt_stop = nullptr;
// Holds the number of the signal that arrived, or 0. main and SendAll read it to choose their
// message and whether to re-raise.
std::atomic<int> interrupt_received{0};
// Set by main once sending is over, so the watcher leaves within one slice.
std::atomic<bool> interrupt_watch_done{false};

// Blocks the three signals in the calling thread before the watcher starts. The watcher inherits
// that mask, and sigtimedwait needs them blocked to take them. The watcher takes only the first
// signal; any later one stays pending until RaiseInterruptAgain unblocks it.
std::thread WatchForInterrupts()
{
    sigemptyset(&interrupt_signals);
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&interrupt_signals, number);
    pthread_sigmask(SIG_BLOCK, &interrupt_signals, nullptr);
    interrupt_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return std::thread([] {
        // kWaitSliceMs converted to nanoseconds, so the loop re-checks interrupt_watch_done at
        // least once per slice.
        const timespec slice{0, kWaitSliceMs * 1000000L};
        while (!interrupt_watch_done) {
            const int number = sigtimedwait(&interrupt_signals, nullptr, &slice);
            if (number > 0) {
                interrupt_received = number;
                SetEvent(interrupt_stop);
                return;
            }
        }
    });
}

// Ends the process by the signal that interrupted it, as if it had not been caught.
[[noreturn]] void RaiseInterruptAgain()
{
    // Restores the default action and unblocks the signal, so it ends the process. The _exit runs
    // only if raise returns, and then reports the shell's convention: SIGINT (2) gives 130.
    const int number = interrupt_received;
    signal(number, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &interrupt_signals, nullptr);
    raise(number);
    _exit(128 + number);
}

// Records carries input records; Control uses `value` as the console event; Bare sends `type` with
// `value` as its count or code.
struct Action {
    enum Kind { Records, Control, Bare } kind;
    std::vector<INPUT_RECORD> records;
    DWORD type = 0;
    DWORD value = 0;
};

// Opens the mailbox of `pid` and sends every action; the exit status.
int SendAll(long pid, const std::vector<Action> &actions, DWORD wait_ms, unsigned long drain_ms)
{
    SECURITY_ATTRIBUTES security;
    // The security attributes for the target process are looked up first and passed to the sender
    // for its objects; failing here means the process cannot be examined.
    if (!SecurityForProcess(static_cast<pid_t>(pid), &security)) {
        std::fprintf(stderr, "injector-send: cannot look at process %ld: %s\n", pid,
                     std::strerror(errno));
        return kExitNoMailbox;
    }
    InjectorSender sender(static_cast<pid_t>(pid), &security);
    // The stop event is set before any send, so an interrupt ends a wait for a free slot or for
    // draining.
    sender.SetStopEvent(interrupt_stop);
    if (!sender.usable()) {
        std::fprintf(stderr, "injector-send: cannot open the mailbox of process %ld: %s\n", pid,
                     sender.StatusText().c_str());
        return kExitNoMailbox;
    }
    // Actions go out in command-line order. The first one that is not sent stops the rest, and the
    // message depends on whether an interrupt caused it.
    for (const Action &action : actions) {
        bool sent = false;
        switch (action.kind) {
        case Action::Records:
            sent = sender.SendRecords(action.records, wait_ms);
            break;
        case Action::Control:
            sent = sender.SendControlEvent(action.value, wait_ms);
            break;
        case Action::Bare:
            sent = sender.SendMessage(MakeMessage(action.type, action.value), wait_ms);
            break;
        }
        if (!sent) {
            std::fprintf(stderr,
                         interrupt_received != 0
                             ? "injector-send: interrupted before all was sent to process %ld\n"
                             : "injector-send: no free slot in the mailbox of process %ld\n",
                         pid);
            return kExitNotSent;
        }
    }
    if (drain_ms == 0) {
        // Not waiting is fine while an injector holds the mailbox and will take
        // the messages later; as its last holder this tool would remove it with
        // the messages still in it.
        if (sender.Release() > 0) {
            std::fprintf(
                stderr,
                "injector-send: no injector holds the mailbox of process %ld; the messages "
                "were not taken\n",
                pid);
            return kExitNotSent;
        }
        return 0;
    }
    // drain_ms was checked to be below INFINITE, so the cast keeps its value and the wait is
    // bounded.
    if (!sender.WaitUntilTaken(static_cast<DWORD>(drain_ms))) {
        std::fprintf(stderr,
                     interrupt_received != 0
                         ? "injector-send: interrupted before process %ld took the messages\n"
                         : "injector-send: process %ld did not take the messages (is the "
                           "injector loaded?)\n",
                     pid);
        return kExitNotSent;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Defaults: wait for a slot without limit, and give the injector 5000 ms to take the messages.
    DWORD wait_ms = INFINITE;
    unsigned long drain_ms = 5000;
    long pid = -1;
    std::vector<Action> actions;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        // Consumes the next argument as this option's value, or exits with the usage status when
        // there is none.
        auto need = [&](const char *what) {
            if (next == nullptr) {
                std::fprintf(stderr, "injector-send: %s needs %s\n", arg.c_str(), what);
                std::exit(kExitUsage);
            }
            ++i;
            return std::string(next);
        };
        if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "-t" || arg == "--text" || arg == "-l" || arg == "--line") {
            std::string text = need("a text");
            // '\r' is the character that types Enter.
            if (arg == "-l" || arg == "--line") text += '\r';
            Action action{Action::Records, {}};
            if (!RecordsForText(text, &action.records)) {
                std::fprintf(stderr, "injector-send: the text is not valid UTF-8\n");
                return kExitUsage;
            }
            actions.push_back(action);
        } else if (arg == "-k" || arg == "--key") {
            std::string name = need("a key name");
            Action action{Action::Records, {}};
            if (!RecordsForKey(name, &action.records)) {
                std::fprintf(stderr, "injector-send: unknown key \"%s\"\n", name.c_str());
                return kExitUsage;
            }
            actions.push_back(action);
        } else if (arg == "-c" || arg == "--ctrl-c" || arg == "-b" || arg == "--ctrl-break") {
            Action action{Action::Control, {}};
            action.value = (arg == "-c" || arg == "--ctrl-c") ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
            actions.push_back(action);
        } else if (arg == "-m" || arg == "--message") {
            std::string spec = need("TYPE:N");
            std::size_t colon = spec.find(':');
            unsigned long type = 0, value = 0;
            // Both parts are decimal and must fit in 32 bits. For example, "5:3" gives type 5 with
            // value 3, while "5" (no colon) or "5:" is refused.
            if (colon == std::string::npos || !ParseNumber(spec.substr(0, colon).c_str(), &type) ||
                !ParseNumber(spec.substr(colon + 1).c_str(), &value) || type > 0xFFFFFFFFul ||
                value > 0xFFFFFFFFul) {
                std::fprintf(stderr, "injector-send: --message wants TYPE:N, not \"%s\"\n",
                             spec.c_str());
                return kExitUsage;
            }
            Action action{Action::Bare, {}};
            action.type = static_cast<DWORD>(type);
            action.value = static_cast<DWORD>(value);
            actions.push_back(action);
        } else if (arg == "-w" || arg == "--wait" || arg == "-d" || arg == "--drain") {
            std::string text = need("milliseconds");
            unsigned long ms = 0;
            // A value of INFINITE or more is refused, so a time given on the command line is
            // always finite. Only the default wait has no limit.
            if (!ParseNumber(text.c_str(), &ms) || ms >= INFINITE) {
                std::fprintf(stderr, "injector-send: bad time \"%s\"\n", text.c_str());
                return kExitUsage;
            }
            if (arg == "-w" || arg == "--wait") {
                wait_ms = static_cast<DWORD>(ms);
            } else {
                drain_ms = ms;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "injector-send: unknown option \"%s\"\n", arg.c_str());
            Usage(stderr);
            return kExitUsage;
        } else if (pid < 0) {
            unsigned long value = 0;
            // The first bare argument is the process ID and must be 1 to 0x7FFFFFFF, which fits a
            // pid_t.
            if (!ParseNumber(arg.c_str(), &value) || value == 0 || value > 0x7FFFFFFFul) {
                std::fprintf(stderr, "injector-send: bad process ID \"%s\"\n", arg.c_str());
                return kExitUsage;
            }
            pid = static_cast<long>(value);
        } else {
            std::fprintf(stderr, "injector-send: unexpected argument \"%s\"\n", arg.c_str());
            return kExitUsage;
        }
    }
    if (pid < 0 || actions.empty()) {
        Usage(stderr);
        return kExitUsage;
    }
    // Signal 0 only probes. EPERM means the process exists but belongs to someone else, and the
    // tool goes on to try its mailbox.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        std::fprintf(stderr, "injector-send: no process %ld\n", pid);
        return kExitNoMailbox;
    }

    // The watcher starts only after parsing, so usage errors leave with the signals still at their
    // defaults.
    std::thread watcher = WatchForInterrupts();
    const int status = SendAll(pid, actions, wait_ms, drain_ms);
    interrupt_watch_done = true;
    // Joined before the event is closed, since the watcher may still call SetEvent on it.
    watcher.join();
    CloseHandle(interrupt_stop);
    // Re-raised only after the sender is gone and the event closed, so the process ends by the
    // signal with its share of the mailbox given back.
    if (interrupt_received != 0) RaiseInterruptAgain();
    return status;
}
