// lumodbg debug SCRIPT ?ARGS?: runs a script under lumocon with debugging on
// and serves as its IDE in the terminal. At every stop it shows where the
// script is and takes commands (from -x FILE first, then standard input);
// Ctrl+C while the script runs sends a pause.
#include "lumodbg.h"
#include "lumodbg_debug.h"

#include "peer.h"

#include <poll.h>
#include <signal.h>
#include <tcl.h>
#include <climits>
#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

using namespace lumo_ide;

namespace {

volatile sig_atomic_t interrupt_pending = 0;
volatile sig_atomic_t script_stopped = 0;

// The project file, removed even when lumodbg is ended by a signal (the
// shell then sees its link close and ends too).
char project_to_remove[4096];

void on_termination(int sig) {
    if (project_to_remove[0]) unlink(project_to_remove);
    signal(sig, SIG_DFL);
    raise(sig);
}

void on_interrupt(int) {
    if (script_stopped) {
        const char note[] = "\n(the script is stopped: type continue, or quit)\n(lumodbg) ";
        ssize_t ignored = write(STDOUT_FILENO, note, sizeof note - 1);
        (void)ignored;
        return;
    }
    interrupt_pending = 1;
}

struct options {
    std::vector<std::string> sources;
    std::vector<Breakpoint> breakpoints;
    std::vector<std::string> watches;
    std::string command_file;
    std::string script;
    std::vector<std::string> args;
};

// The project file cannot carry names with its separators.
bool project_name_ok(const std::string &name, bool breakpoint) {
    return name.find(';') == std::string::npos &&
           (!breakpoint || name.find(',') == std::string::npos);
}

// Whether two names reach the same file (both resolved when they exist).
bool same_file(const std::string &a, const std::string &b) {
    if (a == b) return true;
    char ra[PATH_MAX], rb[PATH_MAX];
    return realpath(a.c_str(), ra) && realpath(b.c_str(), rb) && std::strcmp(ra, rb) == 0;
}

bool parse_options(int argc, char **argv, options &o, std::string &error) {
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a.empty() || a[0] != '-') break;
        if (i + 1 >= argc) {
            error = "option " + a + " needs a value";
            return false;
        }
        std::string value = argv[++i];
        if (a == "-source") {
            if (!project_name_ok(value, false)) {
                error = "a source name cannot hold \";\": " + value;
                return false;
            }
            o.sources.push_back(absolute_path(value));
        } else if (a == "-break") {
            Breakpoint b;
            if (!parse_location(value, b.file, b.line) || b.file.empty()) {
                error = "-break wants FILE:LINE, not \"" + value + "\"";
                return false;
            }
            if (!project_name_ok(b.file, true)) {
                error = "a breakpoint file name cannot hold \";\" or \",\": " + b.file;
                return false;
            }
            o.breakpoints.push_back(b);
        } else if (a == "-watch") {
            if (!project_name_ok(value, false)) {
                error = "a watch name cannot hold \";\": " + value;
                return false;
            }
            o.watches.push_back(value);
        } else if (a == "-x") {
            o.command_file = value;
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    if (i >= argc) {
        error = "no script given";
        return false;
    }
    o.script = argv[i++];
    for (; i < argc; ++i) o.args.push_back(argv[i]);
    return true;
}

// Commands come from the -x file, then from standard input.
class command_input {
public:
    explicit command_input(const std::string &file) {
        if (!file.empty()) file_.open(file);
    }
    bool next(std::string &line) {
        if (file_.is_open()) {
            if (std::getline(file_, line)) {
                std::cout << "(lumodbg) " << line << std::endl;
                return true;
            }
            file_.close();
        }
        if (stdin_done_) return false;
        if (isatty(STDIN_FILENO)) std::cout << "(lumodbg) " << std::flush;
        if (std::getline(std::cin, line)) return true;
        stdin_done_ = true;
        return false;
    }

private:
    std::ifstream file_;
    bool stdin_done_ = false;
};

const int TIMEOUT_MS = -1;  // the shell answers when it is ready

enum class after_command { stay, resume, quit, lost };

class session {
public:
    session(Peer &peer, const options &o) : peer_(peer), input_(o.command_file) {
        for (const Breakpoint &b : o.breakpoints) breakpoints_.push_back({b.file, b.line});
    }

