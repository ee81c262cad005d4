// lumodbg debug SCRIPT ?ARGS?: runs a script under the debugging shell and
// serves as its debugger in the terminal, on top of DebugSession. Commands
// come from -x FILE first, then from the terminal (with line editing and
// history) or from a pipe. Ctrl+C while the script runs pauses it.
#include "lumodbg.h"
#include "lumodbg_debug.h"

#include "lumodbg_history.h"
#include "session.h"
#include "tcl_words.h"

#include <editline/readline.h>
#include <termios.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace lumo_ide;

namespace
{

// Set by the SIGINT handler while the script runs; the event loop in debug_session polls it and
// asks the session to pause, since the handler itself only sets a flag.
volatile sig_atomic_t interrupt_pending = 0;
// Nonzero only while debugger::stop reads commands; then Ctrl+C prints a note instead of queueing
// a pause, as the script is already stopped.
volatile sig_atomic_t script_stopped = 0;

// Uses only write() and a flag, which are allowed in a signal handler; iostreams are not.
void on_interrupt(int)
{
    if (script_stopped) {
        const char note[] = "\n(the script is stopped: type continue, or quit)\n";
        // sizeof note - 1 leaves out the array's terminating NUL.
        ssize_t ignored = write(STDOUT_FILENO, note, sizeof note - 1);
        (void)ignored;
        return;
    }
    interrupt_pending = 1;
}

// The shell ends with lumodbg: its link closes when lumodbg dies. The
// project file goes too (unlink is safe in a handler; the name is not
// changed while the handler is installed, only emptied).
DebugSession *live_session = nullptr;
// Kills the shell and unlinks the project file, then restores the default action and raises the
// signal again, so lumodbg ends with that signal's own status.
void on_termination(int sig)
{
    if (live_session) {
        live_session->peer().kill_shell();
        const std::string &project = live_session->project_file();
        if (!project.empty()) unlink(project.c_str());
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// Filled by parse_options; post_mortem is on unless "-post-mortem 0" is given.
struct options {
    std::vector<std::string> sources, breaks, watches, args;
    std::string command_file, script, shell;
    bool post_mortem = true;
};

// Options are "-name value" pairs; the first word not starting with "-", or the word after "--",
// is the script, and every later word goes to it. Example: "-break 12 -x cmds s.tcl a b" gives
// breaks {12}, command_file cmds, script s.tcl and args {a, b}.
bool parse_options(int argc, char **argv, options &o, std::string &error)
{
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a.empty() || a[0] != '-') break;
        // Every option takes a value, so an option that is last on the line fails here even before
        // it is checked against the known names.
        if (i + 1 >= argc) {
            error = "option " + a + " needs a value";
            return false;
        }
        std::string value = argv[++i];
        // Source names are made absolute at once, so a later change of directory does not alter
        // them.
        if (a == "-source")
            o.sources.push_back(absolute_path(value));
        else if (a == "-break")
            o.breaks.push_back(value);
        else if (a == "-watch")
            o.watches.push_back(value);
        else if (a == "-x")
            o.command_file = value;
        else if (a == "-shell")
            o.shell = value;
        else if (a == "-post-mortem") {
            if (value != "0" && value != "1") {
                error = "-post-mortem takes 0 or 1";
                return false;
            }
            o.post_mortem = value == "1";
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    // Options alone, or "--" with nothing after it, leave no script.
    if (i >= argc) {
        error = "no script given";
        return false;
    }
    o.script = argv[i++];
    for (; i < argc; ++i)
        o.args.push_back(argv[i]);
    return true;
}

// The one place that turns -shell into a program.
std::string shell_program(const std::string &choice)
{
    // The same mapping as lumodbg run's: empty or lumocon gives the default shell, lumowin the
    // windowing shell, anything else is used as a program path.
    if (choice.empty() || choice == "lumocon") return shell_path();
    if (choice == "lumowin") return windowing_shell_path();
    return choice;
}

// Commands come from the -x file, then from standard input: through the
// line editor on a terminal, plainly from a pipe.
class command_input
{
public:
    // Whether input is a terminal is decided once here; history is loaded and saved only then, so
    // piped commands never touch the history file.
    explicit command_input(const std::string &file) : terminal_(isatty(STDIN_FILENO))
    {
        // If the -x file cannot be opened, file_ stays closed and next goes straight to standard
        // input; debug_session refuses an unreadable file before this point.
        if (!file.empty()) file_.open(file);
        if (terminal_) {
            using_history();
            load_history(history_path());
        }
    }
    ~command_input()
    {
        if (terminal_) save_history(history_path());
    }
    // Returns false only when the -x file and standard input are both used up; after that done_
    // keeps it false without reading again.
    bool next(std::string &line)
    {
        if (file_.is_open()) {
            if (std::getline(file_, line)) {
                // A line from -x is echoed after the prompt, so the transcript shows which command
                // ran.
                std::cout << "(lumodbg) " << line << std::endl;
                return true;
            }
            file_.close();
        }
        if (done_) return false;
        if (terminal_) {
            std::cout << std::flush;
            char *text = readline("(lumodbg) ");
            // readline returns null at end of input (Ctrl+D); the newline ends the prompt's line
            // before the caller prints.
            if (!text) {
                done_ = true;
                std::cout << "\n";
                return false;
            }
            line = text;
            free(text);
            // Blank or whitespace-only lines stay out of history, but they are still returned,
            // because Enter repeats a command.
            if (!line.empty() && line.find_first_not_of(" \t") != std::string::npos)
                add_history(line.c_str());
            return true;
        }
        // No prompt is printed for piped input.
        if (std::getline(std::cin, line)) return true;
        done_ = true;
        return false;
    }

private:
    std::ifstream file_;
    bool terminal_;
    bool done_ = false;
};

// While lumodbg debugs, Ctrl+C pauses the script: the terminal must not
// throw away what was typed ahead when it sends the interrupt, so those
// lines become the next commands. The modes come back at the end.
class typed_ahead_kept
{
public:
    // NOFLSH keeps the terminal driver from flushing its input and output queues when it sends
    // SIGINT, so lines typed before Ctrl+C are still read afterwards.
    typed_ahead_kept()
    {
        // A failing tcgetattr counts as no terminal, so the destructor restores nothing.
        terminal_ = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (!terminal_) return;
        struct termios modes = saved_;
        modes.c_lflag |= NOFLSH;
        tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    }
    ~typed_ahead_kept()
    {
        if (terminal_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    typed_ahead_kept(const typed_ahead_kept &) = delete;
    typed_ahead_kept &operator=(const typed_ahead_kept &) = delete;

private:
    struct termios saved_ = {};
    bool terminal_ = false;
};

// stay keeps reading commands at this stop; resumed goes back to the event loop; quit ends the
// session; lost means the link to the shell is gone.
enum class outcome { stay, resumed, quit, lost };

// A pending breakpoint (its procedure does not exist yet) is announced without a file or line; any
// other shows FILE:LINE, then its procedure, condition and note when each is present.
void announce_breakpoint(const BreakpointEntry &b)
{
    if (b.pending) {
        std::cout << (b.temporary ? "Temporary breakpoint " : "Breakpoint ") << b.id << " ("
                  << b.proc << ") pending: set when the script creates " << b.proc << "\n";
        return;
    }
    std::cout << (b.temporary ? "Temporary breakpoint " : "Breakpoint ") << b.id << " at " << b.file
              << ":" << b.line;
    if (!b.proc.empty()) std::cout << " (" << b.proc << ")";
    if (!b.condition.empty()) std::cout << " if " << b.condition;
    std::cout << "\n";
    if (!b.note.empty()) std::cout << "(" << b.note << ")\n";
}

// Splits on whitespace only: braces and quotes do not group, so "{a b}" gives two words.
std::vector<std::string> words_of(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// A count as typed: digits only. Counts beyond any frame or breakpoint
// number are kept as the largest int, so that they are refused by range
// rather than read wrapped.
bool number_of(const std::string &text, int &n)
{
    // Digits only: a sign, a space or empty text is refused. "4294967296" exceeds INT_MAX, so n
    // becomes INT_MAX and no breakpoint of that number is found.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    // ERANGE covers text too long even for long long, which strtoll clamps.
    n = errno == ERANGE || value > INT_MAX ? INT_MAX : static_cast<int>(value);
    return true;
}

// A frame count as typed, exact up to 18 digits (more than any stack holds).
bool frame_count_of(const std::string &text, long long &n)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // Eighteen digits always fit in a long long; longer text becomes the largest eighteen-digit
    // number, which select then refuses as out of range.
    n = text.size() > 18 ? 999999999999999999LL : std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

class debugger
{
public:
    debugger(DebugSession &session, const std::string &command_file)
        : s_(session), input_(command_file)
    {
    }

    // Serves one visible stop: shows it, then runs commands until one resumes.
    outcome stop()
    {
        show_stop();
        // After detach, each later stop is shown and then resumed with continue without reading
        // commands; a failed resume reports the link as lost.
        if (detached_) return s_.resume(Resume::cont) ? outcome::resumed : outcome::lost;
        // From here until the commands resume, Ctrl+C only prints a note.
        script_stopped = 1;
        outcome result = outcome::stay;
        std::string line;
        while (result == outcome::stay) {
            if (!input_.next(line)) {
                // End of input detaches rather than quits, so the script runs on to its own end.
                result = detach();
                break;
            }
            result = run(line);
            std::cout << std::flush;
        }
        script_stopped = 0;
        // Drops a pause asked for before this stop was served, so resuming does not pause again at
        // once.
        interrupt_pending = 0;
        return result;
    }

private:
    using handler = outcome (debugger::*)(const std::string &argument);
    using command_row = CommandRow<handler>;

    // The one command table: names and aliases, handler and help.
    static const std::vector<command_row> &table()
    {
        // clang-format off
        static const std::vector<command_row> rows = {
            {"continue c cont", &debugger::cmd_continue, "", "run to the next breakpoint"},
            {"next n", &debugger::cmd_next, "", "next line of this procedure or a caller (over calls)"},
            {"step s", &debugger::cmd_step, "", "next line anywhere in the project (into calls)"},
            {"finish out", &debugger::cmd_finish, "", "run back to the caller's next line"},
            {"until u", &debugger::cmd_until, "?LOC?", "next line, never back to a loop's top; or run to LOC"},
            {"break b", &debugger::cmd_break, "?LOC? ?if EXPR?", "breakpoint at FILE:LINE, LINE or a procedure"},
            {"tbreak", &debugger::cmd_tbreak, "LOC ?if EXPR?", "breakpoint removed at its first hit"},
            {"condition", &debugger::cmd_condition, "N ?EXPR?", "set (or remove) breakpoint N's condition"},
            {"delete d", &debugger::cmd_delete, "?N...?", "delete breakpoints (all without N)"},
            {"disable", &debugger::cmd_disable, "N...", "disable breakpoints"},
            {"enable", &debugger::cmd_enable, "N...", "enable breakpoints"},
            {"backtrace bt where", &debugger::cmd_backtrace, "", "list every frame"},
            {"frame f", &debugger::cmd_frame, "?N?", "select frame N (or show the selected one)"},
            {"up", &debugger::cmd_up, "?N?", "select the caller's frame"},
            {"down", &debugger::cmd_down, "?N?", "select the frame it called"},
            {"list l", &debugger::cmd_list, "?LOC|-?", "source around the line (repeat: continue)"},
            {"print p", &debugger::cmd_print, "NAME|[SCRIPT]", "a variable, an array, a dict, or a script's result"},
            {"eval e", &debugger::cmd_eval, "SCRIPT", "evaluate a script in the selected frame"},
            {"set", &debugger::cmd_set, "?var? NAME VALUE", "set a variable in the selected frame;\n"
                "  set print elements N      cut values in listings after N characters (0: never)"},
            {"display", &debugger::cmd_display, "?VAR?", "show VAR at every stop (list without VAR)"},
            {"undisplay", &debugger::cmd_undisplay, "VAR", "stop showing VAR"},
            {"watch", &debugger::cmd_watch, "VAR", "stop after VAR (NAME, NAME(KEY), ::NS::NAME) is written"},
            {"rwatch", &debugger::cmd_rwatch, "VAR", "stop after VAR is read"},
            {"awatch", &debugger::cmd_awatch, "VAR", "stop after VAR is read or written"},
            {"catch", &debugger::cmd_catch, "error|throw|uncaught ?PAT?", "stop where an error is raised (uncaught: one nothing catches); PAT: errorCode prefix or message glob"},
            {"info i", &debugger::cmd_info, "WHAT", "breakpoints, locals, globals, display or frame"},
            {"help h", &debugger::cmd_help, "?COMMAND?", "this text"},
            {"quit q", &debugger::cmd_quit, "", "end the script and lumodbg"},
        };
        // clang-format on
        return rows;
    }

    // Rows are tried in table order and the first one command_named accepts wins.
    static const command_row *find(const std::string &word)
    {
        for (const command_row &c : table())
            if (command_named(c.names, word)) return &c;
        return nullptr;
    }

    // Enter alone replays repeatable_ with repeating_ set; list uses that flag to go on from
    // list_next_ instead of centring again.
    outcome run(const std::string &typed)
    {
        std::string line = typed;
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) {
            // Enter repeats next, step and list.
            if (repeatable_.empty()) return outcome::stay;
            line = repeatable_;
            start = 0;
            repeating_ = true;
        } else {
            repeating_ = false;
        }
        // A line whose first nonblank character is '#' is ignored.
        if (line[start] == '#') return outcome::stay;
        size_t end = line.find_first_of(" \t", start);
        // The word ends at the first blank; the argument is the rest after the blanks that follow,
        // inner spacing kept: "p  [expr {1 + 2}]" gives "p" and "[expr {1 + 2}]".
        std::string word =
            line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string argument;
        if (end != std::string::npos) {
            size_t a = line.find_first_not_of(" \t", end);
            if (a != std::string::npos) argument = line.substr(a);
        }
        const command_row *c = find(word);
        if (!c) {
            std::cout << "unknown command \"" << word << "\"; type help for the list\n";
            return outcome::stay;
        }
        // The row's first name is the canonical one: "n" is checked as "next" but stored as typed,
        // so Enter repeats "n".
        std::string name = words_of(c->names)[0];
        // Enter repeats next and step, and list continues where it stopped.
        if (name == "next" || name == "step")
            repeatable_ = word;
        else if (name == "list")
            repeatable_ = "list";
        else
            repeatable_.clear();
        // Calls the row's handler through its member-function pointer on this debugger.
        return (this->*(c->run))(argument);
    }

    // ------------------------------------------------------------ showing

    std::string current_file() const
    {
        // The selected frame's file, or the stop's file when no frame is selected or the frame has
        // none.
        const FrameInfo *f = s_.selected();
        if (f && !f->file.empty()) return f->file;
        return s_.stop().where.file;
    }

    void show_position(const std::string &file, int line)
    {
        // Shows the single line with itself as the current line, then records where list should
        // start.
        std::string text = source_lines(file, line, line, line);
        if (!text.empty()) std::cout << text;
        list_file_ = file;
        // list_next_ points five lines past the shown line and list_center_ keeps the line itself.
        list_next_ = line + 5;
        list_center_ = line;
    }

    // At a stop, a display that cannot be read here (out of scope) shows
    // nothing; asked for, every display shows, errors included.
    void show_displays(bool at_stop = false)
    {
        std::vector<VariableItem> items;
        // No displays, or a watch section that does not parse, prints nothing.
        if (s_.stop().report.watch.empty() || !parse_variable_items(s_.stop().report.watch, items))
            return;
        // The count includes items skipped below, so each display keeps the number it has in the
        // full list.
        int n = 0;
        for (const VariableItem &v : items) {
            ++n;
            if (at_stop && v.error) continue;
            std::cout << n << ": " << v.name << (v.error ? ": " : " = ");
            if (!v.error && v.type == "array") std::cout << "(array) ";
            std::cout << (v.error ? v.value : listed(v.value, v.type)) << "\n";
        }
    }

    // Prints the headline for the stop's reason, then the source line, any error details, finish's
    // returned value, the post-mortem note and the displays, in that order.
    void show_stop()
    {
        const StopInfo &stop = s_.stop();
        const FramePosition &w = stop.where;
        std::string place;
        if (!w.file.empty()) {
            place = w.file + ":" + std::to_string(w.line);
            if (!w.proc.empty()) place += " in " + w.proc;
        } else {
            // A frame without a source file is named by its type and the first line of its
            // command.
            place = "(" + (w.type.empty() ? std::string("unknown") : w.type) +
                    " frame, no source file)";
            if (!w.cmd.empty()) place += ": " + w.cmd.substr(0, w.cmd.find('\n'));
        }
        switch (stop.reason) {
        case StopReason::breakpoint: {
            std::string ids;
            // Several breakpoints on one line read "Breakpoints 2, 5, FILE:LINE".
            for (int id : stop.hits)
                ids += (ids.empty() ? "" : ", ") + std::to_string(id);
            std::cout << (stop.hits.size() > 1 ? "Breakpoints " : "Breakpoint ") << ids << ", "
                      << place << "\n";
            break;
        }
        case StopReason::pause:
            std::cout << "Paused at " << place << "\n";
            break;
        case StopReason::entry:
            std::cout << "Stopped at the start, " << place << "\n";
            break;
        case StopReason::location:
            std::cout << "Reached " << place << "\n";
            break;
        case StopReason::error_in_condition:
            std::cout << stop.message << "\n" << place << "\n";
            break;
        case StopReason::step:
            std::cout << place << "\n";
            break;
        case StopReason::watchpoint:
            show_watch_hit(stop.detail);
            std::cout << place << "\n";
            break;
        case StopReason::watch_scope:
            std::cout << "Watchpoint " << stop.detail.id << " (" << stop.detail.name
                      << ") deleted: the procedure it was set in has returned\n"
                      << place << "\n";
            break;
        case StopReason::error:
            show_error_stop(stop.detail, place);
            break;
        }
        if (!w.file.empty()) show_position(w.file, w.line);
        if (stop.reason == StopReason::error) show_error_details(stop.detail);
        // The returned value shows only at the stop that follows a finish; finishing_ is cleared
        // at every stop, so later stops do not repeat it.
        if (finishing_ && stop.returned.valid) {
            std::cout << "Value returned is " << stop.returned.value;
            if (stop.returned.code != 0)
                std::cout << " (code " << code_name(stop.returned.code) << ")";
            std::cout << "\n";
        }
        finishing_ = false;
        // post_mortem_ is set by show_error_stop above and never cleared, so the note appears at
        // the failing stop and at each stop after it.
        if (post_mortem_)
            std::cout
                << "(post-mortem: bt, up, down, print, info locals and list look at the failed "
                   "script; continue or quit ends it)\n";
        show_displays(true);
    }

    static std::string code_name(int code)
    {
        static const char *names[] = {"ok", "error", "return", "break", "continue"};
        // Tcl's codes 0 to 4 by name, any other by number: 5 shows as "5".
        return code >= 0 && code <= 4 ? names[code] : std::to_string(code);
    }

    static std::string shown_value(bool present, const std::string &value)
    {
        // An absent value prints as <unset>, so it is told apart from an empty string.
        return present ? value : "<unset>";
    }

    void show_watch_hit(const StopDetail &d)
    {
        // The heading follows the entry's mode; if the entry is no longer in the list it reads
        // "Watchpoint ".
        const BreakpointEntry *b = entry(d.id);
        std::string kind = b && b->mode == "read"     ? "Read watchpoint "
                           : b && b->mode == "access" ? "Access watchpoint "
                                                      : "Watchpoint ";
        std::cout << kind << d.id << ": " << d.name << "\n";
        // A read shows the one value read; a write or unset shows the old value and the new one.
        if (d.operation == "read") {
            std::cout << "Value = " << shown_value(d.has_new, d.new_value) << "\n";
        } else {
            std::cout << "Old value = " << shown_value(d.had_old, d.old_value) << "\n"
                      << "New value = " << shown_value(d.has_new, d.new_value) << "\n";
        }
    }

    void show_error_stop(const StopDetail &d, const std::string &place)
    {
        // Id 0 marks the script's own failure rather than a catchpoint; it starts post-mortem,
        // after which next, step, finish and until are refused.
        if (d.id == 0) {
            post_mortem_ = true;
            std::cout << "The script failed: " << d.message << "\nat " << place << "\n";
        } else {
            std::cout << "Catchpoint " << d.id << " (error " << d.mode << "), " << place << "\n"
                      << "Error: " << d.message << "\n";
        }
    }

    // The error's code and, where it says more than the message, its trace
    // so far (an uncaught error's; the rest of the stack is bt's).
    void show_error_details(const StopDetail &d)
    {
        std::cout << "error code: " << d.error_code << "\n";
        // errorInfo is printed only for an uncaught error and only when it says more than the
        // message.
        if (d.mode == "uncaught" && d.error_info != d.message)
            std::cout << "errorInfo:\n" << d.error_info << "\n";
    }

    const BreakpointEntry *entry(int id) const
    {
        // A linear search by id; the pointer stays valid only while the session's list is
        // unchanged.
        for (const BreakpointEntry &b : s_.breakpoints())
            if (b.id == id) return &b;
        return nullptr;
    }

    // ------------------------------------------------------------ resuming

    outcome resumed(bool ok)
    {
        // Flushes before the script runs so its output follows what was printed here.
        std::cout << std::flush;
        if (ok) return outcome::resumed;
        // A failed resume with the session ended is lost; otherwise the error is shown and the
        // same stop reads another command.
        if (s_.ended()) return outcome::lost;
        std::cout << s_.error() << "\n";
        return outcome::stay;
    }
    outcome cmd_continue(const std::string &) { return resumed(s_.resume(Resume::cont)); }
    // After post-mortem nothing runs on but the error's end.
    bool refused_after_failure()
    {
        // Only continue and quit remain once the script has failed.
        if (!post_mortem_) return false;
        std::cout << "the script has failed: continue or quit ends it\n";
        return true;
    }
    outcome cmd_next(const std::string &)
    {
        if (refused_after_failure()) return outcome::stay;
        return resumed(s_.resume(Resume::next));
    }
    outcome cmd_step(const std::string &)
    {
        if (refused_after_failure()) return outcome::stay;
        return resumed(s_.resume(Resume::step));
    }
    outcome cmd_finish(const std::string &)
    {
        if (refused_after_failure()) return outcome::stay;
        // finishing_ is set only when the resume was accepted, so a refused finish shows no value
        // later.
        finishing_ = s_.resume(Resume::finish);
        return resumed(finishing_);
    }
    outcome cmd_until(const std::string &argument)
    {
        if (refused_after_failure()) return outcome::stay;
        // Without LOC, until resumes in the session's until mode.
        if (argument.empty()) return resumed(s_.resume(Resume::until));
        BreakpointSpec spec;
        std::string message;
        // LOC is read as a break location, but a condition or a procedure is refused: until runs
        // to a line.
        if (!parse_break_argument(argument, current_file(), spec, message) ||
            !spec.condition.empty()) {
            std::cout << (message.empty() ? "until takes no condition" : message) << "\n";
            return outcome::stay;
        }
        if (!spec.proc.empty()) {
            std::cout << "until wants FILE:LINE or LINE\n";
            return outcome::stay;
        }
        std::string error;
        const SourceIndex *index = s_.source_index(absolute_path(spec.file), error);
        if (!index) {
            std::cout << error << "\n";
            return outcome::stay;
        }
        // Moves to the first line holding a command at or after the one asked for: "until 40" with
        // 40 blank and a command on 42 runs to 42.
        int line = index->next_command_line(spec.line);
        if (line < 0) {
            std::cout << "no command on line " << spec.line << " or after it\n";
            return outcome::stay;
        }
        return resumed(s_.run_to(spec.file, line));
    }

    // ------------------------------------------------------------ breakpoints

    outcome add_break(const std::string &argument, bool temporary)
    {
        BreakpointSpec spec;
        std::string message;
        std::string where = argument;
        // "break" or "break if EXPR" takes the selected frame's line: at a stop on a.tcl:12,
        // "break if $i > 3" becomes "a.tcl:12 if $i > 3".
        if (where.empty() || where.compare(0, 3, "if ") == 0) {
            // No location: the selected frame's line.
            const FrameInfo *f = s_.selected();
            std::string file = f ? f->file : s_.stop().where.file;
            int line = f ? f->line : s_.stop().where.line;
            if (file.empty()) {
                std::cout << "no current line: give a location\n";
                return outcome::stay;
            }
            where = file + ":" + std::to_string(line) + (where.empty() ? "" : " " + where);
        }
        if (!parse_break_argument(where, current_file(), spec, message)) {
            std::cout << message << "\n";
            return outcome::stay;
        }
        spec.temporary = temporary;
        // A negative id is a refusal, and message then holds the reason.
        int id = s_.add_breakpoint(spec, message);
        if (id < 0) {
            std::cout << message << "\n";
            return outcome::stay;
        }
        announce_breakpoint(s_.breakpoints().back());
        // Adding can fail with the link; an ended session leaves the stop as lost.
        return s_.ended() ? outcome::lost : outcome::stay;
    }
    outcome cmd_break(const std::string &argument) { return add_break(argument, false); }
    outcome cmd_tbreak(const std::string &argument) { return add_break(argument, true); }

    // Runs act on each breakpoint number of the argument.
    template <typename Act> outcome each_number(const std::string &argument, Act act)
    {
        // Each word is handled alone: "delete 2 x 3" reports x and still deletes 2 and 3.
        for (const std::string &w : words_of(argument)) {
            int id = 0;
            if (!number_of(w, id)) {
                std::cout << "not a breakpoint number: " << w << "\n";
                continue;
            }
            if (!act(id)) std::cout << s_.error() << "\n";
        }
        return s_.ended() ? outcome::lost : outcome::stay;
    }
    outcome cmd_delete(const std::string &argument)
    {
        if (argument.empty()) {
            // The ids are copied first because removing changes the list being walked.
            std::vector<int> ids;
            for (const BreakpointEntry &b : s_.breakpoints())
                ids.push_back(b.id);
            for (int id : ids)
                s_.remove_breakpoint(id);
            std::cout << "all breakpoints deleted\n";
            return s_.ended() ? outcome::lost : outcome::stay;
        }
        return each_number(argument, [this](int id) { return s_.remove_breakpoint(id); });
    }
    outcome cmd_disable(const std::string &argument)
    {
        return each_number(argument, [this](int id) { return s_.enable_breakpoint(id, false); });
    }
    outcome cmd_enable(const std::string &argument)
    {
        return each_number(argument, [this](int id) { return s_.enable_breakpoint(id, true); });
    }
    outcome cmd_condition(const std::string &argument)
    {
        std::vector<std::string> w = words_of(argument);
        int id = 0;
        if (w.empty() || !number_of(w[0], id)) {
            std::cout << "usage: condition N ?EXPR?\n";
            return outcome::stay;
        }
        // The condition is cut from the raw argument after the number, so its spacing is kept: "2
        // {$x > 1}" gives "$x > 1".
        size_t at = argument.find(w[0]) + w[0].size();
        std::string condition = argument.substr(at);
        size_t start = condition.find_first_not_of(" \t");
        condition = start == std::string::npos ? "" : condition.substr(start);
        // Only one outer pair of braces is dropped, as Tcl's grouping would.
        if (condition.size() >= 2 && condition.front() == '{' && condition.back() == '}')
            condition = condition.substr(1, condition.size() - 2);
        // An empty condition makes the breakpoint unconditional.
        if (!s_.set_condition(id, condition))
            std::cout << s_.error() << "\n";
        else if (condition.empty())
            std::cout << "Breakpoint " << id << " now unconditional\n";
        return outcome::stay;
    }
    void info_breakpoints()
    {
        if (s_.breakpoints().empty()) {
            std::cout << "No breakpoints.\n";
            return;
        }
        std::cout << "Num  Type  Enb  Hits  Where\n";
        for (const BreakpointEntry &b : s_.breakpoints()) {
            char head[64];
            // The widths match the heading's columns, e.g. "1    keep  y    0     a.tcl:12".
            std::snprintf(head, sizeof head, "%-4d %-5s %-4s %-5d ", b.id,
                          b.temporary ? "temp" : "keep", b.enabled ? "y" : "n", b.hits);
            std::cout << head;
            if (b.kind == EntryKind::watchpoint) {
                std::cout << (b.mode == "read"     ? "rwatch "
                              : b.mode == "access" ? "awatch "
                                                   : "watch ")
                          << b.variable;
                // A local watchpoint names the frame level it belongs to and goes when that frame
                // returns.
                if (b.local) std::cout << " (local of level " << b.level << ")";
            } else if (b.kind == EntryKind::catchpoint) {
                std::cout << (b.raised ? "catch error" : "catch uncaught");
                if (!b.pattern.empty()) std::cout << " " << b.pattern;
            } else {
                if (b.pending)
                    std::cout << "<pending>";
                else
                    std::cout << b.file << ":" << b.line;
                if (!b.proc.empty()) std::cout << " (" << b.proc << ")";
                if (!b.condition.empty()) std::cout << " if " << b.condition;
            }
            std::cout << "\n";
        }
    }

    // ------------------------------------------------------------ stack

    outcome cmd_backtrace(const std::string &)
    {
        std::vector<FrameInfo> frames;
        if (!s_.backtrace(frames)) {
            std::cout << s_.error() << "\n";
            return s_.ended() ? outcome::lost : outcome::stay;
        }
        // Frame 0 is the innermost; the selected frame is marked.
        for (size_t i = 0; i < frames.size(); ++i)
            std::cout << format_frame(static_cast<int>(i), frames[i],
                                      static_cast<int>(i) == s_.selected_frame(), limit_);
        return outcome::stay;
    }
    // The stack is read again on each call, so the index is checked against its present depth.
    outcome select(long long index)
    {
        std::vector<FrameInfo> frames;
        if (!s_.backtrace(frames)) {
            std::cout << s_.error() << "\n";
            return s_.ended() ? outcome::lost : outcome::stay;
        }
        // Catches negative indexes, indexes past the outermost frame and the capped counts from
        // frame_count_of.
        if (index < 0 || index >= static_cast<long long>(frames.size())) {
            std::cout << "no frame " << index << " (frames 0 to " << frames.size() - 1 << ")\n";
            return outcome::stay;
        }
        if (!s_.select_frame(static_cast<int>(index))) {
            std::cout << s_.error() << "\n";
            return s_.ended() ? outcome::lost : outcome::stay;
        }
        const FrameInfo *f = s_.selected();
        if (f) {
            std::cout << format_frame(index, *f, true, limit_);
            if (!f->file.empty()) show_position(f->file, f->line);
        }
        return outcome::stay;
    }
    outcome cmd_frame(const std::string &argument)
    {
        // frame without N shows the selected frame again with its source line.
        long long n = s_.selected_frame();
        if (!argument.empty() && !frame_count_of(argument, n)) {
            std::cout << "usage: frame ?N?\n";
            return outcome::stay;
        }
        return select(n);
    }
    outcome cmd_up(const std::string &argument)
    {
        long long n = 1;
        if (!argument.empty() && !frame_count_of(argument, n)) {
            std::cout << "usage: up ?N?\n";
            return outcome::stay;
        }
        // up moves toward callers by adding N; a count past the outermost frame is refused by
        // select.
        return select(s_.selected_frame() + n);
    }
    outcome cmd_down(const std::string &argument)
    {
        long long n = 1;
        if (!argument.empty() && !frame_count_of(argument, n)) {
            std::cout << "usage: down ?N?\n";
            return outcome::stay;
        }
        // down stops at frame 0 instead of wrapping below it.
        if (s_.selected_frame() - n < 0) {
            std::cout << "Bottom (innermost) frame selected; you cannot go down.\n";
            return outcome::stay;
        }
        return select(s_.selected_frame() - n);
    }

    // ------------------------------------------------------------ source

    outcome cmd_list(const std::string &argument)
    {
        // Three forms: no argument lists around the selected line, or goes on after the last
        // listing when repeated by Enter; "-" lists the ten lines before; LOC lists around a
        // location.
        int first;
        if (argument.empty()) {
            if (list_file_.empty() || !repeating_) {
                const FrameInfo *f = s_.selected();
                list_file_ = f && !f->file.empty() ? f->file : s_.stop().where.file;
                int center = f && !f->file.empty() ? f->line : s_.stop().where.line;
                if (!repeating_ && list_center_ > 0 && list_file_ == list_center_file_)
                    center = list_center_;
                list_next_ = center - 5;
            }
            first = list_next_;
        } else if (argument == "-") {
            // list_next_ is ten past the last listing's first line, so minus 20 gives the ten
            // lines before it: after 25 to 34, "-" shows 15 to 24.
            first = list_next_ - 20;
        } else {
            BreakpointSpec spec;
            std::string message;
            if (!parse_break_argument(argument, current_file(), spec, message)) {
                std::cout << message << "\n";
                return outcome::stay;
            }
            int line = spec.line;
            std::string file = spec.file;
            // A procedure is looked for in the selected frame's file, then in the stop's file; the
            // first index that knows its body line wins.
            if (!spec.proc.empty()) {
                BreakpointSpec probe;
                probe.proc = spec.proc;
                file.clear();
                for (const std::string &f : {current_file(), s_.stop().where.file}) {
                    std::string error;
                    const SourceIndex *index = f.empty() ? nullptr : s_.source_index(f, error);
                    if (index && index->proc_body_line(spec.proc) > 0) {
                        file = f;
                        line = index->proc_body_line(spec.proc);
                        break;
                    }
                }
                if (file.empty()) {
                    std::cout << "no procedure \"" << spec.proc << "\" in the current file\n";
                    return outcome::stay;
                }
            }
            list_file_ = absolute_path(file);
            first = line - 5;
        }
        if (list_file_.empty()) {
            std::cout << "no current file\n";
            return outcome::stay;
        }
        if (first < 1) first = 1;
        // Ten lines from first, marking the current line when this file is the selected frame's or
        // the stop's.
        std::string text = source_lines(list_file_, first, first + 9, current_line_in(list_file_));
        if (text.empty()) {
            std::cout << "Line " << first << " is out of range for \"" << list_file_ << "\".\n";
        } else {
            std::cout << text;
        }
        list_next_ = first + 10;
        // list_center_ is cleared, so only the first list after a shown position centres on it.
        list_center_ = 0;
        return outcome::stay;
    }
    // Returns -1 when the file belongs to neither the selected frame nor the stop, so no line is
    // marked.
    int current_line_in(const std::string &file) const
    {
        const FrameInfo *f = s_.selected();
        if (f && f->file == file) return f->line;
        if (s_.stop().where.file == file) return s_.stop().where.line;
        return -1;
    }

    // ------------------------------------------------------------ data

    void show_reply(const Reply &r)
    {
        if (r.ok)
            std::cout << r.text << "\n";
        else
            std::cout << "error: " << r.text << "\n";
    }
    outcome cmd_print(const std::string &argument)
    {
        if (argument.empty()) {
            std::cout << "usage: print NAME | print [SCRIPT]\n";
            return outcome::stay;
        }
        // "[SCRIPT]" is evaluated in the selected frame and its result shown.
        if (argument.front() == '[' && argument.back() == ']') {
            show_reply(s_.evaluate(argument.substr(1, argument.size() - 2)));
            return s_.ended() ? outcome::lost : outcome::stay;
        }
        // A leading $ is dropped: "p $x" and "p x" read the same variable.
        std::string name = argument.front() == '$' ? argument.substr(1) : argument;
        Reply r = s_.variable(name);
        // The variable is read first, so an unknown name is reported before any type checks run.
        if (!r.ok) {
            std::cout << "error: " << r.text << "\n";
            return s_.ended() ? outcome::lost : outcome::stay;
        }
        // Arrays come as "name(key) = value" lines; dicts are shown by key.
        Reply array = s_.evaluate("array exists " + name);
        if (array.ok && array.text == "1") {
            std::cout << (r.text.empty() ? name + " = (empty array)" : r.text) << "\n";
            return outcome::stay;
        }
        Reply type = s_.evaluate("__lumo_typeof__ " + name);
        // A Relation value gets a table when relation_table yields one; otherwise it is printed
        // like any other value.
        if (type.ok && type.text == "Relation") {
            std::string table = relation_table(r.text, limit_);
            if (!table.empty()) {
                std::cout << name << " = " << relation_summary(r.text) << "\n" << table;
                return outcome::stay;
            }
        }
        std::cout << name << " = " << r.text << "\n";
        // A dict is printed whole, then once more as one "key: value" line per pair, taken from
        // the result of set NAME.
        if (type.ok && type.text == "dict") {
            Reply keys = s_.evaluate("dict keys $" + name);
            std::vector<std::string> parts;
            Reply pairs = s_.evaluate("set " + name);
            std::vector<std::string> items;
            split_list(pairs.text, items);
            // Pairs are read two elements at a time; an odd last element is left out.
            for (size_t i = 0; i + 1 < items.size(); i += 2)
                std::cout << "    " << items[i] << ": " << items[i + 1] << "\n";
        }
        return outcome::stay;
    }
    outcome cmd_eval(const std::string &argument)
    {
        // "eval {cmd arg}" as Tcl's own eval reads it: the braces only group.
        show_reply(s_.evaluate(unbraced(argument)));
        return s_.ended() ? outcome::lost : outcome::stay;
    }
    outcome cmd_set(const std::string &argument)
    {
        // set ?var? NAME VALUE: "var" is optional, as no setting has a
        // variable's name. The value may be braced, as in Tcl.
        std::istringstream in(argument);
        std::string name;
        in >> name;
        // "set print ..." is a setting, so a variable named print needs "set var print VALUE".
        if (name == "print") return set_print(argument);
        if (name == "var") in >> name;
        std::string value;
        std::getline(in, value);
        size_t start = value.find_first_not_of(" \t");
        value = start == std::string::npos ? "" : value.substr(start);
        // A name without a value is refused rather than being read as a query.
        if (name.empty() || start == std::string::npos) {
            std::cout << "usage: set ?var? NAME VALUE\n";
            return outcome::stay;
        }
        Reply r = s_.set_variable(name, unbraced(value));
        if (!r.ok)
            std::cout << "error: " << r.text << "\n";
        else
            note_substituted(name);
        return s_.ended() ? outcome::lost : outcome::stay;
    }
    // set print elements N: the length at which listings cut values.
    outcome set_print(const std::string &argument)
    {
        std::vector<std::string> w = words_of(argument);
        int n = 0;
        // Exactly three words: "set print elements 80" cuts listed values after 80 characters.
        if (w.size() != 3 || w[1] != "elements" || !number_of(w[2], n)) {
            std::cout << "usage: set print elements N (0: never shorten)\n";
            return outcome::stay;
        }
        limit_ = n;
        std::cout << "Values in listings are "
                  << (n ? "cut after " + std::to_string(n) + " characters" : "shown whole")
                  << ".\n";
        return outcome::stay;
    }
    // A value as listings show it: a relation as its heading and size, any
    // other value cut at the limit.
    std::string listed(const std::string &value, const std::string &type) const
    {
        // A relation is shown as its summary when it has one; any other value is cut at limit_, 0
        // meaning never.
        if (type == "Relation") {
            std::string summary = relation_summary(value);
            if (!summary.empty()) return summary;
        }
        return shorten(value, limit_);
    }
    // The stopped command's words were substituted before the stop: a
    // variable it reads keeps its old value there.
    void note_substituted(const std::string &name)
    {
        const FrameInfo *f = s_.selected();
        std::string cmd = f ? f->cmd : s_.stop().where.cmd;
        // At a stop on "puts $x", "set x 5" changes x, but this puts still prints the old value.
        if (mentions_variable(cmd, name))
            std::cout << "(the stopped command's words were substituted before the stop: it "
                         "still uses the old value of "
                      << name << ")\n";
    }
    outcome cmd_display(const std::string &argument)
    {
        if (argument.empty()) {
            show_displays();
            return outcome::stay;
        }
        // display adds a display, not a watchpoint; failing, it prints the session's error.
        if (!s_.add_watch(argument)) {
            std::cout << s_.error() << "\n";
            return s_.ended() ? outcome::lost : outcome::stay;
        }
        std::vector<VariableItem> items;
        // The new display is shown as the last item of the stop's watch list, numbered by its
        // position.
        if (parse_variable_items(s_.stop().report.watch, items) && !items.empty()) {
            const VariableItem &v = items.back();
            std::cout << items.size() << ": " << v.name << (v.error ? ": " : " = ")
                      << (v.error ? v.value : listed(v.value, v.type)) << "\n";
        }
        return outcome::stay;
    }
    outcome add_watch(const std::string &argument, const char *mode, const char *kind)
    {
        // "watch $x" is the same as "watch x"; a lone "$" is kept as it is.
        std::string name =
            argument.size() > 1 && argument.front() == '$' ? argument.substr(1) : argument;
        // The name must be one word.
        if (name.empty() || name.find_first_of(" \t") != std::string::npos) {
            std::cout << "usage: "
                      << (mode[0] == 'w'   ? ""
                          : mode[0] == 'r' ? "r"
                                           : "a")
                      << "watch VAR\n";
            return outcome::stay;
        }
        std::string message;
        int id = s_.add_watchpoint(name, mode, message);
        if (id < 0)
            std::cout << message << "\n";
        else
            std::cout << kind << id << ": " << name << "\n";
        return s_.ended() ? outcome::lost : outcome::stay;
    }
    outcome cmd_watch(const std::string &argument)
    {
        return add_watch(argument, "write", "Watchpoint ");
    }
    outcome cmd_rwatch(const std::string &argument)
    {
        return add_watch(argument, "read", "Read watchpoint ");
    }
    outcome cmd_awatch(const std::string &argument)
    {
        return add_watch(argument, "access", "Access watchpoint ");
    }
    outcome cmd_catch(const std::string &argument)
    {
        // The first word is the kind; the rest, trimmed only at its start, is the pattern with its
        // spacing kept.
        size_t end = argument.find_first_of(" \t");
        std::string what = argument.substr(0, end);
        std::string pattern;
        if (end != std::string::npos) {
            size_t start = argument.find_first_not_of(" \t", end);
            if (start != std::string::npos) pattern = argument.substr(start);
        }
        if (what != "error" && what != "throw" && what != "uncaught") {
            std::cout << "usage: catch error ?PATTERN? | catch throw ?PATTERN? | catch uncaught "
                         "?PATTERN?\n";
            return outcome::stay;
        }
        // error and throw both mean a raised error; only uncaught differs.
        bool raised = what != "uncaught";
        int id = s_.add_catchpoint(raised, pattern);
        std::cout << "Catchpoint " << id << " (" << (raised ? "error raised" : "uncaught error")
                  << (pattern.empty() ? "" : ": " + pattern) << ")\n";
        return s_.ended() ? outcome::lost : outcome::stay;
    }
    outcome cmd_undisplay(const std::string &argument)
    {
        if (!s_.remove_watch(argument)) std::cout << s_.error() << "\n";
        return s_.ended() ? outcome::lost : outcome::stay;
    }
    void show_items(const std::vector<VariableItem> &items)
    {
        if (items.empty()) std::cout << "No variables.\n";
        for (const VariableItem &v : items) {
            if (v.error) {
                std::cout << v.name << ": " << v.value << "\n";
            } else if (v.type == "array") {
                // An array's value is a list of key and value pairs, each printed as name(key) =
                // value; a pair without exactly two elements is skipped.
                std::vector<std::string> pairs, kv;
                split_list(v.value, pairs);
                for (const std::string &pair : pairs)
                    if (split_list(pair, kv) && kv.size() == 2)
                        std::cout << v.name << "(" << kv[0] << ") = " << listed(kv[1], "") << "\n";
            } else {
                std::cout << v.name << " = " << listed(v.value, v.type) << "\n";
            }
        }
    }
    outcome cmd_info(const std::string &argument)
    {
        std::string what = argument;
        // Several aliases lead to the same listing of breakpoints, watchpoints and catchpoints.
        if (what == "breakpoints" || what == "break" || what == "b" || what == "watchpoints") {
            info_breakpoints();
        } else if (what == "locals" || what == "globals") {
            std::vector<VariableItem> items;
            if (!(what == "locals" ? s_.locals(items) : s_.globals(items)))
                std::cout << s_.error() << "\n";
            else
                show_items(items);
        } else if (what == "display") {
            show_displays();
        } else if (what == "frame") {
            std::vector<FrameInfo> frames;
            // Prints nothing when the stack cannot be read or no frame is selected.
            if (s_.backtrace(frames) && s_.selected())
                std::cout << format_frame(s_.selected_frame(), *s_.selected(), true, limit_);
        } else {
            std::cout << "info breakpoints|locals|globals|display|frame\n";
        }
        return s_.ended() ? outcome::lost : outcome::stay;
    }
    outcome cmd_help(const std::string &argument)
    {
        std::cout << command_help(table(), argument);
        return outcome::stay;
    }

public:
    // Public so debug_help gives the same text without a session.
    static std::string help(const std::string &command) { return command_help(table(), command); }

private:
    outcome cmd_quit(const std::string &) { return outcome::quit; }

public:
    // Post-mortem was entered: the script's end is the error's.
    bool after_failure() const { return post_mortem_; }

private:
    // Out of commands: let the script finish on its own.
    outcome detach()
    {
        // Removes every entry in the list, watchpoints and catchpoints included, then continues;
        // detached_ makes each later stop resume at once.
        std::cout << "(no more commands: removing every breakpoint and running to the end)\n"
                  << std::flush;
        detached_ = true;
        // The ids are copied first because removing changes the list being walked.
        std::vector<int> ids;
        for (const BreakpointEntry &b : s_.breakpoints())
            ids.push_back(b.id);
        for (int id : ids)
            s_.remove_breakpoint(id);
        return resumed(s_.resume(Resume::cont));
    }

    // The session outlives this debugger; debug_session makes both and destroys the debugger
    // first.
    DebugSession &s_;
    command_input input_;
    // The command Enter repeats, empty when the last command was not next, step or list.
    std::string repeatable_;
    bool repeating_ = false;
    bool detached_ = false;
    int limit_ = 200; // set print elements
    bool finishing_ = false;
    bool post_mortem_ = false;
    std::string list_file_, list_center_file_;
    // First line of the next plain listing.
    int list_next_ = 1;
    // The line show_position last showed; 0 after any listing.
    int list_center_ = 0;
};

// In order: checks -x, adds the -break breakpoints before the shell starts, installs the signal
// handlers, starts, serves events, then restores the handlers on every path.
int debug_session(const options &o)
{
    // An unreadable -x file is refused here; command_input would otherwise skip it without a word.
    if (!o.command_file.empty() && !std::ifstream(o.command_file)) {
        std::cerr << "lumodbg: cannot read " << o.command_file << "\n";
        return 2;
    }
    DebugSession session;
    // Called when a pending procedure breakpoint gets its place, to announce where it was set.
    session.on_resolved = [&session](int id) {
        for (const BreakpointEntry &b : session.breakpoints())
            if (b.id == id)
                std::cout << "Breakpoint " << id << " (" << b.proc << ") set at " << b.file << ":"
                          << b.line << "\n"
                          << std::flush;
    };
    std::string current = absolute_path(o.script);
    for (const std::string &b : o.breaks) {
        BreakpointSpec spec;
        std::string message;
        if (!parse_break_argument(b, current, spec, message)) {
            std::cerr << "lumodbg debug: -break " << b << ": " << message << "\n";
            return 2;
        }
        if (!spec.proc.empty() && spec.file.empty()) session.add_known_source(current);
        int id = session.add_breakpoint(spec, message);
        if (id < 0) {
            std::cerr << "lumodbg debug: -break " << b << ": " << message << "\n";
            return 2;
        }
        announce_breakpoint(session.breakpoints().back());
    }

    std::cout << std::flush;
    SessionOptions so;
    so.shell = shell_program(o.shell);
    so.script = o.script;
    so.args = o.args;
    so.sources = o.sources;
    so.watches = o.watches;
    // With no -break the script stops at its start; otherwise it runs to the first breakpoint.
    so.stop_on_entry = o.breaks.empty();
    so.post_mortem = o.post_mortem;
    so.start.ignore_interrupt = true; // Ctrl+C pauses the script; it never kills the shell

    struct sigaction action = {}, old_int;
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets a read that Ctrl+C interrupts go on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &old_int);
    // Set before the termination handlers are installed, so they always find the session.
    live_session = &session;
    signal(SIGTERM, on_termination);
    signal(SIGHUP, on_termination);

    int status = 2;
    std::string error;
    if (!session.start(so, error)) {
        std::cerr << "lumodbg: " << error << "\n";
        // When the shell has already ended, its exit status is returned; otherwise 2.
        status = session.ended() ? session.peer().wait_exit(-1) : 2;
    } else {
        // Terminal modes change only once the session has started and come back when this block
        // ends.
        typed_ahead_kept typed_ahead;
        debugger d(session, o.command_file);
        bool quit = false;
        for (;;) {
            // The pause is sent here, outside the handler, which only sets the flag.
            if (interrupt_pending) {
                interrupt_pending = 0;
                std::cout << "\n(pausing the script)\n" << std::flush;
                session.pause();
            }
            // next_event returns none when nothing arrives within its timeout, so the loop checks
            // interrupt_pending again.
            Event e = session.next_event(100);
            if (e.kind == Event::none) continue;
            if (e.kind == Event::stopped) {
                outcome a = d.stop();
                if (a == outcome::quit) {
                    quit = true;
                    break;
                }
                if (a == outcome::lost) {
                    std::cerr << "lumodbg: the link to the shell is lost\n";
                    // The loop goes on; the session's next event tells how it ended.
                    continue;
                }
            } else if (e.kind == Event::error) {
                // After post-mortem the failure has been shown at its stop.
                if (d.after_failure()) continue;
                std::cout << std::flush;
                // The shell's own error text is preferred; otherwise the report is formatted.
                std::cerr << (e.error_text.empty() ? format_failure(e.report)
                                                   : "The script failed:\n" + e.error_text + "\n")
                          << std::flush;
            } else if (e.kind == Event::log) {
                std::cout << e.logged.text << "\n" << std::flush;
            } else if (e.kind == Event::lost) {
                // Never silent: say what ended the session, then how the
                // shell ended.
                std::cout << std::flush;
                std::cerr << "lumodbg: " << session.error() << "\n" << std::flush;
                // A negative result (the shell did not end within the wait) becomes 2.
                status = session.peer().wait_exit(5000);
                if (status < 0) status = 2;
                break;
            } else {
                // Any other event is the shell's exit, whose status is returned.
                status = e.exit_status;
                break;
            }
        }
        if (quit) {
            session.quit();
            // After a failure quit returns 255, as the shell does after an error; otherwise 0.
            status = d.after_failure() ? 255 : 0;
        }
    }
    // live_session is cleared first, so a late SIGTERM no longer touches the ended session.
    live_session = nullptr;
    sigaction(SIGINT, &old_int, nullptr);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    return status;
}

} // namespace

namespace lumo_ide
{

std::string debug_help(const std::string &command)
{
    return debugger::help(command);
}

} // namespace lumo_ide

int lumodbg_debug_main(int argc, char **argv)
{
    // --help anywhere among the options (each other option has a value).
    for (int i = 1; i < argc; i += 2) {
        std::string a = argv[i];
        if (a == "-h" || a == "-help" || a == "--help") {
            std::cout << debug_usage();
            return 0;
        }
        if (a.empty() || a[0] != '-') break;
    }
    options o;
    std::string error;
    // On an error the usage follows the message, and the status is 2 as for lumodbg run.
    if (!parse_options(argc, argv, o, error)) {
        std::cerr << "lumodbg debug: " << error << "\n" << debug_usage();
        return 2;
    }
    return debug_session(o);
}
