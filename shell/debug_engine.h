// The debugger engine's state in one structure, owned by the interpreter the
// script runs in (its associated data): the project's lists (breakpoints,
// sources, watches) with the hash sets the trace consults for every command,
// the stepping state, the position of the last command of a project source,
// which the error report names, and the state of watchpoints and error stops.
#ifndef LUMO_SHELL_DEBUG_ENGINE_H
#define LUMO_SHELL_DEBUG_ENGINE_H

#include "debug_conditions.h"
#include "debug_errors.h"
#include "debug_frame.h"
#include "file_name.h"
#include "debug_watch.h"

#include <lumo/check.h>
#include <lumo/link_protocol.h>

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct breakpoint {
    std::string name;            // the file name as the project file or the IDE gave it
    std::string normalised_name; // "file normalize" of name (file_name.h)
    int line = 0;
};

// A line of a normalised file name, as the per-command lookups take it.
struct file_line {
    std::string_view file;
    int line = 0;
    bool operator==(const file_line &other) const
    {
        return line == other.line && file == other.file;
    }
};
struct file_line_hash {
    size_t operator()(const file_line &key) const noexcept
    {
        return std::hash<std::string_view>()(key.file) ^ (static_cast<size_t>(key.line) * 40503u);
    }
};

class debug_engine
{
public:
    debug_engine() = default;
    ~debug_engine();
    debug_engine(const debug_engine &) = delete;
    debug_engine &operator=(const debug_engine &) = delete;

    // ---- the project's lists. Every list keeps the order of addition,
    // removal takes out the first match, duplicates are allowed.

    const std::vector<breakpoint> &breakpoints() const { return breakpoints_; }
    void add_breakpoint(const char *name, int line);
    // Removes the first breakpoint of that name (as given) and line, or adds one.
    void toggle_breakpoint(const char *name, int line);
    void clear_breakpoints();
    // Whether a breakpoint has this normalised name and line (one hash
    // look-up, none for most lines without one).
    bool has_breakpoint(std::string_view normalised_name, int line) const
    {
        return (line_bits_ & line_bit(line)) != 0 &&
               breakpoint_lines_.count({normalised_name, line}) != 0;
    }
    // Whether any breakpoint is in this normalised file.
    bool has_breakpoint_file(std::string_view normalised_name) const
    {
        return breakpoint_files_.count(normalised_name) != 0;
    }
    // Counts every change of the breakpoints (the fast path re-reads them).
    unsigned breakpoint_changes() const { return breakpoint_changes_; }
    // A breakpoint's condition changed: the fast path compiles conditions
    // into bytecode, which it then follows as for a changed breakpoint.
    void note_condition_change() { ++breakpoint_changes_; }

    const std::vector<std::string> &sources() const { return sources_; }
    void add_source(const char *normalised_name);
    bool is_source(std::string_view normalised_name) const
    {
        return source_index_.count(normalised_name) != 0;
    }

    const std::vector<std::string> &watches() const { return watches_; }
    void add_watch(const char *name);
    void remove_watch(const char *name);

    // Empties the three lists (a project file is read into empty lists).
    void clear_lists();

    // ---- stepping.

    // How execution proceeds: lumo::link::RUN (initially), STEP_INTO,
    // STEP_OVER, STEP_OUT or RUN_TO_CURSOR.
    int step_mode = lumo::link::RUN;
    // Target nesting level of a step over or step out; 0 means none. The
    // first source frame traced at that level or shallower reaches it. Every
    // stop disarms it, so only a step over or step out leaves one armed.
    int step_level = 0;
    // Stops served so far: tells whether one came while a command ran.
    unsigned stops_served = 0;
    // The pending run-to-cursor target ("file normalize" of the IDE's name).
    struct run_to_cursor_target {
        bool pending = false;
        std::string normalised_file;
        int line = 0;
    } run_to_cursor;
    // The last command traced that was not a re-dispatch of the one before it.
    struct traced_command {
        command_key key;
        int level = 0;
    } last_traced;

    // ---- the position the error report names: the frame description of
    // the last command that ran in a project source file, or none.

    Tcl_Obj *where() const { return where_; }
    const char *where_text() const { return where_ ? Tcl_GetString(where_) : nullptr; }
    // Takes over one reference of frame (nullptr clears).
    void set_where(Tcl_Obj *frame);
    void clear_where() { set_where(nullptr); }

    // The shell's ::tcl::Bgerror, which the trace passes by: Tcl invokes it
    // with the frame of whatever command runs the event loop, and neither it
    // nor its report is a command of the script.
    Tcl_Command bgerror_command = nullptr;

    // ---- the trace's path (the fast debug path of shell_tclint.h).

