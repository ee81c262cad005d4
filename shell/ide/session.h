// A debugging session as a person (or an editor) sees it, on top of the
// shell's protocol: line-oriented stepping, the stack, numbered breakpoints
// with conditions, hit counts, temporary and disabled ones, and inspection in
// any frame. The shell knows only its steps, its breakpoint list and
// EVAL; everything else is built here from those, with `info level` and
// `info frame` read in the stopped frame. Nothing here prints.
//
// Threading: one thread. While the script runs nothing blocks: poll
// link_fd() and call next_event(); stops that only serve a step, a false
// condition or a silent pause are handled inside next_event (short blocking
// exchanges with the stopped shell) and it returns an Event of kind none.
// While stopped, the inspection and breakpoint calls are blocking exchanges.
#ifndef LUMO_IDE_SESSION_H
#define LUMO_IDE_SESSION_H

#include "peer.h"
#include "source_index.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lumo_ide
{

struct SessionOptions {
    std::string shell;                // the shell program; "" = shell_path()
    std::string script;               // run by the shell; always a project source
    std::vector<std::string> args;    // the script's arguments
    std::vector<std::string> sources; // more project sources
    std::vector<std::string> watches; // watch variables from the start
    bool stop_on_entry = false;       // stop at the script's first command
    bool post_mortem = false;         // an uncaught error stops where it was raised
                                      // (reason error, detail.id 0), unless an
                                      // error stop of the session's own claims it
    StartOptions start;               // how the shell process is started
};

// How a stopped script resumes.
enum class Resume {
    cont,   // to the next breakpoint
    step,   // to the next line anywhere in the project (into procedures)
    next,   // to the next line of this procedure or a caller (over calls)
    finish, // back to the caller's next line
    until,  // as next, but never to an earlier line of the same procedure
};

enum class StopReason {
    breakpoint,
    step,
    pause,
    entry,
    location,
    error_in_condition,
    watchpoint,  // a watched variable was written, read or unset
    watch_scope, // a local's watchpoint went with its frame (the stop is in the caller)
    error,       // an error stop (catchpoint), or post-mortem when detail.id is 0
};

// What a watchpoint or error stop says (the shell's STOP section).
struct StopDetail {
    int id = 0;            // the watchpoint or catchpoint; 0: post-mortem
    std::string operation; // watchpoint: write, read or unset
    std::string name;      // the variable, an array's element named
    bool had_old = false, has_new = false;
    std::string old_value, new_value; // read: both the value read
    std::string mode;                 // error: raised or uncaught
    std::string message, error_code, error_info;
};

// What the procedure just left returned (the shell's RETURN section).
struct ReturnInfo {
    bool valid = false;
    std::string proc; // its full name
    int code = 0;     // Tcl's completion code: 0 ok, 1 error, 2 return, 3 break, 4 continue
    std::string value;
};

struct StopInfo {
    StopReport report;   // the shell's stop report
    FramePosition where; // its WHERE
    int depth = 0;       // `info level` at the stop
    int frames = 0;      // `info frame` at the stop (nested evaluations)
    StopReason reason = StopReason::step;
    std::vector<int> hits; // breakpoints that this stop counts for
    std::string message;   // e.g. a condition that failed to evaluate
    StopDetail detail;     // reasons watchpoint, watch_scope and error
    ReturnInfo returned;   // after a step or finish that left a procedure
};

struct FrameInfo {
    int level = 0;    // `info level` of the frame: 0 is the global level
    std::string proc; // full name of the procedure; "" at the global level
    std::string call; // the call as `info level N` gives it (name and arguments)
    std::string file; // "" when not known
    int line = -1;
    std::string cmd; // the command that runs there
};

struct BreakpointSpec {
    std::string file; // with line; relative names are made absolute
    int line = 0;
    std::string proc;       // or a procedure name (its body's first command)
    std::string condition;  // an expr; the stop counts only when it is true
    bool temporary = false; // removed at its first hit
    bool enabled = true;
    // An editor's hit condition and log message, given to a shell that
    // decides hits itself (BREAKPOINT_OPTIONS); with another shell they are
    // hit_filter's to decide.
    std::string hit_condition, log_message;
};

// What a numbered entry is: a line or procedure breakpoint, a watchpoint
// (variable, mode) or a catchpoint (error stop: mode, pattern). They share
// the numbers, the list and deletion.
enum class EntryKind { breakpoint, watchpoint, catchpoint };

struct BreakpointEntry {
    EntryKind kind = EntryKind::breakpoint;
    int id = 0;
    std::string file; // absolute
    int line = 0;
    std::string proc; // as given, for a procedure breakpoint
    std::string condition;
    std::string hit_condition, log_message; // see BreakpointSpec
    bool temporary = false;
    bool enabled = true;
    int hits = 0;
    std::string note; // e.g. "line 4 has no command; set at line 5"
    // A procedure breakpoint whose procedure is not known yet (no file, line
    // 0): set when the script creates the procedure.
    bool pending = false;
    // A watchpoint: the variable, "write", "read" or "access", and for a
    // local (deleted when its frame returns) the `info level` of its frame.
    std::string variable, mode;
    bool local = false;
    int level = 0;
    // A catchpoint: raised (every error that matches) or uncaught, and the
    // pattern (an errorCode prefix or a glob on the message; "" for any).
    bool raised = false;
    std::string pattern;
};

// One item of a WATCH or LOCALS section, or of locals()/globals().
struct VariableItem {
    std::string name;
    bool error = false;
    std::string value;
    std::string type; // "array" for an array
};

struct Reply {
    bool ok = false;
    std::string text; // the value, or the error message
};

// A log message that the shell wrote for a breakpoint, without stopping.
struct LogMessage {
    int id = 0; // the breakpoint
    std::string file;
    int line = 0;
    std::string text;
};

struct Event {
    enum Kind { none, stopped, error, exited, lost, log } kind = none;
    LogMessage logged;      // kind log
    ErrorReport report;     // kind error: the shell's report, decoded
    std::string error_text; // kind error: the raw text when it does not decode
    int exit_status = -1;   // kind exited
};

class DebugSession
{
public:
    DebugSession();
    ~DebugSession();
    DebugSession(const DebugSession &) = delete;
    DebugSession &operator=(const DebugSession &) = delete;

    // Adds the breakpoints given before start() to the project file, starts
    // the shell and accepts its link. False with the reason in error.
    bool start(const SessionOptions &options, std::string &error);
    Peer &peer() { return peer_; }
    int link_fd() const { return peer_.link(); }
    // The project file while it exists ("" once removed): the shell reads it
    // right after it connects, so it goes with the shell's first message.
    const std::string &project_file() const { return project_; }

    bool running() const { return state_ == state::running; }
    bool stopped() const { return state_ == state::stopped; }
    bool ended() const { return state_ == state::ended; }

    // Reads what the shell sent. timeout_ms: 0 looks without waiting, -1
    // waits for the next event that is not none.
    Event next_event(int timeout_ms);

    // Resuming (only while stopped). False when it cannot (error() says why:
    // finish at the global level) or the link is lost.
    bool resume(Resume how);
    bool run_to(const std::string &file, int line);
    // Asks the running script to stop (reason pause).
    bool pause();
    // Ends the shell at once.
    void quit();
    // Ends the shell as Tcl programs expect to be ended: the script is
    // stopped (paused first when it runs) and evaluates `exit 143` (the
    // status of an end by SIGTERM), so that its exit handlers run and its
    // channels are flushed. A shell still there after grace_ms gets SIGTERM,
    // and SIGKILL a little later. The shell's exit status (as wait_exit).
    int terminate(int grace_ms);

    // The stop (valid while stopped).
    const StopInfo &stop() const { return stop_; }

    // Frames, innermost first (index 0 is where the script stopped).
    bool backtrace(std::vector<FrameInfo> &frames);
    bool select_frame(int index);
    int selected_frame() const { return selected_; }
    // The frame that print, eval and locals use.
    const FrameInfo *selected() const;

    // Inspection in the selected frame.
    Reply evaluate(const std::string &script);
    // A variable: a scalar's value, an array as "name(key) = value" lines.
    Reply variable(const std::string &name);
    Reply set_variable(const std::string &name, const std::string &value);
    bool locals(std::vector<VariableItem> &items);
    bool globals(std::vector<VariableItem> &items);
    // The shell's watch list (its values arrive with every stop report).
    bool add_watch(const std::string &name);
    bool remove_watch(const std::string &name);
    const std::vector<std::string> &watches() const { return watches_; }

    // Breakpoints: any time. Returns the id, or -1 with the reason in
    // message; a note (line moved) also goes to message.
    int add_breakpoint(const BreakpointSpec &spec, std::string &message);
    bool remove_breakpoint(int id);
    bool enable_breakpoint(int id, bool enabled);
    bool set_condition(int id, const std::string &condition);
    const std::vector<BreakpointEntry> &breakpoints() const { return breakpoints_; }

    // A watchpoint on a variable as the selected frame names it (a local of
    // a procedure, a global, a namespace variable, an array or an element);
    // mode "write", "read" or "access". Only while stopped. Returns the id, or
    // -1 with the reason in message.
    int add_watchpoint(const std::string &variable, const std::string &mode, std::string &message);
    // An error stop, at any time: raised (every error matching pattern, caught
    // ones too) or uncaught. Returns the id.
    int add_catchpoint(bool raised, const std::string &pattern);

    // Whether the shell decides the breakpoints' conditions, hit conditions
    // and log messages itself (known from its first stop): a breakpoint
    // alone on its line is then decided there, hit_filter is not asked about
    // it, and its log messages arrive as events of kind log.
    bool shell_decides() const { return shell_decides_; }

    // Optional (an editor's hit counts and log points): asked at a stop for
    // each breakpoint whose condition holds, once per pass over its line,
    // before the stop is shown; the stop can be inspected meanwhile (evaluate
    // works). False drops that hit: with no hit left, the operation in
    // progress goes on as if the breakpoint were not there.
    std::function<bool(int id)> hit_filter;

    // Optional: told when a pending breakpoint is set, its procedure having
    // been created (the entry then has its file and line). Called from
    // next_event while the script runs on.
    std::function<void(int id)> on_resolved;

    // A file searched for procedure breakpoints before start() (the script
    // and its sources are searched once started).
    void add_known_source(const std::string &file)
    {
        known_sources_.push_back(absolute_path(file));
    }

    // The index of a source file (cached; reloaded when the file changes).
    const SourceIndex *source_index(const std::string &file, std::string &error);

    // Why the last call failed.
    const std::string &error() const { return error_; }

private:
    enum class state { idle, running, stopped, ended };
    struct position {
        std::string file; // as the frame gives it
        int line = -1;
        int depth = 0;
        int frames = 0;  // nested evaluations (info frame); 0 when not known
        std::string cmd; // the command there
    };
    struct operation {
        Resume how = Resume::cont;
        bool active = false;
        position ref;          // the line being left
        position caller;       // the caller's line of ref (when ref.depth > 0)
        int32_t last_kind = 0; // what was sent to the shell
        bool at_location = false;
        std::string target_file;
        int target_line = 0;
        std::string last_cmd;          // continue: the command of the last visible stop
        std::vector<std::string> seen; // commands of ref's line met so far
    };

    bool send(int32_t kind);
    // False, with the reason in error(), when the script is not stopped.
    bool need_stopped();
    bool exchange(int32_t kind, const std::string &data, std::string &reply);
    Reply eval_in(int level, const std::string &script);
    Reply eval_here(const std::string &script);
    bool handle_stop(const std::string &text, bool &visible);
    bool continue_operation(bool &visible);
    bool first_time_on_line(const std::string &cmd);
    bool query_depth();
    bool deeper(const position &here, const position &ref) const;
    position here() const;
    bool caller_position(position &caller);
    bool same_line(const position &a, const position &b) const;
    bool same_file(const std::string &a, const std::string &b) const;
    std::string canonical(const std::string &file) const;
    bool shell_toggle(const std::string &file, int line);
    bool apply_shell_breakpoints();
    bool want_in_shell(const std::string &file, int line) const;
    bool check_breakpoints(std::vector<int> &hits, std::string &message, bool &condition_error);
    std::string shell_options(const std::string &file, int line) const;
    bool apply_shell_options();
    bool resend_last();
    void touch_shell();
    void claim_hits();
    void filter_hits();
    bool is_project(const std::string &file) const;
    bool sync_pending();
    bool resolve_created(bool &made);
    void remove_project_file();
    bool special_stop(bool &visible);
    std::string catch_list() const;
    bool resume_signal(int32_t kind);

    Peer peer_;
    state state_ = state::idle;
    StopInfo stop_;
    std::vector<FrameInfo> frames_;
    bool frames_valid_ = false;
    int selected_ = 0;
    operation op_;
    bool user_pause_ = false;
    bool silent_pause_ = false;
    bool entry_pending_ = false;
    int entry_line_ = 0;
    std::vector<std::string> watches_;
    std::vector<BreakpointEntry> breakpoints_;
    bool post_mortem_ = false;
    bool catches_dirty_ = false;     // the shell's error stops need sending
    std::vector<int> watch_deletes_; // watchpoints the shell still holds
    ReturnInfo pending_return_;      // seen during the operation in progress
    // The pass over a line that hit_filter last decided, and what it kept.
    struct filtered_pass {
        std::string file, cmd;
        int line = -1, depth = -1;
        std::vector<int> kept;
    } filtered_;
    int next_id_ = 1;
    // Breakpoints the shell holds: (file, line) under the name it knows.
    std::map<std::pair<std::string, int>, std::string> in_shell_;
    bool shell_dirty_ = false;
    // Breakpoint options: whether the shell takes them, what it was given
    // for each of its breakpoints, and the hits it decided at this stop.
    bool shell_decides_ = false;
    std::map<std::pair<std::string, int>, std::string> options_sent_;
    std::vector<int> decided_by_shell_;
    std::string project_;
    // Pending breakpoints: a leave trace on proc (installed at a stop once
    // one is pending) notes pending names as they are created and stops the
    // shell at its next command.
    bool hook_installed_ = false;
    std::vector<std::string> hook_pending_;  // the names the shell watches for
    bool silent_entry_ = false;              // the entry stop only installs the hook
    std::vector<std::string> known_sources_; // the shell's source list, as far as known
    mutable std::map<std::string, std::string> canonical_;
    struct cached_index {
        long long mtime = 0;
        SourceIndex index;
    };
    std::map<std::string, cached_index> indexes_;
    std::string error_;
};

// The error's own trace, from errorInfo: one entry per procedure or file
// that the error passed through, innermost first.
struct TraceEntry {
    std::string what; // "procedure \"p\"", "file \"x.tcl\"", ...
    int line = -1;    // the line in it, when given
    std::string command;
};
std::vector<TraceEntry> error_trace(const std::string &error_info);

// Decodes a {NAME ERR VALUE TYPE} section (WATCH or LOCALS).
bool parse_variable_items(const std::string &section, std::vector<VariableItem> &items);

} // namespace lumo_ide

#endif
