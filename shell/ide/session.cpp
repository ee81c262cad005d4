// DebugSession: see session.h.
#include "session.h"
#include "tcl_words.h"

#include <lumo/link_protocol.h>
#include <tcl.h>

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace lumo_ide
{

namespace
{

// The value between a reply's tags: [INFO]...[/INFO] or [ERROR]...[/ERROR].
Reply decode_reply(const std::string &text)
{
    namespace tag = lumo::link::tag;
    const std::string info = tag::INFO, info_end = tag::INFO_END, error = tag::ERROR,
                      error_end = tag::ERROR_END;
    auto tagged = [&](const std::string &open, const std::string &close, std::string &out) {
        if (text.size() < open.size() + close.size() || text.compare(0, open.size(), open) != 0 ||
            text.compare(text.size() - close.size(), close.size(), close) != 0)
            return false;
        out = text.substr(open.size(), text.size() - open.size() - close.size());
        return true;
    };
    Reply r;
    if (tagged(info, info_end, r.text)) {
        r.ok = true;
    } else if (!tagged(error, error_end, r.text)) {
        r.text = text;
    }
    return r;
}

long long file_mtime(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// The stack, read in the stopped frame without touching its variables: a
// lambda runs one level deeper, so the frame it was called from is the
// stopped one (T = [info level] - 1). For each level below T it gives the
// innermost `info frame` entry at that level; the stopped level itself is
// the stop report's WHERE.
const char BACKTRACE_SCRIPT[] = R"tcl(apply {{} {
    set top [expr {[info level] - 1}]
    set seen [dict create]
    set n [info frame]
    for {set k 1} {$k <= $n} {incr k} {
        set f [info frame $k]
        if {![dict exists $f level]} continue
        set a [expr {[info level] - [dict get $f level]}]
        if {$a < $top && $a >= 0} {dict set seen $a $f}
    }
    set out {}
    for {set a $top} {$a >= 0} {incr a -1} {
        set call {}
        if {$a > 0} {set call [info level $a]}
        set f {}
        if {[dict exists $seen $a]} {set f [dict get $seen $a]}
        lappend out [list $a $call $f]
    }
    return $out
}})tcl";

// The lambdas below are written as braced words, ready to follow "apply ".
// A variable as GETVAR gives it (arrays as "name(key) = value" lines),
// read through a link in a lambda so that the frame gains no variable.
const char VARIABLE_LAMBDA[] = R"tcl({{name} {
    upvar 1 $name v
    if {![info exists v] && ![array exists v]} {
        return -code error "can't read \"$name\": no such variable"
    }
    if {[array exists v]} {
        set lines {}
        foreach k [array names v] {lappend lines "$name\($k) = $v($k)"}
        return [join $lines \n]
    }
    return $v
}})tcl";

// Names and values of a frame's variables ({name error value type} each).
const char VARIABLES_LAMBDA[] = R"tcl({{names} {
    set out {}
    foreach name $names {
        upvar 1 $name v
        if {[array exists v]} {
            set listing {}
            foreach k [array names v] {lappend listing [list $k $v($k)]}
            lappend out [list $name 0 $listing array]
        } elseif {[info exists v]} {
            lappend out [list $name 0 $v [__lumo_typeof__ v]]
        } else {
            lappend out [list $name 1 "can't read \"$name\": no such variable" {}]
        }
    }
    return $out
}})tcl";

} // namespace

bool parse_variable_items(const std::string &section, std::vector<VariableItem> &items)
{
    std::vector<std::string> raw;
    if (!split_list(section, raw)) return false;
    items.clear();
    for (const std::string &r : raw) {
        std::vector<std::string> parts;
        if (!split_list(r, parts) || parts.size() != 4) return false;
        items.push_back({parts[0], parts[1] == "1", parts[2], parts[3]});
    }
    return true;
}

std::vector<TraceEntry> error_trace(const std::string &error_info)
{
    // errorInfo: the message, then "    while executing" / "    invoked from
    // within" and the command, then "    (procedure "p" line 3)" and so on.
    std::vector<TraceEntry> out;
    std::istringstream in(error_info);
    std::string line, command;
    bool in_command = false;
    while (std::getline(in, line)) {
        if (line == "    while executing" || line == "    invoked from within" ||
            line == "    while compiling" || line.compare(0, 18, "    while invoking") == 0) {
            in_command = true;
            command.clear();
            continue;
        }
        if (line.compare(0, 5, "    (") == 0 && line.back() == ')') {
            in_command = false;
            std::string inside = line.substr(5, line.size() - 6);
            TraceEntry e;
            size_t at = inside.rfind(" line ");
            if (at != std::string::npos) {
                e.line = std::atoi(inside.c_str() + at + 6);
                e.what = inside.substr(0, at);
            } else {
                e.what = inside;
            }
            e.command = command;
            out.push_back(e);
            continue;
        }
        if (in_command) {
            if (!command.empty()) command += "\n";
            command += line;
        }
    }
    return out;
}

DebugSession::DebugSession()
{
    init_tcl();
}

DebugSession::~DebugSession()
{
    remove_project_file();
}

void DebugSession::remove_project_file()
{
    if (!project_.empty()) unlink(project_.c_str());
    project_.clear();
}

std::string DebugSession::canonical(const std::string &file) const
{
    auto it = canonical_.find(file);
    if (it != canonical_.end()) return it->second;
    char resolved[PATH_MAX];
    std::string result =
        realpath(file.c_str(), resolved) ? std::string(resolved) : absolute_path(file);
    canonical_[file] = result;
    return result;
}

bool DebugSession::same_file(const std::string &a, const std::string &b) const
{
    return a == b || canonical(a) == canonical(b);
}

bool DebugSession::same_line(const position &a, const position &b) const
{
    return a.line == b.line && a.depth == b.depth && same_file(a.file, b.file);
}

const SourceIndex *DebugSession::source_index(const std::string &file, std::string &error)
{
    long long mtime = file_mtime(file);
    if (mtime < 0) {
        error = "no file " + file;
        return nullptr;
    }
    std::string key = canonical(file);
    auto it = indexes_.find(key);
    if (it != indexes_.end() && it->second.mtime == mtime) return &it->second.index;
    cached_index entry;
    entry.mtime = mtime;
    if (!entry.index.load(file, error)) return nullptr;
    indexes_[key] = entry;
    return &indexes_[key].index;
}

