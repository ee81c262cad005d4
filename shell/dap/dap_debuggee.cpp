// The debugged shell: see dap_debuggee.h.
#include "dap_debuggee.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace lumo_dap
{

namespace
{

// Tcl writes "\r\n" line ends to a terminal: the console gets "\n". A "\r"
// at the end of a chunk waits for the next one (put back before pending).
std::string terminal_lines(const std::string &text, std::string &pending)
{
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

} // namespace

bool Debuggee::start(const LaunchConfig &config, std::string &error)
{
    lumo_ide::SessionOptions options;
    options.shell = config.shell_program;
    options.script = config.program;
    options.args = config.args;
    options.sources.assign(config.sources.begin() + 1, config.sources.end());
    // stopOnEntry is a breakpoint on the first command that the adapter
    // sets: a pause sent at start could arrive after the first commands ran.
    lumo_ide::StartOptions &start = options.start;
    start.stream_output = true;
    start.null_stdin = true; // lumodap's own input is the protocol
    start.working_directory = config.cwd;
    start.env.push_back("TERM=dumb"); // the debug console is no terminal
    for (const auto &e : config.env)
        start.env.push_back(e.first + "=" + e.second);
    for (const std::string &name : config.unset_env)
        start.env.push_back(name);
    started_ = true;
    bool ok = session_.start(options, error);
    out_open_ = session_.peer().output_fd() >= 0;
    err_open_ = session_.peer().error_fd() >= 0;
    return ok;
}

void Debuggee::drain(int fd)
{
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
        if (n <= 0) { // end of the stream (EIO for a terminal whose writers are gone)
            if (!pending.empty()) sink_(category, pending);
            pending.clear();
            (is_out ? out_open_ : err_open_) = false;
            if (!out_open_ && !err_open_) session_.peer().close_output();
            return;
        }
        pending.append(chunk, static_cast<size_t>(n));
        std::string text = take_complete_utf8(pending);
        if (is_out) text = terminal_lines(text, pending);
        if (!text.empty()) sink_(category, text);
    }
}

void Debuggee::drain_all()
{
    drain(output_fd());
    drain(error_fd());
}

void Debuggee::finish_output()
{
    // What the shell wrote before it ended is still in the pipe and the
    // terminal; a child of the script may hold them open, so stop once
    // nothing more comes for a moment.
    for (int round = 0; round < 1000 && (output_fd() >= 0 || error_fd() >= 0); ++round) {
        struct pollfd fds[2] = {{output_fd(), POLLIN, 0}, {error_fd(), POLLIN, 0}};
        int r = poll(fds, 2, 20);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        if (fds[0].revents) drain(fds[0].fd);
        if (fds[1].revents) drain(fds[1].fd);
    }
    out_open_ = err_open_ = false;
    session_.peer().close_output();
}

int Debuggee::terminate(int grace_ms)
{
    if (!started_) return -1;
    drain_all();
    int status = session_.terminate(grace_ms);
    finish_output();
    end();
    return status;
}

void Debuggee::end()
{
    if (started_) session_.quit();
    out_open_ = err_open_ = false;
    session_.peer().close_output();
    started_ = false;
}

} // namespace lumo_dap
