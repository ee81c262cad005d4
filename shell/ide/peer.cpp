// The IDE peer library: see peer.h.
#include "peer.h"

#include <tcl.h>

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <fstream>
#include <sstream>

namespace lumo_ide
{

namespace
{

// Uses the monotonic clock, so setting the wall clock does not move any deadline.
long long now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Milliseconds left before deadline (-1: none); 0 when it has passed.
int left_ms(long long deadline)
{
    // No deadline gives -1, which poll takes as waiting without limit.
    if (deadline < 0) return -1;
    long long left = deadline - now_ms();
    // A passed deadline gives 0, which makes poll only check and return at once.
    return left > 0 ? static_cast<int>(left) : 0;
}

long long deadline_for(int timeout_ms)
{
    // A negative timeout means no deadline. A timeout of 200 at now 1000 gives deadline 1200.
    return timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
}

// Waits until fd is readable. 1 readable, 0 timed out, -1 error.
int wait_readable(int fd, long long deadline)
{
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        // After an interrupted poll the time left is computed again from the same deadline, so
        // retries do not extend the total wait.
        int r = poll(&p, 1, left_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
}

// A file that cannot be opened yields an empty string.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

Peer::Peer() {}

// Closes the link, the output descriptors and the listener, and kills a shell still running. It
// then removes the three capture files and the capture directory that start may have made.
Peer::~Peer()
{
    close_link();
    close_output();
    stop_listening();
    if (pid_ > 0 && !exited_) {
        kill_shell();
    }
    if (!capture_dir_.empty()) {
        unlink((capture_dir_ + "/stdout").c_str());
        unlink((capture_dir_ + "/stderr").c_str());
        unlink((capture_dir_ + "/stdin").c_str());
        rmdir(capture_dir_.c_str());
    }
}

// Binds to the loopback address only. Port 0 lets the system choose, and getsockname reads back
// the port actually bound into port_. Any earlier listener is closed first.
bool Peer::listen(uint16_t port)
{
    stop_listening();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_ = std::string("socket: ") + strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        error_ = std::string("bind/listen: ") + strerror(errno);
        close(fd);
        return false;
    }
    socklen_t len = sizeof address;
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&address), &len);
    port_ = ntohs(address.sin_port);
    listener_ = fd;
    return true;
}

void Peer::stop_listening()
{
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
}

