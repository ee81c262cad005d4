// End-to-end tests: the real lumocon, started by the real IDE peer, over TCP.
#include <gtest/gtest.h>

#include "peer.h"
#include "temp_dir_fixture.h"

#include <arpa/inet.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace lumo_ide;

namespace
{

// Timeout in milliseconds for every wait on the shell in this file.
const int T = 60000; // generous: the sanitizer build is slow

// An unset variable gives "", which SetUp treats as missing.
std::string env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

// Resolves symlinks and relative parts. When realpath fails, for example because the path does not
// exist, the path comes back unchanged. Expected directories are built from the resolved form.
std::string real(const std::string &path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// The shell under test, taken from the directory that LUMO_BIN_DIR names.
std::string lumocon()
{
    return env("LUMO_BIN_DIR") + "/lumocon";
}

// Splits milliseconds into seconds and nanoseconds: 1500 gives {1, 500000000}. An interrupted
// sleep is not resumed.
void pause_ms(int ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// Each test gets a temporary directory, a minimal project file in it, and a Peer that listens,
// starts lumocon, captures its output and gives it an empty stdin.
class Shell : public TempDirFixture
{
protected:
    Shell() : TempDirFixture("lumo-e2e") {}
    void SetUp() override
    {
        // Checked before the base SetUp, so nothing is created when the build directory is
        // unknown.
        ASSERT_FALSE(env("LUMO_BIN_DIR").empty()) << "LUMO_BIN_DIR is not set";
        TempDirFixture::SetUp();
        // After a fatal failure in the base SetUp, the project file is not written.
        if (HasFatalFailure()) return;
        project_ = write("project.xml", "<PROJECT/>\n");
        options_.capture_output = true;
        options_.null_stdin = true;
    }
    // The six words (script, port, debug, profile, project) and the script's
    // arguments.
    std::vector<std::string> words(const std::string &script,
                                   const std::vector<std::string> &args = {},
                                   const std::string &debug = "0")
    {
        // The port is the peer's own listening port, so the shell connects back to this test. The
        // profile word is always 0.
        std::vector<std::string> w = {script, std::to_string(peer_.port()), debug, "0", project_};
        w.insert(w.end(), args.begin(), args.end());
        return w;
    }
    // An install-shaped tree: lumocon copied into PREFIX/bin, and PREFIX/LIB.
    bool install_copy(const std::string &prefix, const std::string &lib)
    {
        // Every path is single-quoted for sh, so names such as "pre fix" and "pre{fix" reach mkdir
        // and cp intact. A non-zero status from system means the copy failed.
        std::string command = "mkdir -p '" + prefix + "/bin' '" + prefix + "/" + lib + "' && cp '" +
                              lumocon() + "' '" + prefix + "/bin/'";
        return system(command.c_str()) == 0;
    }
    // Starts the shell on a script and accepts its connection.
    void run(const std::string &script_text, const std::vector<std::string> &args = {},
             const std::string &debug = "0")
    {
        // The order matters: listen before start, so the shell's connect finds the port open, and
        // accept only after start.
        ASSERT_TRUE(peer_.listen()) << peer_.error();
        std::string script = write("script.tcl", script_text);
        ASSERT_TRUE(peer_.start(lumocon(), words(script, args, debug), options_)) << peer_.error();
        ASSERT_TRUE(peer_.accept(T)) << peer_.error() << "\n" << peer_.stderr_text();
    }
    // A normal end: the link closes with nothing sent, status 0.
    void expect_normal_end()
    {
        // Closed link, status 0 and nothing on stderr together mean that no error report was sent.
        EXPECT_TRUE(peer_.wait_closed(T));
        EXPECT_EQ(peer_.wait_exit(T), 0) << peer_.stderr_text();
        EXPECT_EQ(peer_.stderr_text(), "");
    }
    // Reads signal 10 and the header of the message after it; the payload
    // waits for the acknowledgement.
    Header read_error_message_header()
    {
        // The notification header carries no length and no reserved value. The MESSAGE header
        // after it announces the payload's length.
        Header h;
        EXPECT_EQ(peer_.read_header(h, T), Io::ok);
        EXPECT_EQ(h.kind, ERROR_MESSAGE);
        EXPECT_EQ(h.length, 0);
        EXPECT_EQ(h.reserved, 0);
        EXPECT_EQ(peer_.read_header(h, T), Io::ok);
        EXPECT_EQ(h.kind, MESSAGE);
        return h;
    }
    // The end after an error report: the one header the shell waits for,
    // then the link closes and the status is -1.
    void expect_error_end()
    {
        // This acknowledgement is the header the shell waits for after its report. A status of -1
        // is seen as 255, since only the low 8 bits of the status are kept.
        EXPECT_TRUE(peer_.send_ack());
        EXPECT_TRUE(peer_.wait_closed(T));
        EXPECT_EQ(peer_.wait_exit(T), 255);
    }
    // Reads the error notification: signal 10, then the message.
    std::string read_error_report()
    {
        // The message header is read first. receive_payload then gets the announced bytes, which
        // the shell sends only once acknowledged.
        Header h = read_error_message_header();
        std::string text;
        EXPECT_EQ(peer_.receive_payload(h, text, T), Io::ok);
        return text;
    }

    std::string project_;
    Peer peer_;
    StartOptions options_;
};

// Prints the argument count, argv, and each argument in angle brackets, so empty words and spaces
// inside a word can be seen.
const char *print_args = "puts \"argc=$argc\"\nputs \"argv=$argv\"\nforeach a $argv {puts <$a>}\n";

TEST_F(Shell, ExactlySixWordsGiveEmptyArgv)
{
    run(print_args);
    expect_normal_end();
    EXPECT_EQ(peer_.stdout_text(), "argc=0\nargv=\n");
}

TEST_F(Shell, LaterWordsReachArgvInOrder)
{
    // "y z" stays one argument, shown braced in argv.
    run(print_args, {"x", "y z"});
    expect_normal_end();
    EXPECT_EQ(peer_.stdout_text(), "argc=2\nargv=x {y z}\n<x>\n<y z>\n");
}

TEST_F(Shell, AwkwardWordsSurviveTheCommandLine)
{
    // An empty word, quotes, backslashes, a tab, a double blank, a pair of quotes and a lone
    // brace. Each must reach argv byte for byte, and the expected text is built from the same
    // vector.
    std::vector<std::string> args = {"",          "a\"b",        "c:\\dir\\", "\\\\\"",
                                     "tab\there", "two  blanks", "\"\"",      "{"};
    run("puts $argc\nforeach a $argv {puts <$a>}\n", args);
    expect_normal_end();
    std::string expected = std::to_string(args.size()) + "\n";
    for (const std::string &a : args)
        expected += "<" + a + ">\n";
    EXPECT_EQ(peer_.stdout_text(), expected);
}

TEST_F(Shell, DebugFlagsOneAndTwoRunToTheEnd)
{
    // Without breakpoints the trace never stops; 2 installs no trace at all.
    for (const char *debug : {"1", "2"}) {
        SCOPED_TRACE(debug);
        // A Peer of its own for each pass, with its own port and captured output. The profile word
        // is 1 here.
        Peer peer;
        ASSERT_TRUE(peer.listen());
        std::string script = write("d.tcl", "proc f {x} {return [expr {$x*2}]}\nputs [f 21]\n");
        ASSERT_TRUE(peer.start(
            lumocon(), {script, std::to_string(peer.port()), debug, "1", project_}, options_));
        ASSERT_TRUE(peer.accept(T)) << peer.error();
        EXPECT_TRUE(peer.wait_closed(T));
        EXPECT_EQ(peer.wait_exit(T), 0) << peer.stderr_text();
        EXPECT_EQ(peer.stdout_text(), "42\n");
    }
}

TEST_F(Shell, UsageText)
{
    ASSERT_TRUE(peer_.listen());
    // The usage line names the program as given here, spaces included.
    options_.argv0 = "/some where/lumocon";
    // Only four words are passed, so the shell prints its usage and exits with -1.
    ASSERT_TRUE(
        peer_.start(lumocon(), {"s.tcl", std::to_string(peer_.port()), "0", "0"}, options_));
    EXPECT_EQ(peer_.wait_exit(T), 255);
    EXPECT_EQ(peer_.stderr_text(),
              "Usage:\n/some where/lumocon [script] [port:9999] [debug:0|1] [profile:0|1] [prj]\n");
    // The shell never connected.
    EXPECT_FALSE(peer_.connection_pending());
}

TEST_F(Shell, PortWordWithALetterIsRefusedBeforeAnyConnection)
{
    ASSERT_TRUE(peer_.listen());
    std::string script = write("s.tcl", "puts ran\n");
    // A port word with a letter in it is refused, and the script never runs.
    ASSERT_TRUE(peer_.start(lumocon(), {script, "50a0", "0", "0", project_}, options_));
    EXPECT_EQ(peer_.wait_exit(T), 255);
    EXPECT_EQ(peer_.stderr_text(), "Error: Invalid message socket number!\n");
    EXPECT_EQ(peer_.stdout_text(), "");
    EXPECT_FALSE(peer_.connection_pending());
}

TEST_F(Shell, PortAbove65535IsTruncatedTo16Bits)
{
    ASSERT_TRUE(peer_.listen());
    std::string script = write("s.tcl", "puts ran\n");
    // Adding 65536 leaves the low 16 bits unchanged. Port 40000 gives the word 105536, and 105536
    // & 0xffff is 40000 again, so the shell reaches this peer.
    std::string word = std::to_string(peer_.port() + 65536);
    ASSERT_TRUE(peer_.start(lumocon(), {script, word, "0", "0", project_}, options_));
    ASSERT_TRUE(peer_.accept(T)) << peer_.error() << peer_.stderr_text();
    expect_normal_end();
    EXPECT_EQ(peer_.stdout_text(), "ran\n");
}

TEST_F(Shell, PortWord70000IsAccepted)
{
    // 70000 & 0xffff is 4464; when that port is free here, listen on it.
    if (!peer_.listen(4464)) GTEST_SKIP() << "port 4464 is in use";
    std::string script = write("s.tcl", "puts ran\n");
    ASSERT_TRUE(peer_.start(lumocon(), {script, "70000", "0", "0", project_}, options_));
    ASSERT_TRUE(peer_.accept(T)) << peer_.error() << peer_.stderr_text();
    expect_normal_end();
}

TEST_F(Shell, RefusedConnection)
{
    ASSERT_TRUE(peer_.listen());
    std::string port = std::to_string(peer_.port());
    // The port was just in use and now has no listener, so the shell's connect is refused.
    peer_.stop_listening();
    std::string script = write("s.tcl", "puts ran\n");
    ASSERT_TRUE(peer_.start(lumocon(), {script, port, "0", "0", project_}, options_));
    EXPECT_EQ(peer_.wait_exit(T), 255);
    EXPECT_EQ(peer_.stderr_text(), "connect() failed: 111\n"); // ECONNREFUSED
    EXPECT_EQ(peer_.stdout_text(), "");
}

TEST_F(Shell, EmptyPortWordPassesTheCheckAndGivesPort0)
{
    std::string script = write("s.tcl", "puts ran\n");
    // No peer listens at all. The empty word passes the check, and the connect to port 0 is
    // refused.
    ASSERT_TRUE(peer_.start(lumocon(), {script, "", "0", "0", project_}, options_));
    EXPECT_EQ(peer_.wait_exit(T), 255);
    EXPECT_EQ(peer_.stderr_text(), "connect() failed: 111\n");
}

TEST_F(Shell, ScriptErrorWithDebuggingOff)
{
    run("puts before\nerror boom\nputs after\n");
    // The full path is needed because errorInfo names the file it ran.
    std::string script = dir_ + "/script.tcl";
    // With debugging off WHERE is empty. MESSAGE holds errorInfo and errorCode, each under its own
    // banner line.
    EXPECT_EQ(read_error_report(), "[WHERE][/WHERE][MESSAGE]----- Error Message -----\n"
                                   "boom\n    while executing\n\"error boom\"\n    (file \"" +
                                       script +
                                       "\" line 2)"
                                       "\n\n----- Error Code -----\nNONE\n[/MESSAGE]");
    // The shell waits for exactly one header.
    Header h;
    EXPECT_EQ(peer_.read_header(h, 300), Io::timeout);
    EXPECT_TRUE(peer_.running());
    expect_error_end();
    // Only the output written before the failing line appears.
    EXPECT_EQ(peer_.stdout_text(), "before\n");
    EXPECT_EQ(peer_.stderr_text(), "");
}

TEST_F(Shell, AnyHeaderEndsTheWaitAfterAnErrorReport)
{
    run("error {custom failure} {} {MY CODE}\n");
    ErrorReport report;
    ASSERT_TRUE(decode_error_report(read_error_report(), report));
    EXPECT_EQ(report.where, "");
    EXPECT_EQ(report.error_code, "MY CODE");
    EXPECT_EQ(report.error_info.substr(0, 14), "custom failure");
    // A BREAK signal instead of an acknowledgement also ends the wait, with status -1.
    ASSERT_TRUE(peer_.send_signal(BREAK));
    EXPECT_TRUE(peer_.wait_closed(T));
    EXPECT_EQ(peer_.wait_exit(T), 255);
}

TEST_F(Shell, ErrorInAnAfterCallbackDuringVwait)
{
    // The error comes from an after callback while vwait runs. errorInfo ends with the ("after"
    // script) line and names no file.
    run("after 20 {error {late boom}}\nputs waiting\nflush stdout\nvwait forever\nputs never\n");
    ErrorReport report;
    ASSERT_TRUE(decode_error_report(read_error_report(), report));
    EXPECT_EQ(report.where, "");
    EXPECT_EQ(report.error_info,
              "late boom\n    while executing\n\"error {late boom}\"\n    (\"after\" script)");
    EXPECT_EQ(report.error_code, "NONE");
    expect_error_end();
    EXPECT_EQ(peer_.stdout_text(), "waiting\n");
}

TEST_F(Shell, BackgroundErrorFromInterpBgerrorPath)
{
    // An error in a fileevent-free event: a proc called from after idle.
    run("proc bad {} {set x [list 1 2]; lindex $x 0 0 0; expr {1/0}}\nafter idle bad\nupdate\nputs never\n");
    ErrorReport report;
    ASSERT_TRUE(decode_error_report(read_error_report(), report));
    // `lindex $x 0 0 0` on {1 2} gives 1 and then keeps indexing the single word 1, so it does not
    // fail. The failure is the division by zero.
    EXPECT_EQ(report.error_code, "ARITH DIVZERO {divide by zero}");
    expect_error_end();
    // Nothing is printed, because the error is reported before `puts never` runs.
    EXPECT_EQ(peer_.stdout_text(), "");
}

TEST_F(Shell, BgerrorChecksItsWordsAsTclsOwnHandler)
{
    // A script may call the handler itself: bad words are an error it can
    // catch, options without an error do nothing, and the codes give Tcl's
    // messages, with debugging off and on.
    const char *script =
        "foreach call {\n"
        "    {::tcl::Bgerror} {::tcl::Bgerror {}} {::tcl::Bgerror {} {} {}}\n"
        "    {::tcl::Bgerror {} {}} {::tcl::Bgerror {} {-level foo}}\n"
        "    {::tcl::Bgerror {} {-level 0}} {::tcl::Bgerror {} {-level 0 -code ok}}\n"
        "    {::tcl::Bgerror {} {-level 0 -code 0}}\n"
        "} {\n"
        "    set code [catch $call m]\n"
        "    puts [list $code $m [expr {$code ? $::errorCode : {}}]]\n"
        "}\n"
        "proc bgerror {m} {puts \"bgerror: $m\"}\n"
        "foreach options {{-level 0 -code 1} {-level 0 -code 2} {-level 0 -code 3}\n"
        "        {-level 0 -code 4} {-level 0 -code 5} {-level 1 -code 0}} {\n"
        "    ::tcl::Bgerror msg $options\n"
        "}\n";
    // The answer expected for a call with zero, one or three words.
    const std::string wrong =
        "1 {wrong # args: should be \"::tcl::Bgerror msg options\"} {TCL WRONGARGS}\n";
    // The first five calls fail on their words. -level 0 without -code fails, -code ok is refused
    // as not an integer, and -code 0 does nothing. Each code then reaches the script's bgerror: 1
    // passes msg, and 3 and 4 give Tcl's break and continue texts. -level 1 with -code 0 is
    // reported as code 2.
    const std::string expected = wrong + wrong + wrong +
                                 "1 {missing return option \"-level\"} {TCL ARGUMENT MISSING}\n"
                                 "1 {expected integer but got \"foo\"} {TCL VALUE INTEGER}\n"
                                 "1 {missing return option \"-code\"} {TCL ARGUMENT MISSING}\n"
                                 "1 {expected integer but got \"ok\"} {TCL VALUE INTEGER}\n"
                                 "0 {} {}\n"
                                 "bgerror: msg\n"
                                 "bgerror: command returned bad code: 2\n"
                                 "bgerror: invoked \"break\" outside of a loop\n"
                                 "bgerror: invoked \"continue\" outside of a loop\n"
                                 "bgerror: command returned bad code: 5\n"
                                 "bgerror: command returned bad code: 2\n";
    // Debugging on must not change what the handler does.
    for (const char *debug : {"0", "1"}) {
        SCOPED_TRACE(debug);
        Peer peer;
        ASSERT_TRUE(peer.listen());
        std::string path = write("bgerror.tcl", script);
        ASSERT_TRUE(peer.start(lumocon(), {path, std::to_string(peer.port()), debug, "0", project_},
                               options_));
        ASSERT_TRUE(peer.accept(T)) << peer.error();
        EXPECT_TRUE(peer.wait_closed(T));
        EXPECT_EQ(peer.wait_exit(T), 0) << peer.stderr_text();
        EXPECT_EQ(peer.stdout_text(), expected);
    }
}

TEST_F(Shell, NormalEndSendsNothing)
{
    // No newline is added to output that ends without one.
    run("set x 1\nputs -nonewline done\n");
    expect_normal_end();
    EXPECT_EQ(peer_.stdout_text(), "done");
}

TEST_F(Shell, ExitCommandEndsWithItsStatus)
{
    // The status given to exit becomes the process status, and no error report is sent.
    run("puts bye\nexit 7\n");
    EXPECT_TRUE(peer_.wait_closed(T));
    EXPECT_EQ(peer_.wait_exit(T), 7);
    EXPECT_EQ(peer_.stdout_text(), "bye\n");
}

TEST_F(Shell, TypeofThreeCases)
{
    // A set name gives its type, an unset name gives an empty text, and a call with no word fails.
    // Extra words are ignored. Inside p, the plain 5 in the local l gives an empty type, so the
    // name is looked up in the calling frame, not as the global list l.
    run("set l [list a b c]\n"
        "puts [__lumo_typeof__ l]\n"
        "puts <[__lumo_typeof__ never_set]>\n"
        "puts [list [catch {__lumo_typeof__} m] $m]\n"
        "puts [list [catch {__lumo_typeof__ l extra ignored} m] $m]\n"
        "proc p {} {set local [list 1 2]; set l 5; return [__lumo_typeof__ local]/[__lumo_typeof__ l]}\n"
        "puts [p]\n");
    expect_normal_end();
    EXPECT_EQ(peer_.stdout_text(),
              "list\n<>\n1 {wrong # args: should be \"typeof value\"}\n0 list\nlist/\n");
}

TEST_F(Shell, VariablesThatAppInitSets)
{
    // The script is named by a relative path from this directory, so argv0 is exactly that word.
    options_.working_directory = dir_;
    ASSERT_TRUE(peer_.listen());
    write("vars.tcl", "puts argv0=$argv0\n"
                      "puts interactive=$tcl_interactive\n"
                      "puts rc=$tcl_rcFileName\n"
                      "puts env=$env(TCL_LIBRARY)\n"
                      "puts libPath=$tcl_libPath\n"
                      "puts auto0=[lindex $auto_path 0]\n"
                      "puts init=[file exists [file join [info library] init.tcl]]\n"
                      "puts tcl=[package present Tcl]\n"
                      "puts bgerror=[llength [info commands ::tcl::Bgerror]]\n");
    ASSERT_TRUE(peer_.start(lumocon(), words("vars.tcl"), options_));
    ASSERT_TRUE(peer_.accept(T)) << peer_.error();
    expect_normal_end();
    // The library paths are expected as the resolved program directory followed by "/../lib…",
    // without being normalised.
    std::string bin = real(env("LUMO_BIN_DIR")) + "/";
    std::string out = peer_.stdout_text();
    EXPECT_NE(out.find("argv0=vars.tcl\n"), std::string::npos) << out;
    EXPECT_NE(out.find("interactive=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("rc=~/wishrc.tcl\n"), std::string::npos) << out;
    EXPECT_NE(out.find("env=" + bin + "../lib/tcl8.6\n"), std::string::npos) << out;
    EXPECT_NE(out.find("libPath=" + bin + "../lib/tcl8.6\n"), std::string::npos) << out;
    EXPECT_NE(out.find("auto0=" + bin + "../lib\n"), std::string::npos) << out;
    // ../lib/tcl8.6 does not exist here: Tcl's own library is still found.
    EXPECT_NE(out.find("init=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("tcl=8.6."), std::string::npos) << out;
    EXPECT_NE(out.find("bgerror=1\n"), std::string::npos) << out;
}

TEST_F(Shell, LibRuleFindsPackagesBesideTheProgramsDirectory)
{
    // Install-shaped trees: PREFIX/bin/lumocon and PREFIX/lib/<package>, with
    // directory names that a list would cut or quote: the rule adds one
    // auto_path element, and tcl_libPath is the one library directory.
    for (const std::string name : {"prefix", "pre fix", "pre{fix"}) {
        SCOPED_TRACE(name);
        std::string prefix = dir_ + "/" + name;
        ASSERT_TRUE(install_copy(prefix, "lib/lumoprobe"));
        // The index records the $dir that Tcl passes, so the script can print the directory the
        // package was found in.
        write(name + "/lib/lumoprobe/pkgIndex.tcl",
              "package ifneeded lumoprobe 1.2 [list apply {{dir} {package provide lumoprobe 1.2; "
              "set ::probe_dir $dir}} $dir]\n");
        Peer peer;
        ASSERT_TRUE(peer.listen());
        // The script prints the version, the directory, and whether tcl_libPath has one element
        // equal to TCL_LIBRARY. "1 1" means it does.
        std::string script = write(
            "probe.tcl", "puts [package require lumoprobe]\nputs $probe_dir\n"
                         "puts [list [llength $tcl_libPath] [string equal [lindex $tcl_libPath 0] "
                         "$env(TCL_LIBRARY)]]\n");
        ASSERT_TRUE(peer.start(prefix + "/bin/lumocon",
                               {script, std::to_string(peer.port()), "0", "0", project_},
                               options_));
        ASSERT_TRUE(peer.accept(T)) << peer.error();
        EXPECT_TRUE(peer.wait_closed(T));
        EXPECT_EQ(peer.wait_exit(T), 0) << peer.stderr_text();
        // The directory is reported as PREFIX/bin/../lib/lumoprobe, not normalised.
        EXPECT_EQ(peer.stdout_text(), "1.2\n" + real(prefix) + "/bin/../lib/lumoprobe\n1 1\n");
    }
}

TEST_F(Shell, LibRuleFindsInstalledPackagesInLibTcltk)
{
    // An install puts each package in PREFIX/lib/tcltk/<package>; Tcl looks
    // one level below each auto_path entry, so the shell adds ../lib/tcltk
    // right after ../lib.
    std::string prefix = dir_ + "/tcltk prefix";
    ASSERT_TRUE(install_copy(prefix, "lib/tcltk/lumoprobe"));
    write("tcltk prefix/lib/tcltk/lumoprobe/pkgIndex.tcl",
          "package ifneeded lumoprobe 3.0 {package provide lumoprobe 3.0}\n");
    Peer peer;
    ASSERT_TRUE(peer.listen());
    std::string script = write("probe.tcl", "puts [package require lumoprobe]\n"
                                            "puts [lrange $auto_path 0 1]\n");
    ASSERT_TRUE(peer.start(prefix + "/bin/lumocon",
                           {script, std::to_string(peer.port()), "0", "0", project_}, options_));
    ASSERT_TRUE(peer.accept(T)) << peer.error();
    EXPECT_TRUE(peer.wait_closed(T));
    EXPECT_EQ(peer.wait_exit(T), 0) << peer.stderr_text();
    std::string bin = real(prefix) + "/bin/";
    // The prefix holds a space, so each of the two auto_path elements is printed braced.
    EXPECT_EQ(peer.stdout_text(), "3.0\n{" + bin + "../lib} {" + bin + "../lib/tcltk}\n");
}

TEST_F(Shell, TclInitFailureShowsTheErrorInfoBox)
{
    // ../lib/tcl8.6 beside the program holds an init.tcl that breaks every
    // library after it: Tcl_Init fails, the box shows errorInfo and the error
    // line, and the shell closes the link without sending anything.
    std::string prefix = dir_ + "/broken";
    ASSERT_TRUE(install_copy(prefix, "lib/tcl8.6"));
    // The planted init.tcl removes `source` and then fails, so Tcl_Init fails.
    write("broken/lib/tcl8.6/init.tcl", "rename source {}\nerror {broken library}\n");
    ASSERT_TRUE(peer_.listen());
    std::string script = write("s.tcl", "puts ran\n");
    ASSERT_TRUE(peer_.start(prefix + "/bin/lumocon", words(script), options_));
    ASSERT_TRUE(peer_.accept(T)) << peer_.error();
    EXPECT_TRUE(peer_.wait_closed(T));
    EXPECT_EQ(peer_.wait_exit(T), 255);
    std::string err = peer_.stderr_text();
    // stderr must start with the box's errorInfo heading and Tcl's own message about init.tcl.
    EXPECT_EQ(err.rfind("Lumo Error: >>> errorInfo <<<\nCan't find a usable init.tcl", 0), 0u)
        << err;
    EXPECT_NE(err.find("broken library"), std::string::npos) << err;
    size_t line = err.find("\n\n>>> errorLine <<<\n");
    ASSERT_NE(line, std::string::npos) << err;
    // Adding 20 skips "\n\n>>> errorLine <<<\n", which is 2 + 17 + 1 characters. The number there
    // must be a positive line.
    EXPECT_GT(std::atoi(err.c_str() + line + 20), 0) << err;
    EXPECT_EQ(peer_.stdout_text(), "");
}

TEST_F(Shell, LibRuleNamesTheBuildTreesLib)
{
    // build/bin/../lib is build/lib, where the extensions are built.
    run("puts [file normalize [lindex $auto_path 0]]\n");
    expect_normal_end();
    std::string bin = real(env("LUMO_BIN_DIR"));
    // The build tree's bin directory with its last part replaced by lib.
    EXPECT_EQ(peer_.stdout_text(), bin.substr(0, bin.rfind('/')) + "/lib\n");
}

TEST_F(Shell, InstalledTreeWorks)
{
    std::string cmake = env("CMAKE_COMMAND");
    if (cmake.empty() || env("LUMO_SHELL_BUILD_DIR").empty())
        GTEST_SKIP() << "CMAKE_COMMAND is not set";
    std::string prefix = dir_ + "/installed";
    // The shell's own part of the install, so that the test does not
    // depend on the other subsystems being built.
    std::string command = "'" + cmake + "' --install '" + env("LUMO_SHELL_BUILD_DIR") +
                          "' --prefix '" + prefix + "' > '" + dir_ + "/install.log' 2>&1";
    // The install's output goes to a log file, and a failure prints the command.
    ASSERT_EQ(system(command.c_str()), 0) << command;
    // The test package is added by hand to the installed lib directory.
    ASSERT_EQ(system(("mkdir -p '" + prefix + "/lib/lumoprobe'").c_str()), 0);
    write("installed/lib/lumoprobe/pkgIndex.tcl",
          "package ifneeded lumoprobe 2.0 {package provide lumoprobe 2.0}\n");
    ASSERT_TRUE(peer_.listen());
    std::string script = write("probe.tcl", "puts [package require lumoprobe]\n");
    ASSERT_TRUE(peer_.start(prefix + "/bin/lumocon", words(script), options_));
    ASSERT_TRUE(peer_.accept(T)) << peer_.error();
    expect_normal_end();
    EXPECT_EQ(peer_.stdout_text(), "2.0\n");
    // The installed lumodbg finds the installed lumocon beside it.
    Peer none;
    StartOptions o = options_;
    // With LUMOCON empty and LUMO_BIN_DIR naming nothing, lumodbg can only find lumocon beside
    // itself.
    o.env.push_back("LUMOCON=");
    o.env.push_back("LUMO_BIN_DIR=/nonexistent");
    ASSERT_TRUE(none.start(prefix + "/bin/lumodbg", {"run", script}, o));
    EXPECT_EQ(none.wait_exit(T), 0) << none.stderr_text();
    EXPECT_EQ(none.stdout_text(), "2.0\n");
}

TEST_F(Shell, WithoutProcNoLibraryPathIsRelativeToTheCurrentDirectory)
{
    // Without /proc (a container, a chroot) the program's directory is
    // unknown. Files planted where ../lib would lead from the current
    // directory must not run: Tcl's own library and paths are used instead.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hide /proc in a mount namespace";
    // Tries the mount in a throwaway namespace first, so a host that does not allow it skips the
    // test.
    if (system("unshare -m sh -c 'mount -t tmpfs none /proc' 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount over /proc in a mount namespace here";
    // cwd/../lib is dir_/lib, so the planted library and packages sit exactly where a path
    // relative to the current directory would lead.
    ASSERT_EQ(system(("mkdir -p '" + dir_ + "/cwd' '" + dir_ + "/lib/tcl8.6' '" + dir_ +
                      "/lib/planted' '" + dir_ + "/lib/tcltk/planted'")
                         .c_str()),
              0);
    // If it is sourced, each planted file creates a file named ran beside itself.
    for (const char *file :
         {"lib/tcl8.6/init.tcl", "lib/planted/pkgIndex.tcl", "lib/tcltk/planted/pkgIndex.tcl"})
        write(file, "set f [open [file join [file dirname [info script]] ran] w]; close $f\n");
    // The missing package makes Tcl search every auto_path entry. The script then prints each
    // relative path found in auto_path, TCL_LIBRARY and tcl_libPath, and whether init.tcl was
    // found.
    std::string script = write(
        "s.tcl", "catch {package require lumo_no_such_package}\n"
                 "set paths [concat $auto_path [array get env TCL_LIBRARY]]\n"
                 "if {[info exists tcl_libPath]} {lappend paths {*}$tcl_libPath}\n"
                 "puts [lmap d $paths {if {[file pathtype $d] ne \"relative\"} continue; set d}]\n"
                 "puts [file exists [file join [info library] init.tcl]]\n");
    ASSERT_TRUE(peer_.listen());
    options_.working_directory = dir_ + "/cwd";
    options_.env.push_back("TCL_LIBRARY");
    // The sanitizer build reads its options from /proc/self/environ, and its
    // leak checker needs /proc: a file of its own there turns that off, and
    // sends the warnings about the missing executable name to stderr.
    const char *hide_proc =
        "mount -t tmpfs none /proc && if [ -n \"$ASAN_OPTIONS\" ]; then mkdir /proc/self && "
        "printf 'ASAN_OPTIONS=%s:detect_leaks=0:log_path=stderr\\000' \"$ASAN_OPTIONS\" > /proc/self/environ; fi "
        "&& exec \"$0\" \"$@\"";
    // sh runs the mount script with lumocon as $0 and the shell's words as $@, then execs lumocon
    // inside the namespace.
    std::vector<std::string> w = {"-m", "sh", "-c", hide_proc, lumocon()};
    for (const std::string &word : words(script))
        w.push_back(word);
    ASSERT_TRUE(peer_.start("/usr/bin/unshare", w, options_)) << peer_.error();
    ASSERT_TRUE(peer_.accept(T)) << peer_.error() << peer_.stderr_text();
    // Not expect_normal_end: without /proc the sanitizer build warns on stderr.
    EXPECT_TRUE(peer_.wait_closed(T));
    EXPECT_EQ(peer_.wait_exit(T), 0) << peer_.stderr_text();
    // The empty line means no path was relative. The 1 means Tcl's own init.tcl was found.
    EXPECT_EQ(peer_.stdout_text(), "\n1\n");
    // No marker file exists, so none of the planted files ran.
    for (const char *dir : {"lib/tcl8.6", "lib/planted", "lib/tcltk/planted"}) {
        struct stat st;
        EXPECT_NE(stat((dir_ + "/" + dir + "/ran").c_str(), &st), 0) << dir << " ran";
    }
}

TEST_F(Shell, ProgramsStartedByTheScriptDoNotInheritTheLink)
{
    // The child shell lists its own open descriptors. No socket entry means the link to the IDE
    // was not passed on.
    run("puts [exec sh -c {ls -l /proc/$$/fd}]\n");
    expect_normal_end();
    EXPECT_EQ(peer_.stdout_text().find("socket:"), std::string::npos) << peer_.stdout_text();
}

TEST_F(Shell, StrayHeadersWhileAnAcknowledgementIsAwaited)
{
    run("error stray\n");
    Header h = read_error_message_header();
    // Headers of other kinds, sent at the wrong moment, are dropped.
    ASSERT_TRUE(peer_.send_signal(BREAK));
    // A RUN header with a length of 99 and a reserved value of 7, then a MESSAGE header announcing
    // 3 bytes. Both are sent while the shell waits for an acknowledgement.
    ASSERT_TRUE(peer_.send_header(RUN, 99, 7));
    ASSERT_TRUE(peer_.send_header(MESSAGE, 3));
    // The payload does not come before the acknowledgement.
    char byte;
    EXPECT_EQ(peer_.read_exact(&byte, 1, 300), Io::timeout);
    ASSERT_TRUE(peer_.send_ack());
    // The payload is read raw with the length from the header, rather than through
    // receive_payload.
    std::string text(static_cast<size_t>(h.length), '\0');
    ASSERT_EQ(peer_.read_exact(&text[0], text.size(), T), Io::ok);
    ASSERT_TRUE(peer_.send_signal(STEP_OVER));
    ASSERT_TRUE(peer_.send_signal(GETVAR));
    EXPECT_TRUE(peer_.running());
    ASSERT_TRUE(peer_.send_ack()); // the second acknowledgement
    ErrorReport report;
    ASSERT_TRUE(decode_error_report(text, report));
    EXPECT_EQ(report.error_info.substr(0, 6), "stray\n");
    // Nothing more is sent to the IDE after the report.
    EXPECT_EQ(peer_.read_header(h, 300), Io::timeout);
    expect_error_end();
}

TEST_F(Shell, HeadersSplitAcrossTcpSegments)
{
    run("error split\n");
    Header h = read_error_message_header();
    // The acknowledgement as three 32-bit words, laid out as the other raw headers in this file:
    // 12 bytes in all.
    int32_t ack[3] = {ACK, 0, 0};
    const char *bytes = reinterpret_cast<const char *>(ack);
    // A 60 ms pause between pieces, so each piece arrives as a read of its own. The pieces must
    // add up to exactly 12 bytes.
    auto send_in_pieces = [&](std::vector<size_t> pieces) {
        size_t at = 0;
        for (size_t n : pieces) {
            ASSERT_TRUE(peer_.send_raw(bytes + at, n));
            at += n;
            pause_ms(60);
        }
        ASSERT_EQ(at, 12u);
    };
    // The first acknowledgement, split 1, 5 and 6, releases the payload.
    send_in_pieces({1, 5, 6});
    std::string text(static_cast<size_t>(h.length), '\0');
    ASSERT_EQ(peer_.read_exact(&text[0], text.size(), T), Io::ok);
    EXPECT_NE(text.find("split"), std::string::npos);
    send_in_pieces({4, 4, 4});
    EXPECT_TRUE(peer_.running());
    // After the last piece the shell ends with status -1.
    send_in_pieces({11, 1});
    EXPECT_TRUE(peer_.wait_closed(T));
    EXPECT_EQ(peer_.wait_exit(T), 255);
}

TEST_F(Shell, IdeClosesTheLinkInTheMiddleOfAnErrorReport)
{
    // How far the IDE follows the report before it closes, and the line the
    // shell writes before it ends with -1.
    struct Case {
        bool reads_payload;
        const char *message;
    };
    // Closing after only the headers leaves the shell waiting for the acknowledgement. Closing
    // after the payload leaves it waiting for a header. Each case has its own stderr line.
    for (const Case &c :
         {Case{false, "lumocon: the IDE closed the link while waiting for an acknowledgement\n"},
          Case{true, "lumocon: the IDE closed the link while reading a header\n"}}) {
        SCOPED_TRACE(c.message);
        run("error closing\n");
        if (c.reads_payload)
            read_error_report();
        else
            read_error_message_header();
        peer_.close_link();
        EXPECT_EQ(peer_.wait_exit(T), 255);
        EXPECT_EQ(peer_.stderr_text(), c.message);
    }
}

TEST_F(Shell, IdeGoneBeforeTheReportIsSent)
{
    // The shell's sends must not raise SIGPIPE: it ends with -1 and one line.
    run("after 300\nerror late\n");
    peer_.close_link();
    EXPECT_EQ(peer_.wait_exit(T), 255);
    std::string err = peer_.stderr_text();
    EXPECT_FALSE(err.empty());
    // Exactly one line: the only newline is the last character.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

TEST_F(Shell, ProjectFileThatDoesNotLoad)
{
    // A parse error names the line and expat's text; a missing file says
    // nothing. Either way the script never runs, whatever the debug flag.
    struct Case {
        const char *xml; // nullptr: no file
        const char *message;
    };
    for (const char *debug : {"0", "1", "2"}) {
        for (const Case &c :
             {Case{"<PROJECT>\n  <SOURCES value=\"a.tcl\">\n</PROJECT>\n",
                   "Error: Project file parse error.\nParse error at line 3 mismatched tag\n"},
              Case{nullptr, ""}}) {
            SCOPED_TRACE(std::string("debug ") + debug + ": " + (c.xml ? c.xml : "no file"));
            // project_ is replaced before run, so words() passes the bad or absent file.
            project_ = c.xml ? write("bad.xml", c.xml) : dir_ + "/no-such-project.xml";
            run("puts ran\n", {}, debug);
            EXPECT_TRUE(peer_.wait_closed(T));
            EXPECT_EQ(peer_.wait_exit(T), 255);
            // In every case the status is -1 and no error report is sent.
            EXPECT_EQ(peer_.stderr_text(), c.message);
            EXPECT_EQ(peer_.stdout_text(), "");
        }
    }
}

TEST_F(Shell, ProjectFileWithEveryElementLoads)
{
    std::string script = dir_ + "/script.tcl";
    project_ =
        write("full.xml", "<PROJECT><SOURCES value=\"" + script + "\"/><BREAKPOINTS value=\"" +
                              script + ",1\"/><WATCHVARIABLE value=\"x;y\"/></PROJECT>");
    run("puts ran\n"); // debug flag 0: no stop
    expect_normal_end();
    EXPECT_EQ(peer_.stdout_text(), "ran\n");
}

TEST_F(Shell, MissingScriptIsAScriptError)
{
    ASSERT_TRUE(peer_.listen());
    ASSERT_TRUE(peer_.start(lumocon(), words(dir_ + "/absent.tcl"), options_));
    ASSERT_TRUE(peer_.accept(T));
    ErrorReport report;
    ASSERT_TRUE(decode_error_report(read_error_report(), report));
    // A missing script is reported like any other script error, with errorInfo starting at Tcl's
    // read error and the POSIX ENOENT code.
    EXPECT_EQ(report.error_info.find("couldn't read file"), 0u) << report.error_info;
    EXPECT_EQ(report.error_code, "POSIX ENOENT {no such file or directory}");
    expect_error_end();
}

TEST_F(Shell, StdinPassesThrough)
{
    options_.null_stdin = false;
    // The given text replaces the empty stdin.
    options_.stdin_text = "first line\nsecond\n";
    run("gets stdin a\nputs <$a>\nputs <[read stdin]>\n");
    expect_normal_end();
    // gets drops the first line's newline, and read returns the rest with its newline.
    EXPECT_EQ(peer_.stdout_text(), "<first line>\n<second\n>\n");
}

// ---------------------------------------------------------------- decoders

// A raw socket connected to a listening peer, standing in for a shell that
// sends whatever the test writes; the peer has accepted it.
void connect_raw(Peer &peer, int &fd)
{
    // An IPv4 loopback connection to the peer's port. fd is set first, so the caller holds the
    // descriptor even if a later assertion returns early.
    fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(peer.port());
    ASSERT_EQ(connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address), 0);
    ASSERT_TRUE(peer.accept(5000)) << peer.error();
}

// A shell that announces more than the peer's limit is refused before the
// peer allocates or acknowledges anything.
TEST(PeerBounds, AnnouncedLengthBeyondTheLimitIsRefused)
{
    Peer peer;
    ASSERT_TRUE(peer.listen());
    int fd = -1;
    ASSERT_NO_FATAL_FAILURE(connect_raw(peer, fd));
    // One byte past the limit, and the largest 32-bit length.
    for (int32_t length : {MAX_PAYLOAD_BYTES + 1, 0x7fffffff}) {
        int32_t header[3] = {MESSAGE, length, 0};
        ASSERT_EQ(send(fd, header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
        std::string text;
        EXPECT_EQ(peer.receive_message(text, 5000), Io::error);
        EXPECT_NE(peer.error().find("limit"), std::string::npos) << peer.error();
        struct pollfd p = {fd, POLLIN, 0};
        // No data within 100 ms means the refused header got no acknowledgement.
        EXPECT_EQ(poll(&p, 1, 100), 0) << "the peer acknowledged a refused header";
    }
    close(fd);
}

// TCP may hand a message over in any pieces: header and payload read in
// pieces arrive whole and in order, whatever the cut.
TEST(PeerFraming, AMessageArrivingInPiecesIsReadWhole)
{
    Peer peer;
    ASSERT_TRUE(peer.listen());
    int fd = -1;
    ASSERT_NO_FATAL_FAILURE(connect_raw(peer, fd));
    // 70000 bytes of a repeating alphabet, so any lost, doubled or shifted byte changes the
    // content.
    std::string sent(70000, '\0');
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>('a' + i % 26);
    int32_t header[3] = {MESSAGE, static_cast<int32_t>(sent.size()), 0};
    // The shell's side: each piece after a pause, so that each is a read of
    // its own; the payload once the header is acknowledged.
    std::thread shell([&] {
        auto in_pieces = [&](const char *bytes, std::vector<size_t> pieces) {
            for (size_t n : pieces) {
                // A failed send ends the thread quietly, so join cannot hang.
                if (send(fd, bytes, n, 0) != static_cast<ssize_t>(n)) return;
                bytes += n;
                pause_ms(30);
            }
        };
        int32_t ack[3];
        in_pieces(reinterpret_cast<const char *>(header), {1, 5, 6});
        // MSG_WAITALL waits for all 12 bytes of the acknowledgement before the payload goes out.
        if (recv(fd, ack, sizeof ack, MSG_WAITALL) != static_cast<ssize_t>(sizeof ack)) return;
        // The pieces 1 + 2 + 4093 + 65000 make 69096 bytes, so the last piece is the remaining 904
        // of the 70000.
        in_pieces(sent.data(), {1, 2, 4093, 65000, sent.size() - 69096});
    });
    std::string text;
    EXPECT_EQ(peer.receive_message(text, 5000), Io::ok) << peer.error();
    shutdown(fd, SHUT_RDWR); // a shell still waiting for its acknowledgement gives up
    shell.join();
    EXPECT_EQ(text.size(), sent.size());
    // The whole payload is compared, not just its size.
    EXPECT_TRUE(text == sent) << "the payload arrived changed";
    close(fd);
}

TEST(Decode, ErrorReport)
{
    ErrorReport r;
    // The message is split at the two banners. The blank line that separates the sections is
    // dropped, and the code is taken from the line after its banner.
    ASSERT_TRUE(decode_error_report(
        "[WHERE]type source line 3[/WHERE][MESSAGE]----- Error Message -----\n"
        "boom\n    while executing\n\n\n----- Error Code -----\nNONE\n[/MESSAGE]",
        r));
    EXPECT_EQ(r.where, "type source line 3");
    // Of the three newlines before the code banner, the two that form the separator are dropped,
    // leaving errorInfo's own last newline.
    EXPECT_EQ(r.error_info, "boom\n    while executing\n");
    EXPECT_EQ(r.error_code, "NONE");
    // Text without a MESSAGE section is refused.
    EXPECT_FALSE(decode_error_report("[WHERE][/WHERE]oops", r));
}

TEST(Decode, StopReport)
{
    StopReport r;
    ASSERT_TRUE(decode_stop_report(
        "[WHERE]w[/WHERE][WATCH] {{a}} {0} {1}[/WATCH][LOCALS][/LOCALS][GLOBALS][/GLOBALS]", r));
    EXPECT_EQ(r.where, "w");
    // The watch section is kept as raw text, with its leading space, not parsed.
    EXPECT_EQ(r.watch, " {{a}} {0} {1}");
    EXPECT_EQ(r.locals, "");
    // A report that ends after WHERE is refused.
    EXPECT_FALSE(decode_stop_report("[WHERE]w[/WHERE]", r));
}

TEST(Decode, FrameAndReadableReport)
{
    FramePosition p;
    ASSERT_TRUE(
        decode_frame("type source line 12 file {/a b/m.tcl} cmd {error x} proc ::f level 1", p));
    EXPECT_EQ(p.type, "source");
    EXPECT_EQ(p.line, 12);
    EXPECT_EQ(p.file, "/a b/m.tcl");
    EXPECT_EQ(p.proc, "::f");
    ErrorReport r;
    r.where = "type source line 12 file {/a b/m.tcl} cmd {error x} proc ::f level 1";
    r.error_info = "x\n    while executing";
    r.error_code = "NONE";
    // The position line is built from the file, the line and the proc. Every line of errorInfo is
    // indented by four spaces under "error message:".
    EXPECT_EQ(format_error_report(r),
              "==== the script failed ====\nposition: /a b/m.tcl, line 12, in ::f\n"
              "error message:\n    x\n        while executing\nerror code: NONE\n");
    r.where = "";
    // An empty WHERE leaves the position line out entirely.
    EXPECT_EQ(format_error_report(r).find("position"), std::string::npos);
}

} // namespace
