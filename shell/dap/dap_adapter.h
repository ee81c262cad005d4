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

namespace lumo_dap
{

class Adapter
{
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

    // What the shell's link serves while lumodap waits for a reply, and how
    // long a reply may take (-1: no limit); see lumo_ide::Peer::set_waiter.
    void set_link_waiter(lumo_ide::LinkWaiter *waiter, int limit_ms)
    {
        waiter_ = waiter;
        wait_limit_ms_ = limit_ms;
    }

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
    void on_next(const json &request);
    void on_step_in(const json &request);
    void on_step_out(const json &request);
    void on_pause(const json &request);
    void on_stack_trace(const json &request);
    void on_scopes(const json &request);
    void on_variables(const json &request);
    void on_set_variable(const json &request);
    void on_evaluate(const json &request);
    void on_loaded_sources(const json &request);
    void on_exception_info(const json &request);
    void on_data_breakpoint_info(const json &request);
    void on_set_data_breakpoints(const json &request);
    void on_disconnect(const json &request);
    void on_terminate(const json &request);

    // Guards: answer the request with an error and return false when the
    // session is not in the needed state.
    bool need_initialized(const json &request);
    bool need_debuggee(const json &request); // initialized, and the session not ended
    bool need_stopped(const json &request);

    // The shell.
    bool start_shell(std::string &error);
    void on_event(const lumo_ide::Event &e);
    void on_stop();
    void on_error_report(const lumo_ide::Event &e);
    void on_shell_ended(int status);
    void end_session();
    void end_if_link_lost();
    void step(const json &request, lumo_ide::Resume how);
    void still_stopped();

    // Breakpoints as the client sees them. The session keeps the shared
    // ones (file, line, procedure, condition, hit counts) and gives hit
    // conditions and log messages to a shell that decides hits itself; with
    // another shell (or a breakpoint sharing its line) they are decided here.
    struct ClientBreakpoint {
        int session_id = -1; // -1: not set (verified false)
        int line = 0;
        std::string hit_condition;
        std::string log_message;
        int hits = 0; // passes with the condition true
    };
    json add_breakpoint(const lumo_ide::BreakpointSpec &spec, const json &source_bp,
                        std::vector<ClientBreakpoint> &into);
    // Whether a hit of this breakpoint stops (hit condition met, no log
    // message); a log message is written out here.
    bool hit_stops(const ClientBreakpoint &b, int hits);
    std::string interpolate(const std::string &message);
    ClientBreakpoint *find_client(int session_id);

    // Variables: references are valid while the script stays stopped.
    struct Container {
        enum Kind { locals, globals, array, dict, list, relation } kind;
        int frame;         // the frame whose variables these are
        std::string name;  // array: the name to read it under in that frame
        std::string value; // dict, list: the value itself
    };
    int reference(const Container &c);
    json variable_json(const std::string &name, const std::string &value, const std::string &type,
                       bool is_array, int frame, const std::string &read_name,
                       const std::string &evaluate_name);
    bool select(int frame_id, std::string &error);
    std::map<std::string, std::string> value_types(bool globals);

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
    std::map<std::string, std::vector<ClientBreakpoint>> source_breakpoints_; // by path
    std::vector<ClientBreakpoint> function_breakpoints_;
    std::vector<Container> containers_;
    int entry_breakpoint_ = -1;      // the session's breakpoint that makes stopOnEntry
    std::vector<int> exception_ids_; // the session's catchpoints of the exception filters
    std::vector<int> data_ids_;      // and its watchpoints of the data breakpoints
    std::vector<std::string> seen_sources_;
    bool substitution_noted_ = false; // setVariable's note was given
    lumo_ide::LinkWaiter *waiter_ = nullptr;
    int wait_limit_ms_ = -1;
    // While the session ends (the shell is asked to exit): its output still
    // drains, and neither a signal nor the client cuts that short.
    class EndingWaiter : public lumo_ide::LinkWaiter
    {
    public:
        explicit EndingWaiter(Adapter &adapter) : adapter_(adapter) {}
        std::vector<int> descriptors() override
        {
            return {adapter_.output_fd(), adapter_.error_fd()};
        }
        bool ready(int fd, std::string &) override
        {
            adapter_.on_output_readable(fd);
            return true;
        }

    private:
        Adapter &adapter_;
    } ending_waiter_{*this};
};

} // namespace lumo_dap

#endif