    // Serves one stop: shows it, then runs commands until one resumes.
    after_command stop(const std::string &report_text) {
        StopReport report;
        if (!decode_stop_report(report_text, report)) {
            std::cout << "stopped (unreadable report):\n" << report_text << "\n";
        } else {
            last_ = report;
            FramePosition where;
            if (decode_frame(report.where, where) && !where.file.empty()) current_file_ = where.file;
            std::cout << format_stop(report);
        }
        std::cout << std::flush;
        if (detached_) return resume(RUN);
        script_stopped = 1;
        after_command result = after_command::stay;
        std::string line;
        while (result == after_command::stay) {
            if (!input_.next(line)) {
                result = detach();
                break;
            }
            result = run(line);
            std::cout << std::flush;
        }
        script_stopped = 0;
        interrupt_pending = 0;
        return result;
    }

private:
    using handler = after_command (session::*)(const std::string &argument);
    struct command_spec {
        const char *name;
        const char *alias;
        bool takes_argument;
        handler run;
    };
    static const command_spec *find(const std::string &word) {
        static const command_spec table[] = {
            {"break", "b", true, &session::cmd_break},
            {"clear", nullptr, false, &session::cmd_clear},
            {"continue", "c", false, &session::cmd_continue},
            {"step", "s", false, &session::cmd_step},
            {"next", "n", false, &session::cmd_next},
            {"out", "finish", false, &session::cmd_out},
            {"until", "u", true, &session::cmd_until},
            {"print", "p", true, &session::cmd_print},
            {"eval", "e", true, &session::cmd_eval},
            {"watch", "w", true, &session::cmd_watch},
            {"unwatch", nullptr, true, &session::cmd_unwatch},
            {"where", "bt", false, &session::cmd_where},
            {"help", "h", false, &session::cmd_help},
            {"quit", "q", false, &session::cmd_quit},
        };
        for (const command_spec &c : table)
            if (word == c.name || (c.alias && word == c.alias)) return &c;
        return nullptr;
    }

    after_command run(const std::string &line) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') return after_command::stay;
        size_t end = line.find_first_of(" \t", start);
        std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string argument;
        if (end != std::string::npos) {
            size_t a = line.find_first_not_of(" \t", end);
            if (a != std::string::npos) argument = line.substr(a);
        }
        const command_spec *c = find(word);
        if (!c) {
            std::cout << "unknown command \"" << word << "\"; type help for the list\n";
            return after_command::stay;
        }
        if (c->takes_argument && argument.empty()) {
            std::cout << c->name << " needs an argument; type help for the list\n";
            return after_command::stay;
        }
        if (!c->takes_argument && !argument.empty()) {
            std::cout << c->name << " takes no argument\n";
            return after_command::stay;
        }
        return (this->*(c->run))(argument);
    }

    // A command with data: signal, message, then the shell's reply.
    bool exchange(int32_t kind, const std::string &data, std::string &reply) {
        return peer_.send_signal(kind) && peer_.send_message(data, TIMEOUT_MS) &&
               peer_.receive_message(reply, TIMEOUT_MS) == Io::ok;
    }
    after_command resume(int32_t kind) {
        return peer_.send_signal(kind) ? after_command::resume : after_command::lost;
    }

    static std::string list_of(const std::string &file, int line) {
        const char *words[2] = {file.c_str(), nullptr};
        std::string number = std::to_string(line);
        words[1] = number.c_str();
        char *merged = Tcl_Merge(2, words);
        std::string text = merged;
        Tcl_Free(merged);
        return text;
    }
    bool location(const std::string &argument, std::string &file, int &line) {
        if (!parse_location(argument, file, line)) {
            std::cout << "want FILE:LINE or LINE, not \"" << argument << "\"\n";
            return false;
        }
        if (file.empty()) file = current_file_;
        if (file.empty()) {
            std::cout << "no current file: give FILE:LINE\n";
            return false;
        }
        return true;
    }