// Only polls with no wait; the connection stays queued for accept.
bool Peer::connection_pending() const
{
    if (listener_ < 0) return false;
    struct pollfd p = {listener_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

bool Peer::start(const std::string &program, const std::vector<std::string> &words,
                 const StartOptions &options)
{
    // A peer may start one shell after another: the capture directory and
    // the link of the earlier one are reused and closed.
    close_link();
    kill_shell();
    // The capture directory is made once and kept for later starts; the destructor removes it.
    if ((options.capture_output || !options.stdin_text.empty()) && capture_dir_.empty()) {
        char pattern[] = "/tmp/lumo-peer-XXXXXX";
        if (!mkdtemp(pattern)) {
            error_ = std::string("mkdtemp: ") + strerror(errno);
            return false;
        }
        capture_dir_ = pattern;
        if (!options.stdin_text.empty()) {
            std::ofstream(capture_dir_ + "/stdin", std::ios::binary) << options.stdin_text;
        }
    }
    std::vector<std::string> all;
    // argv0 only changes the name the shell sees as argv[0]; program is still the file executed.
    all.push_back(options.argv0.empty() ? program : options.argv0);
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char *> argv;
    // argv points into the strings of all, which stay alive until execv in the child.
    for (std::string &w : all)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    std::string out = capture_dir_ + "/stdout", err = capture_dir_ + "/stderr",
                in = capture_dir_ + "/stdin";
    close_output();
    int out_slave = -1, err_pipe[2] = {-1, -1};
    // With stream_output, stdout goes to a pseudo-terminal set raw and stderr to a pipe; the
    // parent keeps the master side and the pipe's read end.
    if (options.stream_output) {
        // Raw mode: no newline translation, no echo, the bytes as written.
        struct termios raw;
        if (openpty(&output_fd_, &out_slave, nullptr, nullptr, nullptr) != 0 ||
            tcgetattr(out_slave, &raw) != 0 ||
            (cfmakeraw(&raw), tcsetattr(out_slave, TCSANOW, &raw)) != 0 ||
            pipe2(err_pipe, O_CLOEXEC) != 0) {
            error_ = std::string("openpty/pipe: ") + strerror(errno);
            if (out_slave >= 0) close(out_slave);
            close_output();
            return false;
        }
        // The parent's ends are marked close-on-exec so the shell does not inherit them. dup2 onto
        // 1 and 2 in the child gives descriptors without that flag.
        fcntl(output_fd_, F_SETFD, FD_CLOEXEC);
        fcntl(out_slave, F_SETFD, FD_CLOEXEC);
        error_fd_ = err_pipe[0];
    }

    pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("fork: ") + strerror(errno);
        if (out_slave >= 0) close(out_slave), close(err_pipe[1]);
        close_output();
        return false;
    }
    if (pid == 0) {
        if (options.stream_output) {
            dup2(out_slave, 1);
            dup2(err_pipe[1], 2);
        }
        // The child resets these signals before exec. SIG_IGN for SIGINT survives exec, so the
        // shell keeps ignoring Ctrl+C.
        signal(SIGINT, options.ignore_interrupt ? SIG_IGN : SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        // stdin_text takes precedence over null_stdin.
        if (!options.stdin_text.empty()) {
            int fd = open(in.c_str(), O_RDONLY);
            if (fd >= 0) dup2(fd, 0), close(fd);
        } else if (options.null_stdin) {
            int fd = open("/dev/null", O_RDONLY);
            if (fd >= 0) dup2(fd, 0), close(fd);
        }
        // Capture runs after the stream_output redirection, so with both options stdout and stderr
        // go to the capture files.
        if (options.capture_output) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) dup2(fd, 1), close(fd);
            fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) dup2(fd, 2), close(fd);
        }
        // An entry "NAME=VALUE" sets the variable, and a bare "NAME" removes it from the shell's
        // environment.
        for (const std::string &e : options.env) {
            size_t eq = e.find('=');
            if (eq != std::string::npos)
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            else
                unsetenv(e.c_str());
        }
        // Exit status 126 means the working directory could not be entered, and 127 means execv
        // failed.
        if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
            _exit(126);
        execv(program.c_str(), argv.data());
        char message[4200];
        int n = snprintf(message, sizeof message, "lumo peer: cannot start %s: %s\n",
                         program.c_str(), strerror(errno));
        // The message is written only when snprintf did not truncate it.
        ssize_t ignored =
            write(2, message, n > 0 && static_cast<size_t>(n) < sizeof message ? n : 0);
        (void)ignored;
        _exit(127);
    }
    // The parent closes the child's ends so that reads see end of file once the shell exits, and
    // makes its own ends non-blocking.
    if (out_slave >= 0) {
        close(out_slave);
        close(err_pipe[1]);
        fcntl(output_fd_, F_SETFL, fcntl(output_fd_, F_GETFL) | O_NONBLOCK);
        fcntl(error_fd_, F_SETFL, fcntl(error_fd_, F_GETFL) | O_NONBLOCK);
    }
    pid_ = pid;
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

// Returns true when there is no child or it has ended. A shell killed by a signal gets status 128
// plus the signal number; for example, SIGKILL gives 137.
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
    // A waitpid error, such as no such child, counts as ended and leaves status_ as start set it,
    // -1.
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

// A negative timeout blocks in waitpid. Otherwise it checks every 5 ms and returns -1 when the
// time runs out. A timeout of 0 checks once.
int Peer::wait_exit(int timeout_ms)
{
    long long deadline = deadline_for(timeout_ms);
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

// The blocking reap after SIGKILL collects the child, so status_ is set when this returns.
void Peer::kill_shell()
{
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        reap(true);
    }
}

// Empty when the directory was never made; the files only hold output when capture_output was set.
std::string Peer::stdout_text() const
{
    return capture_dir_.empty() ? std::string() : read_file(capture_dir_ + "/stdout");
}

std::string Peer::stderr_text() const
{
    return capture_dir_.empty() ? std::string() : read_file(capture_dir_ + "/stderr");
}

