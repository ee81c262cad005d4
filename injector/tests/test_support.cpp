// Helpers of the injector's tests: unique mailbox names, what a mailbox
// leaves in /dev/shm, the debug log, and the test console on a pseudo-terminal.
#include "test_support.h"

#include "src/mailbox_layout.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "src/cmcl_mailbox.h"

// Declared here so the console session can copy the test's own environment into the child it
// starts.
extern char **environ;

namespace injector_test
{

namespace
{

// One counter serves both UniqueMailboxName and TemporaryPath; fetch_add hands each call a
// distinct number even across threads, and the pid beside it keeps names from separate test
// processes apart.
std::atomic<int> next_name{0};

// A steady clock is used so deadlines built from it do not shift when the wall clock is changed;
// only differences between its values carry meaning.
long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// For example, tag "pend" in process 4321 on the counter's third use gives
// "InjectorTest_pend_4321_2".
std::string UniqueMailboxName(const std::string &tag)
{
    return "InjectorTest_" + tag + "_" + std::to_string(getpid()) + "_" +
           std::to_string(next_name.fetch_add(1));
}

// A name that FormatServedMailboxName produces is cached under its (pid, uid) pair. When that call
// fails, the last cached name for the same pair is returned instead, and with nothing cached the
// name falls back to FormatMailboxName of the pid alone.
std::string ProcessMailboxName(pid_t pid, uid_t uid)
{
    static std::map<std::pair<pid_t, uid_t>, std::string> known;
    char name[injector::kMailboxNameSize];
    if (injector::FormatServedMailboxName(name, static_cast<injector::DWORD>(pid), uid)) {
        known[{pid, uid}] = name;
        return name;
    }
    auto found = known.find({pid, uid});
    if (found != known.end()) return found->second;
    injector::FormatMailboxName(name, static_cast<injector::DWORD>(pid));
    return name;
}

std::vector<std::string> MailboxLeftovers(const std::string &name)
{
    std::vector<std::string> found;
    // If /dev/shm cannot be opened the list comes back empty, which callers read as nothing left
    // behind.
    DIR *directory = opendir("/dev/shm");
    if (directory == nullptr) return found;
    while (dirent *entry = readdir(directory)) {
        const std::string file = entry->d_name;
        // An entry matches when it is exactly `name`, or when it ends in "::name" with at least
        // one character before it. For "Box", "x::Box" matches, but "::Box" and "MyBox" do not.
        const std::string suffix = "::" + name;
        if (file == name ||
            (file.size() > suffix.size() &&
             file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)) {
            found.push_back(file);
        }
    }
    closedir(directory);
    return found;
}

void RemoveMailbox(const std::string &name)
{
    injector::CMclMailbox::RemoveNames(name);
}

// CreateMutexA with the guard's name opens the mailbox's existing guard (or makes one), and the
// INFINITE wait blocks until this thread holds it; any other wait result is reported as nullptr.
injector::HANDLE TakeGuardMutex(const std::string &name)
{
    using namespace injector;
    HANDLE guard = CreateMutexA(nullptr, FALSE, CMclMailbox::GuardMutexName(name).c_str());
    if (guard == nullptr || WaitForSingleObject(guard, INFINITE) != WAIT_OBJECT_0) return nullptr;
    return guard;
}

// The child exits 0 when body returns true and 1 otherwise. The parent reports true only when fork
// succeeded, the child ended normally and its status was 0, so a signal or a failed fork gives
// false.
bool RunInChild(const std::function<bool()> &body)
{
    pid_t child = fork();
    if (child == 0) _exit(body() ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A file that cannot be opened reads as an empty string, so a waiter polling a log that does not
// exist yet simply keeps polling.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Uses TMPDIR, falling back to /tmp when it is unset; for example "/tmp/injector-test-log-4321-5".
std::string TemporaryPath(const std::string &tag)
{
    const char *directory = getenv("TMPDIR");
    return std::string(directory != nullptr ? directory : "/tmp") + "/injector-test-" + tag + "-" +
           std::to_string(getpid()) + "-" + std::to_string(next_name.fetch_add(1));
}

// The whole file is reread every 5 ms. The text is checked before the deadline, so even a timeout
// of 0 reads the file once.
bool WaitForFileText(const std::string &path, const std::string &text, int timeout_ms)
{
    const long long give_up = NowMs() + timeout_ms;
    for (;;) {
        if (ReadFile(path).find(text) != std::string::npos) return true;
        if (NowMs() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Matches are counted without overlap because each search resumes past the previous match; "aaaa"
// holds "aa" twice, not three times.
int CountOccurrences(const std::string &haystack, const std::string &needle)
{
    int count = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// These three return program and library paths that are fixed at build time by preprocessor
// definitions.
std::string ConsoleProgram()
{
    return INJECTOR_TEST_CONSOLE;
}
std::string InjectorLibrary()
{
    return INJECTOR_LIBRARY;
}
std::string SendProgram()
{
    return INJECTOR_SEND;
}

ConsoleSession::ConsoleSession(const ConsoleOptions &options)
{
    // The log path is chosen before anything can fail, so the destructor always has a path to
    // unlink.
    debug_log_ = TemporaryPath("log");
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // On failure the session stays with pid_ -1 and running_ false; a master descriptor that was
    // opened is still closed by the destructor.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    // ptsname returns a static buffer, so the name is copied before any later call can overwrite
    // it.
    const std::string slave = ptsname(master_);

    // Everything the child needs is prepared before fork.
    std::vector<std::string> arguments{ConsoleProgram()};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environment;
    // Inherited LD_PRELOAD and INJECTOR_DEBUG_LOG are dropped, so only the values set below reach
    // the child; 11 and 19 are the lengths of those two prefixes.
    for (char **variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0 &&
            std::strncmp(*variable, "INJECTOR_DEBUG_LOG=", 19) != 0) {
            environment.push_back(*variable);
        }
    }
    environment.push_back("INJECTOR_DEBUG_LOG=" + debug_log_);
    // A non-empty preload_value takes precedence over preload; when neither applies the child gets
    // no LD_PRELOAD at all.
    if (!options.preload_value.empty()) {
        environment.push_back("LD_PRELOAD=" + options.preload_value);
    } else if (options.preload) {
        environment.push_back("LD_PRELOAD=" + InjectorLibrary());
    }
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    // argv and envp point into the strings of arguments and environment, so those vectors must
    // stay untouched until execve; the child sees its own copies after fork.
    std::vector<char *> argv, envp;
    for (auto &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (auto &e : environment)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    // held carries the child's "ready" byte to the parent and release carries the parent's "go"
    // byte back. O_CLOEXEC keeps all four ends out of the program that is exec'd.
    int release[2] = {-1, -1};
    int held[2] = {-1, -1};
    if (options.hold_before_exec &&
        (pipe2(release, O_CLOEXEC) != 0 || pipe2(held, O_CLOEXEC) != 0)) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // A session of its own, with the pseudo-terminal as controlling terminal.
        setsid();
        // TIOCSCTTY can succeed here because setsid just left the child in a new session that has
        // no controlling terminal yet.
        if (options.controlling_terminal) {
            int terminal = open(slave.c_str(), O_RDWR);
            // Exit codes 120, 121 and 122 mark setup failures in the child, and 127 marks a failed
            // exec; all of them surface through WaitForExit.
            if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(120);
            dup2(terminal, 0);
            dup2(terminal, 1);
            dup2(terminal, 2);
            // The descriptor is closed only when it is not one of 0 to 2, which were just made
            // copies of it.
            if (terminal > 2) close(terminal);
        } else {
            // Output still reaches the test, but the session has no terminal.
            int terminal = open(slave.c_str(), O_WRONLY | O_NOCTTY);
            // Standard input comes from /dev/null, so reads see end of file, while O_NOCTTY on the
            // terminal keeps the session without a controlling terminal.
            int nothing = open("/dev/null", O_RDONLY);
            if (terminal < 0 || nothing < 0) _exit(120);
            dup2(nothing, 0);
            dup2(terminal, 1);
            dup2(terminal, 2);
        }
        // Supplementary groups and the gid are dropped before the uid, because once the uid
        // changes the process can no longer change its groups.
        if (options.run_as_uid != 0) {
            if (setgroups(0, nullptr) != 0 || setgid(options.run_as_gid) != 0 ||
                setuid(options.run_as_uid) != 0) {
                _exit(122);
            }
        }
        if (options.hold_before_exec) {
            // Tells the parent it is set up (as the user it runs as), then waits.
            char go = 'h';
            close(release[1]);
            close(held[0]);
            if (write(held[1], &go, 1) != 1 || read(release[0], &go, 1) != 1) _exit(121);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // running_ becomes true as soon as fork succeeds, even if the child later ends with one of its
    // setup codes.
    running_ = pid_ > 0;
    // The parent keeps only release's write end. Its read returns once the child writes 'h', or
    // returns end of file if the child exits first; either way the constructor then returns.
    if (options.hold_before_exec) {
        close(release[0]);
        close(held[1]);
        release_pipe_ = release[1];
        char ready;
        ssize_t got = read(held[0], &ready, 1);
        (void)got;
        close(held[0]);
    }
}

ConsoleSession::~ConsoleSession()
{
    // Closing the release pipe first lets a child still held in its read get end of file and exit
    // with 121 instead of exec'ing; it is then killed and reaped in any case.
    if (release_pipe_ >= 0) close(release_pipe_);
    if (running_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    unlink(debug_log_.c_str());
}

void ConsoleSession::Release()
{
    // The first call sends one byte and closes the pipe; every later call does nothing.
    if (release_pipe_ < 0) return;
    ssize_t ignored = write(release_pipe_, "g", 1);
    (void)ignored;
    close(release_pipe_);
    release_pipe_ = -1;
}

void ConsoleSession::Type(const std::string &text)
{
    // Bytes written to the master side arrive as the terminal's input and pass through its line
    // discipline like keystrokes.
    ssize_t ignored = write(master_, text.data(), text.size());
    (void)ignored;
}

// At most one read of up to 4096 bytes is made per call, so callers loop to drain more.
void ConsoleSession::ReadAvailable(int timeout_ms)
{
    pollfd poller{master_, POLLIN, 0};
    if (poll(&poller, 1, timeout_ms) <= 0) return;
    char buffer[4096];
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got > 0) output_.append(buffer, static_cast<std::size_t>(got));
}

bool ConsoleSession::WaitForOutput(const std::string &text, int timeout_ms)
{
    return WaitForOccurrences(text, 1, timeout_ms);
}

// Counts over all output gathered so far, including output from before this call. With "ready"
// seen once and count 2, it waits for a second occurrence, reading in slices of at most 50 ms so
// the deadline is checked often.
bool ConsoleSession::WaitForOccurrences(const std::string &text, int count, int timeout_ms)
{
    const long long give_up = NowMs() + timeout_ms;
    while (CountOccurrences(output_, text) < count) {
        long long left = give_up - NowMs();
        if (left <= 0 || master_ < 0) return false;
        ReadAvailable(static_cast<int>(left < 50 ? left : 50));
    }
    return true;
}

// The child's status is polled with WNOHANG about every 10 ms. The result is the exit code, or 128
// plus the signal number (SIGKILL gives 137). Once reaped, running_ is false, so a second call
// returns -1 and the destructor kills nothing.
int ConsoleSession::WaitForExit(int timeout_ms)
{
    if (!running_) return -1;
    const long long give_up = NowMs() + timeout_ms;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            running_ = false;
            // After the exit, one last non-blocking read picks up at most one more buffer of
            // leftover output.
            ReadAvailable(0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (NowMs() > give_up) return -1;
        // Keep the terminal drained so the program never blocks on output.
        ReadAvailable(10);
    }
}

// In the child, standard output goes to /dev/null and standard error goes to error_fd when it is
// given, otherwise to /dev/null.
pid_t StartSend(const std::vector<std::string> &arguments, int error_fd)
{
    std::vector<std::string> all{SendProgram()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int nothing = open("/dev/null", O_WRONLY);
        if (nothing >= 0) dup2(nothing, 1);
        dup2(error_fd >= 0 ? error_fd : nothing, 2);
        // execv does no PATH search and passes the test's own environment unchanged.
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

int WaitForProcess(pid_t pid)
{
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other failure gives -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunSend(const std::vector<std::string> &arguments, std::string *errors)
{
    int error_pipe[2];
    if (pipe2(error_pipe, O_CLOEXEC) != 0) return -1;
    pid_t child = StartSend(arguments, error_pipe[1]);
    // The parent closes its write end so that the read loop sees end of file once the child's
    // copies are closed. Reading everything before waiting keeps a child with a full pipe from
    // blocking.
    close(error_pipe[1]);
    std::string text;
    char buffer[1024];
    for (ssize_t got; (got = read(error_pipe[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(error_pipe[0]);
    if (errors != nullptr) *errors = text;
    // If fork failed, the pipe still reads end of file at once, errors is set to empty and the
    // result is -1.
    return child < 0 ? -1 : WaitForProcess(child);
}

} // namespace injector_test