bool DebugSession::is_project(const std::string &file) const
{
    for (const std::string &s : known_sources_)
        if (same_file(s, file)) return true;
    return false;
}

bool DebugSession::want_in_shell(const std::string &file, int line) const
{
    for (const BreakpointEntry &b : breakpoints_)
        if (b.kind == EntryKind::breakpoint && b.enabled && b.line == line && b.file == file)
            return true;
    return false;
}

bool DebugSession::start(const SessionOptions &options, std::string &error)
{
    std::vector<std::string> sources = {absolute_path(options.script)};
    for (const std::string &s : options.sources)
        sources.push_back(absolute_path(s));
    bool any_pending = false;
    for (const BreakpointEntry &b : breakpoints_) {
        if (b.pending)
            any_pending = true;
        else if (b.kind == EntryKind::breakpoint)
            sources.push_back(b.file);
    }
    // The project file cannot carry names holding its separators: those
    // breakpoints are toggled at the first stop instead.
    std::vector<Breakpoint> project_breakpoints;
    std::vector<std::string> plain_sources;
    known_sources_.insert(known_sources_.end(), sources.begin(), sources.end());
    shell_dirty_ = false;
    for (const std::string &s : sources)
        if (s.find(';') == std::string::npos) plain_sources.push_back(s);
    if (plain_sources.empty() || plain_sources[0] != sources[0]) {
        error = "a script name cannot hold \";\"";
        return false;
    }
    for (const BreakpointEntry &b : breakpoints_) {
        if (b.kind != EntryKind::breakpoint || !b.enabled || b.pending ||
            in_shell_.count({b.file, b.line}))
            continue;
        if (b.file.find_first_of(";,") != std::string::npos) {
            shell_dirty_ = true;
            continue;
        }
        project_breakpoints.push_back({b.file, b.line});
        in_shell_[{b.file, b.line}] = b.file;
    }
    // The stop at the start is a breakpoint on the script's first command
    // (a pause sent now could arrive after the script has run on).
    entry_pending_ = false;
    // Pending breakpoints need a stop before anything runs, to watch for
    // their procedures: an entry stop that nobody sees.
    silent_entry_ = any_pending && !options.stop_on_entry;
    if (options.stop_on_entry || silent_entry_) {
        std::string index_error;
        const SourceIndex *index = source_index(sources[0], index_error);
        int line = index ? index->next_command_line(1) : -1;
        if (line > 0) {
            entry_pending_ = true;
            entry_line_ = line;
            if (!in_shell_.count({sources[0], line})) {
                project_breakpoints.push_back({sources[0], line});
                in_shell_[{sources[0], line}] = sources[0];
            }
        }
    }
    for (const std::string &w : options.watches) {
        if (w.find(';') != std::string::npos) {
            error = "a watch name cannot hold \";\": " + w;
            return false;
        }
    }
    watches_ = options.watches;
    if (!peer_.listen(0)) {
        error = "cannot listen: " + peer_.error();
        return false;
    }
    post_mortem_ = options.post_mortem;
    catches_dirty_ = false;
    // Every breakpoint's options go with it; the element, even empty, asks a
    // shell that decides hits itself to say so in its stop reports.
    std::vector<std::string> option_lists;
    options_sent_.clear();
    for (const Breakpoint &b : project_breakpoints) {
        std::string wanted = shell_options(b.file, b.line);
        if (wanted.empty()) continue;
        option_lists.push_back(wanted);
        options_sent_[{b.file, b.line}] = wanted;
    }
    std::string breakpoint_options = list_of(option_lists);
    project_ = write_project_file(plain_sources, project_breakpoints, options.watches, catch_list(),
                                  &breakpoint_options);
    if (project_.empty()) {
        error = "cannot write the project file";
        return false;
    }
    std::vector<std::string> words = {options.script, std::to_string(peer_.port()), "1", "0",
                                      project_};
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::string program = options.shell.empty() ? shell_path() : options.shell;
    if (!peer_.start(program, words, options.start)) {
        error = "cannot start " + program + ": " + peer_.error();
        return false;
    }
    if (!peer_.accept(-1)) {
        error = peer_.error();
        state_ = state::ended;
        return false;
    }
    peer_.stop_listening();
    state_ = state::running;
    op_ = operation();
    op_.how = Resume::cont;
    op_.active = true;
    op_.last_kind = RUN;
    // Breakpoints the project file could not carry need a stop to be set.
    if (shell_dirty_) {
        silent_pause_ = true;
        if (!peer_.send_signal(BREAK)) {
            state_ = state::ended;
            error = "the link to the shell is lost";
            return false;
        }
    }
    return true;
}

bool DebugSession::send(int32_t kind)
{
    if (!peer_.send_signal(kind)) {
        error_ = "the link to the shell is lost";
        return false;
    }
    op_.last_kind = kind;
    return true;
}

bool DebugSession::need_stopped()
{
    if (state_ == state::stopped) return true;
    error_ = "the script is not stopped";
    return false;
}

bool DebugSession::exchange(int32_t kind, const std::string &data, std::string &reply)
{
    if (peer_.send_signal(kind) && peer_.send_message(data) &&
        peer_.receive_message(reply) == Io::ok)
        return true;
    // A wait the peer gave up closed the link and says why.
    bool given_up = peer_.link() < 0 && !peer_.error().empty();
    error_ = given_up ? peer_.error() : "the link to the shell is lost";
    return false;
}

Reply DebugSession::eval_here(const std::string &script)
{
    std::string reply;
    if (!exchange(EVAL, script, reply)) return {false, error_};
    return decode_reply(reply);
}

Reply DebugSession::eval_in(int level, const std::string &script)
{
    if (level == stop_.depth) return eval_here(script);
    return eval_here(list_of({"uplevel", "#" + std::to_string(level), script}));
}

bool DebugSession::query_depth()
{
    Reply r = eval_here("list [info level] [info frame]");
    if (!r.ok) return false;
    std::istringstream in(r.text);
    in >> stop_.depth >> stop_.frames;
    return true;
}

DebugSession::position DebugSession::here() const
{
    return {stop_.where.file, stop_.where.line, stop_.depth, stop_.frames, stop_.where.cmd};
}

// Deeper than the line being left: in a procedure it called, or, at the same
// level, in another file that a nested evaluation (source) runs.
bool DebugSession::deeper(const position &at, const position &ref) const
{
    if (at.depth != ref.depth) return at.depth > ref.depth;
    return ref.frames > 0 && at.frames > ref.frames && !same_file(at.file, ref.file);
}

