// The IDE peer library, the shell process (see peer.h): starting it with its
// standard streams, waiting for it, and finding the shells to start.
#include "peer.h"
#include "peer_wait.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace lumo_ide
{

using namespace detail;

namespace
{

std::string read_file(const std::string &path)
{
    // A file that cannot be opened gives empty text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private directory for captured output and the text given as standard
// input (made once per peer, reused by later starts).
bool make_capture_dir(const StartOptions &options, std::string &dir, std::string &error)
{
    // The directory is only needed for captured output or stdin text. A non-empty dir means an
    // earlier start made it, so it is kept.
    if (!(options.capture_output || !options.stdin_text.empty()) || !dir.empty()) return true;
    char pattern[] = "/tmp/lumo-peer-XXXXXX";
    // mkdtemp replaces the XXXXXX and creates the directory readable by this user only.
    if (!mkdtemp(pattern)) {
        error = std::string("mkdtemp: ") + strerror(errno);
        return false;
    }
    dir = pattern;
    if (!options.stdin_text.empty()) {
        std::ofstream(dir + "/stdin", std::ios::binary) << options.stdin_text;
    }
    return true;
}

// Streamed output: the shell's stdout on a raw pseudo-terminal (no newline
// translation, no echo, the bytes as written) and its stderr on a pipe.
bool open_streams(int &output_fd, int &out_slave, int err_pipe[2], std::string &error)
{
    struct termios raw;
    // The comma runs cfmakeraw and then tests what tcsetattr returned. The pty master stays open
    // on failure for the caller's close_output to close.
    if (openpty(&output_fd, &out_slave, nullptr, nullptr, nullptr) != 0 ||
        tcgetattr(out_slave, &raw) != 0 ||
        (cfmakeraw(&raw), tcsetattr(out_slave, TCSANOW, &raw)) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        error = std::string("openpty/pipe: ") + strerror(errno);
        if (out_slave >= 0) close(out_slave);
        return false;
    }
    // These are close-on-exec; the child's dup2 copies onto 1 and 2 do not inherit the flag, so
    // the shell keeps those.
    fcntl(output_fd, F_SETFD, FD_CLOEXEC);
    fcntl(out_slave, F_SETFD, FD_CLOEXEC);
    return true;
}

void reopen(int target, const std::string &path, int flags)
{
    int fd = open(path.c_str(), flags, 0600);
    // When open fails, the target keeps the inherited stream.
    if (fd >= 0) dup2(fd, target), close(fd);
}

// In the child: its streams, signals, environment and directory, then the
// shell itself.
[[noreturn]] void run_child(const std::string &program, std::vector<char *> &argv,
                            const StartOptions &options, const std::string &capture_dir,
                            int out_slave, int err_write)
{
    // The stream redirection comes first, so capture_output, applied after, wins when both are
    // set.
    if (options.stream_output) {
        dup2(out_slave, 1);
        dup2(err_write, 2);
    }
    // Ignored signals stay ignored across execv, so each one is set explicitly rather than left as
    // the peer had it.
    signal(SIGINT, options.ignore_interrupt ? SIG_IGN : SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    if (!options.stdin_text.empty()) {
        reopen(0, capture_dir + "/stdin", O_RDONLY);
    } else if (options.null_stdin) {
        reopen(0, "/dev/null", O_RDONLY);
    }
    if (options.capture_output) {
        reopen(1, capture_dir + "/stdout", O_WRONLY | O_CREAT | O_TRUNC);
        reopen(2, capture_dir + "/stderr", O_WRONLY | O_CREAT | O_TRUNC);
    }
    for (const std::string &e : options.env) {
        // The split is at the first '=': "A=b=c" sets A to "b=c", and "A" alone unsets A.
        size_t eq = e.find('=');
        if (eq != std::string::npos)
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        else
            unsetenv(e.c_str());
    }
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
        _exit(126);
    execv(program.c_str(), argv.data());
    char message[4200];
    int n = snprintf(message, sizeof message, "lumo peer: cannot start %s: %s\n", program.c_str(),
                     strerror(errno));
    // A truncated message is not written at all.
    ssize_t ignored = write(2, message, n > 0 && static_cast<size_t>(n) < sizeof message ? n : 0);
    (void)ignored;
    _exit(127);
}

} // namespace

bool Peer::start(const std::string &program, const std::vector<std::string> &words,
                 const StartOptions &options)
{
    // A peer may start one shell after another: the capture directory and
    // the link of the earlier one are reused and closed.
    close_link();
    kill_shell();
    if (!make_capture_dir(options, capture_dir_, error_)) return false;
    std::vector<std::string> all;
    // argv points into all, which must live until execv. For example, program "/x/lumocon" with
    // words {"a.tcl"} gives {"/x/lumocon", "a.tcl", NULL}.
    all.push_back(options.argv0.empty() ? program : options.argv0);
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &w : all)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    close_output();
    int out_slave = -1, err_pipe[2] = {-1, -1};
    if (options.stream_output) {
        if (!open_streams(output_fd_, out_slave, err_pipe, error_)) {
            close_output();
            return false;
        }
        // Set before the fork so the failure path below closes both read ends.
        error_fd_ = err_pipe[0];
    }

    pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("fork: ") + strerror(errno);
        if (out_slave >= 0) close(out_slave), close(err_pipe[1]);
        close_output();
        return false;
    }
    if (pid == 0) run_child(program, argv, options, capture_dir_, out_slave, err_pipe[1]);
    // The parent drops the child's ends, so the pty and pipe only report their end once the shell
    // and its children close them.
    if (out_slave >= 0) {
        close(out_slave);
        close(err_pipe[1]);
        fcntl(output_fd_, F_SETFL, fcntl(output_fd_, F_GETFL) | O_NONBLOCK);
        fcntl(error_fd_, F_SETFL, fcntl(error_fd_, F_GETFL) | O_NONBLOCK);
    }
    pid_ = pid;
    // The exit state of the shell killed above is cleared for the new one.
    exited_ = false;
    status_ = -1;
    return true;
}

void Peer::close_output()
{
    if (output_fd_ >= 0) close(output_fd_);
    if (error_fd_ >= 0) close(error_fd_);
    output_fd_ = error_fd_ = -1;
}

// True when there is no shell or it has ended. A shell killed by SIGKILL gives status 128 + 9 =
// 137.
bool Peer::reap(bool block)
{
    if (pid_ <= 0) return true;
    if (exited_) return true;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        exited_ = true;
        if (WIFEXITED(status))
            status_ = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            status_ = 128 + WTERMSIG(status);
        return true;
    }
    // For example ECHILD: it counts as exited and status_ stays as it was.
    if (r < 0) { // not our child any more
        exited_ = true;
        return true;
    }
    return false;
}