    after_command cmd_break(const std::string &argument) {
        std::string file, reply;
        int line = 0;
        if (!location(argument, file, line)) return after_command::stay;
        // The shell removes the first breakpoint of exactly that name and line,
        // else adds one. A breakpoint set under another spelling of the same
        // file (m.tcl and /dir/m.tcl) is toggled under the name it was set with.
        auto same = [&](const std::pair<std::string, int> &b) {
            return b.second == line && same_file(b.first, file);
        };
        auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(), same);
        if (it != breakpoints_.end()) file = it->first;
        if (!exchange(TOGGLE_BREAKPOINT, list_of(file, line), reply)) return after_command::lost;
        if (it != breakpoints_.end()) {
            breakpoints_.erase(it);
            std::cout << "breakpoint removed at " << file << ":" << line << "\n";
        } else {
            breakpoints_.push_back({file, line});
            std::cout << "breakpoint set at " << file << ":" << line << "\n";
        }
        return after_command::stay;
    }
    bool clear_breakpoints() {
        std::string reply;
        if (!peer_.send_signal(CLEAR_ALL_BREAKPOINTS) ||
            peer_.receive_message(reply, TIMEOUT_MS) != Io::ok)
            return false;
        breakpoints_.clear();
        return true;
    }
    after_command cmd_clear(const std::string &) {
        if (!clear_breakpoints()) return after_command::lost;
        std::cout << "all breakpoints removed\n";
        return after_command::stay;
    }
    after_command cmd_continue(const std::string &) { return resume(RUN); }
    after_command cmd_step(const std::string &) { return resume(STEP_INTO); }
    after_command cmd_next(const std::string &) { return resume(STEP_OVER); }
    after_command cmd_out(const std::string &) { return resume(STEP_OUT); }
    after_command cmd_until(const std::string &argument) {
        std::string file, reply;
        int line = 0;
        if (!location(argument, file, line)) return after_command::stay;
        if (!exchange(RUN_TO_CURSOR, list_of(file, line), reply)) return after_command::lost;
        return after_command::resume;
    }
    void show_reply(const std::string &label, const std::string &reply) {
        const std::string info = "[INFO]", error = "[ERROR]";
        if (reply.compare(0, info.size(), info) == 0 && reply.size() >= info.size() + 7) {
            std::string value = reply.substr(info.size(), reply.size() - info.size() - 7);
            if (label.empty())
                std::cout << value << "\n";
            else if (value.compare(0, label.size() + 1, label + "(") == 0)
                std::cout << value << "\n";  // an array, one element per line
            else
                std::cout << label << " = " << value << "\n";
        } else if (reply.compare(0, error.size(), error) == 0 && reply.size() >= error.size() + 8) {
            std::cout << "error: " << reply.substr(error.size(), reply.size() - error.size() - 8) << "\n";
        } else {
            std::cout << reply << "\n";
        }
    }
    after_command cmd_print(const std::string &argument) {
        std::string reply;
        if (!exchange(GETVAR, argument, reply)) return after_command::lost;
        show_reply(argument, reply);
        return after_command::stay;
    }
    after_command cmd_eval(const std::string &argument) {
        std::string reply;
        if (!exchange(EVAL, argument, reply)) return after_command::lost;
        show_reply("", reply);
        return after_command::stay;
    }
    after_command cmd_watch(const std::string &argument) {
        std::string reply;
        if (!exchange(ADD_WATCH_VARIABLE, argument, reply)) return after_command::lost;
        const std::string open = "[WATCH]", close = "[/WATCH]";
        std::string items = reply;
        if (reply.compare(0, open.size(), open) == 0 && reply.size() >= open.size() + close.size())
            items = reply.substr(open.size(), reply.size() - open.size() - close.size());
        last_.watch = items;
        std::vector<VariableItem> parsed;
        std::cout << "watching " << argument << "\n";
        if (parse_variable_items(items, parsed) && !parsed.empty()) {
            const VariableItem &v = parsed.back();
            std::cout << "    " << v.name << (v.error ? ": " : " = ") << v.value << "\n";
        }
        return after_command::stay;
    }
    after_command cmd_unwatch(const std::string &argument) {
        std::string reply;
        if (!exchange(REMOVE_WATCH_VARIABLE, argument, reply)) return after_command::lost;
        std::cout << "no longer watching " << argument << "\n";
        return after_command::stay;
    }
    after_command cmd_where(const std::string &) {
        std::cout << format_stop(last_);
        return after_command::stay;
    }
    after_command cmd_help(const std::string &) {
        std::cout << debug_help();
        return after_command::stay;
    }
    after_command cmd_quit(const std::string &) { return after_command::quit; }

    // Out of commands: let the script finish on its own.
    after_command detach() {
        std::cout << "(no more commands: removing every breakpoint and running to the end)\n";
        detached_ = true;
        if (!clear_breakpoints()) return after_command::lost;
        return resume(RUN);
    }

    Peer &peer_;
    command_input input_;
    std::vector<std::pair<std::string, int>> breakpoints_;
    std::string current_file_;
    StopReport last_;
    bool detached_ = false;
};

