// lumodap's dispatcher and session: see dap_adapter.h.
#include "dap_adapter.h"

#include "tcl_words.h"
#include "value_text.h"

#include <lumo/log_message.h>
#include <tcl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>

namespace lumo_dap
{

using lumo_ide::list_of;
using lumo_ide::Resume;
using lumo_ide::split_list;
using lumo_ide::StopReason;

namespace
{

// The script is shown to the client as one thread, and every thread, stopped and continued message
// uses this id.
const int THREAD_ID = 1;
// Lists longer than this are shown expandable.
const int LIST_EXPAND_MIN = 4;
// Values in the Variables view are cut after this many characters; their
// elements come as children, a page at a time.
const int VALUE_LIMIT = 200;

// The request's arguments object ({} when absent).
const json &arguments_of(const json &request)
{
    // Static, so the returned reference outlives the call; a null "arguments" is treated the same
    // as an absent one.
    static const json empty = json::object();
    auto it = request.find("arguments");
    return it == request.end() || it->is_null() ? empty : *it;
}

// Line N (1-based) of a file, "" when unreadable.
std::string source_line(const std::string &file, int line)
{
    // A file that cannot be opened makes the first getline fail, and a line past the end ends the
    // loop; both give "".
    std::ifstream in(file);
    std::string text;
    for (int n = 1; std::getline(in, text); ++n)
        if (n == line) return text;
    return "";
}

// The error message alone: errorInfo up to the trace Tcl appends.
std::string error_message(const std::string &error_info)
{
    // Cuts at the earliest marker present. find gives npos for a missing one, so min keeps the
    // smallest real position, and with no marker substr(0, npos) returns the whole text. Example:
    // "oops\n    while executing\n\"foo\"" gives "oops".
    size_t cut = std::string::npos;
    for (const char *marker : {"\n    while executing", "\n    invoked from within",
                               "\n    while compiling", "\n    (procedure"}) {
        cut = std::min(cut, error_info.find(marker));
    }
    return error_info.substr(0, cut);
}

std::string base_name(const std::string &path)
{
    // Only '/' separates. A path with none comes back whole, and "a/b/" gives "".
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

json source_json(const std::string &path)
{
    // The client shows the name and opens the path.
    return json{{"name", base_name(path)}, {"path", path}};
}

// A plain variable reference as an editor hovers it: name, $name, ns::name,
// name(key).
bool variable_like(const std::string &expression, std::string &name)
{
    // Group 1 is the name without its leading $, with optional :: qualifiers and an optional key
    // that holds no brackets, parentheses or $. Example: "$::a::b(x y)" yields "::a::b(x y)";
    // "$a([foo])" and "$a[foo]" do not match.
    static const std::regex pattern(
        R"(^\$?((::)?[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*(\([^()\[\]$]*\))?)$)");
    std::smatch m;
    if (!std::regex_match(expression, m, pattern)) return false;
    name = m[1];
    return true;
}

// hitCondition: "N" (the Nth hit), ">= N", "> N", "% N" (every Nth), "== N".
bool parse_hit_condition(const std::string &text, std::string &op, long &n)
{
    // The operator is optional: no operator and "=" both become "==", so "5" means "== 5". Only
    // unsigned digits are accepted, so "<= 3" and "-1" fail. "% 0" is refused because hit_stops
    // computes hits % n.
    static const std::regex pattern(R"(^\s*(>=|>|==|=|%)?\s*([0-9]+)\s*$)");
    std::smatch m;
    if (!std::regex_match(text, m, pattern)) return false;
    op = m[1].matched ? m[1].str() : "==";
    if (op == "=") op = "==";
    n = std::strtol(m[2].str().c_str(), nullptr, 10);
    return !(op == "%" && n == 0);
}

// The two error stops, as debugpy offers them: an error nothing catches
// (on by default), and every error raised, caught ones included, narrowed
// by a pattern.
json exception_filters()
{
    // These two filter ids are the only ones on_set_exception_breakpoints accepts; its error
    // message lists this array.
    return json::array(
        {{{"filter", "uncaught"},
          {"label", "Uncaught Errors"},
          {"description", "Stop where an error that nothing catches is raised"},
          {"default", true},
          {"supportsCondition", true},
          {"conditionDescription", "an errorCode prefix (POSIX ENOENT) or a glob on the message"}},
         {{"filter", "raised"},
          {"label", "Raised Errors"},
          {"description", "Stop where any error is raised, also one that catch or try handles"},
          {"default", false},
          {"supportsCondition", true},
          {"conditionDescription",
           "an errorCode prefix (POSIX ENOENT) or a glob on the message"}}});
}

// How long a script may take to run its exit handlers when the session ends.
const int EXIT_GRACE_MS = 2000;

// A failed condition still reports as a breakpoint stop, and both watch kinds report as a data
// breakpoint. The final "step" covers a value outside the listed cases.
const char *reason_name(StopReason r)
{
    switch (r) {
    case StopReason::breakpoint:
        return "breakpoint";
    case StopReason::step:
        return "step";
    case StopReason::pause:
        return "pause";
    case StopReason::entry:
        return "entry";
    case StopReason::location:
        return "goto";
    case StopReason::error_in_condition:
        return "breakpoint";
    case StopReason::watchpoint:
    case StopReason::watch_scope:
        return "data breakpoint";
    case StopReason::error:
        return "exception";
    }
    return "step";
}

} // namespace

// Ends a running shell in the same way a disconnect does.
Adapter::~Adapter()
{
    end_session();
}

// A linear search of a static table; names must match exactly, case included. An unknown command
// gives null, which handle answers as unrecognised.
const Adapter::Route *Adapter::route(const std::string &command)
{
    static const Route table[] = {
        {"initialize", &Adapter::on_initialize},
        {"launch", &Adapter::on_launch},
        {"attach", &Adapter::on_attach},
        {"configurationDone", &Adapter::on_configuration_done},
        {"setBreakpoints", &Adapter::on_set_breakpoints},
        {"setFunctionBreakpoints", &Adapter::on_set_function_breakpoints},
        {"setExceptionBreakpoints", &Adapter::on_set_exception_breakpoints},
        {"threads", &Adapter::on_threads},
        {"continue", &Adapter::on_continue},
        {"next", &Adapter::on_next},
        {"stepIn", &Adapter::on_step_in},
        {"stepOut", &Adapter::on_step_out},
        {"pause", &Adapter::on_pause},
        {"stackTrace", &Adapter::on_stack_trace},
        {"scopes", &Adapter::on_scopes},
        {"variables", &Adapter::on_variables},
        {"setVariable", &Adapter::on_set_variable},
        {"evaluate", &Adapter::on_evaluate},
        {"loadedSources", &Adapter::on_loaded_sources},
        {"exceptionInfo", &Adapter::on_exception_info},
        {"dataBreakpointInfo", &Adapter::on_data_breakpoint_info},
        {"setDataBreakpoints", &Adapter::on_set_data_breakpoints},
        {"disconnect", &Adapter::on_disconnect},
        {"terminate", &Adapter::on_terminate},
    };
    for (const Route &r : table)
        if (command == r.command) return &r;
    return nullptr;
}

// ---------------------------------------------------------------- messages

void Adapter::respond(const json &request, json body)
{
    // seq_ grows with every response and event, so each outgoing message has its own number.
    // request_seq echoes the request's seq, or 0 when it is absent, so the client can pair them.
    json message = {{"seq", seq_++},
                    {"type", "response"},
                    {"request_seq", request.value("seq", 0)},
                    {"success", true},
                    {"command", request.value("command", "")}};
    if (!body.is_null()) message["body"] = std::move(body);
    client_.send(message);
}

// Unlike respond, reads seq and command only when they are present and of the right type. It also
// answers non-objects and faults with a null request, where value() would throw.
void Adapter::fail(const json &request, const std::string &text)
{
    long long request_seq = 0;
    std::string command;
    if (request.is_object()) {
        auto s = request.find("seq");
        if (s != request.end() && s->is_number_integer()) request_seq = s->get<long long>();
        auto c = request.find("command");
        if (c != request.end() && c->is_string()) command = c->get<std::string>();
    }
    json message = {{"seq", seq_++},
                    {"type", "response"},
                    {"request_seq", request_seq},
                    {"success", false},
                    {"command", command},
                    {"message", text},
                    {"body", {{"error", {{"id", 1}, {"format", text}, {"showUser", false}}}}}};
    client_.send(message);
}

void Adapter::event(const std::string &name, json body)
{
    json message = {{"seq", seq_++}, {"type", "event"}, {"event", name}};
    if (!body.is_null()) message["body"] = std::move(body);
    client_.send(message);
}

// Fields of extra, such as source, line and column, are merged into the output body so the client
// can link the text to a place. Any extra that is not an object is ignored.
void Adapter::output(const std::string &category, const std::string &text, const json &extra)
{
    json body = {{"category", category}, {"output", text}};
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it)
            body[it.key()] = it.value();
    event("output", std::move(body));
}

// Checks run in a fixed order: fault, type, seq, command, arguments, then whether the session has
// ended, then the route. The first failure is answered with a failed response and nothing is
// dispatched.
void Adapter::handle(const Incoming &incoming)
{
    if (incoming.kind == Incoming::fault) {
        // An unreadable message has no request to echo, so the response carries request_seq 0 and
        // an empty command.
        fail(json(), incoming.error);
        return;
    }
    const json &request = incoming.body;
    // The is_object test comes first, so value() is never called on a non-object.
    if (!request.is_object() || request.value("type", json()) != "request") {
        fail(request, "not a request: a message needs \"type\": \"request\"");
        return;
    }
    auto seq = request.find("seq");
    auto command = request.find("command");
    if (seq == request.end() || !seq->is_number_integer()) {
        fail(request, "a request needs an integer \"seq\"");
        return;
    }
    if (command == request.end() || !command->is_string()) {
        fail(request, "a request needs a \"command\" string");
        return;
    }
    auto args = request.find("arguments");
    // An empty array is how some clients (Lua tables) write an empty object.
    if (args != request.end() && args->is_array() && args->empty()) {
        // Recurses once on a copy whose arguments are {}, which no longer takes this branch.
        json copy = request;
        copy["arguments"] = json::object();
        handle(Incoming{Incoming::message, copy, ""});
        return;
    }
    if (args != request.end() && !args->is_null() && !args->is_object()) {
        fail(request, "\"arguments\" must be an object");
        return;
    }
    // Comes after the envelope checks, so a malformed message is still reported as malformed after
    // the session has ended.
    if (finished_) {
        fail(request, "the session has ended");
        return;
    }
    const Route *r = route(command->get<std::string>());
    if (!r) {
        fail(request, "unrecognised request \"" + command->get<std::string>() + "\"");
        return;
    }
    // A json::exception from at() or get() inside a handler, such as a breakpoint without "line",
    // becomes one failed response. Other exceptions leave handle.
    try {
        (this->*(r->handler))(request);
    } catch (const json::exception &e) {
        // A field missing or of the wrong type, met in a handler.
        fail(request, std::string("invalid arguments: ") + e.what());
    }
    // Runs after every handled request, failed ones included, so a link closed during the
    // handler's exchange ends the session.
    end_if_link_lost();
}

// need_debuggee and need_stopped call this first and return at its failure, so each sends at most
// one failed response.
bool Adapter::need_initialized(const json &request)
{
    if (initialized_) return true;
    fail(request, "the client must send initialize first");
    return false;
}

bool Adapter::need_debuggee(const json &request)
{
    if (!need_initialized(request)) return false;
    // The Debuggee exists from initialize until end_session or on_shell_ended resets it.
    if (debuggee_) return true;
    fail(request, "the session has ended");
    return false;
}

bool Adapter::need_stopped(const json &request)
{
    if (!need_initialized(request)) return false;
    if (phase_ == Phase::stopped) return true;
    fail(request, phase_ == Phase::running ? "the script is running; pause it first"
                                           : "no script is stopped");
    return false;
}

// ---------------------------------------------------------------- life cycle

void Adapter::on_initialize(const json &request)
{
    if (initialized_) {
        fail(request, "initialize was already sent");
        return;
    }
    initialized_ = true;
    // The Debuggee exists before launch, so breakpoints and catchpoints can be set on its session
    // ahead of the start. Its output callback forwards the shell's text as output events, and it
    // captures this, so the destructor's end_session reset comes first.
    debuggee_.reset(new Debuggee(
        [this](const char *category, const std::string &text) { output(category, text); }));
    // Ordinary waits on the link use waiter_ and wait_limit_ms_; end_session swaps in
    // ending_waiter_ with EXIT_GRACE_MS.
    debuggee_->session().peer().set_waiter(waiter_, wait_limit_ms_);
    json capabilities = {
        {"supportsConfigurationDoneRequest", true},
        {"supportsFunctionBreakpoints", true},
        {"supportsConditionalBreakpoints", true},
        {"supportsHitConditionalBreakpoints", true},
        {"supportsLogPoints", true},
        {"supportsEvaluateForHovers", true},
        {"supportsSetVariable", true},
        {"supportsTerminateRequest", true},
        {"supportsLoadedSourcesRequest", true},
        {"supportsDelayedStackTraceLoading", true},
        {"exceptionBreakpointFilters", exception_filters()},
        {"supportsExceptionFilterOptions", true},
        {"supportsExceptionInfoRequest", true},
        {"supportsDataBreakpoints", true},
    };
    // Uncaught errors stop until the client says otherwise, as its filter's
    // default promises.
    exception_ids_ = {debuggee_->session().add_catchpoint(false, "")};
    // The capabilities include the two exception filters, with uncaught on by default to match the
    // catchpoint just added.
    respond(request, capabilities);
    // "initialized" follows the launch: breakpoints set after it can then
    // name procedures of the program and its sources.
}

void Adapter::on_launch(const json &request)
{
    if (!need_initialized(request)) return;
    if (launched_) {
        fail(request, "a program was already launched in this session");
        return;
    }
    std::string error;
    LaunchConfig config;
    // Parsing fills a local config, so a refused launch leaves config_ untouched and launched_
    // false, and a later launch may try again.
    if (!parse_launch(arguments_of(request), config, error)) {
        fail(request, error);
        return;
    }
    config_ = config;
    launched_ = true;
    // Procedures of these files can be named by function breakpoints.
    for (const std::string &source : config_.sources)
        debuggee_->session().source_index(source, error);
    // The shell starts on whichever of launch and configurationDone comes second. When
    // configurationDone was already received, the shell starts here, and a failure ends the
    // session.
    if (configuration_done_ && !start_shell(error)) {
        fail(request, error);
        end_session();
        return;
    }
    respond(request);
    // Without a prior configurationDone, "initialized" invites the client to send breakpoints and
    // then configurationDone, which starts the shell.
    if (!configuration_done_) event("initialized");
}

void Adapter::on_attach(const json &request)
{
    fail(request, "lumodap cannot attach: use launch, which starts the shell");
}

void Adapter::on_configuration_done(const json &request)
{
    if (!need_initialized(request)) return;
    if (configuration_done_) {
        fail(request, "configurationDone was already sent");
        return;
    }
    configuration_done_ = true;
    std::string error;
    // Before a launch this only records the flag; on_launch then starts the shell.
    if (launched_ && !start_shell(error)) {
        fail(request, error);
        // The error is also written to the client's stderr output, besides the failed response.
        output("stderr", "lumodap: " + error + "\n");
        end_session();
        return;
    }
    respond(request);
}

bool Adapter::start_shell(std::string &error)
{
    // With no_debug, every breakpoint already placed in the session is removed; the loop walks a
    // copy because removal changes the session's list.
    if (config_.no_debug) {
        // Run without debugging: no breakpoint stops the script.
        for (const lumo_ide::BreakpointEntry &b :
             std::vector<lumo_ide::BreakpointEntry>(debuggee_->session().breakpoints()))
            debuggee_->session().remove_breakpoint(b.id);
        config_.stop_on_entry = false;
    }
    // -1 means no entry breakpoint; on_stop compares each stop's hits against this id.
    entry_breakpoint_ = -1;
    if (config_.stop_on_entry) {
        // A temporary breakpoint on the script's first command, in the
        // project file, so the shell stops before anything runs.
        lumo_ide::DebugSession &session = debuggee_->session();
        const lumo_ide::SourceIndex *index = session.source_index(config_.program, error);
        int line = index ? index->next_command_line(1) : -1;
        if (line > 0) {
            lumo_ide::BreakpointSpec spec;
            spec.file = config_.program;
            spec.line = line;
            spec.temporary = true;
            std::string message;
            entry_breakpoint_ = session.add_breakpoint(spec, message);
        }
        // Failing to place the entry stop does not fail the start.
        error.clear();
    }
    // When a pending breakpoint resolves, for example once its procedure is defined, the client
    // learns its real line and file. No event is sent when the id is no longer in the session's
    // list.
    debuggee_->session().on_resolved = [this](int id) {
        for (const lumo_ide::BreakpointEntry &b : debuggee_->session().breakpoints())
            if (b.id == id)
                event("breakpoint", {{"reason", "changed"},
                                     {"breakpoint",
                                      {{"id", id},
                                       {"verified", true},
                                       {"line", b.line},
                                       {"source", source_json(b.file)}}}});
    };
    // The session asks this before stopping at a breakpoint. Ids that find_client does not know,
    // such as the entry breakpoint, always stop. For the client's own breakpoints the hit count is
    // raised first, so hits includes this hit when hit_stops tests it.
    debuggee_->session().hit_filter = [this](int id) {
        ClientBreakpoint *client = find_client(id);
        if (!client) return true;
        return hit_stops(*client, ++client->hits);
    };
    // A failed start changes neither the phase nor the sources and sends no events; the callers
    // end the session.
    if (!debuggee_->start(config_, error)) return false;
    // Starts from the configured sources; on_stop adds each new file it stops in.
    seen_sources_ = config_.sources;
    phase_ = Phase::running;
    event("process", {{"name", config_.program},
                      {"systemProcessId", debuggee_->pid()},
                      {"isLocalProcess", true},
                      {"startMethod", "launch"}});
    event("thread", {{"reason", "started"}, {"threadId", THREAD_ID}});
    return true;
}

void Adapter::on_disconnect(const json &request)
{
    // terminateDebuggee is not offered: the shell cannot run on without
    // its link, so the script always ends with the session.
    const json &a = arguments_of(request);
    // terminateDebuggee defaults to true, so only an explicit false leads to the note.
    if (a.value("terminateDebuggee", true) == false && debuggee_ && debuggee_->started())
        output("console", "lumodap: the script cannot run on without the debugger; it is "
                          "ended\n");
    // end_session runs while finished_ is still false, so its exited and terminated events go out
    // before this response. Setting finished_ afterwards makes every later request fail.
    end_session();
    respond(request);
    finished_ = true;
}

void Adapter::on_terminate(const json &request)
{
    if (!need_initialized(request)) return;
    // Only a running or stopped script can be terminated; before the start or after the end the
    // request fails.
    if (phase_ != Phase::running && phase_ != Phase::stopped) {
        fail(request, "no script is running");
        return;
    }
    // The response goes first; the exited and terminated events follow it.
    respond(request);
    end_session();
}

void Adapter::client_gone()
{
    // end_session runs before finished_ is set, so its exited and terminated events are still
    // sent.
    end_session();
    finished_ = true;
}

// Ends the shell if it still runs; the session (and with it the project
// file) goes; exited and terminated are reported once.
void Adapter::end_session()
{
    // Only a started shell is terminated. ending_waiter_ with EXIT_GRACE_MS replaces the usual
    // waiter so the exit handlers get their time. A negative status from terminate sends no exited
    // event.
    if (debuggee_ && debuggee_->started()) {
        debuggee_->session().peer().set_waiter(&ending_waiter_, EXIT_GRACE_MS);
        int status = debuggee_->terminate(EXIT_GRACE_MS);
        if (!finished_ && status >= 0) event("exited", {{"exitCode", status}});
    }
    // Dropping the Debuggee drops its session; the cleared containers_ make every
    // variablesReference the client holds out of range.
    debuggee_.reset();
    containers_.clear();
    phase_ = Phase::ended;
    // Sent at most once, and never before a launch or after a disconnect or a lost client has set
    // finished_.
    if (!terminated_sent_ && !finished_ && launched_) {
        terminated_sent_ = true;
        event("terminated");
    }
}

// ---------------------------------------------------------------- the shell's side

int Adapter::link_fd() const
{
    // -1 outside the running and stopped phases, also when a Debuggee still exists.
    return debuggee_ && (phase_ == Phase::running || phase_ == Phase::stopped)
               ? debuggee_->link_fd()
               : -1;
}
int Adapter::output_fd() const
{
    return debuggee_ ? debuggee_->output_fd() : -1;
}
int Adapter::error_fd() const
{
    return debuggee_ ? debuggee_->error_fd() : -1;
}

void Adapter::on_output_readable(int fd)
{
    // Ignored once the Debuggee is gone.
    if (debuggee_) debuggee_->drain(fd);
}

void Adapter::on_link_readable()
{
    if (!debuggee_) return;
    // One event per call. The check afterwards ends the session when the read itself closed the
    // link.
    on_event(debuggee_->session().next_event(0));
    end_if_link_lost();
}

// A wait for the shell that was given up (a signal, the client gone, no
// reply in time) closed the link half way through an exchange: the session
// cannot go on.
void Adapter::end_if_link_lost()
{
    // Only a started shell in the running or stopped phase is checked. A negative link means the
    // peer has closed it.
    if (!debuggee_ || !debuggee_->started()) return;
    if (phase_ != Phase::running && phase_ != Phase::stopped) return;
    const lumo_ide::Peer &peer = debuggee_->session().peer();
    if (peer.link() >= 0) return;
    // The peer's error tells the client why the session ends.
    output("stderr", "lumodap: " + peer.error() + "; the session ends\n");
    end_session();
}

void Adapter::on_event(const lumo_ide::Event &e)
{
    switch (e.kind) {
    case lumo_ide::Event::none:
        break;
    case lumo_ide::Event::stopped:
        on_stop();
        break;
    case lumo_ide::Event::error:
        on_error_report(e);
        break;
    case lumo_ide::Event::exited:
        on_shell_ended(e.exit_status);
        break;
    case lumo_ide::Event::lost:
        // The link went without an exit report, so the exit status is waited for, at most 5000 ms.
        // on_shell_ended sends exited only for a status that is not negative.
        on_shell_ended(debuggee_->session().peer().wait_exit(5000));
        break;
    case lumo_ide::Event::log:
        // A log point the shell decided: written as hit_stops writes one.
        output("console", e.logged.text + "\n",
               e.logged.file.empty()
                   ? json::object()
                   : json{{"source", source_json(e.logged.file)}, {"line", e.logged.line}});
        break;
    }
}

// Unlike end_session, this does not terminate the shell, and it sends terminated even without a
// launch check. Callers reach it only while debuggee_ is set.
void Adapter::on_shell_ended(int status)
{
    // The script's last output is passed on before the exited event.
    debuggee_->finish_output();
    if (status >= 0) event("exited", {{"exitCode", status}});
    debuggee_->end();
    debuggee_.reset();
    containers_.clear();
    phase_ = Phase::ended;
    if (!terminated_sent_) {
        terminated_sent_ = true;
        event("terminated");
    }
}

void Adapter::on_error_report(const lumo_ide::Event &e)
{
    // The script's output up to the error comes before the report.
    debuggee_->drain_all();
    // A plain error text is printed as it stands; otherwise the structured report is formatted.
    if (!e.error_text.empty()) {
        output("stderr", "the script failed:\n" + e.error_text + "\n");
        return;
    }
    const lumo_ide::ErrorReport &report = e.report;
    lumo_ide::FramePosition where;
    // A place counts only when it decodes to a file and a positive line.
    bool located = !report.where.empty() && lumo_ide::decode_frame(report.where, where) &&
                   !where.file.empty() && where.line > 0;
    // Example output: "Error: oops", "    at /p/a.tcl:12 in foo", "    12 | foo", "Error code:
    // NONE", then the full errorInfo. The location lines appear only when the place is known.
    std::string message = "Error: " + error_message(report.error_info) + "\n";
    json extra = json::object();
    if (located) {
        message += "    at " + where.file + ":" + std::to_string(where.line);
        if (!where.proc.empty()) message += " in " + where.proc;
        message += "\n";
        std::string line = source_line(where.file, where.line);
        if (!line.empty()) message += "    " + std::to_string(where.line) + " | " + line + "\n";
        // Column 1 lets the client link the report to the start of the failing line.
        extra = {{"source", source_json(where.file)}, {"line", where.line}, {"column", 1}};
    }
    message += "Error code: " + report.error_code + "\n";
    message += report.error_info + "\n";
    output("stderr", message, extra);
}

// Searches every file's breakpoints and then the function breakpoints, returning the first whose
// session id matches.
Adapter::ClientBreakpoint *Adapter::find_client(int session_id)
{
    for (auto &file : source_breakpoints_)
        for (ClientBreakpoint &b : file.second)
            if (b.session_id == session_id) return &b;
    for (ClientBreakpoint &b : function_breakpoints_)
        if (b.session_id == session_id) return &b;
    return nullptr;
}

// Each expression piece is evaluated in the stopped shell as "expr" with the expression as one
// quoted word. Example: "x is {$x+1}" with x = 2 gives "x is 3". A failing expression adds
// "<error: ...>" and does not stop the rest.
std::string Adapter::interpolate(const std::string &message)
{
    // A { never closed stays in the output as text.
    std::vector<lumo::log_message_piece> pieces;
    lumo::split_log_message(message, pieces);
    std::string out;
    for (const lumo::log_message_piece &p : pieces) {
        out += p.text;
        if (!p.expression) continue;
        lumo_ide::Reply r = debuggee_->session().evaluate("expr " + list_of({*p.expression}));
        out += r.ok ? r.text : "<error: " + r.text + ">";
    }
    return out;
}

// The hit condition is tested first, so a log point with one logs only on matching hits. Example:
// "% 3" passes on hits 3, 6 and 9; ">= 2" passes on every hit but the first. A condition that does
// not parse is ignored here, since add_breakpoint already answered it as unverified.
bool Adapter::hit_stops(const ClientBreakpoint &b, int hits)
{
    if (!b.hit_condition.empty()) {
        std::string op;
        long n = 0;
        if (parse_hit_condition(b.hit_condition, op, n)) {
            // The last branch is "%", whose n is never 0 after a successful parse.
            bool met = op == "=="   ? hits == n
                       : op == ">=" ? hits >= n
                       : op == ">"  ? hits > n
                                    : hits % n == 0;
            if (!met) return false;
        }
    }
    if (!b.log_message.empty()) {
        // The log line is linked to where the script is now.
        const lumo_ide::StopInfo &stop = debuggee_->session().stop();
        json extra = json::object();
        if (!stop.where.file.empty())
            extra = {{"source", source_json(stop.where.file)}, {"line", stop.where.line}};
        output("console", interpolate(b.log_message) + "\n", extra);
        // A log point never stops: the message is written and the script goes on.
        return false;
    }
    return true;
}

void Adapter::on_stop()
{
    const lumo_ide::StopInfo &stop = debuggee_->session().stop();
    // References from the previous stop end here, so a client cannot read variables from an
    // earlier stop.
    containers_.clear();
    // Hit conditions and log points were decided by the session's hit
    // filter: the stop's hits are the breakpoints that stop.
    json ids = json::array();
    // A stop on the entry breakpoint reports "entry", whatever reason the session gave.
    bool entry = entry_breakpoint_ >= 0 && std::find(stop.hits.begin(), stop.hits.end(),
                                                     entry_breakpoint_) != stop.hits.end();
    for (int id : stop.hits)
        if (id != entry_breakpoint_ && find_client(id)) ids.push_back(id);
    if (entry) entry_breakpoint_ = -1; // temporary: the session has removed it
    phase_ = Phase::stopped;
    // Each file is announced once, the first time the script stops in it.
    if (!stop.where.file.empty() && std::find(seen_sources_.begin(), seen_sources_.end(),
                                              stop.where.file) == seen_sources_.end()) {
        seen_sources_.push_back(stop.where.file);
        event("loadedSource", {{"reason", "new"}, {"source", source_json(stop.where.file)}});
    }
    json body = {{"reason", entry ? "entry" : reason_name(stop.reason)},
                 {"threadId", THREAD_ID},
                 {"allThreadsStopped", true}};
    // For a watchpoint the list is replaced below by the data breakpoint's id.
    if (stop.reason == StopReason::breakpoint) body["hitBreakpointIds"] = ids;
    const lumo_ide::StopDetail &d = stop.detail;
    if (stop.reason == StopReason::watchpoint) {
        body["hitBreakpointIds"] = json::array({d.id});
        // Examples: a write gives "x: 1 -> 2", a write to an unset x gives "x: <unset> -> 5", a
        // read gives "x read: 5", an unset gives "x unset (was 5)".
        std::string text =
            d.name + (d.operation == "read" ? " read: " + d.new_value
                      : d.operation == "unset"
                          ? " unset (was " + d.old_value + ")"
                          : ": " + (d.had_old ? d.old_value : std::string("<unset>")) + " -> " +
                                d.new_value);
        body["description"] = "Data breakpoint";
        body["text"] = text;
    } else if (stop.reason == StopReason::watch_scope) {
        body["description"] = "Data breakpoint removed";
        body["text"] = d.name + ": the procedure it was set in has returned";
        // The session has already dropped the watchpoint, so the client is told to remove its data
        // breakpoint.
        event("breakpoint",
              {{"reason", "removed"}, {"breakpoint", {{"id", d.id}, {"verified", false}}}});
    } else if (stop.reason == StopReason::error) {
        body["description"] =
            d.mode == "raised" ? "Paused on a raised error" : "Paused on an uncaught error";
        body["text"] = d.message;
    }
    // A stop message, such as one about a failed condition, replaces the description and text and
    // is also written to the console.
    if (!stop.message.empty()) {
        body["description"] = stop.message;
        body["text"] = stop.message;
        output("console", stop.message + "\n");
    }
    event("stopped", body);
}

// ---------------------------------------------------------------- breakpoints

json Adapter::add_breakpoint(const lumo_ide::BreakpointSpec &spec, const json &source_bp,
                             std::vector<ClientBreakpoint> &into)
{
    // One ClientBreakpoint is appended to into for every answer, verified or not, so the list and
    // the response keep the request's order. It also keeps the hit condition and log message that
    // hit_stops reads.
    ClientBreakpoint client;
    client.line = spec.line;
    client.hit_condition = source_bp.value("hitCondition", "");
    client.log_message = source_bp.value("logMessage", "");
    json result = {{"verified", false}};
    // An unverified breakpoint keeps the line asked for: editors match the
    // answers to their breakpoints by line.
    if (spec.proc.empty()) result["line"] = spec.line;
    std::string op;
    long n;
    // A hit condition that does not parse makes the breakpoint unverified before anything is
    // placed in the session.
    if (!client.hit_condition.empty() && !parse_hit_condition(client.hit_condition, op, n)) {
        result["message"] =
            "hit condition \"" + client.hit_condition + "\" is not N, >= N, > N or % N";
        into.push_back(client);
        return result;
    }
    std::string message;
    lumo_ide::DebugSession &session = debuggee_->session();
    // Only line breakpoints are checked against the file's index.
    if (spec.proc.empty()) {
        // A line where no command starts gets no breakpoint.
        std::string error;
        const lumo_ide::SourceIndex *index = session.source_index(spec.file, error);
        if (!index) {
            result["message"] = error;
            into.push_back(client);
            return result;
        }
        if (!index->starts_command(spec.line)) {
            int next = index->next_command_line(spec.line);
            result["message"] =
                "no command starts on line " + std::to_string(spec.line) +
                (next > 0 ? "; the next one is on line " + std::to_string(next) : "");
            into.push_back(client);
            return result;
        }
    }
    // A negative id means the session refused; its reason is in message.
    int id = session.add_breakpoint(spec, message);
    if (id < 0) {
        result["message"] = message;
        into.push_back(client);
        return result;
    }
    client.session_id = id;
    bool pending = false;
    // The session's entry tells whether the breakpoint is pending and, if it is not, the resolved
    // line and file, which may differ from those asked for.
    for (const lumo_ide::BreakpointEntry &b : session.breakpoints()) {
        if (b.id != id) continue;
        pending = b.pending;
        if (pending) continue;
        result["line"] = b.line;
        if (!b.file.empty()) result["source"] = source_json(b.file);
    }
    if (!message.empty()) result["message"] = message;
    result["id"] = id;
    // A pending one is verified by a breakpoint event once its procedure exists.
    result["verified"] = !pending;
    into.push_back(client);
    return result;
}

// Replaces all breakpoints of one file: the previous ones are removed from the session, and each
// requested one gets one answer, in order.
void Adapter::on_set_breakpoints(const json &request)
{
    if (!need_debuggee(request)) return;
    const json &a = arguments_of(request);
    // A missing "source" throws in at() and is answered as invalid arguments.
    std::string path = a.at("source").value("path", "");
    if (path.empty()) {
        fail(request, "setBreakpoints needs source.path");
        return;
    }
    // Breakpoints are stored under the normalised path, so a later request with the same path
    // finds and removes these.
    path = normalize_path(path);
    lumo_ide::DebugSession &session = debuggee_->session();
    for (const ClientBreakpoint &b : source_breakpoints_[path])
        if (b.session_id >= 0) session.remove_breakpoint(b.session_id);
    std::vector<ClientBreakpoint> list;
    json result = json::array();
    // "breakpoints" takes precedence over the older "lines" array; a request with neither clears
    // the file.
    if (a.contains("breakpoints")) {
        for (const json &b : a.at("breakpoints")) {
            lumo_ide::BreakpointSpec spec;
            spec.file = path;
            spec.line = b.at("line").get<int>();
            spec.condition = b.value("condition", "");
            // Given to a shell that decides hits itself; else decided in hit_stops.
            spec.hit_condition = b.value("hitCondition", "");
            spec.log_message = b.value("logMessage", "");
            result.push_back(add_breakpoint(spec, b, list));
        }
    } else if (a.contains("lines")) {
        for (const json &line : a.at("lines")) {
            lumo_ide::BreakpointSpec spec;
            spec.file = path;
            spec.line = line.get<int>();
            result.push_back(add_breakpoint(spec, json::object(), list));
        }
    }
    // Stored after the loop, replacing the old list even when the new one is empty.
    source_breakpoints_[path] = list;
    respond(request, {{"breakpoints", result}});
}

// Every request replaces all function breakpoints; the hit condition and log message are read from
// each entry by add_breakpoint.
void Adapter::on_set_function_breakpoints(const json &request)
{
    if (!need_debuggee(request)) return;
    const json &a = arguments_of(request);
    lumo_ide::DebugSession &session = debuggee_->session();
    for (const ClientBreakpoint &b : function_breakpoints_)
        if (b.session_id >= 0) session.remove_breakpoint(b.session_id);
    function_breakpoints_.clear();
    json result = json::array();
    for (const json &b : a.at("breakpoints")) {
        lumo_ide::BreakpointSpec spec;
        spec.proc = b.at("name").get<std::string>();
        spec.condition = b.value("condition", "");
        result.push_back(add_breakpoint(spec, b, function_breakpoints_));
    }
    respond(request, {{"breakpoints", result}});
}

void Adapter::on_set_exception_breakpoints(const json &request)
{
    if (!need_debuggee(request)) return;
    const json &a = arguments_of(request);
    // filters name plain ones, filterOptions ones with a condition.
    std::vector<std::pair<std::string, std::string>> wanted;
    // Example: filters ["uncaught"] and filterOptions [{filterId "raised", condition "POSIX
    // ENOENT"}] give two catchpoints, the second narrowed by its condition.
    if (a.contains("filters"))
        for (const json &f : a.at("filters"))
            wanted.push_back({f.get<std::string>(), ""});
    if (a.contains("filterOptions"))
        for (const json &f : a.at("filterOptions"))
            wanted.push_back({f.at("filterId").get<std::string>(), f.value("condition", "")});
    // All ids are checked before any catchpoint is removed, so an unknown filter leaves the
    // previous set in place.
    for (const auto &w : wanted) {
        if (w.first != "uncaught" && w.first != "raised") {
            fail(request, "no exception filter \"" + w.first + "\" (lumodap offers " +
                              exception_filters().dump() + ")");
            return;
        }
    }
    lumo_ide::DebugSession &session = debuggee_->session();
    // The previous catchpoints, the default uncaught one included, are removed; a request with no
    // filters leaves errors not stopping at all.
    for (int id : exception_ids_)
        session.remove_breakpoint(id);
    exception_ids_.clear();
    json result = json::array();
    for (const auto &w : wanted) {
        int id = session.add_catchpoint(w.first == "raised", w.second);
        exception_ids_.push_back(id);
        result.push_back({{"verified", true}, {"id", id}});
    }
    respond(request, {{"breakpoints", result}});
}

void Adapter::on_exception_info(const json &request)
{
    if (!need_stopped(request)) return;
    const lumo_ide::StopInfo &stop = debuggee_->session().stop();
    if (stop.reason != StopReason::error) {
        fail(request, "the script did not stop at an error");
        return;
    }
    const lumo_ide::StopDetail &d = stop.detail;
    respond(request,
            {{"exceptionId", d.error_code},
             {"description", d.message},
             {"breakMode", d.mode == "raised" ? "always" : "unhandled"},
             {"details",
              {{"message", d.message}, {"typeName", d.error_code}, {"stackTrace", d.error_info}}}});
}

// A data breakpoint's id: the frame and the variable's name there, a global
// qualified ("::name"), an element as name(key).
void Adapter::on_data_breakpoint_info(const json &request)
{
    if (!need_stopped(request)) return;
    const json &a = arguments_of(request);
    std::string name = a.at("name").get<std::string>();
    // With reference 0 the name is taken as it stands, in frameId's frame (0 when absent).
    int ref = a.value("variablesReference", 0);
    int frame = a.value("frameId", 0);
    std::string variable = name;
    if (ref > 0) {
        // References are 1-based positions in containers_. One out of range gets a successful
        // answer with a null dataId, so nothing can be watched.
        if (ref > static_cast<int>(containers_.size())) {
            respond(request, {{"dataId", nullptr}, {"description", "no such variables"}});
            return;
        }
        const Container &c = containers_[static_cast<size_t>(ref - 1)];
        frame = c.frame;
        if (c.kind == Container::globals) {
            variable = "::" + name;
        } else if (c.kind == Container::array) {
            variable = c.name + "(" + name + ")";
        } else if (c.kind != Container::locals) {
            respond(request, {{"dataId", nullptr},
                              {"description", "an element of a value, not a variable"}});
            return;
        }
    }
    // Example: element "k" of array "arr" in frame 2 gives "2:arr(k)", and global "x" from frame 0
    // gives "0:::x". on_set_data_breakpoints reads the number before the first colon as the frame
    // and the rest as the variable.
    respond(request, {{"dataId", std::to_string(frame) + ":" + variable},
                      {"description", variable},
                      {"accessTypes", json::array({"read", "write", "readWrite"})},
                      {"canPersist", false}});
}

void Adapter::on_set_data_breakpoints(const json &request)
{
    if (!need_debuggee(request)) return;
    const json &a = arguments_of(request);
    lumo_ide::DebugSession &session = debuggee_->session();
    const json &list = a.at("breakpoints");
    // An empty list is accepted in any phase, so data breakpoints can be cleared while the script
    // runs.
    if (phase_ != Phase::stopped && !list.empty()) {
        fail(request, "data breakpoints are set while the script is stopped");
        return;
    }
    for (int id : data_ids_)
        session.remove_breakpoint(id); // one that went with its frame is gone already
    data_ids_.clear();
    json result = json::array();
    // Each data breakpoint selects its own frame; the client's selection is restored afterwards.
    int selected = session.selected_frame();
    for (const json &b : list) {
        std::string data_id = b.at("dataId").get<std::string>();
        std::string access = b.value("accessType", "write");
        // "read" stays "read", "readWrite" becomes "access", and anything else, "write" included,
        // becomes "write".
        std::string mode = access == "read" ? "read" : access == "readWrite" ? "access" : "write";
        size_t colon = data_id.find(':');
        std::string error;
        // A dataId without a colon gives frame -1 and an unverified answer.
        int frame = colon == std::string::npos ? -1 : std::atoi(data_id.c_str());
        if (frame < 0 || !select(frame, error)) {
            result.push_back({{"verified", false},
                              {"message", error.empty() ? "unreadable dataId " + data_id : error}});
            continue;
        }
        std::string message;
        // The watchpoint is set in the frame just selected, on the name after the first colon.
        int id = session.add_watchpoint(data_id.substr(colon + 1), mode, message);
        if (id < 0) {
            result.push_back({{"verified", false}, {"message", message}});
            continue;
        }
        data_ids_.push_back(id);
        result.push_back({{"verified", true}, {"id", id}});
    }
    std::string ignored;
    // Gives back the frame the client had selected, so later scopes and evaluations see the same
    // frame.
    if (phase_ == Phase::stopped) select(selected, ignored);
    respond(request, {{"breakpoints", result}});
}

// ---------------------------------------------------------------- execution

void Adapter::on_threads(const json &request)
{
    // Always the one thread, whatever the phase.
    respond(request, {{"threads", json::array({{{"id", THREAD_ID}, {"name", "main"}}})}});
}

void Adapter::step(const json &request, Resume how)
{
    if (!need_stopped(request)) return;
    lumo_ide::DebugSession &session = debuggee_->session();
    // Depth 0 is the global level. stepOut is refused there and the client is told again that the
    // script is stopped.
    if (how == Resume::finish && session.stop().depth == 0) {
        fail(request, "stepOut: the script is at the global level, where no procedure can "
                      "return; it stays stopped");
        still_stopped();
        return;
    }
    // When the shell ended during the resume, the request still succeeds and the end is reported,
    // waiting up to 5000 ms for the exit status. Any other failure leaves the script stopped.
    if (!session.resume(how)) {
        if (session.ended()) {
            respond(request);
            on_shell_ended(session.peer().wait_exit(5000));
        } else {
            fail(request, session.error());
            still_stopped();
        }
        return;
    }
    // References from this stop end as soon as the script runs.
    containers_.clear();
    phase_ = Phase::running;
    // Only continue reports allThreadsContinued.
    respond(request, how == Resume::cont ? json{{"allThreadsContinued", true}} : json::object());
}

// A resume that failed left the script where it was: clients that took the
// thread for running upon sending the request see it stopped again.
void Adapter::still_stopped()
{
    // preserveFocusHint asks the client to leave the editor where it is.
    event("stopped", {{"reason", "step"},
                      {"threadId", THREAD_ID},
                      {"allThreadsStopped", true},
                      {"preserveFocusHint", true}});
}

void Adapter::on_continue(const json &request)
{
    // continue, next, stepIn and stepOut map to Resume::cont, next, step and finish.
    step(request, Resume::cont);
}
void Adapter::on_next(const json &request)
{
    step(request, Resume::next);
}
void Adapter::on_step_in(const json &request)
{
    step(request, Resume::step);
}
void Adapter::on_step_out(const json &request)
{
    step(request, Resume::finish);
}

void Adapter::on_pause(const json &request)
{
    if (!need_initialized(request)) return;
    if (phase_ != Phase::running) {
        fail(request,
             phase_ == Phase::stopped ? "the script is already stopped" : "no script is running");
        return;
    }
    // The response only confirms that the pause was asked for; the stop itself arrives later
    // through on_event, like any other stop.
    if (!debuggee_->session().pause()) {
        fail(request, "the shell is gone");
        return;
    }
    respond(request);
}

// ---------------------------------------------------------------- inspection

void Adapter::on_stack_trace(const json &request)
{
    if (!need_stopped(request)) return;
    const json &a = arguments_of(request);
    int start = a.value("startFrame", 0);
    int levels = a.value("levels", 0);
    std::vector<lumo_ide::FrameInfo> frames;
    if (!debuggee_->session().backtrace(frames)) {
        fail(request, debuggee_->session().error());
        return;
    }
    json list = json::array();
    int total = static_cast<int>(frames.size());
    // Paging example: startFrame 2 with levels 3 gives frames 2 to 4; levels 0 gives every frame
    // from startFrame. A negative start begins at 0.
    for (int i = std::max(start, 0); i < total && (levels <= 0 || i < start + levels); ++i) {
        const lumo_ide::FrameInfo &f = frames[static_cast<size_t>(i)];
        // The global frame shows "(global)"; other frames show the call as written, or the
        // procedure name when there is none.
        std::string name = f.proc.empty() ? "(global)" : f.call.empty() ? f.proc : f.call;
        // A frame's id is its index in the backtrace, which is also what select_frame takes; a
        // line that is not positive is sent as 0 with column 0.
        json frame = {{"id", i},
                      {"name", name},
                      {"line", f.line > 0 ? f.line : 0},
                      {"column", f.line > 0 ? 1 : 0}};
        // A frame without a file has no source to open and is shown as subtle.
        if (!f.file.empty())
            frame["source"] = source_json(f.file);
        else
            frame["presentationHint"] = "subtle";
        list.push_back(frame);
    }
    respond(request, {{"stackFrames", list}, {"totalFrames", total}});
}

bool Adapter::select(int frame_id, std::string &error)
{
    lumo_ide::DebugSession &session = debuggee_->session();
    // An already selected frame needs no exchange with the shell.
    if (session.selected_frame() == frame_id) return true;
    if (session.select_frame(frame_id)) return true;
    // When the session gives no reason, "no frame N" is used.
    error = session.error().empty() ? "no frame " + std::to_string(frame_id) : session.error();
    return false;
}

// References are 1-based positions in containers_ and last until it is cleared at the next stop,
// resume or session end. Example: the first scopes request after a stop gives Locals 1 and Globals
// 2.
int Adapter::reference(const Container &c)
{
    containers_.push_back(c);
    return static_cast<int>(containers_.size());
}

// Each scopes request adds two new references, even for a frame already asked about.
void Adapter::on_scopes(const json &request)
{
    if (!need_stopped(request)) return;
    int frame = arguments_of(request).at("frameId").get<int>();
    std::string error;
    if (!select(frame, error)) {
        fail(request, error);
        return;
    }
    json scopes = json::array();
    scopes.push_back({{"name", "Locals"},
                      {"presentationHint", "locals"},
                      {"variablesReference", reference({Container::locals, frame, "", ""})},
                      {"expensive", false}});
    scopes.push_back({{"name", "Globals"},
                      {"variablesReference", reference({Container::globals, frame, "", ""})},
                      {"expensive", false}});
    respond(request, {{"scopes", scopes}});
}

// One variable for the client; arrays, dicts and longer lists get a
// reference to expand them.
json Adapter::variable_json(const std::string &name, const std::string &value,
                            const std::string &type, bool is_array, int frame,
                            const std::string &read_name, const std::string &evaluate_name)
{
    // The shown value is cut at VALUE_LIMIT characters; the children, where there are any, carry
    // the full content.
    json v = {{"name", name},
              {"value", lumo_ide::shorten(value, VALUE_LIMIT)},
              {"type", type},
              {"variablesReference", 0}};
    if (!evaluate_name.empty()) v["evaluateName"] = evaluate_name;
    std::vector<std::string> elements, heading;
    // Tried in order: relation, array, dict with a non-empty even element count, then list with at
    // least LIST_EXPAND_MIN elements. Example: list "a b c" stays flat; "a b c d" gets a reference
    // with indexedVariables 4; dict "a 1 b 2" gets namedVariables 2.
    if (type == "Relation" && lumo_ide::relation_parts(value, heading, elements)) {
        // A relation: its heading and size, its tuples as children.
        v["value"] = lumo_ide::relation_summary(value);
        v["type"] = "relation";
        if (!elements.empty()) {
            // Relation, dict and list containers store the value text itself, so their children
            // come from this copy. An array container stores only the name and is read from the
            // shell when expanded.
            v["variablesReference"] = reference({Container::relation, frame, "", value});
            v["indexedVariables"] = elements.size();
        }
    } else if (is_array) {
        v["value"] = "array";
        v["type"] = "array";
        // read_name is the name the array is read by, such as "::a" for a global.
        v["variablesReference"] = reference({Container::array, frame, read_name, ""});
    } else if (type == "dict" && split_list(value, elements) && !elements.empty() &&
               elements.size() % 2 == 0) {
        v["variablesReference"] = reference({Container::dict, frame, "", value});
        v["namedVariables"] = elements.size() / 2;
    } else if (type == "list" && split_list(value, elements) &&
               static_cast<int>(elements.size()) >= LIST_EXPAND_MIN) {
        v["variablesReference"] = reference({Container::list, frame, "", value});
        v["indexedVariables"] = elements.size();
    }
    return v;
}

// The internal type of each scalar variable of the selected frame (or of
// the global ones): what Tcl holds the value as, "dict" and "list" among
// them. Read through links in a lambda, so the frame gains no variable, and
// without changing any value's representation.
std::map<std::string, std::string> Adapter::value_types(bool globals)
{
    // The lambda returns a flat name and type list. "info locals" or "info globals" is substituted
    // in the selected frame before apply runs, and upvar 1 then reaches that frame's variables.
    // For globals the whole command runs through uplevel #0, so level 1 is the global frame.
    static const char lambda[] = R"tcl({{names} {
    set out {}
    foreach name $names {
        upvar 1 $name v
        if {[info exists v] && ![array exists v]} {lappend out $name [__lumo_typeof__ v]}
    }
    return $out
}})tcl";
    std::string script =
        std::string("apply ") + lambda + (globals ? " [info globals]" : " [info locals]");
    // list_of quotes the script as one word for uplevel.
    if (globals) script = "uplevel #0 " + list_of({script});
    lumo_ide::Reply r = debuggee_->session().evaluate(script);
    std::map<std::string, std::string> types;
    std::vector<std::string> pairs;
    // A failed evaluation gives an empty map, and a trailing odd element is ignored.
    if (r.ok && split_list(r.text, pairs))
        for (size_t i = 0; i + 1 < pairs.size(); i += 2)
            types[pairs[i]] = pairs[i + 1];
    return types;
}

