// The debugged shell as lumodap sees it: the process with its streamed
// output, the link, and the project file that must not outlive the session.
#ifndef LUMO_DAP_DEBUGGEE_H
#define LUMO_DAP_DEBUGGEE_H

#include "dap_launch.h"
#include "peer.h"

#include <functional>
#include <string>

namespace lumo_dap {

class Debuggee {
public:
    // Called with ("stdout" | "stderr", text) for every piece of output.
    using OutputSink = std::function<void(const char *category, const std::string &text)>;

    explicit Debuggee(OutputSink sink) : sink_(std::move(sink)) {}
    ~Debuggee() { end(); }
    Debuggee(const Debuggee &) = delete;
    Debuggee &operator=(const Debuggee &) = delete;

    // Writes the project file and starts the shell; with debug on, waits for
    // its connection. False with a message in error.
    bool start(const LaunchConfig &config, const std::vector<lumo_ide::Breakpoint> &breakpoints,
               std::string &error);

    lumo_ide::Peer &peer() { return peer_; }
    int link_fd() const { return peer_.link(); }
    // The output descriptors still open (-1 once their stream has ended).
    int output_fd() const { return out_open_ ? peer_.output_fd() : -1; }
    int error_fd() const { return err_open_ ? peer_.error_fd() : -1; }
    bool started() const { return started_; }

    // Reads what one of the output descriptors has now and hands it to the
    // sink. At end of that stream the descriptor is closed.
    void drain(int fd);
    void drain_all();

    // Waits until the link has a header (true) or has closed / failed
    // (false), forwarding output meanwhile so that a shell writing a lot
    // while answering never blocks on a full pipe.
    bool wait_link_readable();
    // One exchange while stopped: a signal and, when with_data, a message;
    // then the shell's reply message when want_reply.
    bool command(int32_t kind, const std::string *data, std::string *reply);

    // The shell is ending: collects the rest of its output and its status.
    int finish();
    // Ends the shell at once if it still runs, removes the project file.
    void end();
    const std::string &project_file() const { return project_; }

private:
    void remove_project();

    OutputSink sink_;
    lumo_ide::Peer peer_;
    std::string project_;
    std::string pending_out_, pending_err_;  // unfinished UTF-8 sequences
    bool started_ = false;
    bool out_open_ = false, err_open_ = false;
};

// Set by start() so that a signal ending lumodap can still remove the
// project file and end the shell.
void install_cleanup_on_signals();

}  // namespace lumo_dap

#endif