// Waits for the next header from the shell, sending a pause for each Ctrl+C
// meanwhile. False when the link closed.
bool next_header(Peer &peer, Header &h) {
    for (;;) {
        if (interrupt_pending) {
            interrupt_pending = 0;
            std::cout << "\n(pausing the script)\n" << std::flush;
            if (!peer.send_signal(BREAK)) return false;
        }
        struct pollfd p = {peer.link(), POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) return false;
        if (r > 0) return peer.read_header(h) == Io::ok;
    }
}

int debug_session(const options &o) {
    if (!o.command_file.empty() && !std::ifstream(o.command_file)) {
        std::cerr << "lumodbg: cannot read " << o.command_file << "\n";
        return 2;
    }
    std::vector<std::string> sources = {absolute_path(o.script)};
    if (!project_name_ok(sources[0], false)) {
        std::cerr << "lumodbg: a script name cannot hold \";\"\n";
        return 2;
    }
    sources.insert(sources.end(), o.sources.begin(), o.sources.end());
    Peer peer;
    if (!peer.listen(0)) {
        std::cerr << "lumodbg: cannot listen: " << peer.error() << "\n";
        return 2;
    }
    std::string project = write_project_file(sources, o.breakpoints, o.watches);
    if (project.empty()) {
        std::cerr << "lumodbg: cannot write the project file\n";
        return 2;
    }
    if (project.size() < sizeof project_to_remove) {
        std::memcpy(project_to_remove, project.c_str(), project.size() + 1);
        signal(SIGTERM, on_termination);
        signal(SIGHUP, on_termination);
    }
    std::vector<std::string> words = {o.script, std::to_string(peer.port()), "1", "0", project};
    words.insert(words.end(), o.args.begin(), o.args.end());

    struct sigaction action = {}, old_int;
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &old_int);

    StartOptions start;
    start.ignore_interrupt = true;  // Ctrl+C pauses the script; it never kills the shell
    std::string program = shell_path();
    int status = 2;
    if (!peer.start(program, words, start)) {
        std::cerr << "lumodbg: cannot start " << program << ": " << peer.error() << "\n";
    } else if (!peer.accept(-1)) {
        std::cerr << "lumodbg: " << peer.error() << "\n";
        status = peer.wait_exit(-1);
    } else {
        peer.stop_listening();
        session s(peer, o);
        bool quit = false;
        Header h;
        while (!quit && next_header(peer, h)) {
            std::string text;
            if (h.kind == STEP_INTO) {
                if (peer.receive_message(text) != Io::ok) break;
                after_command a = s.stop(text);
                quit = a == after_command::quit || a == after_command::lost;
            } else if (h.kind == ERROR_MESSAGE) {
                std::string readable;
                if (serve_error_report(peer, readable) != Io::ok) break;
                std::cout << std::flush;
                std::cerr << readable << std::flush;
            } else if (h.kind == MESSAGE) {
                if (peer.receive_payload(h, text) != Io::ok) break;
            }
        }
        if (quit) {
            std::cout << "(ending the script)\n" << std::flush;
            peer.kill_shell();
        }
        peer.close_link();
        status = peer.wait_exit(-1);
    }
    sigaction(SIGINT, &old_int, nullptr);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    unlink(project.c_str());
    project_to_remove[0] = '\0';
    return status;
}

}  // namespace

int lumodbg_debug_main(int argc, char **argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "-help") == 0 ||
                      std::strcmp(argv[1], "--help") == 0)) {
        std::cout << debug_help();
        return 0;
    }
    options o;
    std::string error;
    if (!parse_options(argc, argv, o, error)) {
        std::cerr << "lumodbg debug: " << error << "\n" << debug_help();
        return 2;
    }
    return debug_session(o);
}