    Tcl_Interp *interp = nullptr; // the interpreter that owns the engine
    Tcl_CmdObjTraceProc *trace_proc = nullptr;
    bool fast_session = false;      // the session started on the fast path
    Tcl_Trace full_trace = nullptr; // the full trace (flags 0), once installed
    Tcl_Trace run_trace = nullptr;  // while procedures or files with breakpoints run
    // The procedures and files with breakpoints running now (a coroutine
    // may leave them out of order), and whether each still holds one: after
    // a change of breakpoints one may not, and then needs no trace.
    struct breakpoint_run {
        unsigned id;
        const void *proc; // the procedure's Proc, or nullptr for a file
        std::string file; // the file's normalised name
        bool holds;
    };
    std::vector<breakpoint_run> breakpoint_runs;
    unsigned last_run_id = 0;
    bool breakpoint_code_runs() const
    {
        for (const breakpoint_run &r : breakpoint_runs)
            if (r.holds) return true;
        return false;
    }
    bool full_for_session = false; // a breakpoint the fast path cannot reach (until they change)
    int fast_epoch = 0;            // Tcl's compile epoch before the full trace
    unsigned scanned_changes = 0;  // breakpoint_changes() the wrappers follow
    bool fast_wanted = false;      // back to the fast path once the frames holding it off end
    unsigned fast_retries = 0;     // commands traced while it waits
    bool pause_pending = false;    // a pause read from the link, or asked by __lumo_pause__
    Tcl_AsyncHandler pause_handler = nullptr;
    Tcl_AsyncHandler error_trace_handler = nullptr; // puts the errorInfo trace back
    // Procedure bodies compiled for the breakpoints (their bytecode, held),
    // with the generation of breakpoints they were compiled for.
    std::unordered_map<const void *, unsigned> own_bytecode;
    unsigned own_generation = 0;
    unsigned rescanned_changes = 0; // breakpoint_changes() the last rescan read
    bool rescan_blocked = false;    // that rescan found breakpoints the wrappers cannot follow
    // What the scan of each breakpoint file found (scan_outcome in shell_tclint.cpp).
    std::unordered_map<std::string, int> file_scans;
    // The errorInfo text last written, which the next write of the same
    // error continues.
    std::string last_error_info;

    // ---- watchpoints and the return capture (debug_watch.h), error stops
    // (debug_errors.h).
    watch_state watch;
    error_stop_state errors;
    // Breakpoint conditions, hit conditions and log messages
    // (debug_conditions.h).
    breakpoint_condition_state conditions;

    // Normalises the file names of the lists (file_name.h).
    file_name_normaliser normaliser;

    // The stepping bookkeeping's invariants (checked in the sanitizer
    // flavour): a step target only for a step over or out; on the fast path
    // at most one of the two traces, the one for breakpoint code only while
    // code that holds breakpoints runs, and a wish to go back to the fast
    // path only under the full trace.
    void check_stepping() const
    {
        LUMO_ASSERT(step_level >= 0);
        LUMO_ASSERT(step_level == 0 || step_mode == lumo::link::STEP_OVER ||
                    step_mode == lumo::link::STEP_OUT);
        LUMO_ASSERT(!(run_trace && full_trace));
        LUMO_ASSERT(!run_trace || (fast_session && breakpoint_code_runs()));
        LUMO_ASSERT(!fast_wanted || (fast_session && full_trace));
        LUMO_ASSERT(!full_for_session || full_trace);
        LUMO_ASSERT(fast_session || full_trace || !interp);
    }

private:
    void index_breakpoints();
    void index_sources();

    std::vector<breakpoint> breakpoints_;
    std::vector<std::string> sources_; // normalised file names
    std::vector<std::string> watches_; // variable names
    // Views into breakpoints_ and sources_, rebuilt after every change.
    std::unordered_multiset<file_line, file_line_hash> breakpoint_lines_;
    // A bit for each breakpoint line, by its line number modulo 64.
    static uint64_t line_bit(int line)
    {
        return uint64_t{1} << (static_cast<unsigned>(line) & 63u);
    }
    uint64_t line_bits_ = 0;
    std::unordered_set<std::string_view> breakpoint_files_;
    std::unordered_set<std::string_view> source_index_;
    unsigned breakpoint_changes_ = 0;
    Tcl_Obj *where_ = nullptr;
};

// The engine of an interpreter: the one given to it with adopt_engine, or a
// new empty one made on first use. It is deleted with the interpreter.
debug_engine &engine_of(Tcl_Interp *interp);

// Hands the engine (a new'd object, filled from the project file before the
// interpreter existed) over to the interpreter, which deletes it.
void adopt_engine(Tcl_Interp *interp, debug_engine *engine);

#endif
