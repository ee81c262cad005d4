// lumodap: a Debug Adapter Protocol server that debugs Tcl scripts under
// lumocon (or lumowin). It speaks DAP to an editor over standard input and
// output, or to one client over TCP with --port N, and plays the IDE on the
// shell's link.
#include "dap_adapter.h"
#include "dap_debuggee.h"
#include "dap_listen.h"
#include "dap_transport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace lumo_dap;

namespace
{

const char usage_text[] =
    "usage: lumodap [--stdio]       serve one client on standard input and output\n"
    "       lumodap --socket PATH   serve one client that connects to the Unix socket PATH\n"
    "       lumodap --port N        serve one client that connects to 127.0.0.1:N\n"
    "       lumodap --help\n"
    "  --trace FILE   also write every message in and out to FILE, one a line\n"
    "  --reply-timeout S  end the session when the stopped shell does not answer\n"
    "                 within S seconds (default 300; 0: wait as long as it takes)\n"
    "Debugs Tcl scripts under lumocon for editors that speak the Debug Adapter\n"
    "Protocol (debugger type \"tcl-lumo\"). Launch attributes: program, args, cwd,\n"
    "env, stopOnEntry, sources, shell (lumocon or lumowin), noDebug.\n";

// A signal that ends lumodap is turned into a byte on this pipe, so that the
// loop ends the shell and removes the project file on its way out.
int signal_pipe[2] = {-1, -1};
volatile sig_atomic_t ending_signal = 0;

void on_signal(int sig)
{
    ending_signal = sig;
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t ignored = write(signal_pipe[1], &byte, 1);
    (void)ignored;
}

void catch_ending_signals()
{
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        sigaction(sig, &action, nullptr);
}

// While lumodap waits for the stopped shell's reply (a debug-console
// evaluation, a condition), the shell's output keeps flowing to the client:
// a shell blocked writing it would never answer. A signal or a client that
// went away gives the wait up; the main loop then ends the session.
class ServeWaiter : public lumo_ide::LinkWaiter
{
public:
    ServeWaiter(Transport &client, Adapter &adapter) : client_(client), adapter_(adapter) {}
    std::vector<int> descriptors() override
    {
        return {adapter_.output_fd(), adapter_.error_fd(), client_.in_fd(), signal_pipe[0]};
    }
    bool ready(int fd, std::string &why) override
    {
        if (fd == signal_pipe[0]) {
            why = "lumodap was asked to end";
            return false;
        }
        if (fd == client_.in_fd()) {
            // Requests are kept for the main loop; only the end counts here.
            if (client_.fill()) return true;
            why = "the client is gone";
            return false;
        }
        adapter_.on_output_readable(fd);
        return true;
    }

private:
    Transport &client_;
    Adapter &adapter_;
};

// Serves one client until it disconnects or goes away. False when a signal
// ended it.
FILE *trace_file = nullptr;
int reply_limit_ms = 300 * 1000;

bool serve(int in_fd, int out_fd)
{
    Transport client(in_fd, out_fd);
    client.set_trace(trace_file);
    Adapter adapter(client);
    ServeWaiter waiter(client, adapter);
    adapter.set_link_waiter(&waiter, reply_limit_ms);
    while (!adapter.finished()) {
        struct pollfd fds[5] = {{in_fd, POLLIN, 0},
                                {adapter.link_fd(), POLLIN, 0},
                                {adapter.output_fd(), POLLIN, 0},
                                {adapter.error_fd(), POLLIN, 0},
                                {signal_pipe[0], POLLIN, 0}};
        int r = poll(fds, 5, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (fds[4].revents) {
            adapter.client_gone();
            return false;
        }
        // Output first, so that it reaches the client before a stop or the end.
        if (fds[2].revents) adapter.on_output_readable(fds[2].fd);
        if (fds[3].revents) adapter.on_output_readable(fds[3].fd);
        if (fds[1].revents) adapter.on_link_readable();
        if (fds[0].revents && !client.fill()) {
            adapter.client_gone();
            break;
        }
        // Also what arrived while lumodap waited for the shell.
        Incoming incoming;
        while (!adapter.finished() && client.next(incoming))
            adapter.handle(incoming);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int port = -1;
    std::string socket_path;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            fputs(usage_text, stdout);
            return 0;
        } else if (a == "--trace" && i + 1 < argc) {
            trace_file = fopen(argv[++i], "a");
            if (!trace_file) {
                fprintf(stderr, "lumodap: cannot write %s: %s\n", argv[i], strerror(errno));
                return 2;
            }
        } else if (a == "--reply-timeout" && i + 1 < argc) {
            char *end = nullptr;
            long value = strtol(argv[++i], &end, 10);
            if (!*argv[i] || *end || value < 0 || value > 24L * 3600) {
                fprintf(stderr,
                        "lumodap: --reply-timeout wants seconds from 0 to 86400, not \"%s\"\n",
                        argv[i]);
                return 2;
            }
            reply_limit_ms = value == 0 ? -1 : static_cast<int>(value * 1000);
        } else if (a == "--stdio" || a.empty()) {
            port = -1;
            socket_path.clear();
        } else if (a == "--socket" && i + 1 < argc) {
            socket_path = argv[++i];
            port = -1;
        } else if (a == "--port" && i + 1 < argc) {
            char *end = nullptr;
            long value = strtol(argv[++i], &end, 10);
            if (!*argv[i] || *end || value < 0 || value > 65535) {
                fprintf(stderr, "lumodap: --port wants a number from 0 to 65535, not \"%s\"\n",
                        argv[i]);
                return 2;
            }
            port = static_cast<int>(value);
            socket_path.clear();
        } else {
            fprintf(stderr, "lumodap: unknown argument \"%s\"\n%s", a.c_str(), usage_text);
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN); // a client that goes away is seen as a failed write
    catch_ending_signals();
    bool served;
    if (port >= 0 || !socket_path.empty()) {
        int listener = port >= 0 ? listen_tcp(port) : listen_unix(socket_path);
        if (listener < 0) return 1;
        int client = accept_own_user(listener, ending_signal);
        close(listener);
        if (!socket_path.empty()) unlink(socket_path.c_str());
        if (client < 0) return 1;
        served = serve(client, client);
        close(client);
    } else {
        served = serve(STDIN_FILENO, STDOUT_FILENO);
    }
    return served ? 0 : 1;
}