void Adapter::on_variables(const json &request)
{
    if (!need_stopped(request)) return;
    int ref = arguments_of(request).at("variablesReference").get<int>();
    if (ref < 1 || ref > static_cast<int>(containers_.size())) {
        fail(request,
             "no variables with reference " + std::to_string(ref) + " (they last while stopped)");
        return;
    }
    // Copied because variable_json's reference() appends to containers_, which may reallocate it
    // and leave a reference into it dangling.
    Container c = containers_[static_cast<size_t>(ref - 1)];
    lumo_ide::DebugSession &session = debuggee_->session();
    std::string error;
    if (!select(c.frame, error)) {
        fail(request, error);
        return;
    }
    // Paging: children start..start+count-1 (count 0: all from start).
    const json &a = arguments_of(request);
    // Paging example: start 10 with count 5 gives children 10 to 14; negative values count as 0.
    size_t first = static_cast<size_t>(std::max(0, a.value("start", 0)));
    size_t count = static_cast<size_t>(std::max(0, a.value("count", 0)));
    auto paged = [first, count](size_t i) { return i >= first && (!count || i < first + count); };
    json list = json::array();
    std::vector<std::string> elements;
    switch (c.kind) {
    case Container::locals:
    case Container::globals: {
        std::vector<lumo_ide::VariableItem> items;
        bool ok = c.kind == Container::locals ? session.locals(items) : session.globals(items);
        if (!ok) {
            fail(request, session.error());
            return;
        }
        // Sorted by name, with the same order for locals and globals.
        std::sort(items.begin(), items.end(),
                  [](const lumo_ide::VariableItem &x, const lumo_ide::VariableItem &y) {
                      return x.name < y.name;
                  });
        // The types of all scalar variables come from one evaluation rather than one per variable.
        std::map<std::string, std::string> types = value_types(c.kind == Container::globals);
        const lumo_ide::ReturnInfo &returned = session.stop().returned;
        // The return value is shown only among the innermost frame's locals, and only when the
        // stop reports one; a code other than 0 shows as "code N".
        if (c.kind == Container::locals && c.frame == 0 && returned.valid) {
            json v = {{"name", "Return value"},
                      {"value", returned.value},
                      {"type", returned.code == 0 ? "" : "code " + std::to_string(returned.code)},
                      {"variablesReference", 0},
                      {"presentationHint", {{"kind", "virtual"}, {"attributes", {"readOnly"}}}}};
            list.push_back(v);
        }
        for (const lumo_ide::VariableItem &item : items) {
            std::string read_name = c.kind == Container::globals ? "::" + item.name : item.name;
            bool is_array = item.type == "array";
            // A name that the lambda did not report gets type "", so its value does not expand as
            // a dict or list.
            std::string type = is_array ? "array" : types[item.name];
            json v =
                variable_json(item.name, item.value, type, is_array, c.frame, read_name, read_name);
            // For a variable that could not be read, the value holds the error text, shown in
            // angle brackets.
            if (item.error) v["value"] = "<" + item.value + ">";
            list.push_back(v);
        }
        break;
    }
    case Container::array: {
        // -stride 2 sorts key and value pairs together by key, in dictionary order, so "a2" comes
        // before "a10".
        lumo_ide::Reply r =
            session.evaluate("lsort -stride 2 -dictionary [array get " + list_of({c.name}) + "]");
        if (!r.ok || !split_list(r.text, elements)) {
            fail(request, r.ok ? "unreadable array" : r.text);
            return;
        }
        for (size_t i = 0; i + 1 < elements.size(); i += 2) {
            // Paging counts pairs, so pair i/2 is the child's index.
            if (!paged(i / 2)) continue;
            std::string element = c.name + "(" + elements[i] + ")";
            list.push_back(
                variable_json(elements[i], elements[i + 1], "", false, c.frame, element, element));
        }
        break;
    }
    case Container::dict:
        // Children of dicts, lists and arrays are passed type "", so they show flat and do not
        // expand further.
        split_list(c.value, elements);
        for (size_t i = 0; i + 1 < elements.size(); i += 2)
            if (paged(i / 2))
                list.push_back(
                    variable_json(elements[i], elements[i + 1], "", false, c.frame, "", ""));
        break;
    case Container::list:
        split_list(c.value, elements);
        for (size_t i = 0; i < elements.size(); ++i)
            if (paged(i))
                list.push_back(
                    variable_json(std::to_string(i), elements[i], "", false, c.frame, "", ""));
        break;
    case Container::relation: {
        // Each tuple as a dict of its attributes.
        std::vector<std::string> heading;
        // Each tuple is passed as type "dict", so it expands into its attributes.
        lumo_ide::relation_parts(c.value, heading, elements);
        for (size_t i = 0; i < elements.size(); ++i)
            if (paged(i))
                list.push_back(
                    variable_json(std::to_string(i), elements[i], "dict", false, c.frame, "", ""));
        break;
    }
    }
    respond(request, {{"variables", list}});
}

