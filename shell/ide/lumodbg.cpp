// lumodbg: a command-line IDE for lumocon, which a person runs
// instead of the IDE.
#include "lumodbg.h"

#include "peer.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace lumo_ide;

// Help that was asked for goes to stdout and can be piped; after a mistake the same text goes to
// stderr.
static void usage(FILE *out)
{
    fprintf(out,
            "usage: lumodbg run ?-shell SHELL? SCRIPT ?ARGS...?\n"
            "                                       run a script under lumocon (debugging off)\n"
            "       lumodbg debug ?OPTIONS? SCRIPT ?ARGS...?\n"
            "                                       debug a script in this terminal\n"
            "       lumodbg help | --help           this text\n"
            "lumodbg COMMAND --help describes each command.\n");
}

// The first line of RUN_HELP, printed alone after a usage error.
static const char RUN_USAGE[] = "usage: lumodbg run ?-shell SHELL? SCRIPT ?ARGS...?\n";

static const char RUN_HELP[] =
    "usage: lumodbg run ?-shell SHELL? SCRIPT ?ARGS...?\n"
    "  Runs SCRIPT under lumocon with debugging off, on this terminal. A script\n"
    "  error is printed readably on standard error. Exit status: the shell's\n"
    "  (0 after a normal end, 255 after an error, the script's own with exit),\n"
    "  2 when lumodbg itself cannot run the script.\n"
    "  -shell SHELL: lumocon (the default), lumowin (the shell with Tk) or a path.\n";

// -shell as lumodbg debug reads it: a shell's name, or a path.
static std::string run_shell_program(const std::string &choice)
{
    // An empty choice means -shell was not given, so the default shell is used.
    if (choice.empty() || choice == "lumocon") return shell_path();
    if (choice == "lumowin") return windowing_shell_path();
    return choice;
}

int lumodbg_run_main(int argc, char **argv)
{
    // Help is recognised only as the first word; after -shell or after the script's name it is
    // passed on as an argument.
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ||
                      strcmp(argv[1], "-help") == 0)) {
        fputs(RUN_HELP, stdout);
        return 0;
    }
    std::string shell;
    int first = 1;
    // -shell is read only in first position, so with it the script's name is argv[3] rather than
    // argv[1].
    if (argc >= 2 && strcmp(argv[1], "-shell") == 0) {
        if (argc < 3) {
            fprintf(stderr, "lumodbg run: option -shell needs a value\n%s", RUN_USAGE);
            return 2;
        }
        shell = argv[2];
        first = 3;
    }
    // No word is left for the script's name, e.g. "lumodbg run -shell lumowin" alone.
    if (argc <= first) {
        fputs(RUN_USAGE, stderr);
        return 2;
    }
    std::string script = argv[first];
    Peer peer;
    // Port 0 lets the system choose a free port; peer.port() then tells the shell which one it
    // got.
    if (!peer.listen(0)) {
        fprintf(stderr, "lumodbg: cannot listen: %s\n", peer.error().c_str());
        return 2;
    }
    // A source name holding ";" cannot be written in a project file; with debugging
    // off the source list only names the project anyway.
    std::vector<std::string> sources;
    std::string absolute = absolute_path(script);
    if (absolute.find(';') == std::string::npos) sources.push_back(absolute);
    std::string project = write_project_file(sources);
    if (project.empty()) {
        fprintf(stderr, "lumodbg: cannot write the project file\n");
        return 2;
    }

    // The shell's words in order: script, the peer's port, two "0" words, the project file, then
    // the script's own arguments unchanged.
    std::vector<std::string> words = {script, std::to_string(peer.port()), "0", "0", project};
    for (int i = first + 1; i < argc; ++i)
        words.push_back(argv[i]);

    // Like system(): the terminal's interrupt goes to the shell, and lumodbg
    // reports how it ended.
    struct sigaction ignore, old_int, old_quit;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    // From here on the old handlers are kept in old_int and old_quit and put back before
    // returning, on every path after this point.
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    std::string program = run_shell_program(shell);
    int status = 2;
    if (!peer.start(program, words)) {
        fprintf(stderr, "lumodbg: cannot start %s: %s\n", program.c_str(), peer.error().c_str());
    } else {
        // Waits with no time limit for the shell to connect; if that fails, the shell's exit is
        // still awaited below.
        if (peer.accept(-1)) {
            // Only one connection is expected, so the listening socket is closed as soon as it is
            // made.
            peer.stop_listening();
            for (;;) {
                Header h;
                Io io = peer.read_header(h);
                if (io != Io::ok) break; // the shell closed the link: it is ending
                if (h.kind == ERROR_MESSAGE) {
                    std::string readable;
                    // stdout is flushed first so the readable report lands after whatever the
                    // script has already printed.
                    if (serve_error_report(peer, readable) != Io::ok) break;
                    fflush(stdout);
                    fputs(readable.c_str(), stderr);
                    fflush(stderr);
                } else if (h.kind == MESSAGE) {
                    // The payload is read and dropped so the next read_header starts at a header.
                    std::string text;
                    if (peer.receive_payload(h, text) != Io::ok) break;
                } else if (h.kind == STEP_INTO) {
                    // A stop (only with debugging on): read the report, resume.
                    std::string text;
                    if (peer.receive_message(text) != Io::ok) break;
                    // Every stop is answered at once with RUN, so the script never waits for a
                    // person.
                    peer.send_signal(RUN);
                }
            }
            peer.close_link();
        }
        // Waits with no limit for the shell to end; its exit status becomes this command's.
        status = peer.wait_exit(-1);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    // The project file is removed on both paths, also when the shell could not be started.
    unlink(project.c_str());
    return status;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    std::string command = argv[1];
    // argv moves by one so each subcommand sees its own name as argv[0].
    if (command == "run") return lumodbg_run_main(argc - 1, argv + 1);
    if (command == "debug") return lumodbg_debug_main(argc - 1, argv + 1);
    if (command == "help" || command == "-h" || command == "--help") {
        usage(stdout);
        return 0;
    }
    fprintf(stderr, "lumodbg: unknown command \"%s\"\n", command.c_str());
    usage(stderr);
    return 2;
}
