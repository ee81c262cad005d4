// lumowin end to end: the real windowing shell on a virtual X server, driven
// by the IDE peer over TCP, with real pointer clicks through the X server.
#include "debug_session.h"
#include "xvfb.h"

#include <tk.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace debug_test;
using xvfb_test::Screenshot;
using xvfb_test::Xvfb;

namespace
{

std::string env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

std::string lumowin()
{
    return env("LUMO_BIN_DIR") + "/lumowin";
}

std::string lines(std::initializer_list<const char *> all)
{
    std::string text;
    for (const char *l : all)
        text += std::string(l) + "\n";
    return text;
}

// Runs a command line; gives its standard output, and its exit status in *status.
std::string run(const std::string &command, int *status = nullptr)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The X server of the whole run; the shells inherit DISPLAY from here, and
// the sessions start $LUMOCON, which names lumowin in this program.
class XvfbEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_FALSE(env("LUMO_BIN_DIR").empty()) << "LUMO_BIN_DIR is not set";
        ASSERT_TRUE(server_.start()) << server_.error();
        setenv("DISPLAY", server_.display().c_str(), 1);
        setenv("LUMOCON", lumowin().c_str(), 1);
    }
    void TearDown() override { server_.stop(); }

private:
    Xvfb server_;
};
testing::Environment *const xvfb_environment =
    testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// The id of the visible window with this exact title, once it is mapped;
// "" when none appears within the time-out.
std::string wait_for_window(const std::string &title)
{
    std::string id = run("timeout 30 xdotool search --sync --onlyvisible --name '^" + title + "$'");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    return id.substr(0, id.find('\n'));
}

// A real click: the pointer comes from outside the window, so that the
// widget sees it enter, then button 1 is pressed and released.
void click_at(int x, int y)
{
    int status = -1;
    run("xdotool mousemove --sync " + std::to_string(Xvfb::WIDTH - 5) + " " +
            std::to_string(Xvfb::HEIGHT - 5) + " mousemove --sync " + std::to_string(x) + " " +
            std::to_string(y) + " click 1",
        &status);
    EXPECT_EQ(status, 0) << "xdotool failed";
}

Screenshot screenshot()
{
    Screenshot shot;
    EXPECT_TRUE(shot.decode(run("xwd -root -silent"))) << "xwd gave no readable dump";
    return shot;
}

// A free display number: no server socket and no lock file for it.
std::string unused_display()
{
    for (int n = 90; n < 400; ++n) {
        std::string s = std::to_string(n);
        struct stat st;
        if (stat(("/tmp/.X11-unix/X" + s).c_str(), &st) != 0 &&
            stat(("/tmp/.X" + s + "-lock").c_str(), &st) != 0)
            return ":" + s;
    }
    return ":399";
}

// The window every script below opens: a 200x120 button at the top left.
const char *WINDOW = "wm title . lumotest; wm geometry . 200x120+0+0";

} // namespace

// ---------------------------------------------------------------- the window and the event loop

TEST(LumowinWindow, ShellLivesInTheEventLoopUntilTheWindowIsGoneThenExitsZero)
{
    Session s;
    std::string m =
        s.file("m.tcl", lines({WINDOW, "button .b -text Quit -command {puts clicked; destroy .}",
                               "pack .b -fill both -expand 1", "puts returned"}));
    s.start(m, {m}, {}, {}, "0");
    ASSERT_FALSE(wait_for_window("lumotest").empty()) << s.peer().stderr_text();

    // The script has returned; the shell waits in the event loop, silent.
    Header h;
    EXPECT_EQ(s.peer().read_header(h, 500), Io::timeout);
    EXPECT_TRUE(s.peer().running());

    // What the display shows: the window's face at the top left (its grey,
    // its border and the label's text), and the black root elsewhere.
    Screenshot shot = screenshot();
    ASSERT_EQ(shot.width, Xvfb::WIDTH);
    EXPECT_GE(shot.colours(0, 0, 200, 120), 3u);
    EXPECT_EQ(shot.at(100, 10), 0xD9D9D9u);
    EXPECT_EQ(shot.colours(210, 0, Xvfb::WIDTH, Xvfb::HEIGHT), 1u);
    EXPECT_EQ(shot.at(400, 300), 0u);

    click_at(100, 60);
    s.expect_end();
    EXPECT_EQ(s.output(), "returned\nclicked\n");
}

