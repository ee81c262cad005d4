// lumodap's dispatcher and session: see dap_adapter.h.
#include "dap_adapter.h"

#include <fstream>

namespace lumo_dap {

using lumo_ide::Io;

namespace {

const int THREAD_ID = 1;

// The request's arguments object ({} when absent); a non-object is refused
// by the caller's type checks.
const json &arguments_of(const json &request) {
    static const json empty = json::object();
    auto it = request.find("arguments");
    return it == request.end() || it->is_null() ? empty : *it;
}

// The first line of a file's line N (1-based), "" when unreadable.
std::string source_line(const std::string &file, int line) {
    std::ifstream in(file);
    std::string text;
    for (int n = 1; std::getline(in, text); ++n)
        if (n == line) return text;
    return "";
}

// The error message alone: errorInfo up to the trace Tcl appends.
std::string error_message(const std::string &error_info) {
    for (const char *marker : {"\n    while executing", "\n    invoked from within",
                               "\n    while compiling", "\n    (procedure"}) {
        size_t at = error_info.find(marker);
        if (at != std::string::npos) return error_info.substr(0, at);
    }
    return error_info;
}

std::string base_name(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

json source_json(const std::string &path) {
    return json{{"name", base_name(path)}, {"path", path}};
}

}  // namespace

Adapter::~Adapter() { end_session(true); }

const Adapter::Route *Adapter::route(const std::string &command) {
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
        {"pause", &Adapter::on_pause},
        {"stackTrace", &Adapter::on_stack_trace},
        {"scopes", &Adapter::on_scopes},
        {"variables", &Adapter::on_variables},
        {"evaluate", &Adapter::on_evaluate},
        {"loadedSources", &Adapter::on_loaded_sources},
        {"disconnect", &Adapter::on_disconnect},
        {"terminate", &Adapter::on_terminate},
    };
    for (const Route &r : table)
        if (command == r.command) return &r;
    return nullptr;
}

// ---------------------------------------------------------------- messages

void Adapter::respond(const json &request, json body) {
    json message = {{"seq", seq_++},
                    {"type", "response"},
                    {"request_seq", request.value("seq", 0)},
                    {"success", true},
                    {"command", request.value("command", "")}};
    if (!body.is_null()) message["body"] = std::move(body);
    client_.send(message);
}

void Adapter::fail(const json &request, const std::string &text) {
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

void Adapter::event(const std::string &name, json body) {
    json message = {{"seq", seq_++}, {"type", "event"}, {"event", name}};
    if (!body.is_null()) message["body"] = std::move(body);
    client_.send(message);
}

void Adapter::output(const std::string &category, const std::string &text, const json &extra) {
    json body = {{"category", category}, {"output", text}};
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
    event("output", std::move(body));
}

void Adapter::handle(const Incoming &incoming) {
    if (incoming.kind == Incoming::fault) {
        fail(json(), incoming.error);
        return;
    }
    const json &request = incoming.body;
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
    if (args != request.end() && !args->is_null() && !args->is_object()) {
        fail(request, "\"arguments\" must be an object");
        return;
    }
    if (finished_) {
        fail(request, "the session has ended");
        return;
    }
    const Route *r = route(command->get<std::string>());
    if (!r) {
        fail(request, "unrecognised request \"" + command->get<std::string>() + "\"");
        return;
    }
    try {
        (this->*(r->handler))(request);
    } catch (const json::exception &e) {
        // A field of the wrong type met deep in a handler.
        fail(request, std::string("invalid arguments: ") + e.what());
    }
}

bool Adapter::need_initialized(const json &request) {
    if (initialized_) return true;
    fail(request, "the client must send initialize first");
    return false;
}

bool Adapter::need_stopped(const json &request) {
    if (!need_initialized(request)) return false;
    if (phase_ == Phase::stopped) return true;
    fail(request, phase_ == Phase::running ? "the script is running; pause it first"
                                           : "no script is stopped");
    return false;
}

// ---------------------------------------------------------------- life cycle

void Adapter::on_initialize(const json &request) {
    if (initialized_) {
        fail(request, "initialize was already sent");
        return;
    }
    initialized_ = true;
    json capabilities = {
        {"supportsConfigurationDoneRequest", true},
        {"supportsTerminateRequest", true},
        {"supportTerminateDebuggee", true},
        {"supportsLoadedSourcesRequest", true},
        {"supportsDelayedStackTraceLoading", true},
        {"exceptionBreakpointFilters", json::array()},
    };
    respond(request, capabilities);
    event("initialized");
}

void Adapter::on_launch(const json &request) {
    if (!need_initialized(request)) return;
    if (launched_) {
        fail(request, "a program was already launched in this session");
        return;
    }
    std::string error;
    LaunchConfig config;
    if (!parse_launch(arguments_of(request), config, error)) {
        fail(request, error);
        return;
    }
    config_ = config;
    launched_ = true;
    if (configuration_done_ && !start_shell(error)) {
        fail(request, error);
        end_session(true);
        return;
    }
    respond(request);
}

void Adapter::on_attach(const json &request) {
    fail(request, "lumodap cannot attach: use launch, which starts the shell");
}

void Adapter::on_configuration_done(const json &request) {
    if (!need_initialized(request)) return;
    if (configuration_done_) {
        fail(request, "configurationDone was already sent");
        return;
    }
    configuration_done_ = true;
    std::string error;
    if (launched_ && !start_shell(error)) {
        fail(request, error);
        output("stderr", "lumodap: " + error + "\n");
        end_session(true);
        return;
    }
    respond(request);
}

bool Adapter::start_shell(std::string &error) {
    debuggee_.reset(new Debuggee([this](const char *category, const std::string &text) {
        output(category, text);
    }));
    std::vector<lumo_ide::Breakpoint> initial;
    for (const auto &file : breakpoints_)
        for (const SourceBreakpoint &b : file.second) initial.push_back({file.first, b.line});
    if (!debuggee_->start(config_, initial, error)) return false;
    phase_ = Phase::running;
    event("process", {{"name", config_.program},
                      {"systemProcessId", debuggee_->peer().pid()},
                      {"isLocalProcess", true},
                      {"startMethod", "launch"}});
    event("thread", {{"reason", "started"}, {"threadId", THREAD_ID}});
    if (config_.stop_on_entry && !config_.no_debug) {
        // The shell polls before its first traced command, the script's first.
        pending_reason_ = "entry";
        debuggee_->peer().send_signal(lumo_ide::BREAK);
    }
    return true;
}

void Adapter::on_disconnect(const json &request) {
    end_session(true);
    respond(request);
    finished_ = true;
}

void Adapter::on_terminate(const json &request) {
    if (!need_initialized(request)) return;
    if (!debuggee_ || phase_ == Phase::ended || phase_ == Phase::idle) {
        fail(request, "no script is running");
        return;
    }
    respond(request);
    end_session(true);
}

void Adapter::client_gone() {
    end_session(true);
    finished_ = true;
}

// Ends the shell (killing it when asked and still there), removes the project
// file, reports exited and terminated once.
void Adapter::end_session(bool kill_shell) {
    if (debuggee_ && debuggee_->started()) {
        int status;
        if (kill_shell) {
            debuggee_->drain_all();
            debuggee_->end();
            status = debuggee_->peer().wait_exit(0);
        } else {
            status = debuggee_->finish();
        }
        if (!finished_ && status >= 0) event("exited", {{"exitCode", status}});
    } else if (debuggee_) {
        debuggee_->end();
    }
    phase_ = Phase::ended;
    if (!terminated_sent_ && !finished_ && launched_) {
        terminated_sent_ = true;
        event("terminated");
    }
}

// ---------------------------------------------------------------- the shell's side

int Adapter::link_fd() const { return debuggee_ && phase_ != Phase::ended ? debuggee_->link_fd() : -1; }
int Adapter::output_fd() const { return debuggee_ ? debuggee_->output_fd() : -1; }
int Adapter::error_fd() const { return debuggee_ ? debuggee_->error_fd() : -1; }

void Adapter::on_output_readable(int fd) {
    if (debuggee_) debuggee_->drain(fd);
}

void Adapter::on_link_readable() {
    if (!debuggee_) return;
    lumo_ide::Peer &peer = debuggee_->peer();
    lumo_ide::Header h;
    if (peer.read_header(h, 30000) != Io::ok) {
        on_shell_ended();
        return;
    }
    if (h.kind == lumo_ide::STEP_INTO) {
        std::string report;
        if (!debuggee_->wait_link_readable() || peer.receive_message(report, 30000) != Io::ok) {
            on_shell_ended();
            return;
        }
        on_stop(report);
    } else if (h.kind == lumo_ide::ERROR_MESSAGE) {
        on_error_report();
    } else if (h.kind == lumo_ide::MESSAGE) {
        std::string ignored;
        if (peer.receive_payload(h, ignored, 30000) != Io::ok) on_shell_ended();
    }
}

void Adapter::on_shell_ended() {
    if (debuggee_) debuggee_->drain_all();
    end_session(false);
}

void Adapter::on_error_report() {
    lumo_ide::Peer &peer = debuggee_->peer();
    std::string text;
    if (!debuggee_->wait_link_readable() || peer.receive_message(text, 30000) != Io::ok) {
        on_shell_ended();
        return;
    }
    peer.send_ack();  // the one header the shell waits for before it ends
    debuggee_->drain_all();
    lumo_ide::ErrorReport report;
    if (!lumo_ide::decode_error_report(text, report)) {
        output("stderr", "the script failed:\n" + text + "\n");
        return;
    }
    lumo_ide::FramePosition where;
    bool located = !report.where.empty() && lumo_ide::decode_frame(report.where, where) &&
                   !where.file.empty() && where.line > 0;
    std::string message = "Error: " + error_message(report.error_info) + "\n";
    json extra = json::object();
    if (located) {
        message += "    at " + where.file + ":" + std::to_string(where.line);
        if (!where.proc.empty()) message += " in " + where.proc;
        message += "\n";
        std::string line = source_line(where.file, where.line);
        if (!line.empty()) message += "    " + std::to_string(where.line) + " | " + line + "\n";
        extra = {{"source", source_json(where.file)}, {"line", where.line}, {"column", 1}};
    }
    message += "Error code: " + report.error_code + "\n";
    message += report.error_info + "\n";
    output("stderr", message, extra);
}

void Adapter::on_stop(const std::string &report_text) {
    phase_ = Phase::stopped;
    last_stop_ = lumo_ide::StopReport();
    stop_position_ = lumo_ide::FramePosition();
    if (lumo_ide::decode_stop_report(report_text, last_stop_))
        lumo_ide::decode_frame(last_stop_.where, stop_position_);
    std::string reason = pending_reason_.empty() ? "breakpoint" : pending_reason_;
    pending_reason_.clear();
    json body = {{"reason", reason}, {"threadId", THREAD_ID}, {"allThreadsStopped", true}};
    if (reason == "breakpoint") {
        json ids = json::array();
        auto it = breakpoints_.find(stop_position_.file);
        if (it != breakpoints_.end())
            for (const SourceBreakpoint &b : it->second)
                if (b.line == stop_position_.line) ids.push_back(b.id);
        body["hitBreakpointIds"] = ids;
    }
    event("stopped", body);
}

void Adapter::resume(int32_t kind) {
    if (!debuggee_->peer().send_signal(kind)) {
        on_shell_ended();
        return;
    }
    phase_ = Phase::running;
}

// ---------------------------------------------------------------- requests

void Adapter::on_set_breakpoints(const json &request) {
    if (!need_initialized(request)) return;
    const json &a = arguments_of(request);
    std::string path = a.at("source").value("path", "");
    if (path.empty()) {
        fail(request, "setBreakpoints needs source.path");
        return;
    }
    path = normalize_path(path);
    std::vector<SourceBreakpoint> list;
    json result = json::array();
    if (a.contains("breakpoints")) {
        for (const json &b : a.at("breakpoints")) {
            int line = b.at("line").get<int>();
            SourceBreakpoint sb{next_breakpoint_id_++, line};
            list.push_back(sb);
            result.push_back({{"id", sb.id}, {"verified", true}, {"line", line}, {"source", source_json(path)}});
        }
    }
    if (phase_ == Phase::running || phase_ == Phase::stopped) {
        fail(request, "changing breakpoints while the script runs is not available yet");
        return;
    }
    breakpoints_[path] = list;
    respond(request, {{"breakpoints", result}});
}

void Adapter::on_set_function_breakpoints(const json &request) {
    if (!need_initialized(request)) return;
    fail(request, "function breakpoints are not available yet");
}

void Adapter::on_set_exception_breakpoints(const json &request) {
    if (!need_initialized(request)) return;
    respond(request, {{"breakpoints", json::array()}});
}

void Adapter::on_threads(const json &request) {
    respond(request, {{"threads", json::array({{{"id", THREAD_ID}, {"name", "main"}}})}});
}

void Adapter::on_continue(const json &request) {
    if (!need_stopped(request)) return;
    respond(request, {{"allThreadsContinued", true}});
    resume(lumo_ide::RUN);
}

void Adapter::on_pause(const json &request) {
    if (!need_initialized(request)) return;
    if (phase_ != Phase::running) {
        fail(request, phase_ == Phase::stopped ? "the script is already stopped" : "no script is running");
        return;
    }
    pending_reason_ = "pause";
    if (!debuggee_->peer().send_signal(lumo_ide::BREAK)) {
        fail(request, "the shell is gone");
        return;
    }
    respond(request);
}

void Adapter::on_stack_trace(const json &request) {
    if (!need_stopped(request)) return;
    json frames = json::array();
    json frame = {{"id", 0}, {"name", stop_position_.proc.empty() ? "(global)" : stop_position_.proc},
                  {"line", stop_position_.line > 0 ? stop_position_.line : 0}, {"column", 1}};
    if (!stop_position_.file.empty()) frame["source"] = source_json(stop_position_.file);
    frames.push_back(frame);
    respond(request, {{"stackFrames", frames}, {"totalFrames", 1}});
}

void Adapter::on_scopes(const json &request) {
    if (!need_stopped(request)) return;
    fail(request, "scopes are not available yet");
}

void Adapter::on_variables(const json &request) {
    if (!need_stopped(request)) return;
    fail(request, "variables are not available yet");
}

void Adapter::on_evaluate(const json &request) {
    if (!need_stopped(request)) return;
    fail(request, "evaluate is not available yet");
}

void Adapter::on_loaded_sources(const json &request) {
    if (!need_initialized(request)) return;
    json sources = json::array();
    for (const std::string &s : config_.sources) sources.push_back(source_json(s));
    respond(request, {{"sources", sources}});
}

}  // namespace lumo_dap
