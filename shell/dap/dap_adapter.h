// lumodap's request dispatcher and session state: the DAP side of one
// debugging session, driving a Debuggee.
#ifndef LUMO_DAP_ADAPTER_H
#define LUMO_DAP_ADAPTER_H

#include "dap_debuggee.h"
#include "dap_launch.h"
#include "dap_transport.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumo_dap {

class Adapter {
public:
    explicit Adapter(Transport &client) : client_(client) {}
    ~Adapter();

    // One message or fault from the client.
    void handle(const Incoming &incoming);
    // The shell's side: call when one of its descriptors is readable.
    void on_link_readable();
    void on_output_readable(int fd);

    // Descriptors to watch besides the client's (-1 for none).
    int link_fd() const;
    int output_fd() const;
    int error_fd() const;

    // The session is over (disconnect, or the client is gone).
    bool finished() const { return finished_; }
    // The client went away: end the shell and clean up.
    void client_gone();

private:
    enum class Phase { idle, running, stopped, ended };
    using Handler = void (Adapter::*)(const json &request);
    struct Route {
        const char *command;
        Handler handler;
    };
    static const Route *route(const std::string &command);

    // Messages to the client.
    void respond(const json &request, json body = json::object());
    void fail(const json &request, const std::string &message);
    void event(const std::string &name, json body = json::object());
    void output(const std::string &category, const std::string &text, const json &extra = json());

    // Requests.
    void on_initialize(const json &request);
    void on_launch(const json &request);
    void on_attach(const json &request);
    void on_configuration_done(const json &request);
    void on_set_breakpoints(const json &request);
    void on_set_function_breakpoints(const json &request);
    void on_set_exception_breakpoints(const json &request);
    void on_threads(const json &request);
    void on_continue(const json &request);
    void on_pause(const json &request);
    void on_stack_trace(const json &request);
    void on_scopes(const json &request);
    void on_variables(const json &request);
    void on_evaluate(const json &request);
    void on_loaded_sources(const json &request);
    void on_disconnect(const json &request);
    void on_terminate(const json &request);

    // Guards: answer the request with an error and return false when the
    // session is not in the needed state.
    bool need_initialized(const json &request);
    bool need_stopped(const json &request);

    // The shell.
    bool start_shell(std::string &error);
    void on_stop(const std::string &report_text);
    void on_error_report();
    void on_shell_ended();
    void end_session(bool kill_shell);
    void resume(int32_t kind);

    Transport &client_;
    long long seq_ = 1;
    bool initialized_ = false;
    bool launched_ = false;
    bool configuration_done_ = false;
    bool finished_ = false;
    bool terminated_sent_ = false;
    Phase phase_ = Phase::idle;
    LaunchConfig config_;
    std::unique_ptr<Debuggee> debuggee_;
    std::string pending_reason_;   // why the next stop comes ("entry", "pause", "step")
    lumo_ide::StopReport last_stop_;
    lumo_ide::FramePosition stop_position_;
    struct SourceBreakpoint {
        int id;
        int line;
    };
    std::map<std::string, std::vector<SourceBreakpoint>> breakpoints_;  // by absolute path
    int next_breakpoint_id_ = 1;
};

}  // namespace lumo_dap

#endif
