// Helpers shared by the injector's tests: unique mailbox names, what a
// mailbox leaves in /dev/shm, reading the debug log, and a console program
// on a pseudo-terminal of its own.
#ifndef INJECTOR_TEST_SUPPORT_H
#define INJECTOR_TEST_SUPPORT_H

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "layer/kernel_layer.h"

namespace injector_test
{

// A mailbox name no other test (or test process) uses.
std::string UniqueMailboxName(const std::string &tag);
// The mailbox of process pid run by user uid, as its injector names it;
// read while the process lives and remembered for checks after its end.
std::string ProcessMailboxName(pid_t pid, uid_t uid = geteuid());

// The /dev/shm entries that belong to the mailbox `name`.
std::vector<std::string> MailboxLeftovers(const std::string &name);
// Removes them all, whoever holds them.
void RemoveMailbox(const std::string &name);

// Opens the guard mutex of the mailbox `name` and takes it; null on failure.
injector::HANDLE TakeGuardMutex(const std::string &name);

// Runs `body` in a child made by fork, which ends with _exit as soon as it
// returns, releasing nothing, as if it had died there. True when `body`
// returned true in the child.
bool RunInChild(const std::function<bool()> &body);

std::string ReadFile(const std::string &path);
// A fresh path for a debug log, removed by the caller.
std::string TemporaryPath(const std::string &tag);
// Waits until `path` holds `text`; false after `timeout_ms`.
bool WaitForFileText(const std::string &path, const std::string &text, int timeout_ms);
int CountOccurrences(const std::string &haystack, const std::string &needle);

struct ConsoleOptions {
    std::vector<std::string> arguments;   // after the program name
    std::vector<std::string> environment; // added to the test's own
    bool preload = true;                  // LD_PRELOAD the injector
    std::string preload_value;            // LD_PRELOAD exactly this instead, when set
    bool hold_before_exec = false;        // wait for Release() before exec
    bool controlling_terminal = true;     // false: a session with no terminal at all
    uid_t run_as_uid = 0;                 // drop to this user when nonzero (tests run as root)
    gid_t run_as_gid = 0;
};

// The test console program, started in a new session whose controlling
// terminal is a pseudo-terminal that this object reads.
class ConsoleSession
{
public:
    explicit ConsoleSession(const ConsoleOptions &options);
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession &) = delete;
    ConsoleSession &operator=(const ConsoleSession &) = delete;

    pid_t pid() const { return pid_; }
    const std::string &debug_log() const { return debug_log_; }
    void Release();
    // Reads the terminal until its output holds `text`.
    bool WaitForOutput(const std::string &text, int timeout_ms);
    // Reads the terminal until `text` occurs `count` times in its output.
    bool WaitForOccurrences(const std::string &text, int count, int timeout_ms);
    const std::string &output() const { return output_; }
    // Types at the terminal itself, as a person at its keyboard would.
    void Type(const std::string &text);
    // Waits for the program to end; its exit status, or -1 after the time-out.
    int WaitForExit(int timeout_ms);
    bool running() const { return running_; }

private:
    void ReadAvailable(int timeout_ms);

    pid_t pid_ = -1;
    bool running_ = false;
    int master_ = -1;
    int release_pipe_ = -1;
    std::string output_;
    std::string debug_log_;
};

std::string ConsoleProgram();
std::string InjectorLibrary();
std::string SendProgram();

// Starts injector-send with `arguments`, its standard error going to
// `error_fd` (nowhere when -1).
pid_t StartSend(const std::vector<std::string> &arguments, int error_fd = -1);
// Waits for a child; its exit status, or 128 + the signal that ended it.
int WaitForProcess(pid_t pid);
// Runs injector-send with `arguments`; its exit status and standard error.
int RunSend(const std::vector<std::string> &arguments, std::string *errors = nullptr);

} // namespace injector_test

#endif // INJECTOR_TEST_SUPPORT_H
