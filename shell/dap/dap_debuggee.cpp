// The debugged shell: see dap_debuggee.h.
#include "dap_debuggee.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace lumo_dap {

namespace {

// What a signal handler may touch: the project file's name and the shell.
char cleanup_project[4096];
volatile pid_t cleanup_pid = -1;

void on_fatal_signal(int sig) {
    if (cleanup_project[0]) unlink(cleanup_project);
    if (cleanup_pid > 0) kill(cleanup_pid, SIGKILL);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Tcl writes "\r\n" line ends to a terminal: the console gets "\n". A "\r"
// at the end of a chunk waits for the next one (put back before pending).
std::string terminal_lines(const std::string &text, std::string &pending) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 == text.size()) {
            pending.insert(0, 1, '\r');
            break;
        }
        if (text[i] == '\r' && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

}  // namespace

void install_cleanup_on_signals() {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) signal(sig, on_fatal_signal);
}

bool Debuggee::start(const LaunchConfig &config, const std::vector<lumo_ide::Breakpoint> &breakpoints,
                     std::string &error) {
    if (!peer_.listen(0)) {
        error = "cannot listen for the shell: " + peer_.error();
        return false;
    }
    project_ = lumo_ide::write_project_file(config.sources, breakpoints);
    if (project_.empty()) {
        error = "cannot write the project file";
        return false;
    }
    if (project_.size() < sizeof cleanup_project)
        memcpy(cleanup_project, project_.c_str(), project_.size() + 1);

    std::vector<std::string> words = {config.program, std::to_string(peer_.port()),
                                      config.no_debug ? "0" : "1", "0", project_};
    words.insert(words.end(), config.args.begin(), config.args.end());
    lumo_ide::StartOptions options;
    options.stream_output = true;
    options.null_stdin = true;  // lumodap's own input is the protocol
    options.working_directory = config.cwd;
    options.env.push_back("TERM=dumb");  // the debug console is no terminal
    for (const auto &e : config.env) options.env.push_back(e.first + "=" + e.second);
    for (const std::string &name : config.unset_env) options.env.push_back(name);
    if (!peer_.start(config.shell_program, words, options)) {
        error = "cannot start " + config.shell_program + ": " + peer_.error();
        end();
        return false;
    }
    cleanup_pid = peer_.pid();
    started_ = true;
    out_open_ = peer_.output_fd() >= 0;
    err_open_ = peer_.error_fd() >= 0;
    if (!peer_.accept(30000)) {
        error = config.shell + " did not connect: " + peer_.error();
        return false;
    }
    peer_.stop_listening();
    return true;
}

void Debuggee::drain(int fd) {
    if (fd < 0) return;
    bool is_out = fd == output_fd();
    if (!is_out && fd != error_fd()) return;
    std::string &pending = is_out ? pending_out_ : pending_err_;
    const char *category = is_out ? "stdout" : "stderr";
    char chunk[16384];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {  // end of the stream (EIO for a terminal whose writers are gone)
            if (!pending.empty()) sink_(category, pending);
            pending.clear();
            (is_out ? out_open_ : err_open_) = false;
            if (!out_open_ && !err_open_) peer_.close_output();
            return;
        }
        pending.append(chunk, static_cast<size_t>(n));
        std::string text = take_complete_utf8(pending);
        if (is_out) text = terminal_lines(text, pending);
        if (!text.empty()) sink_(category, text);
    }
}

void Debuggee::drain_all() {
    drain(output_fd());
    drain(error_fd());
}

bool Debuggee::wait_link_readable() {
    for (;;) {
        if (peer_.link() < 0) return false;
        struct pollfd fds[3] = {{peer_.link(), POLLIN, 0}, {output_fd(), POLLIN, 0}, {error_fd(), POLLIN, 0}};
        int r = poll(fds, 3, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (fds[1].revents) drain(fds[1].fd);
        if (fds[2].revents) drain(fds[2].fd);
        if (fds[0].revents & POLLIN) return true;
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
    }
}

bool Debuggee::command(int32_t kind, const std::string *data, std::string *reply) {
    if (peer_.link() < 0 || !peer_.send_signal(kind)) return false;
    if (data) {
        // The shell acknowledges at once: it is stopped and reading.
        if (!peer_.send_message(*data, 30000)) return false;
    }
    if (!reply) return true;
    if (!wait_link_readable()) return false;
    return peer_.receive_message(*reply, 30000) == lumo_ide::Io::ok;
}

int Debuggee::finish() {
    peer_.close_link();
    int status = started_ ? peer_.wait_exit(-1) : -1;
    // What the shell wrote before it ended is still in the pipe and the terminal.
    for (int round = 0; round < 1000 && (output_fd() >= 0 || error_fd() >= 0); ++round) {
        struct pollfd fds[2] = {{output_fd(), POLLIN, 0}, {error_fd(), POLLIN, 0}};
        int r = poll(fds, 2, 20);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;  // nothing more now: a child of the script may hold them open
        if (fds[0].revents) drain(fds[0].fd);
        if (fds[1].revents) drain(fds[1].fd);
    }
    out_open_ = err_open_ = false;
    peer_.close_output();
    started_ = false;
    cleanup_pid = -1;
    remove_project();
    return status;
}

void Debuggee::end() {
    peer_.close_link();
    peer_.kill_shell();
    out_open_ = err_open_ = false;
    peer_.close_output();
    started_ = false;
    cleanup_pid = -1;
    remove_project();
}

void Debuggee::remove_project() {
    if (!project_.empty()) unlink(project_.c_str());
    project_.clear();
    cleanup_project[0] = '\0';
}

}  // namespace lumo_dap