bool DebugSession::caller_position(position &caller)
{
    std::vector<FrameInfo> frames;
    if (!backtrace(frames) || frames.size() < 2) return false;
    caller.file = frames[1].file;
    caller.line = frames[1].line;
    caller.cmd = frames[1].cmd;
    caller.depth = frames[1].level;
    return true;
}

bool DebugSession::shell_toggle(const std::string &file, int line)
{
    std::string reply;
    return exchange(TOGGLE_BREAKPOINT, list_of({file, std::to_string(line)}), reply);
}

// The BREAKPOINT_OPTIONS payload for the shell's breakpoint at file, line:
// that of the one enabled breakpoint there when it has options and is not a
// procedure's (which counts in its procedure only); "" when the shell is to
// decide nothing there.
std::string DebugSession::shell_options(const std::string &file, int line) const
{
    const BreakpointEntry *only = nullptr;
    for (const BreakpointEntry &b : breakpoints_) {
        if (b.kind != EntryKind::breakpoint || !b.enabled || b.pending || b.line != line ||
            b.file != file)
            continue;
        if (only) return "";
        only = &b;
    }
    if (!only || !only->proc.empty() ||
        (only->condition.empty() && only->hit_condition.empty() && only->log_message.empty()))
        return "";
    return list_of({file, std::to_string(line), std::to_string(only->id), only->condition,
                    only->hit_condition, only->log_message});
}

// Gives the shell the options of its breakpoints where they changed. Options
// it refuses (a condition that does not parse) are cleared there, so that
// the session decides that breakpoint as before.
bool DebugSession::apply_shell_options()
{
    if (!shell_decides_) return true;
    for (auto it = options_sent_.begin(); it != options_sent_.end();)
        it = in_shell_.count(it->first) ? std::next(it) : options_sent_.erase(it);
    for (const auto &entry : in_shell_) {
        const std::string &file = entry.second;
        int line = entry.first.second;
        std::string wanted = shell_options(entry.first.first, line);
        auto sent = options_sent_.find(entry.first);
        std::string had = sent == options_sent_.end() ? "" : sent->second;
        if (wanted == had) continue;
        auto cleared = [&](const std::string &options) {
            std::vector<std::string> words;
            split_list(options, words);
            return list_of(
                {file, std::to_string(line), words.size() > 2 ? words[2] : "0", "", "", ""});
        };
        std::string reply;
        if (!exchange(BREAKPOINT_OPTIONS, wanted.empty() ? cleared(had) : wanted, reply))
            return false;
        if (!wanted.empty() && !decode_reply(reply).ok && !had.empty() &&
            !exchange(BREAKPOINT_OPTIONS, cleared(had), reply))
            return false;
        options_sent_[entry.first] = wanted;
    }
    return true;
}

// Brings the shell's breakpoint list in line with the enabled breakpoints.
bool DebugSession::apply_shell_breakpoints()
{
    if (!shell_dirty_) return true;
    shell_dirty_ = false;
    for (auto it = in_shell_.begin(); it != in_shell_.end();) {
        if (!want_in_shell(it->first.first, it->first.second)) {
            if (!shell_toggle(it->second, it->first.second)) return false;
            it = in_shell_.erase(it);
        } else {
            ++it;
        }
    }
    for (const BreakpointEntry &b : breakpoints_) {
        if (b.kind != EntryKind::breakpoint || !b.enabled || b.pending ||
            in_shell_.count({b.file, b.line}))
            continue;
        if (!shell_toggle(b.file, b.line)) return false;
        in_shell_[{b.file, b.line}] = b.file;
    }
    if (!apply_shell_options()) return false;
    std::string reply;
    for (int id : watch_deletes_)
        if (!exchange(WATCHPOINT, list_of({"delete", std::to_string(id)}), reply)) return false;
    watch_deletes_.clear();
    if (catches_dirty_) {
        catches_dirty_ = false;
        if (!exchange(CATCH_ERRORS, catch_list(), reply)) return false;
    }
    return sync_pending();
}

namespace
{

// The leave trace on proc: a created procedure whose name is pending is
// noted with the frame of the proc command (type, file, line, cmd), and the
// shell stops at the next command, before the procedure can run. Defined
// without a file, so that no step ever stops in it; the trace's own commands
// are never traced, hence __lumo_pause__.
const char WATCH_SCRIPT[] = R"tcl(namespace eval ::lumo_ide {variable pending {}; variable made {}}
::proc ::lumo_ide::proc_made {call code result op} {
    if {$code != 0} return
    set name [uplevel 1 [list ::namespace which -command [lindex $call 1]]]
    if {$name ni $::lumo_ide::pending &&
        "::[::namespace tail $name]" ni $::lumo_ide::pending} return
    lappend ::lumo_ide::made [list $name [info frame -2]]
    __lumo_pause__
}
::trace add execution ::proc leave ::lumo_ide::proc_made)tcl";

std::string qualified(const std::string &name)
{
    return name.compare(0, 2, "::") == 0 ? name : "::" + name;
}

// Whether a procedure breakpoint's name (as given) names the procedure a
// frame runs (fully qualified): the same name, or its last part when the
// name has no namespace.
bool names_proc(const std::string &given, const std::string &running)
{
    if (qualified(given) == running) return true;
    size_t at = running.rfind("::");
    return given.find("::") == std::string::npos && at != std::string::npos &&
           running.compare(at + 2, std::string::npos, given) == 0;
}

// The line of the first command of a procedure's body, from the proc
// command's text and the line it starts on; -1 when the body is not a
// literal word of it (it then has no lines of its own).
int body_first_line(const std::string &command, int line)
{
    Tcl_Parse parse;
    if (Tcl_ParseCommand(nullptr, command.c_str(), static_cast<int>(command.size()), 0, &parse) !=
        TCL_OK) {
        Tcl_FreeParse(&parse);
        return -1;
    }
    const Tcl_Token *word = parse.tokenPtr, *last = nullptr;
    for (int w = 0; w < parse.numWords; ++w) {
        last = word;
        word += word->numComponents + 1;
    }
    int found = -1;
    if (parse.numWords == 4 && last->type == TCL_TOKEN_SIMPLE_WORD) {
        const Tcl_Token *piece = last + 1;
        std::string body(piece->start, static_cast<size_t>(piece->size));
        SourceIndex index;
        index.index(body);
        int first = index.next_command_line(1);
        if (first > 0)
            found = line + static_cast<int>(std::count(command.c_str(), piece->start, '\n')) +
                    first - 1;
    }
    Tcl_FreeParse(&parse);
    return found;
}

} // namespace

