// The debugged shell as lumodap sees it: the peer library's debugging
// session (stepping, stack, breakpoints, inspection) plus the shell's output
// streamed as it comes.
#ifndef LUMO_DAP_DEBUGGEE_H
#define LUMO_DAP_DEBUGGEE_H

#include "dap_launch.h"
#include "session.h"

#include <functional>
#include <string>

namespace lumo_dap
{

class Debuggee
{
public:
    // Called with ("stdout" | "stderr", text) for every piece of output.
    using OutputSink = std::function<void(const char *category, const std::string &text)>;

    explicit Debuggee(OutputSink sink) : sink_(std::move(sink)) {}
    ~Debuggee() { end(); }
    Debuggee(const Debuggee &) = delete;
    Debuggee &operator=(const Debuggee &) = delete;

    // Starts the shell on the script with the breakpoints already added to
    // the session. False with a message in error.
    bool start(const LaunchConfig &config, std::string &error);

    lumo_ide::DebugSession &session() { return session_; }
    int link_fd() const { return session_.ended() ? -1 : session_.link_fd(); }
    // The output descriptors still open (-1 once their stream has ended).
    int output_fd() { return out_open_ ? session_.peer().output_fd() : -1; }
    int error_fd() { return err_open_ ? session_.peer().error_fd() : -1; }
    bool started() const { return started_; }
    int pid() { return session_.peer().pid(); }

    // Reads what one of the output descriptors has now and hands it to the
    // sink. At end of that stream the descriptor is closed.
    void drain(int fd);
    void drain_all();
    // The shell has ended: collects the rest of its output.
    void finish_output();
    // Ends the shell at once if it still runs; its output is closed.
    void end();
    // Ends the shell as a Tcl program expects (DebugSession::terminate),
    // collects its last output, then closes it. The shell's exit status, -1
    // when it was not started.
    int terminate(int grace_ms);

private:
    OutputSink sink_;
    lumo_ide::DebugSession session_;
    std::string pending_out_, pending_err_; // unfinished UTF-8 sequences
    bool started_ = false;
    bool out_open_ = false, err_open_ = false;
};

} // namespace lumo_dap

#endif