void Adapter::on_set_variable(const json &request)
{
    if (!need_stopped(request)) return;
    const json &a = arguments_of(request);
    int ref = a.at("variablesReference").get<int>();
    std::string name = a.at("name").get<std::string>();
    std::string value = a.at("value").get<std::string>();
    // The arguments are read first, so a missing field is answered as invalid arguments before the
    // reference is checked.
    if (ref < 1 || ref > static_cast<int>(containers_.size())) {
        fail(request, "no variables with reference " + std::to_string(ref));
        return;
    }
    Container c = containers_[static_cast<size_t>(ref - 1)];
    std::string target;
    // Example: element "k" of array "arr" becomes "arr(k)", and global "x" becomes "::x".
    switch (c.kind) {
    case Container::locals:
        target = name;
        break;
    case Container::globals:
        target = "::" + name;
        break;
    case Container::array:
        target = c.name + "(" + name + ")";
        break;
    default:
        fail(request,
             "an element of a dict or list value cannot be set here; evaluate dict set or lset");
        return;
    }
    std::string error;
    // The frame is selected so a local name resolves in the frame its container came from.
    if (!select(c.frame, error)) {
        fail(request, error);
        return;
    }
    lumo_ide::Reply r = debuggee_->session().set_variable(target, value);
    if (!r.ok) {
        fail(request, r.text);
        return;
    }
    // The response carries the shell's reply text as the new value.
    respond(request, {{"value", r.text}});
    // The note about the stopped command is written only once per adapter.
    if (!substitution_noted_) {
        substitution_noted_ = true;
        output("console", "Note: the stopped command's words were substituted before it "
                          "stopped, so it still uses the old value; the new value counts from "
                          "the next command.\n");
    }
}