// Brings the shell's watch for pending procedures in line with the pending
// breakpoints (only while stopped).
bool DebugSession::sync_pending()
{
    std::vector<std::string> names;
    for (const BreakpointEntry &b : breakpoints_)
        if (b.pending && b.enabled) names.push_back(qualified(b.proc));
    if (names == hook_pending_) return true;
    if (!hook_installed_) {
        Reply made = eval_here("uplevel #0 " + list_of({WATCH_SCRIPT}));
        if (!made.ok) return made.text != error_;
        hook_installed_ = true;
    }
    Reply set = eval_here(list_of({"set", "::lumo_ide::pending", list_of(names)}));
    if (!set.ok && set.text == error_) return false;
    hook_pending_ = names;
    return true;
}

// At a stop while procedures are watched for: the breakpoints of those
// created since are set at the first command of their bodies. made says
// whether any was.
bool DebugSession::resolve_created(bool &made)
{
    made = false;
    if (!hook_installed_ || hook_pending_.empty()) return true;
    Reply r = eval_here("set ::lumo_ide::made");
    std::vector<std::string> created;
    if (!r.ok) return r.text != error_;
    if (!split_list(r.text, created) || created.empty()) return true;
    made = true;
    Reply cleared = eval_here("set ::lumo_ide::made {}");
    if (!cleared.ok && cleared.text == error_) return false;
    std::vector<int> resolved;
    for (const std::string &entry : created) {
        std::vector<std::string> parts, frame;
        if (!split_list(entry, parts) || parts.size() != 2) continue;
        FramePosition where;
        int line = -1;
        if (decode_frame(parts[1], where) && !where.file.empty() && split_list(parts[1], frame)) {
            for (size_t i = 0; i + 1 < frame.size(); i += 2)
                if (frame[i] == "cmd") line = body_first_line(frame[i + 1], where.line);
        }
        for (BreakpointEntry &b : breakpoints_) {
            if (!b.pending || !names_proc(b.proc, parts[0])) continue;
            if (line <= 0) {
                b.note = "procedure " + parts[0] + " was created without a source line";
                continue;
            }
            b.pending = false;
            b.file = canonical(where.file);
            b.line = line;
            b.note.clear();
            known_sources_.push_back(b.file);
            resolved.push_back(b.id);
        }
    }
    shell_dirty_ = true;
    if (!apply_shell_breakpoints()) return false;
    if (on_resolved)
        for (int id : resolved)
            on_resolved(id);
    return true;
}

// The shell's list of error stops: the enabled catchpoints, raised ones
// matched first by the shell, then post-mortem's, which takes what no
// catchpoint of the session's own claims.
std::string DebugSession::catch_list() const
{
    std::vector<std::string> items;
    for (const BreakpointEntry &b : breakpoints_)
        if (b.kind == EntryKind::catchpoint && b.enabled)
            items.push_back(
                list_of({std::to_string(b.id), b.raised ? "raised" : "uncaught", b.pattern}));
    if (post_mortem_) items.push_back(list_of({"0", "uncaught", ""}));
    return list_of(items);
}

// A watchpoint's or an error's stop (the report's STOP section), and what a
// procedure returned (RETURN). A stop for an entry that is gone or disabled
// is no stop of its own: the operation in progress goes on.
bool DebugSession::special_stop(bool &visible)
{
    visible = false;
    std::vector<std::string> words;
    if (!stop_.report.returned.empty() && split_list(stop_.report.returned, words) &&
        words.size() == 3) {
        pending_return_.valid = true;
        pending_return_.proc = words[0];
        pending_return_.code = std::atoi(words[1].c_str());
        pending_return_.value = words[2];
    }
    if (stop_.report.stop.empty() || !split_list(stop_.report.stop, words) || words.size() < 3)
        return false;
    StopDetail &d = stop_.detail;
    d.id = std::atoi(words[1].c_str());
    auto entry = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                              [&d](const BreakpointEntry &b) { return b.id == d.id; });
    bool live = entry != breakpoints_.end() && entry->enabled;
    if (words[0] == "watch" && words.size() == 6) {
        std::vector<std::string> old_value, new_value;
        split_list(words[4], old_value);
        split_list(words[5], new_value);
        d.operation = words[2];
        d.name = words[3];
        d.had_old = !old_value.empty();
        d.has_new = !new_value.empty();
        d.old_value = d.had_old ? old_value[0] : "";
        d.new_value = d.has_new ? new_value[0] : "";
        stop_.reason = StopReason::watchpoint;
    } else if (words[0] == "scope") {
        d.name = words[2];
        if (entry != breakpoints_.end()) breakpoints_.erase(entry); // the shell dropped it
        stop_.reason = StopReason::watch_scope;
    } else if (words[0] == "error" && words.size() == 6) {
        d.mode = words[2];
        d.message = words[3];
        d.error_code = words[4];
        d.error_info = words[5];
        live = live || (d.id == 0 && post_mortem_);
        stop_.reason = StopReason::error;
    } else {
        return false;
    }
    if (!live) {
        stop_.detail = StopDetail();
        stop_.reason = StopReason::step;
        return false;
    }
    if (stop_.reason != StopReason::watch_scope && entry != breakpoints_.end()) entry->hits++;
    visible = true;
    return true;
}

int DebugSession::add_watchpoint(const std::string &variable, const std::string &mode,
                                 std::string &message)
{
    if (state_ != state::stopped) {
        message = "the script is not stopped";
        return -1;
    }
    if (mode != "write" && mode != "read" && mode != "access") {
        message = "a watchpoint is write, read or access";
        return -1;
    }
    const FrameInfo *f = selected_ ? selected() : nullptr;
    int level = f ? f->level : stop_.depth;
    BreakpointEntry b;
    b.kind = EntryKind::watchpoint;
    b.id = next_id_;
    b.variable = variable;
    b.mode = mode;
    std::string reply;
    if (!exchange(WATCHPOINT,
                  list_of({"add", std::to_string(b.id), mode, std::to_string(level), variable}),
                  reply)) {
        message = error_;
        return -1;
    }
    Reply r = decode_reply(reply);
    if (!r.ok) {
        message = r.text;
        return -1;
    }
    b.local = r.text.compare(0, 6, "local ") == 0;
    b.level = b.local ? std::atoi(r.text.c_str() + 6) : 0;
    next_id_++;
    breakpoints_.push_back(b);
    return b.id;
}