bool Peer::running()
{
    return pid_ > 0 && !reap(false);
}

int Peer::wait_exit(int timeout_ms)
{
    long long deadline = deadline_for(timeout_ms);
    // A negative timeout blocks in waitpid. Otherwise the loop polls every 5 ms, and -1 means the
    // time ran out.
    if (timeout_ms < 0) {
        reap(true);
        return status_;
    }
    while (!reap(false)) {
        if (left_ms(deadline) == 0) return -1;
        struct timespec t = {0, 5 * 1000 * 1000};
        nanosleep(&t, nullptr);
    }
    return status_;
}

void Peer::kill_shell()
{
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        // The blocking reap leaves no zombie and records status 137.
        reap(true);
    }
}

std::string Peer::stdout_text() const
{
    // Empty when nothing was captured.
    return capture_dir_.empty() ? std::string() : read_file(capture_dir_ + "/stdout");
}

std::string Peer::stderr_text() const
{
    return capture_dir_.empty() ? std::string() : read_file(capture_dir_ + "/stderr");
}

std::string absolute_path(const std::string &path)
{
    // The path is not normalised: "a/b" run from /home gives "/home/a/b". If getcwd fails, the
    // path is returned as given.
    if (path.empty() || path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

std::string program_directory()
{
    char path[4097];
    // readlink does not add a terminator, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "./";
    path[n] = '\0';
    std::string p = path;
    // For "/opt/bin/tool" this gives "/opt/bin/".
    return p.substr(0, p.rfind('/') + 1);
}

namespace
{

// A shell program: the path in environment variable env_name, else the
// program beside this one, else in LUMO_BIN_DIR (a build tree).
std::string shell_program(const char *env_name, const char *program)
{
    const char *env = getenv(env_name);
    // An empty variable counts as unset.
    if (env && *env) return env;
    std::string beside = program_directory() + program;
    if (access(beside.c_str(), X_OK) == 0) return beside;
    const char *bin = getenv("LUMO_BIN_DIR");
    if (bin && *bin) return std::string(bin) + "/" + program;
    // The path beside this program is returned even when it is not executable, so a start failure
    // names it.
    return beside;
}

} // namespace

std::string shell_path()
{
    return shell_program("LUMOCON", "lumocon");
}

std::string windowing_shell_path()
{
    return shell_program("LUMOWIN", "lumowin");
}

} // namespace lumo_ide