void Adapter::on_evaluate(const json &request)
{
    if (!need_stopped(request)) return;
    const json &a = arguments_of(request);
    std::string expression = a.at("expression").get<std::string>();
    std::string context = a.value("context", "repl");
    std::string error;
    lumo_ide::DebugSession &session = debuggee_->session();
    // Without a frame, DAP means the global scope: the outermost frame.
    int frame = 0;
    if (a.contains("frameId")) {
        // An explicit frameId is used as it stands.
        frame = a.at("frameId").get<int>();
    } else {
        std::vector<lumo_ide::FrameInfo> frames;
        if (!session.backtrace(frames)) {
            fail(request, session.error());
            return;
        }
        // The last backtrace entry is the outermost frame.
        frame = static_cast<int>(frames.size()) - 1;
    }
    if (!select(frame, error)) {
        fail(request, error);
        return;
    }
    std::string name;
    // Outside the REPL, such as on a hover or a watch, a plain variable reference is read with
    // session.variable and is not run as a script. Example: hovering "$a(x)" reads a(x).
    // Everything else, and every REPL input, is evaluated.
    lumo_ide::Reply r = context != "repl" && variable_like(expression, name)
                            ? session.variable(name)
                            : session.evaluate(expression);
    debuggee_->drain_all(); // what the evaluation printed comes first
    if (!r.ok) {
        fail(request, r.text);
        return;
    }
    // Results never expand: their reference is always 0.
    respond(request, {{"result", r.text}, {"variablesReference", 0}});
}

void Adapter::on_loaded_sources(const json &request)
{
    if (!need_initialized(request)) return;
    json sources = json::array();
    // Before the shell starts, seen_sources_ is empty and the configured sources are listed; after
    // that it holds those sources plus every file a stop was made in.
    for (const std::string &s : seen_sources_.empty() ? config_.sources : seen_sources_)
        sources.push_back(source_json(s));
    respond(request, {{"sources", sources}});
}

} // namespace lumo_dap
