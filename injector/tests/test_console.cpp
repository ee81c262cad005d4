// A console program for the end-to-end tests. It runs on a pseudo-terminal
// with the injector loaded and reports what reaches it:
//   LINE[text]      a line read in canonical mode (non-printables as \xHH)
//   BYTES[hex]      bytes read in raw mode (--raw)
//   SIGINT/SIGQUIT  a signal received
// Lines it obeys: "fork" (a child that exits without exec), "spawn" (a child
// that execs this program with --child), "spawn-idle" (a child in the same
// process group that reports CHILD-INTERRUPTED at SIGINT and ends, or ends by
// itself after 30 s), "unload" (dlclose of the injector loaded with --dlopen
// LIB), "exit-now" (_exit at once), "exec-idle" (becomes the idle child
// through exec), "exec-missing" (an exec that fails, reported as
// EXEC-FAILED, and goes on), "quit". SIGUSR1 also ends it normally. With
// --idle it reads nothing and only waits for signals.
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace
{

volatile sig_atomic_t quit_requested = 0;
volatile sig_atomic_t forked_child = 0;

void Say(const std::string &text)
{
    std::string line = text + "\n";
    ssize_t ignored = write(STDOUT_FILENO, line.data(), line.size());
    (void)ignored;
}

void OnSignal(int number)
{
    const char *text = number == SIGINT ? "SIGINT\n" : number == SIGQUIT ? "SIGQUIT\n" : nullptr;
    if (number == SIGUSR1) quit_requested = 1;
    if (text != nullptr) {
        ssize_t ignored = write(STDOUT_FILENO, text, std::strlen(text));
        (void)ignored;
    }
}

volatile sig_atomic_t child_interrupted = 0;

void OnChildInterrupt(int)
{
    static const char text[] = "CHILD-INTERRUPTED\n";
    ssize_t ignored = write(STDOUT_FILENO, text, sizeof text - 1);
    (void)ignored;
    child_interrupted = 1;
}

// The idle child: waits for SIGINT, which reaches it as a member of the
// terminal's foreground process group.
int RunIdleChild()
{
    struct sigaction action {
    };
    action.sa_handler = OnChildInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    alarm(30); // never outlives a test that went wrong
    Say("CHILD-IDLE");
    while (!child_interrupted)
        pause();
    return 0;
}

void InstallHandlers()
{
    struct sigaction action {
    };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: a read returns so the quit flag is seen
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);
    sigaction(SIGUSR1, &action, nullptr);
}

std::string Escaped(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

std::string Hex(const char *data, ssize_t size)
{
    std::string out;
    for (ssize_t i = 0; i < size; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(data[i]));
        out += hex;
    }
    return out;
}

// Whether the injector library is mapped into this process.
bool InjectorMapped()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/libinjector.so") != std::string::npos) return true;
    }
    return false;
}

// The spawned child: tells what it inherited and whether it runs an injector.
int RunChild()
{
    const char *preload = std::getenv("LD_PRELOAD");
    Say("CHILD pid=" + std::to_string(getpid()) + " preload=[" + (preload ? preload : "") + "]");
    Say(std::string("CHILD-INJECTOR=") + (InjectorMapped() ? "yes" : "no"));
    return 0;
}

int WaitStatus(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Obey(const std::string &line, const char *self, void *&library)
{
    if (line == "fork") {
        pid_t child = fork();
        if (child == 0) {
            forked_child = 1;
            std::exit(0); // runs the exit handlers, as a program would
        }
        Say("FORKED-CHILD-ENDED status=" + std::to_string(WaitStatus(child)));
    } else if (line == "spawn") {
        pid_t child = fork();
        if (child == 0) {
            execl(self, self, "--child", static_cast<char *>(nullptr));
            _exit(127);
        }
        Say("SPAWNED-CHILD-ENDED status=" + std::to_string(WaitStatus(child)));
    } else if (line == "spawn-idle") {
        if (fork() == 0) {
            execl(self, self, "--child-idle", static_cast<char *>(nullptr));
            _exit(127);
        }
    } else if (line == "unload" && library != nullptr) {
        dlclose(library);
        library = nullptr;
        Say("UNLOADED");
    } else if (line == "exit-now") {
        _exit(0); // no exit handlers, as some shells end
    } else if (line == "exec-idle") {
        execl(self, self, "--child-idle", static_cast<char *>(nullptr));
        Say("EXEC-FAILED");
    } else if (line == "exec-missing") {
        execl("/nonexistent/program", "program", static_cast<char *>(nullptr));
        Say("EXEC-FAILED");
    } else if (line == "quit") {
        quit_requested = 1;
    }
}

} // namespace

// In the sanitizer build: a child made by fork alone has the threads of its
// parent in the leak checker's books but not in fact, so it checks nothing.
extern "C" int __lsan_is_turned_off()
{
    return forked_child;
}

int main(int argc, char **argv)
{
    bool raw = false;
    bool idle = false;
    void *library = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--child") == 0) return RunChild();
        if (std::strcmp(argv[i], "--child-idle") == 0) return RunIdleChild();
        if (std::strcmp(argv[i], "--raw") == 0) raw = true;
        if (std::strcmp(argv[i], "--idle") == 0) idle = true;
        if (std::strcmp(argv[i], "--dlopen") == 0 && i + 1 < argc) {
            library = dlopen(argv[++i], RTLD_NOW);
            if (library == nullptr) Say(std::string("DLOPEN-FAILED ") + dlerror());
        }
    }
    InstallHandlers();
    termios saved{};
    bool restored = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (raw && restored) {
        termios settings = saved;
        settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &settings);
    }
    Say("READY pid=" + std::to_string(getpid()));

    while (idle && !quit_requested)
        pause();

    std::string pending;
    char buffer[512];
    while (!quit_requested) {
        ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (raw) {
            Say("BYTES[" + Hex(buffer, got) + "]");
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            Say("LINE[" + Escaped(line) + "]");
            Obey(line, argv[0], library);
        }
    }
    if (restored) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    Say("EXITING");
    return 0;
}