TEST(LumowinWindow, ScriptGetsTkItsLibraryAndTheInheritedStreams)
{
    Session s;
    std::string m = s.file(
        "m.tcl",
        lines({"puts [list $env(TK_LIBRARY) [package present Tk] [tk windowingsystem]]",
               "puts [list $argc $argv [wm title .]]", "puts stderr to-stderr", "destroy ."}));
    s.start(m, {m}, {}, {}, "0", {"x", "y z", "--", "-name", "other"});
    s.expect_end();
    char bin[PATH_MAX];
    ASSERT_NE(realpath(env("LUMO_BIN_DIR").c_str(), bin), nullptr);
    std::string library = std::string(bin) + "/../lib/tk" TK_VERSION;
    // Tk takes its own options from argv as every windowing shell does; "--"
    // ends them and is dropped, and the rest is the script's.
    EXPECT_EQ(s.output(), library + " " TK_PATCH_LEVEL " x11\n4 {x {y z} -name other} m.tcl\n");
    EXPECT_EQ(s.peer().stderr_text(), "to-stderr\n");
}

// ---------------------------------------------------------------- the debugger in handlers

namespace
{

// A button whose command calls a helper; the line numbers are used below.
const std::string BUTTON_SCRIPT = lines({
    "proc helper {v} {",             // 1
    "    set w [expr {$v + 1}]",     // 2
    "    return $w",                 // 3
    "}",                             // 4
    "proc on_press {} {",            // 5
    "    set a 1",                   // 6
    "    set b [helper $a]",         // 7
    "    set c 3",                   // 8
    "    puts \"pressed $a $b $c\"", // 9
    "    destroy .",                 // 10
    "}",                             // 11
    "wm title . lumotest; wm geometry . 200x120+0+0",
    "button .b -text Press -command on_press",
    "pack .b -fill both -expand 1",
});

// Presses the button from the script itself, through Tk's own bindings.
const char *GENERATED_PRESS =
    "tkwait visibility .b\n"
    "after 50 {event generate .b <Enter>; event generate .b <ButtonPress-1>;"
    " event generate .b <ButtonRelease-1>}\n";

} // namespace