int DebugSession::add_catchpoint(bool raised, const std::string &pattern)
{
    BreakpointEntry b;
    b.kind = EntryKind::catchpoint;
    b.id = next_id_++;
    b.raised = raised;
    b.pattern = pattern;
    breakpoints_.push_back(b);
    catches_dirty_ = true;
    if (state_ != state::idle) touch_shell();
    return b.id;
}

// Resumes with kind; a step that may leave a procedure asks the shell for
// what it returns first.
bool DebugSession::resume_signal(int32_t kind)
{
    bool capture =
        op_.how != Resume::cont && (kind == STEP_INTO || kind == STEP_OUT) && stop_.depth > 0;
    if (capture && !peer_.send_signal(CAPTURE_RETURN)) {
        error_ = "the link to the shell is lost";
        return false;
    }
    return send(kind);
}

// The breakpoints that count for the current stop: enabled, at its line,
// with a true condition. A condition that fails counts, with the message.
bool DebugSession::check_breakpoints(std::vector<int> &hits, std::string &message,
                                     bool &condition_error)
{
    hits.clear();
    condition_error = false;
    decided_by_shell_.clear();
    if (stop_.where.type != "source" || stop_.where.file.empty()) return true;
    // What the shell decided for the breakpoint it has options of.
    std::vector<std::string> verdict;
    if (!split_list(stop_.report.hit, verdict) || verdict.size() < 2) verdict.clear();
    int decided = verdict.empty() ? 0 : std::atoi(verdict[1].c_str());
    for (BreakpointEntry &b : breakpoints_) {
        if (!b.enabled || b.line != stop_.where.line || !same_file(b.file, stop_.where.file))
            continue;
        // A procedure's breakpoint counts in that procedure only (procedures
        // made by one proc command in a loop share their body's lines).
        if (!b.proc.empty() && !stop_.where.proc.empty() && !names_proc(b.proc, stop_.where.proc))
            continue;
        if (decided && b.id == decided) {
            if (verdict[0] == "pass") continue;
            if (verdict[0] == "error") {
                condition_error = true;
                message = "error in the condition of breakpoint " + std::to_string(b.id) + ": " +
                          (verdict.size() > 2 ? verdict[2] : "");
            }
            decided_by_shell_.push_back(b.id);
            hits.push_back(b.id);
            continue;
        }
        if (!b.condition.empty()) {
            Reply r = eval_here(list_of({"expr", b.condition}));
            if (!r.ok && r.text == error_) return false;
            if (!r.ok) {
                condition_error = true;
                message =
                    "error in the condition of breakpoint " + std::to_string(b.id) + ": " + r.text;
            } else {
                int truth = 0;
                Tcl_Obj *value = Tcl_NewStringObj(r.text.c_str(), -1);
                Tcl_IncrRefCount(value);
                bool readable = Tcl_GetBooleanFromObj(nullptr, value, &truth) == TCL_OK;
                Tcl_DecrRefCount(value);
                if (readable && !truth) continue;
            }
        }
        hits.push_back(b.id);
    }
    return true;
}

// Asks hit_filter about the stop's hits. The second command of a line (a
// command substitution, "a; b") is the same pass and keeps what the first
// one decided, so a log point writes once per pass.
void DebugSession::filter_hits()
{
    // The shell decided these already: hit condition and log message included.
    auto is_decided = [this](int id) {
        return std::find(decided_by_shell_.begin(), decided_by_shell_.end(), id) !=
               decided_by_shell_.end();
    };
    position at = here();
    bool same_pass = filtered_.line == at.line && filtered_.depth == at.depth &&
                     filtered_.cmd != stop_.where.cmd && same_file(filtered_.file, at.file);
    if (!same_pass) {
        filtered_.file = at.file;
        filtered_.line = at.line;
        filtered_.depth = at.depth;
        filtered_.cmd = stop_.where.cmd;
        filtered_.kept.clear();
        for (int id : stop_.hits)
            if (is_decided(id) || hit_filter(id)) filtered_.kept.push_back(id);
    }
    std::vector<int> kept;
    for (int id : stop_.hits)
        if (is_decided(id) ||
            std::find(filtered_.kept.begin(), filtered_.kept.end(), id) != filtered_.kept.end())
            kept.push_back(id);
    stop_.hits = kept;
}

// The stop is shown for its breakpoints: they count it, and temporary ones go.
void DebugSession::claim_hits()
{
    std::vector<int> temporary;
    for (BreakpointEntry &b : breakpoints_) {
        if (std::find(stop_.hits.begin(), stop_.hits.end(), b.id) == stop_.hits.end()) continue;
        b.hits++;
        if (b.temporary) temporary.push_back(b.id);
    }
    for (int id : temporary)
        remove_breakpoint(id);
}

bool DebugSession::resend_last()
{
    if (op_.last_kind == RUN_TO_CURSOR) {
        std::string reply;
        return exchange(RUN_TO_CURSOR, list_of({op_.target_file, std::to_string(op_.target_line)}),
                        reply);
    }
    return send(op_.last_kind ? op_.last_kind : RUN);
}