// Waits in slices of at most 50 ms, even without a deadline, so that a shell that exits without
// connecting ends the wait instead of blocking it forever.
bool Peer::accept(int timeout_ms)
{
    if (listener_ < 0) {
        error_ = "not listening";
        return false;
    }
    long long deadline = deadline_for(timeout_ms);
    for (;;) {
        int slice = left_ms(deadline);
        if (slice < 0 || slice > 50) slice = 50;
        struct pollfd p = {listener_, POLLIN, 0};
        int r = poll(&p, 1, slice);
        if (r < 0 && errno != EINTR) {
            error_ = std::string("poll: ") + strerror(errno);
            return false;
        }
        if (r > 0) {
            int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                error_ = std::string("accept: ") + strerror(errno);
                return false;
            }
            int one = 1;
            // Disables Nagle's algorithm so the small headers and acknowledgements go out at once.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            link_ = fd;
            return true;
        }
        // running reaps the child when it has exited, which also sets status_.
        if (pid_ > 0 && !running()) {
            error_ = "the shell ended before it connected";
            return false;
        }
        if (deadline >= 0 && left_ms(deadline) == 0) {
            error_ = "timed out waiting for the shell to connect";
            return false;
        }
    }
}

void Peer::close_link()
{
    if (link_ >= 0) close(link_);
    link_ = -1;
}

// The deadline covers the whole read, not each recv, and partial reads add up until size bytes
// have arrived. A reset connection is reported as closed.
Io Peer::read_exact(void *data, size_t size, int timeout_ms)
{
    long long deadline = deadline_for(timeout_ms);
    unsigned char *p = static_cast<unsigned char *>(data);
    size_t got = 0;
    while (got < size) {
        int w = wait_readable(link_, deadline);
        if (w == 0) return Io::timeout;
        if (w < 0) return Io::error;
        ssize_t r = recv(link_, p + got, size - got, 0);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r < 0) return errno == ECONNRESET ? Io::closed : Io::error;
        if (r == 0) return Io::closed;
        got += static_cast<size_t>(r);
    }
    return Io::ok;
}

// The header is three 32-bit integers read in host byte order with no conversion, so both ends
// must use the same order.
Io Peer::read_header(Header &header, int timeout_ms)
{
    int32_t fields[3];
    Io io = read_exact(fields, sizeof fields, timeout_ms);
    if (io == Io::ok) {
        header.kind = fields[0];
        header.length = fields[1];
        header.reserved = fields[2];
    }
    return io;
}