TEST(LumowinDebug, BreakpointInAButtonCommandStopsWhenTheButtonIsPressed)
{
    struct Case {
        const char *name;
        bool real_click;
    } cases[] = {{"event generate", false}, {"pointer click through the X server", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        std::string m = s.file("m.tcl", BUTTON_SCRIPT + (c.real_click ? "" : GENERATED_PRESS));
        s.start(m, {m}, {{m, 6}});
        if (c.real_click) {
            ASSERT_FALSE(wait_for_window("lumotest").empty());
            click_at(100, 60);
        }
        Stop stop = s.expect_stop();
        EXPECT_EQ(s.last_report_text(),
                  "[WHERE]type source line 6 file " + m +
                      " cmd {set a 1} proc ::on_press level 0[/WHERE][WATCH][/WATCH]"
                      "[LOCALS][/LOCALS][GLOBALS][/GLOBALS]");
        EXPECT_EQ(s.getvar("a"), "[ERROR]can't read \"a\": no such variable[/ERROR]");
        s.run_to_end();
        EXPECT_EQ(s.output(), "pressed 1 2 3\n");
    }
}

TEST(LumowinDebug, SteppingInsideAButtonCommand)
{
    Session s;
    std::string m = s.file("m.tcl", BUTTON_SCRIPT + GENERATED_PRESS);
    s.start(m, {m}, {{m, 6}}, {"a"});
    Stop stop = s.expect_stop();
    EXPECT_EQ(stop.where.line, 6);

    s.signal(STEP_OVER);
    stop = s.expect_stop();
    EXPECT_EQ(stop.where.line, 7);
    EXPECT_EQ(stop.where.proc, "::on_press");
    EXPECT_EQ(stop.report.watch, " {{a} {0} {1} {int}}");

    s.signal(STEP_INTO);
    stop = s.expect_stop();
    EXPECT_EQ(stop.where.line, 2);
    EXPECT_EQ(stop.where.proc, "::helper");
    EXPECT_EQ(s.getvar("v"), "[INFO]1[/INFO]");

    s.signal(STEP_OUT);
    stop = s.expect_stop();
    EXPECT_EQ(stop.where.proc, "::on_press");
    EXPECT_EQ(stop.where.line, 7);
    EXPECT_EQ(stop.where.cmd, "set b [helper $a]");

    s.signal(STEP_OVER);
    stop = s.expect_stop();
    EXPECT_EQ(stop.where.line, 8);
    EXPECT_EQ(s.getvar("b"), "[INFO]2[/INFO]");
    s.run_to_end();
    EXPECT_EQ(s.output(), "pressed 1 2 3\n");
}

TEST(LumowinDebug, PauseWhileTheEventLoopRunsStopsInTheTimerHandler)
{
    Session s;
    std::string m = s.file("m.tcl", lines({
                                        "proc tick {} {",   // 1
                                        "    incr ::n",     // 2
                                        "    after 5 tick", // 3
                                        "}",                // 4
                                        WINDOW,             // 5
                                        "label .l -text ticking; pack .l",
                                        "set n 0",
                                        "tick",
                                    }));
    s.start(m, {m});
    ASSERT_FALSE(wait_for_window("lumotest").empty());
    s.signal(BREAK);
    // The pause takes the next command, whatever its frame: the timer's own
    // script "tick", or a command of the procedure.
    Stop stop = s.expect_stop();
    bool in_timer_script = stop.where.type == "eval" && stop.where.cmd == "tick";
    bool in_procedure = stop.where.proc == "::tick" && stop.where.file == m &&
                        (stop.where.line == 2 || stop.where.line == 3);
    EXPECT_TRUE(in_timer_script || in_procedure) << s.last_report_text();
    EXPECT_NE(s.getvar("::n"), "[INFO]0[/INFO]");

    // Stepping goes on inside the handlers: to the next line of this call of
    // tick, or to the first line of the next one.
    s.signal(STEP_INTO);
    Stop next = s.expect_stop();
    EXPECT_EQ(next.where.proc, "::tick");
    EXPECT_EQ(next.where.line, stop.where.line == 2 ? 3 : 2) << s.last_report_text();
    s.signal(STEP_INTO);
    Stop third = s.expect_stop();
    EXPECT_EQ(third.where.proc, "::tick");
    EXPECT_EQ(third.where.line, next.where.line == 2 ? 3 : 2) << s.last_report_text();

    // The IDE closes the window: the event loop ends and so does the shell.
    EXPECT_EQ(s.eval("destroy ."), "[INFO][/INFO]");
    s.run_to_end();
}

// ---------------------------------------------------------------- errors in handlers

TEST(LumowinErrors, ErrorInAHandlerIsReportedAtTheFailingCommandAndEndsTheShell)
{
    // Each handler fails on line 3 of its procedure.
    struct Case {
        const char *name;
        const char *trigger;
    } cases[] = {
        {"after", "after 20 boom"},
        {"button command", "button .b -command boom; pack .b; tkwait visibility .b\n"
                           "after 20 {event generate .b <Enter>; event generate .b <1>;"
                           " event generate .b <ButtonRelease-1>}"},
        {"binding",
         "bind . <<Boom>> boom; tkwait visibility .\nafter 20 {event generate . <<Boom>>}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        std::string m =
            s.file("m.tcl", lines({"proc boom {} {", "    set before 1",
                                   "    error boom {} {LUMO TEST}", "}", WINDOW, c.trigger}));
        s.start(m, {m});
        ErrorReport report = s.expect_error_report();
        FramePosition where;
        ASSERT_TRUE(decode_frame(report.where, where)) << report.where;
        EXPECT_EQ(where.file, m);
        EXPECT_EQ(where.line, 3);
        EXPECT_EQ(where.proc, "::boom");
        EXPECT_EQ(where.cmd, "error boom {} {LUMO TEST}");
        EXPECT_EQ(
            report.error_info.rfind("boom\n    while executing\n\"error boom {} {LUMO TEST}\"", 0),
            0u)
            << report.error_info;
        EXPECT_EQ(report.error_code, "LUMO TEST");
    }
}

TEST(LumowinErrors, TheScriptsOwnBgerrorHandlesHandlerErrors)
{
    Session s;
    std::string m =
        s.file("m.tcl", lines({"proc bgerror {message} {", "    puts \"handled: $message\"",
                               "    destroy .", "}", WINDOW, "after 20 {error boom}"}));
    s.start(m, {m});
    s.expect_end();
    EXPECT_EQ(s.output(), "handled: boom\n");
}

TEST(LumowinErrors, TksErrorDialogIsNotTheScriptsOwnBgerror)
{
    // Once auto-loaded, Tk's dialog is an existing bgerror command; the error
    // still goes to the IDE instead of a dialog nobody is there to close.
    Session s;
    std::string m = s.file("m.tcl", lines({"auto_load bgerror", "puts [namespace origin bgerror]",
                                           WINDOW, "after 20 {error boom}"}));
    s.start(m, {m}, {}, {}, "0");
    ErrorReport report = s.expect_error_report();
    EXPECT_EQ(report.error_info.rfind("boom\n", 0), 0u) << report.error_info;
    EXPECT_EQ(s.output(), "::tk::dialog::error::bgerror\n");
}

TEST(LumowinErrors, TheScriptsTkerrorHandlesHandlerErrorsAndTheShellRunsOn)
{
    // Tk's default bgerror hands each error to ::tkerror when the script
    // defines one, and wish runs on; so does the shell, debugging on or off.
    for (const char *debug : {"0", "1"}) {
        SCOPED_TRACE(debug);
        Session s;
        std::string m =
            s.file("m.tcl", lines({"proc tkerror {message} {puts \"tkerror: $message\"}", WINDOW,
                                   "after 20 {error boom}", "after 300 {puts alive; destroy .}"}));
        s.start(m, {m}, {}, {}, debug);
        s.expect_end();
        EXPECT_EQ(s.output(), "tkerror: boom\nalive\n");
    }
}

TEST(LumowinErrors, AFailingTkerrorEndsTheShellWithBothErrors)
{
    Session s;
    std::string m = s.file("m.tcl", lines({"proc tkerror {message} {error {no good}}", WINDOW,
                                           "after 20 {error boom}"}));
    s.start(m, {m}, {}, {}, "0");
    ErrorReport report = s.expect_error_report();
    EXPECT_EQ(report.error_info.rfind("boom\n", 0), 0u) << report.error_info;
    EXPECT_NE(report.error_info.find("\n\n----- tkerror failed -----\nno good\n"),
              std::string::npos)
        << report.error_info;
}

// ---------------------------------------------------------------- Tk in other interpreters

TEST(LumowinTk, TkLoadsStaticallyIntoChildAndSafeInterpreters)
{
    // As in wish, Tk is a statically linked package: `load {} Tk` gives it
    // to a child interpreter, and safe::loadTk to a safe one.
    Session s;
    std::string m =
        s.file("m.tcl", lines({"interp create child", "load {} Tk child",
                               "puts [child eval {list [package present Tk] [winfo exists .]}]",
                               "set safe [safe::interpCreate]", "safe::loadTk $safe",
                               "puts [$safe eval {package present Tk}]",
                               "puts [lsearch -inline [info loaded] {{} Tk}]",
                               "interp delete child", "safe::interpDelete $safe", "destroy ."}));
    s.start(m, {m}, {}, {}, "0");
    s.expect_end();
    EXPECT_EQ(s.output(), TK_PATCH_LEVEL " 1\n" TK_PATCH_LEVEL "\n{} Tk\n");
}

TEST(LumowinTk, AChildShellRunsAsWish)
{
    // With the mark a shell leaves for what its script starts, and without
    // the IDE's words: a script and its arguments, or commands from standard
    // input, with Tk and its event loop, no IDE link.
    struct Case {
        const char *name;
        std::vector<std::string> words;
        std::string stdin_text;
    } cases[] = {
        {"a script", {"child.tcl", "a", "b c"}, ""},
        {"commands from standard input", {}, "source child.tcl\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.file("child.tcl", lines({"puts [list $argv [package present Tk] [lsearch -inline "
                                   "[info loaded] {{} Tk}]]",
                                   "after 20 {puts later; destroy .}"}));
        Peer peer;
        StartOptions options;
        options.capture_output = true;
        options.null_stdin = c.stdin_text.empty();
        options.stdin_text = c.stdin_text;
        options.working_directory = s.dir();
        options.env.push_back("LUMO_SHELL_CHILD=1");
        ASSERT_TRUE(peer.start(lumowin(), c.words, options)) << peer.error();
        EXPECT_EQ(peer.wait_exit(TIMEOUT_MS), 0) << peer.stderr_text();
        std::string argv = c.words.empty() ? "{}" : "{a {b c}}";
        EXPECT_EQ(peer.stdout_text(), argv + " " TK_PATCH_LEVEL " {{} Tk}\nlater\n");
        EXPECT_EQ(peer.stderr_text(), "");
    }
}

// ---------------------------------------------------------------- start-up failures

TEST(LumowinStart, FewerThanSixWordsShowTheUsageInTheInformationBox)
{
    for (size_t count = 0; count < 5; ++count) {
        SCOPED_TRACE(count);
        Peer peer;
        ASSERT_TRUE(peer.listen());
        std::vector<std::string> words = {"s.tcl", std::to_string(peer.port()), "1", "0", "p.xml"};
        words.resize(count);
        StartOptions options;
        options.capture_output = true;
        options.null_stdin = true;
        options.argv0 = "lumowin-here";
        ASSERT_TRUE(peer.start(lumowin(), words, options));
        EXPECT_EQ(peer.wait_exit(TIMEOUT_MS), 255);
        EXPECT_EQ(
            peer.stderr_text(),
            "Information: Usage:\nlumowin-here [script] [port:9999] [debug:0|1] [profile:0|1] [prj]\n");
        EXPECT_EQ(peer.stdout_text(), "");
        EXPECT_FALSE(peer.connection_pending());
    }
}

TEST(LumowinStart, NoDisplayIsOneLineThatNamesItAndStatus255)
{
    std::string display = unused_display();
    struct Case {
        std::string name;
        std::vector<std::string> env, args;
        std::string line;
    } cases[] = {
        {"DISPLAY names no server",
         {"DISPLAY=" + display},
         {},
         "lumowin: couldn't connect to display \"" + display + "\"\n"},
        {"DISPLAY is empty", {"DISPLAY="}, {}, "lumowin: couldn't connect to display \"\"\n"},
        {"-display among the script's words",
         {},
         {"-display", display},
         "lumowin: couldn't connect to display \"" + display + "\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        std::string m = s.file("m.tcl", "puts never\n");
        std::string project = write_project_file({m});
        Peer &peer = s.peer();
        ASSERT_TRUE(peer.listen());
        std::vector<std::string> words = {m, std::to_string(peer.port()), "1", "0", project};
        words.insert(words.end(), c.args.begin(), c.args.end());
        StartOptions options;
        options.capture_output = true;
        options.null_stdin = true;
        options.env = c.env;
        ASSERT_TRUE(peer.start(lumowin(), words, options));
        ASSERT_TRUE(peer.accept(TIMEOUT_MS));
        EXPECT_TRUE(peer.wait_closed(TIMEOUT_MS));
        EXPECT_EQ(peer.wait_exit(TIMEOUT_MS), 255);
        EXPECT_EQ(peer.stderr_text(), c.line);
        EXPECT_EQ(peer.stdout_text(), "");
        std::remove(project.c_str());
    }
}

TEST(LumowinStart, OtherTkFailuresShowTheErrorInfoBox)
{
    Session s;
    std::string m = s.file("m.tcl", "puts never\n");
    std::string project = write_project_file({m});
    Peer &peer = s.peer();
    ASSERT_TRUE(peer.listen());
    StartOptions options;
    options.capture_output = true;
    options.null_stdin = true;
    ASSERT_TRUE(peer.start(
        lumowin(), {m, std::to_string(peer.port()), "1", "0", project, "-visual", "nonsense"},
        options));
    ASSERT_TRUE(peer.accept(TIMEOUT_MS));
    EXPECT_TRUE(peer.wait_closed(TIMEOUT_MS));
    EXPECT_EQ(peer.wait_exit(TIMEOUT_MS), 255);
    EXPECT_EQ(
        peer.stderr_text().rfind(
            "Lumo Error: >>> errorInfo <<<\nunknown or ambiguous visual name \"nonsense\"", 0),
        0u)
        << peer.stderr_text();
    EXPECT_NE(peer.stderr_text().find("\n\n>>> errorLine <<<\n"), std::string::npos);
    std::remove(project.c_str());
}

TEST(LumowinStart, NoConsoleTitleOnATerminal)
{
    // Both shells with standard output on a terminal (script(1) provides
    // one): lumocon sets its console title there, lumowin has no console
    // and sets none.
    struct Case {
        const char *shell;
        bool titled;
    } cases[] = {{"lumocon", true}, {"lumowin", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shell);
        Session s;
        std::string m =
            s.file("m.tcl", "puts hello\nif {[info commands destroy] ne {}} {destroy .}\n");
        std::string project = write_project_file({m});
        Peer &peer = s.peer();
        ASSERT_TRUE(peer.listen());
        std::string line = "'" + env("LUMO_BIN_DIR") + "/" + c.shell + "' '" + m + "' " +
                           std::to_string(peer.port()) + " 0 0 '" + project + "'";
        StartOptions options;
        options.capture_output = true;
        options.null_stdin = true;
        options.env = {"TERM=xterm"}; // a terminal that shows titles (not "dumb", whatever CI has)
        ASSERT_TRUE(peer.start("/usr/bin/script", {"-qec", line, "/dev/null"}, options));
        ASSERT_TRUE(peer.accept(TIMEOUT_MS)) << peer.stderr_text();
        EXPECT_TRUE(peer.wait_closed(TIMEOUT_MS));
        EXPECT_EQ(peer.wait_exit(TIMEOUT_MS), 0);
        std::string out = peer.stdout_text();
        EXPECT_NE(out.find("hello"), std::string::npos) << out;
        EXPECT_EQ(out.find("\033]0;Lumo Console\007") != std::string::npos, c.titled) << out;
        std::remove(project.c_str());
    }
}

// ---------------------------------------------------------------- lumodbg with lumowin

TEST(LumowinLumodbg, ShellOptionStartsTheWindowingShell)
{
    Session s;
    std::string m = s.file(
        "m.tcl", lines({"set tkv [package present Tk]", "destroy .", "puts \"done $tkv $argv\""}));
    std::string commands = s.file("commands", "print tkv\ncontinue\n");
    std::string lumodbg = "'" + env("LUMO_BIN_DIR") + "/lumodbg'";
    struct Case {
        const char *name;
        std::string command;
        int status;
        std::string output; // the whole output, or (for debug) lines it must hold
    } cases[] = {
        {"run", lumodbg + " run -shell lumowin '" + m + "' a b", 0,
         "done " TK_PATCH_LEVEL " a b\n"},
        {"debug",
         lumodbg + " debug -shell lumowin -break '" + m + "':2 -x '" + commands + "' '" + m + "' x",
         0, "tkv = " TK_PATCH_LEVEL "\n"},
        {"run without a display", "env -u DISPLAY " + lumodbg + " run -shell lumowin '" + m + "'",
         255, "lumowin: no display name and no $DISPLAY environment variable\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int status = -1;
        std::string out = run(c.command + " </dev/null 2>&1", &status);
        EXPECT_EQ(status, c.status) << out;
        if (std::string(c.name) == "debug") {
            EXPECT_NE(out.find(c.output), std::string::npos) << out;
            EXPECT_NE(out.find("done " TK_PATCH_LEVEL " x\n"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, c.output);
        }
    }
}

// ---------------------------------------------------------------- what is installed with it

TEST(LumowinInstall, DesktopEntryAndIconComeWithTheProgramAndAgreeWithItsVersionString)
{
    char pattern[] = "/tmp/lumowin-install-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string prefix = pattern;
    int status = -1;
    std::string log = run("'" + env("CMAKE_COMMAND") + "' --install '" + env("LUMO_BUILD_DIR") +
                              "' --prefix '" + prefix + "' --component lumowin 2>&1",
                          &status);
    ASSERT_EQ(status, 0) << log;

    std::string binary = read_file(prefix + "/bin/lumowin");
    std::string entry = read_file(prefix + "/share/applications/lumowin.desktop");
    std::string icon = read_file(prefix + "/share/icons/hicolor/scalable/apps/lumowin.svg");
    ASSERT_FALSE(binary.empty());
    ASSERT_FALSE(entry.empty());
    EXPECT_NE(icon.find("<svg"), std::string::npos);

    std::string report = run(
        "desktop-file-validate '" + prefix + "/share/applications/lumowin.desktop' 2>&1", &status);
    EXPECT_EQ(status, 0) << report;
    EXPECT_EQ(report, "");

    // The desktop entry's keys, one per line.
    std::map<std::string, std::string> keys;
    std::istringstream in(entry);
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_EQ(keys["X-Lumo-Version"], "8.5.10");
    EXPECT_EQ(keys["Comment"], "Lumo Tcl/Tk windowing shell (wish)");
    EXPECT_EQ(keys["Icon"], "lumowin");
    EXPECT_EQ(keys["Exec"], "lumowin");
    EXPECT_EQ(keys["Type"], "Application");

    // The version string in the binary says the same.
    std::string resource =
        "@(#)lumowin " + keys["X-Lumo-Version"] + " " + keys["Comment"] + std::string(1, '\0');
    EXPECT_NE(binary.find(resource), std::string::npos);
    std::string console = read_file(env("LUMO_BIN_DIR") + "/lumocon");
    EXPECT_NE(console.find("@(#)lumocon 8.5.10 Lumo Tcl console shell" + std::string(1, '\0')),
              std::string::npos);

    run("rm -rf '" + prefix + "'");
}
