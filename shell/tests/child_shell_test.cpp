// Child shells: a shell that finds the mark a shell leaves in its environment
// and lacks the IDE's words runs as tclsh would, without an IDE link, so
// that a script can start [info nameofexecutable] as it would start tclsh.
#include <gtest/gtest.h>

#include "peer.h"
#include "temp_dir_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

using namespace lumo_ide;

namespace
{

const int T = 60000; // generous: the sanitizer build is slow

// Builds the shell's path from LUMO_BIN_DIR; SetUp asserts that the variable is set, so a test
// never runs with the bare "/lumocon" this would give without it.
std::string lumocon()
{
    const char *bin = getenv("LUMO_BIN_DIR");
    return std::string(bin ? bin : "") + "/lumocon";
}

// Each test runs in its own temporary directory (dir_), which is also the shell's working
// directory; output is captured and standard input is empty unless a case supplies text.
class ChildShell : public TempDirFixture
{
protected:
    ChildShell() : TempDirFixture("lumo-child") {}
    void SetUp() override
    {
        ASSERT_NE(getenv("LUMO_BIN_DIR"), nullptr) << "LUMO_BIN_DIR is not set";
        TempDirFixture::SetUp();
        // Stops when the temporary directory could not be made, leaving options_ unconfigured.
        if (HasFatalFailure()) return;
        options_.capture_output = true;
        options_.null_stdin = true;
        options_.working_directory = dir_;
    }

    StartOptions options_;
};

// Prints the four variables as one Tcl list: for the words "s.tcl a" it gives "1 a s.tcl 0".
const char *report = "puts [list $argc $argv $argv0 $tcl_interactive]\n";

TEST_F(ChildShell, WithTheMarkAndWithoutTheIdesWordsItRunsAsTclsh)
{
    // Nobody listens: a shell that tried the IDE link would fail with 255.
    const std::string exits = "puts -nonewline {}\nexit 7\n";
    // words are the shell's arguments; stdin_text, when not empty, replaces the empty standard
    // input; out and status are the expected stdout and exit status.
    struct Case {
        const char *name;
        std::string script;
        std::vector<std::string> words;
        std::string stdin_text, out;
        int status;
    } cases[] = {
        {"a script", report, {"s.tcl"}, "", "0 {} s.tcl 0\n", 0},
        {"a script and its arguments",
         report,
         {"s.tcl", "a", "b c", ""},
         "",
         "3 {a {b c} {}} s.tcl 0\n",
         0},
        {"a number second but fewer than five words",
         report,
         {"s.tcl", "4000", "1", "0"},
         "",
         "3 {4000 1 0} s.tcl 0\n",
         0},
        {"five words whose second is no number",
         report,
         {"s.tcl", "x", "1", "0", "p.xml"},
         "",
         "4 {x 1 0 p.xml} s.tcl 0\n",
         0},
        {"five words whose second is empty",
         report,
         {"s.tcl", "", "1", "0", "p.xml"},
         "",
         "4 {{} 1 0 p.xml} s.tcl 0\n",
         0},
        {"commands from standard input", "", {}, "puts [list $argc $argv]\nexit 3\n", "0 {}\n", 3},
        {"the script's exit status", exits, {"s.tcl"}, "", "", 7},
    };
    // s.tcl is rewritten for every case, even for the case that reads standard input and never
    // opens it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write("s.tcl", c.script);
        Peer peer;
        StartOptions options = options_;
        // The mark that makes the shell run as tclsh when its words are not the IDE's.
        options.env.push_back("LUMO_SHELL_CHILD=1");
        if (!c.stdin_text.empty()) {
            options.null_stdin = false;
            options.stdin_text = c.stdin_text;
        }
        ASSERT_TRUE(peer.start(lumocon(), c.words, options)) << peer.error();
        EXPECT_EQ(peer.wait_exit(T), c.status) << peer.stderr_text();
        EXPECT_EQ(peer.stdout_text(), c.out);
        // An empty stderr also shows that no attempt at the IDE link was made.
        EXPECT_EQ(peer.stderr_text(), "");
    }
}