// MSG_NOSIGNAL turns a closed link into a false result instead of a SIGPIPE. There is no timeout,
// so a full socket blocks the send.
bool Peer::send_raw(const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    size_t sent = 0;
    while (sent < size) {
        ssize_t r = send(link_, p + sent, size - sent, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        sent += static_cast<size_t>(r);
    }
    return true;
}

bool Peer::send_header(int32_t kind, int32_t length, int32_t reserved)
{
    int32_t fields[3] = {kind, length, reserved};
    return send_raw(fields, sizeof fields);
}

// The handshake is: send the header, wait for an ACK, send the payload, then wait for a second
// ACK. The timeout applies to each wait separately.
bool Peer::send_message(const std::string &text, int timeout_ms)
{
    Header h;
    if (!send_header(MESSAGE, static_cast<int32_t>(text.size()))) return false;
    if (read_header(h, timeout_ms) != Io::ok || h.kind != ACK) return false;
    if (!send_raw(text.data(), text.size())) return false;
    if (read_header(h, timeout_ms) != Io::ok || h.kind != ACK) return false;
    return true;
}

// The length is checked before anything is acknowledged, so an oversized or negative message is
// refused without an ACK. The steps then mirror send_message: ACK, read the payload, ACK.
Io Peer::receive_payload(const Header &header, std::string &text, int timeout_ms)
{
    if (header.length < 0 || header.length > MAX_PAYLOAD_BYTES) {
        error_ = "the shell announced a message of " + std::to_string(header.length) +
                 " bytes; the limit is " + std::to_string(MAX_PAYLOAD_BYTES);
        return Io::error;
    }
    if (!send_ack()) return Io::closed;
    // A length of 0 gives an empty text; read_exact returns ok at once for size 0.
    text.assign(static_cast<size_t>(header.length), '\0');
    Io io = read_exact(&text[0], text.size(), timeout_ms);
    if (io != Io::ok) return io;
    if (!send_ack()) return Io::closed;
    return Io::ok;
}

Io Peer::receive_message(std::string &text, int timeout_ms)
{
    Header h;
    Io io = read_header(h, timeout_ms);
    if (io != Io::ok) return io;
    if (h.kind != MESSAGE) {
        error_ = "expected a message header, got kind " + std::to_string(h.kind);
        return Io::error;
    }
    return receive_payload(h, text, timeout_ms);
}

// True only when the other end closes. A byte that arrives, a timeout or an error all give false.
bool Peer::wait_closed(int timeout_ms)
{
    char byte;
    return read_exact(&byte, 1, timeout_ms) == Io::closed;
}

// ---------------------------------------------------------------- texts

namespace
{

// The text at from must start with open exactly. On success from moves past close, and on failure
// it is left as it was. For example, "[W]x[/W]" with "[W]" and "[/W]" gives "x", and from ends at
// 8.
bool between(const std::string &text, const std::string &open, const std::string &close,
             size_t &from, std::string &out)
{
    if (text.compare(from, open.size(), open) != 0) return false;
    size_t start = from + open.size();
    size_t end = text.find(close, start);
    if (end == std::string::npos) return false;
    out = text.substr(start, end - start);
    from = end + close.size();
    return true;
}

// Tcl_FindExecutable prepares the Tcl library before Tcl_SplitList is used.
void init_tcl_once()
{
    static bool done = false;
    if (!done) {
        Tcl_FindExecutable(nullptr);
        done = true;
    }
}

} // namespace

// Expects the WHERE section, then the fixed message heading, the errorInfo, the error-code
// separator, the code and the closing tag, with nothing else around them.
bool decode_error_report(const std::string &text, ErrorReport &report)
{
    size_t at = 0;
    if (!between(text, "[WHERE]", "[/WHERE]", at, report.where)) return false;
    const std::string head = "[MESSAGE]----- Error Message -----\n";
    const std::string middle = "\n\n----- Error Code -----\n";
    const std::string tail = "\n[/MESSAGE]";
    if (text.compare(at, head.size(), head) != 0) return false;
    // The size check comes before the tail comparison, so text.size() - tail.size() below cannot
    // wrap around.
    if (text.size() < at + head.size() + middle.size() + tail.size()) return false;
    if (text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return false;
    size_t body = at + head.size();
    // The last separator is used, so an errorInfo that itself contains the separator text stays
    // whole in error_info.
    size_t split = text.rfind(middle);
    if (split == std::string::npos || split < body) return false;
    report.error_info = text.substr(body, split - body);
    size_t code = split + middle.size();
    report.error_code = text.substr(code, text.size() - tail.size() - code);
    return true;
}

// The four sections must appear in this order, back to back, and end the text exactly.
bool decode_stop_report(const std::string &text, StopReport &report)
{
    size_t at = 0;
    return between(text, "[WHERE]", "[/WHERE]", at, report.where) &&
           between(text, "[WATCH]", "[/WATCH]", at, report.watch) &&
           between(text, "[LOCALS]", "[/LOCALS]", at, report.locals) &&
           between(text, "[GLOBALS]", "[/GLOBALS]", at, report.globals) && at == text.size();
}

// Reads the description as a Tcl list of key/value pairs. Unknown keys and an odd last element are
// ignored, and keys that are absent keep FramePosition's defaults. It returns true only when at
// least one pair was present.
bool decode_frame(const std::string &description, FramePosition &position)
{
    init_tcl_once();
    int count = 0;
    const char **elements = nullptr;
    if (Tcl_SplitList(nullptr, description.c_str(), &count, &elements) != TCL_OK) return false;
    position = FramePosition();
    for (int i = 0; i + 1 < count; i += 2) {
        std::string key = elements[i], value = elements[i + 1];
        if (key == "type")
            position.type = value;
        else if (key == "file")
            position.file = value;
        else if (key == "line")
            position.line = atoi(value.c_str());
        else if (key == "proc")
            position.proc = value;
        else if (key == "cmd")
            position.cmd = value;
    }
    // The array from Tcl_SplitList is one block, freed with Tcl_Free.
    Tcl_Free(reinterpret_cast<char *>(elements));
    return count >= 2;
}

std::string format_error_report(const ErrorReport &report)
{
    std::string out = "==== the script failed ====\n";
    if (!report.where.empty()) {
        FramePosition position;
        // A position that does not decode, or has no file, is shown as the raw WHERE text.
        if (decode_frame(report.where, position) && !position.file.empty()) {
            out += "position: " + position.file;
            if (position.line >= 0) out += ", line " + std::to_string(position.line);
            if (!position.proc.empty()) out += ", in " + position.proc;
            out += "\n";
        } else {
            out += "position: " + report.where + "\n";
        }
    }
    out += "error message:\n";
    std::istringstream lines(report.error_info);
    std::string line;
    // Each line of errorInfo is indented by four spaces.
    while (std::getline(lines, line))
        out += "    " + line + "\n";
    out += "error code: " + report.error_code + "\n";
    return out;
}

Io serve_error_report(Peer &peer, std::string &readable)
{
    std::string text;
    Io io = peer.receive_message(text);
    if (io != Io::ok) return io;
    // One more ACK follows the two that receive_message already sent for the header and payload.
    if (!peer.send_ack()) return Io::closed;
    ErrorReport report;
    // A report that does not decode is shown raw under the same heading.
    readable = decode_error_report(text, report) ? format_error_report(report)
                                                 : "==== the script failed ====\n" + text + "\n";
    return Io::ok;
}

// A relative path is joined to the working directory without normalising, so "./a" becomes
// "CWD/./a". If the working directory cannot be read, the path is returned as given.
std::string absolute_path(const std::string &path)
{
    if (path.empty() || path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// Reads the executable's path through /proc and returns its directory with a trailing slash, or
// "./" when the link cannot be read.
std::string program_directory()
{
    char path[4097];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "./";
    // readlink does not end the text with a NUL, so one is added after the n bytes read.
    path[n] = '\0';
    std::string p = path;
    return p.substr(0, p.rfind('/') + 1);
}

// Tries LUMOCON, then a lumocon beside this program if it is executable, then LUMO_BIN_DIR/lumocon
// without checking it. Failing those, it returns the path beside the program anyway.
std::string shell_path()
{
    const char *env = getenv("LUMOCON");
    if (env && *env) return env;
    std::string beside = program_directory() + "lumocon";
    if (access(beside.c_str(), X_OK) == 0) return beside;
    const char *bin = getenv("LUMO_BIN_DIR");
    if (bin && *bin) return std::string(bin) + "/lumocon";
    return beside;
}

// Searches in the same order as shell_path, with LUMOWIN and lumowin.
std::string windowing_shell_path()
{
    const char *env = getenv("LUMOWIN");
    if (env && *env) return env;
    std::string beside = program_directory() + "lumowin";
    if (access(beside.c_str(), X_OK) == 0) return beside;
    const char *bin = getenv("LUMO_BIN_DIR");
    if (bin && *bin) return std::string(bin) + "/lumowin";
    return beside;
}

// Besides the five XML specials, tab, newline and carriage return become character references,
// because an XML parser normalises those characters in attribute values to spaces.
std::string xml_attribute_escape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string write_project_file(const std::vector<std::string> &sources,
                               const std::vector<Breakpoint> &breakpoints,
                               const std::vector<std::string> &watches)
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumodbg-XXXXXX.xml";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // The suffix length 4 keeps ".xml" after the six characters mkstemps replaces.
    int fd = mkstemps(name.data(), 4);
    if (fd < 0) return "";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROJECT>\n";
    for (const std::string &s : sources)
        xml += "  <SOURCES value=\"" + xml_attribute_escape(s) + "\"/>\n";
    // Each breakpoint is written as "FILE,LINE" in the value attribute.
    for (const Breakpoint &b : breakpoints)
        xml += "  <BREAKPOINTS value=\"" + xml_attribute_escape(b.file) + "," +
               std::to_string(b.line) + "\"/>\n";
    for (const std::string &w : watches)
        xml += "  <WATCHVARIABLE value=\"" + xml_attribute_escape(w) + "\"/>\n";
    xml += "</PROJECT>\n";
    const char *p = xml.data();
    size_t left = xml.size();
    while (left > 0) {
        ssize_t r = write(fd, p, left);
        if (r < 0 && errno == EINTR) continue;
        // On a write failure the partial file is removed and "" is returned. On success the file
        // is left in place and its name returned.
        if (r <= 0) {
            close(fd);
            unlink(name.data());
            return "";
        }
        p += r;
        left -= static_cast<size_t>(r);
    }
    close(fd);
    return std::string(name.data());
}

} // namespace lumo_ide