// A stop arrived: decide whether the person sees it or the operation goes on.
bool DebugSession::handle_stop(const std::string &text, bool &visible)
{
    visible = false;
    state_ = state::stopped;
    frames_valid_ = false;
    selected_ = 0;
    stop_ = StopInfo();
    if (!decode_stop_report(text, stop_.report) || !decode_frame(stop_.report.where, stop_.where)) {
        stop_.reason = StopReason::pause;
        visible = true;
        return true;
    }
    if (!stop_.report.hit.empty() && !shell_decides_) {
        shell_decides_ = true;
        shell_dirty_ = true; // options the project file could not carry
    }
    if (!query_depth()) return false;
    if (entry_pending_) shell_dirty_ = true; // the entry breakpoint goes
    if (!apply_shell_breakpoints()) return false;
    bool created = false;
    if (!resolve_created(created)) return false;
    if (created && !user_pause_ && !silent_pause_ && !is_project(stop_.where.file)) {
        // The stop only served the watch for procedures: go on.
        state_ = state::running;
        return resend_last();
    }

    bool was_user_pause = user_pause_, was_silent = silent_pause_, was_entry = entry_pending_;
    user_pause_ = silent_pause_ = entry_pending_ = false;

    bool special = false;
    special_stop(special);
    std::string message;
    bool condition_error = false;
    if (!special && !check_breakpoints(stop_.hits, message, condition_error)) return false;
    if (hit_filter && !stop_.hits.empty() && !condition_error) filter_hits();
    stop_.message = message;
    position here = this->here();

    if (special) {
        visible = true;
    } else if (condition_error) {
        stop_.reason = StopReason::error_in_condition;
        visible = true;
    } else if (was_entry && silent_entry_) {
        silent_entry_ = false; // it only installed the watch for pending breakpoints
        visible = false;
    } else if (was_entry) {
        stop_.reason = StopReason::entry;
        visible = true;
    } else if (was_user_pause) {
        stop_.reason = stop_.hits.empty() ? StopReason::pause : StopReason::breakpoint;
        visible = true;
    } else if (!stop_.hits.empty() && !(op_.how != Resume::cont &&
                                        (same_line(here, op_.ref) ||
                                         (op_.caller.line >= 0 && same_line(here, op_.caller))))) {
        // A breakpoint interrupts any step, except on the line being left.
        stop_.reason = StopReason::breakpoint;
        visible = true;
        if (op_.how == Resume::cont && op_.active && here.line == op_.ref.line &&
            here.depth == op_.ref.depth && same_file(here.file, op_.ref.file) &&
            stop_.where.cmd != op_.last_cmd) {
            // The second command of the line that stopped last (a command
            // substitution or "a; b"): one stop per line.
            visible = false;
        }
    } else if (was_silent &&
               (op_.at_location
                    ? !(here.line == op_.target_line && same_file(here.file, op_.target_file))
                    : op_.how == Resume::cont || !is_project(here.file))) {
        // Most likely the pause that set breakpoints (it may also have been
        // ignored by a shell that stopped for the operation itself, so a stop
        // that the operation can use goes on to it below).
        visible = false;
    } else if (op_.at_location) {
        stop_.reason = StopReason::location;
        visible = true;
    } else {
        if (!continue_operation(visible)) return false;
        if (visible) stop_.reason = StopReason::step;
        stop_.hits.clear();
        return true;
    }
    if (visible) {
        if (stop_.reason == StopReason::breakpoint)
            claim_hits();
        else
            stop_.hits.clear();
        op_.active = false;
        op_.last_cmd = stop_.where.cmd;
        op_.ref = here;
        return true;
    }
    state_ = state::running;
    return resend_last();
}

// Whether a command of the line being left is met for the first time.
bool DebugSession::first_time_on_line(const std::string &cmd)
{
    if (std::find(op_.seen.begin(), op_.seen.end(), cmd) != op_.seen.end()) return false;
    op_.seen.push_back(cmd);
    return true;
}

// The step machine at a stop that no breakpoint claims. Sends what goes on
// (and sets state running) or says the stop is visible.
bool DebugSession::continue_operation(bool &visible)
{
    position here = this->here();
    visible = false;
    auto go = [this](int32_t kind) {
        state_ = state::running;
        return resume_signal(kind);
    };
    switch (op_.how) {
    case Resume::cont:
        // A stop in continue that no enabled breakpoint claims (one removed
        // meanwhile): go on.
        return go(RUN);
    case Resume::finish:
        if (here.depth >= op_.ref.depth) return go(STEP_OUT);
        if (op_.caller.line < 0 || here.depth < op_.caller.depth) {
            // The caller returned as well (the call was its last command):
            // this is the next command after the call.
            visible = true;
            break;
        }
        // Back in the caller: the rest of the calling line runs as a next
        // from it, and its own caller is read from here.
        op_.how = Resume::next;
        op_.ref = op_.caller;
        op_.seen = {op_.ref.cmd};
        op_.caller = position();
        if (op_.ref.depth > 0 && !caller_position(op_.caller)) op_.caller = position();
        if (same_line(here, op_.ref) && first_time_on_line(here.cmd)) return go(STEP_INTO);
        visible = true;
        break;
    case Resume::next:
    case Resume::until:
    case Resume::step:
        if (op_.how != Resume::step && deeper(here, op_.ref)) return go(STEP_OUT);
        // The rest of the line goes on; a command of it met again means the
        // line runs anew (the next round of a loop): a new line, except for
        // until, which never goes back.
        if (same_line(here, op_.ref) && (op_.how == Resume::until || first_time_on_line(here.cmd)))
            return go(STEP_INTO);
        if (here.depth < op_.ref.depth) {
            // Back in a caller: the rest of the calling line is not a new line.
            if (op_.caller.line >= 0 && same_line(here, op_.caller)) {
                op_.ref = op_.caller;
                op_.seen = {op_.ref.cmd, here.cmd};
                op_.caller = position();
                if (op_.ref.depth > 0 && !caller_position(op_.caller)) op_.caller = position();
                return go(STEP_INTO);
            }
        } else if (op_.how == Resume::until && here.depth == op_.ref.depth &&
                   same_file(here.file, op_.ref.file) && here.line < op_.ref.line) {
            return go(STEP_INTO); // back to the top of a loop
        }
        visible = true;
        break;
    }
    if (visible) {
        state_ = state::stopped;
        op_.active = false;
        op_.last_cmd = stop_.where.cmd;
        op_.ref = here;
    }
    return true;
}