TEST_F(ChildShell, AFailingScriptEndsWithStatusOneAndItsErrorInfo)
{
    write("bad.tcl", "puts before\nerror {it broke}\n");
    Peer peer;
    options_.env.push_back("LUMO_SHELL_CHILD=1");
    ASSERT_TRUE(peer.start(lumocon(), {"bad.tcl"}, options_)) << peer.error();
    // As with tclsh: status 1, and the error message with its errorInfo on stderr, after what the
    // script printed before the error.
    EXPECT_EQ(peer.wait_exit(T), 1);
    EXPECT_EQ(peer.stdout_text(), "before\n");
    EXPECT_EQ(
        peer.stderr_text(),
        "it broke\n    while executing\n\"error {it broke}\"\n    (file \"bad.tcl\" line 2)\n");
}

TEST_F(ChildShell, AnIdeStartedShellsScriptStartsChildShells)
{
    // The script starts the shell as it would start tclsh: with a script and
    // arguments, and through a pipe with commands on standard input. The
    // mark reaches the script's environment and the children's.
    write("child.tcl", "puts [list child $argv $env(LUMO_SHELL_CHILD)]\n");
    std::string script =
        write("parent.tcl", "puts $env(LUMO_SHELL_CHILD)\n"
                            "puts [exec [info nameofexecutable] child.tcl a {b c}]\n"
                            "set pipe [open |[list [info nameofexecutable]] r+]\n"
                            "puts $pipe {puts [expr {6 * 7}]; exit}\n"
                            "flush $pipe\n"
                            "puts [gets $pipe]\n"
                            "close $pipe\n");
    std::string project = write("project.xml", "<PROJECT/>\n");
    // The third word, 0 or 1, is passed in both forms; the expected output is the same for each.
    for (const char *debug : {"0", "1"}) {
        SCOPED_TRACE(debug);
        Peer peer;
        ASSERT_TRUE(peer.listen());
        StartOptions options = options_;
        options.env.push_back("LUMO_SHELL_CHILD");
        ASSERT_TRUE(peer.start(lumocon(),
                               {script, std::to_string(peer.port()), debug, "0", project}, options))
            << peer.error();
        // The shell must connect to the peer's port, then close the link once the script ends,
        // before it exits with 0.
        ASSERT_TRUE(peer.accept(T)) << peer.error() << peer.stderr_text();
        EXPECT_TRUE(peer.wait_closed(T));
        EXPECT_EQ(peer.wait_exit(T), 0) << peer.stderr_text();
        // The first line shows the mark set to 1 in the script's environment; the second comes
        // from the child started with arguments, the third from the child reading commands through
        // the pipe.
        EXPECT_EQ(peer.stdout_text(), "1\nchild {a {b c}} 1\n42\n");
    }
}

// Five words with a number second are the IDE's even with the mark set; a sixth word reaches the
// script as its argv.
TEST_F(ChildShell, WithTheMarkTheIdesWordsStillStartAnIdeSession)
{
    std::string script = write("s.tcl", report);
    std::string project = write("project.xml", "<PROJECT/>\n");
    Peer peer;
    ASSERT_TRUE(peer.listen());
    options_.env.push_back("LUMO_SHELL_CHILD=1");
    ASSERT_TRUE(peer.start(lumocon(), {script, std::to_string(peer.port()), "0", "0", project, "x"},
                           options_))
        << peer.error();
    ASSERT_TRUE(peer.accept(T)) << peer.error() << peer.stderr_text();
    EXPECT_TRUE(peer.wait_closed(T));
    EXPECT_EQ(peer.wait_exit(T), 0) << peer.stderr_text();
    // argc 1, argv "x", argv0 the full script path and tcl_interactive 0.
    EXPECT_EQ(peer.stdout_text(), "1 x " + script + " 0\n");
}

} // namespace