Event DebugSession::next_event(int timeout_ms)
{
    Event event;
    if (state_ == state::ended || state_ == state::idle) {
        event.kind = Event::exited;
        event.exit_status = peer_.wait_exit(-1);
        return event;
    }
    for (;;) {
        Header h;
        Io io = peer_.read_header(h, timeout_ms);
        if (io == Io::timeout) return event;
        // The shell has read the project file: nothing is left behind even
        // if this program is killed.
        remove_project_file();
        if (io != Io::ok) {
            peer_.close_link();
            state_ = state::ended;
            event.kind = Event::exited;
            event.exit_status = peer_.wait_exit(-1);
            return event;
        }
        std::string text;
        if (h.kind == STEP_INTO) {
            if (peer_.receive_message(text) != Io::ok) break;
            bool visible = false;
            if (!handle_stop(text, visible)) break;
            if (visible) {
                state_ = state::stopped;
                stop_.returned = pending_return_;
                pending_return_ = ReturnInfo();
                event.kind = Event::stopped;
                return event;
            }
            if (timeout_ms == 0) return event;
        } else if (h.kind == ERROR_MESSAGE) {
            if (peer_.receive_message(text) != Io::ok) break;
            peer_.send_ack();
            event.kind = Event::error;
            if (!decode_error_report(text, event.report)) event.error_text = text;
            state_ = state::running; // the shell ends now
            return event;
        } else if (h.kind == LOG_MESSAGE) {
            if (peer_.receive_message(text) != Io::ok) break;
            std::vector<std::string> words;
            if (!split_list(text, words) || words.size() != 4) continue;
            event.kind = Event::log;
            event.logged = {std::atoi(words[0].c_str()), words[1], std::atoi(words[2].c_str()),
                            words[3]};
            return event;
        } else if (h.kind == MESSAGE) {
            if (peer_.receive_payload(h, text) != Io::ok) break;
        }
    }
    peer_.close_link();
    state_ = state::ended;
    event.kind = Event::lost;
    error_ = peer_.error().empty() ? "the link to the shell is lost" : peer_.error();
    return event;
}

bool DebugSession::resume(Resume how)
{
    if (!need_stopped()) return false;
    position here = this->here();
    operation op;
    op.how = how;
    op.active = true;
    op.ref = here;
    op.last_cmd = stop_.where.cmd;
    op.seen = {stop_.where.cmd};
    if (how == Resume::finish && here.depth == 0) {
        error_ = "\"finish\" not meaningful at the global level";
        return false;
    }
    if (how != Resume::cont && here.depth > 0 && !caller_position(op.caller)) {
        op.caller = position();
        if (how == Resume::finish) {
            error_ = "cannot read the caller's frame";
            return false;
        }
    }
    op_ = op;
    state_ = state::running;
    frames_valid_ = false;
    pending_return_ = ReturnInfo();
    switch (how) {
    case Resume::cont:
        return send(RUN);
    case Resume::finish:
        return resume_signal(STEP_OUT);
    default:
        return resume_signal(STEP_INTO);
    }
}

bool DebugSession::run_to(const std::string &file, int line)
{
    if (!need_stopped()) return false;
    operation op;
    op.how = Resume::cont;
    op.active = true;
    op.at_location = true;
    op.target_file = absolute_path(file);
    op.target_line = line;
    op.ref = here();
    op_ = op;
    std::string reply;
    if (!exchange(RUN_TO_CURSOR, list_of({op.target_file, std::to_string(line)}), reply))
        return false;
    op_.last_kind = RUN_TO_CURSOR;
    state_ = state::running;
    return true;
}

bool DebugSession::pause()
{
    if (state_ != state::running) return true;
    user_pause_ = true;
    return peer_.send_signal(BREAK);
}

void DebugSession::quit()
{
    peer_.kill_shell();
    peer_.close_link();
    state_ = state::ended;
}

int DebugSession::terminate(int grace_ms)
{
    if (state_ == state::running && pause()) {
        // Serve what comes until the pause stops the script (or it ends).
        long long waited = 0;
        while (state_ == state::running && waited < grace_ms) {
            Event e = next_event(50);
            waited += 50;
            if (e.kind == Event::exited || e.kind == Event::lost || e.kind == Event::error) break;
        }
    }
    if (state_ == state::stopped) {
        std::string reply;
        // The shell ends while serving the request: no reply comes.
        exchange(EVAL, "exit 143", reply);
    }
    int status = peer_.wait_exit(grace_ms);
    if (status < 0 && peer_.pid() > 0) {
        kill(peer_.pid(), SIGTERM);
        status = peer_.wait_exit(500);
    }
    if (status < 0) {
        peer_.kill_shell();
        status = peer_.wait_exit(-1);
    }
    peer_.close_link();
    state_ = state::ended;
    return status;
}

bool DebugSession::backtrace(std::vector<FrameInfo> &frames)
{
    if (!need_stopped()) return false;
    if (frames_valid_) {
        frames = frames_;
        return true;
    }
    Reply r = eval_here(BACKTRACE_SCRIPT);
    std::vector<std::string> entries;
    if (!r.ok || !split_list(r.text, entries)) {
        error_ = r.ok ? "unreadable stack" : r.text;
        return false;
    }
    frames.clear();
    for (const std::string &entry : entries) {
        std::vector<std::string> parts;
        if (!split_list(entry, parts) || parts.size() != 3) continue;
        FrameInfo f;
        f.level = std::atoi(parts[0].c_str());
        f.call = parts[1];
        FramePosition p;
        if (frames.empty()) {
            p = stop_.where;
        } else if (!parts[2].empty()) {
            decode_frame(parts[2], p);
        }
        f.proc = p.proc;
        f.file = p.file;
        f.line = p.line;
        f.cmd = p.cmd;
        if (f.proc.empty() && f.level > 0) {
            std::vector<std::string> words;
            if (split_list(f.call, words) && !words.empty()) f.proc = words[0];
        }
        frames.push_back(f);
    }
    frames_ = frames;
    frames_valid_ = true;
    return true;
}

bool DebugSession::select_frame(int index)
{
    std::vector<FrameInfo> frames;
    if (!backtrace(frames)) return false;
    if (index < 0 || index >= static_cast<int>(frames.size())) {
        error_ = "no frame " + std::to_string(index) + " (frames 0 to " +
                 std::to_string(frames.size() - 1) + ")";
        return false;
    }
    selected_ = index;
    return true;
}

const FrameInfo *DebugSession::selected() const
{
    if (!frames_valid_ || selected_ >= static_cast<int>(frames_.size())) return nullptr;
    return &frames_[static_cast<size_t>(selected_)];
}

Reply DebugSession::evaluate(const std::string &script)
{
    if (state_ != state::stopped) return {false, "the script is not stopped"};
    const FrameInfo *f = selected_ ? selected() : nullptr;
    return eval_in(f ? f->level : stop_.depth, script);
}

Reply DebugSession::variable(const std::string &name)
{
    if (state_ != state::stopped) return {false, "the script is not stopped"};
    const FrameInfo *f = selected_ ? selected() : nullptr;
    if (!f) {
        std::string reply;
        if (!exchange(GETVAR, name, reply)) return {false, error_};
        return decode_reply(reply);
    }
    return eval_in(f->level, std::string("apply ") + VARIABLE_LAMBDA + " " + list_of({name}));
}

Reply DebugSession::set_variable(const std::string &name, const std::string &value)
{
    return evaluate(list_of({"set", name, value}));
}

bool DebugSession::locals(std::vector<VariableItem> &items)
{
    // [info locals] is read in the selected frame, before the lambda runs.
    Reply r = evaluate(std::string("apply ") + VARIABLES_LAMBDA + " [info locals]");
    if (!r.ok) {
        error_ = r.text;
        return false;
    }
    return parse_variable_items(r.text, items);
}

bool DebugSession::globals(std::vector<VariableItem> &items)
{
    if (state_ != state::stopped) return false;
    Reply r =
        eval_here("uplevel #0 " +
                  list_of({std::string("apply ") + VARIABLES_LAMBDA + " [lsort [info globals]]"}));
    if (!r.ok) {
        error_ = r.text;
        return false;
    }
    return parse_variable_items(r.text, items);
}

bool DebugSession::add_watch(const std::string &name)
{
    std::string reply;
    if (!need_stopped()) return false;
    if (!exchange(ADD_WATCH_VARIABLE, name, reply)) return false;
    watches_.push_back(name);
    const std::string open = lumo::link::tag::WATCH, close = lumo::link::tag::WATCH_END;
    if (reply.compare(0, open.size(), open) == 0 && reply.size() >= open.size() + close.size())
        stop_.report.watch = reply.substr(open.size(), reply.size() - open.size() - close.size());
    return true;
}

bool DebugSession::remove_watch(const std::string &name)
{
    std::string reply;
    if (!need_stopped()) return false;
    if (!exchange(REMOVE_WATCH_VARIABLE, name, reply)) return false;
    auto it = std::find(watches_.begin(), watches_.end(), name);
    if (it != watches_.end()) watches_.erase(it);
    return true;
}

int DebugSession::add_breakpoint(const BreakpointSpec &spec, std::string &message)
{
    message.clear();
    BreakpointEntry b;
    b.condition = spec.condition;
    b.hit_condition = spec.hit_condition;
    b.log_message = spec.log_message;
    b.temporary = spec.temporary;
    b.enabled = spec.enabled;
    std::string error;
    if (!spec.proc.empty()) {
        // The procedure's body in the project's sources, or in the file given.
        std::vector<std::string> files;
        if (!spec.file.empty()) files.push_back(absolute_path(spec.file));
        if (files.empty()) {
            if (!stop_.where.file.empty()) files.push_back(stop_.where.file);
            for (auto &entry : indexes_)
                files.push_back(entry.first);
            for (const BreakpointEntry &o : breakpoints_)
                if (o.kind == EntryKind::breakpoint) files.push_back(o.file);
            for (const std::string &s : known_sources_)
                files.push_back(s);
        }
        // ... and in the files they source, as far as that can be read.
        for (size_t k = 0; k < files.size() && k < 64; ++k) {
            const SourceIndex *index = source_index(files[k], error);
            if (!index) continue;
            for (const std::string &f : index->sourced())
                if (std::find(files.begin(), files.end(), f) == files.end()) files.push_back(f);
        }
        for (const std::string &file : files) {
            const SourceIndex *index = source_index(file, error);
            int line = index ? index->proc_body_line(spec.proc) : -1;
            if (line > 0) {
                b.file = canonical(file);
                b.line = line;
                b.proc = spec.proc;
                break;
            }
        }
        if (b.line <= 0) {
            // Not written in any source known: set when the script creates it.
            b.proc = spec.proc;
            b.pending = true;
            b.note = "pending: no procedure \"" + spec.proc +
                     "\" in the sources read so far; set when the script creates it";
            message = b.note;
        }
    } else {
        if (spec.file.empty() || spec.line <= 0) {
            message = "a breakpoint needs FILE:LINE or a procedure name";
            return -1;
        }
        std::string file = absolute_path(spec.file);
        const SourceIndex *index = source_index(file, error);
        if (!index) {
            message = error;
            return -1;
        }
        int line = index->next_command_line(spec.line);
        if (line < 0) {
            message =
                "no command on line " + std::to_string(spec.line) + " of " + file + " or after it";
            return -1;
        }
        b.file = canonical(file);
        b.line = line;
        if (line != spec.line) {
            b.note = "line " + std::to_string(spec.line) + " has no command; set at line " +
                     std::to_string(line);
            message = b.note;
        }
    }
    b.id = next_id_++;
    breakpoints_.push_back(b);
    if (!b.pending) known_sources_.push_back(b.file);
    if (b.enabled) touch_shell();
    return b.id;
}

void DebugSession::touch_shell()
{
    shell_dirty_ = true;
    if (state_ == state::stopped) {
        apply_shell_breakpoints();
    } else if (state_ == state::running && !silent_pause_ && !user_pause_) {
        // The shell takes breakpoints only while stopped: a pause that the
        // person never sees sets them, and the script goes on as it was.
        silent_pause_ = true;
        peer_.send_signal(BREAK);
    }
}

bool DebugSession::remove_breakpoint(int id)
{
    auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                           [id](const BreakpointEntry &b) { return b.id == id; });
    if (it == breakpoints_.end()) {
        error_ = "no breakpoint number " + std::to_string(id);
        return false;
    }
    if (it->kind == EntryKind::watchpoint) watch_deletes_.push_back(id);
    if (it->kind == EntryKind::catchpoint) catches_dirty_ = true;
    breakpoints_.erase(it);
    touch_shell();
    return true;
}

bool DebugSession::enable_breakpoint(int id, bool enabled)
{
    for (BreakpointEntry &b : breakpoints_) {
        if (b.id != id) continue;
        if (b.enabled != enabled) {
            b.enabled = enabled;
            if (b.kind == EntryKind::catchpoint) catches_dirty_ = true;
            // A disabled watchpoint stays in the shell: its stops go on unseen.
            if (b.kind != EntryKind::watchpoint) touch_shell();
        }
        return true;
    }
    error_ = "no breakpoint number " + std::to_string(id);
    return false;
}

bool DebugSession::set_condition(int id, const std::string &condition)
{
    for (BreakpointEntry &b : breakpoints_) {
        if (b.id != id) continue;
        b.condition = condition;
        if (shell_decides_) touch_shell(); // the shell decides it: it needs the new one
        return true;
    }
    error_ = "no breakpoint number " + std::to_string(id);
    return false;
}

} // namespace lumo_ide
