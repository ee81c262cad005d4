// Breakpoint options decided in the shell (BREAKPOINT_OPTIONS): the real
// lumocon, on the full trace and on the fast path, against the IDE peer.
#include "debug_session.h"
#include "tcl_words.h"

#include <lumo/link_protocol.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{

using namespace debug_test;

// Line 3 holds two commands (expr, then set): one pass per round.
const char LOOP[] = "set start 1\n"                         // 1
                    "for {set i 1} {$i <= 10} {incr i} {\n" // 2
                    "    set x [expr {$i * 2}]\n"           // 3
                    "}\n"                                   // 4
                    "puts done\n";                          // 5

// What the IDE saw from the shell after a RUN, each stop answered with RUN.
struct Seen {
    std::vector<std::string> events; // "stop I HIT" or "log TEXT"
    int headers = 0;                 // every header the shell sent
    int status = -1;
};

// One shell run: the script in a directory of its own.
class Shell
{
public:
    explicit Shell(bool fast) : fast_(fast)
    {
        char pattern[] = "/tmp/lumo-conditions-XXXXXX";
        dir_ = mkdtemp(pattern) ? pattern : "/tmp";
        script_ = dir_ + "/loop.tcl";
    }
    ~Shell()
    {
        peer_.kill_shell();
        for (const std::string &f : files_)
            std::remove(f.c_str());
        std::remove(dir_.c_str());
    }
    Shell(const Shell &) = delete;
    Shell &operator=(const Shell &) = delete;

    // Starts the script with breakpoints at lines 1 and 3; project_options
    // is the BREAKPOINT_OPTIONS element's list (nullptr: no element).
    void start(const std::string &text, const std::string *project_options = nullptr,
               int first_breakpoint = 1)
    {
        keep(script_, text);
        std::vector<Breakpoint> breakpoints = {{script_, 3}};
        if (first_breakpoint) breakpoints.insert(breakpoints.begin(), {script_, first_breakpoint});
        std::string project =
            keep(write_project_file({script_}, breakpoints, {}, "", project_options), "");
        ASSERT_TRUE(peer_.listen()) << peer_.error();
        StartOptions options;
        options.capture_output = true;
        options.null_stdin = true;
        options.env.push_back(std::string("LUMO_DEBUG_FULL_TRACE=") + (fast_ ? "0" : "1"));
        std::vector<std::string> words = {script_, std::to_string(peer_.port()), "1", "0", project};
        ASSERT_TRUE(peer_.start(shell_path(), words, options)) << peer_.error();
        ASSERT_TRUE(peer_.accept(TIMEOUT_MS)) << peer_.error();
    }
    std::string keep(const std::string &path, const std::string &text)
    {
        if (!text.empty()) std::ofstream(path, std::ios::binary) << text;
        files_.push_back(path);
        return path;
    }
    // Waits for the stop at line 1.
    StopReport first_stop()
    {
        StopReport report;
        Header h;
        EXPECT_EQ(peer_.read_header(h, TIMEOUT_MS), Io::ok);
        EXPECT_EQ(h.kind, STEP_INTO) << peer_.stderr_text();
        std::string text;
        EXPECT_EQ(peer_.receive_message(text, TIMEOUT_MS), Io::ok);
        EXPECT_TRUE(decode_stop_report(text, report)) << text;
        return report;
    }
    std::string exchange(int32_t kind, const std::string &data)
    {
        EXPECT_TRUE(peer_.send_signal(kind));
        EXPECT_TRUE(peer_.send_message(data, TIMEOUT_MS));
        std::string text;
        EXPECT_EQ(peer_.receive_message(text, TIMEOUT_MS), Io::ok);
        return text;
    }
    std::string options(const std::string &id, const std::string &condition,
                        const std::string &hits, const std::string &log, int line = 3)
    {
        return list_of({script_, std::to_string(line), id, condition, hits, log});
    }
    std::string value_of(const std::string &name)
    {
        std::string reply = exchange(GETVAR, name);
        return reply.substr(6, reply.size() - 13); // [INFO]...[/INFO]
    }
    // Resumes, then answers every stop with RUN (after on_stop) until the
    // script ends.
    Seen run(const std::function<void(Seen &)> &on_stop = nullptr)
    {
        EXPECT_TRUE(peer_.send_signal(RUN));
        return run_from_start(on_stop);
    }
    // The same, for a shell started without a first stop.
    Seen run_from_start(const std::function<void(Seen &)> &on_stop = nullptr)
    {
        Seen seen;
        for (int guard = 0; guard < 200; ++guard) {
            Header h;
            if (peer_.read_header(h, TIMEOUT_MS) != Io::ok) break;
            ++seen.headers;
            std::string text;
            if (peer_.receive_message(text, TIMEOUT_MS) != Io::ok) break;
            if (h.kind == LOG_MESSAGE) {
                std::vector<std::string> words;
                EXPECT_TRUE(split_list(text, words) && words.size() == 4) << text;
                EXPECT_EQ(words[1], script_);
                EXPECT_EQ(words[2], "3");
                seen.events.push_back("log " + words[0] + " " + words[3]);
                continue;
            }
            EXPECT_EQ(h.kind, STEP_INTO) << text;
            StopReport report;
            EXPECT_TRUE(decode_stop_report(text, report)) << text;
            seen.events.push_back("stop " + value_of("i") + " " + report.hit);
            if (on_stop) on_stop(seen);
            EXPECT_TRUE(peer_.send_signal(RUN));
        }
        EXPECT_TRUE(peer_.wait_closed(TIMEOUT_MS));
        seen.status = peer_.wait_exit(TIMEOUT_MS);
        return seen;
    }

    const std::string &script() const { return script_; }
    std::string output() const { return peer_.stdout_text(); }

private:
    bool fast_;
    Peer peer_;
    std::string dir_, script_;
    std::vector<std::string> files_;
};

class ShellConditions : public ::testing::TestWithParam<bool>
{
};

struct OptionsCase {
    const char *condition, *hits, *log;
    std::vector<std::string> events;
};

TEST_P(ShellConditions, EachFormDecidesInTheShell)
{
    const std::string no_var = "<error: can't read \"nosuch\": no such variable>";
    const std::vector<OptionsCase> cases = {
        {"$i % 4 == 0",
         "",
         "",
         {"stop 4 stop 5", "stop 4 stop 5", "stop 8 stop 5", "stop 8 stop 5"}},
        {"", "3", "", {"stop 3 stop 5", "stop 3 stop 5"}},
        {"", "== 2", "", {"stop 2 stop 5", "stop 2 stop 5"}},
        {"", ">= 9", "", {"stop 9 stop 5", "stop 9 stop 5", "stop 10 stop 5", "stop 10 stop 5"}},
        {"", "> 9", "", {"stop 10 stop 5", "stop 10 stop 5"}},
        {"", "%5", "", {"stop 5 stop 5", "stop 5 stop 5", "stop 10 stop 5", "stop 10 stop 5"}},
        // Hits count only the passes whose condition holds.
        {"$i > 5", "2", "", {"stop 7 stop 5", "stop 7 stop 5"}},
        // A value that is not a boolean counts as true.
        {"\"x$i\"", "1", "", {"stop 1 stop 5", "stop 1 stop 5"}},
        // A log message never stops; its expressions see the frame.
        {"$i == 2", "", "at {$i}: {$i * 2} {$nosuch}", {"log 5 at 2: 4 " + no_var}},
        {"", "% 4", "{[string repeat {\"} 2]} i={$i}", {"log 5 \"\" i=4", "log 5 \"\" i=8"}},
    };
    for (const OptionsCase &c : cases) {
        SCOPED_TRACE(std::string(c.condition) + " | " + c.hits + " | " + c.log);
        Shell shell(GetParam());
        shell.start(LOOP);
        EXPECT_EQ(shell.first_stop().hit, "") << "nothing asked for the HIT section yet";
        EXPECT_EQ(
            shell.exchange(BREAKPOINT_OPTIONS, shell.options("5", c.condition, c.hits, c.log)),
            "[INFO]5[/INFO]");
        Seen seen = shell.run();
        EXPECT_EQ(seen.events, c.events);
        EXPECT_EQ(seen.status, 0);
    }
}

TEST_P(ShellConditions, AConditionThatFailsStopsAndSaysWhy)
{
    Shell shell(GetParam());
    shell.start(LOOP);
    shell.first_stop();
    EXPECT_EQ(shell.exchange(BREAKPOINT_OPTIONS, shell.options("2", "$nosuch", "", "")),
              "[INFO]2[/INFO]");
    Seen seen = shell.run([&shell](Seen &s) {
        // The failed evaluation left the script's errorInfo alone.
        EXPECT_EQ(shell.exchange(GETVAR, "::errorInfo").find("nosuch"), std::string::npos);
        if (s.events.size() == 1)
            shell.exchange(BREAKPOINT_OPTIONS, shell.options("2", "", "", ""));
    });
    // Cleared options leave a plain breakpoint: every command of the line.
    ASSERT_EQ(seen.events.size(), 20u);
    EXPECT_EQ(seen.events[0], "stop 1 error 2 {can't read \"nosuch\": no such variable}");
    EXPECT_EQ(seen.events[1], "stop 1 none");
    EXPECT_EQ(seen.events[19], "stop 10 none");
}

// Conditions and log messages that fail, decided without a stop, leave the
// script's own error state as it was.
TEST_P(ShellConditions, FailedEvaluationsLeaveTheScriptsErrorAlone)
{
    const char *LOOP_AND_REPORT = "for {set i 1} {$i <= 3} {incr i} {\n"
                                  "    set x $i\n"
                                  "}\n";
    struct Case {
        std::string first_line, report, output;
    };
    const std::vector<Case> cases = {
        // The script's own error, and the variables holding it.
        {"catch {error first}",
         "puts \"[lindex [split $::errorInfo \\n] 0] $::errorCode [catch {set x} r] $r\"",
         "first NONE 0 3\n"},
        // No error yet, and the variables unset.
        {"unset -nocomplain ::errorInfo ::errorCode",
         "puts \"[info exists ::errorInfo] [info exists ::errorCode]\"", "0 0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first_line);
        Shell shell(GetParam());
        shell.start(c.first_line + "\n" + LOOP_AND_REPORT + c.report + "\n");
        shell.first_stop();
        // The condition catches an error inside; the log message fails.
        EXPECT_EQ(shell.exchange(BREAKPOINT_OPTIONS,
                                 shell.options("1", "[catch {error inner}] == 1", "", "{$nosuch}")),
                  "[INFO]1[/INFO]");
        Seen seen = shell.run();
        EXPECT_EQ(std::count(seen.events.begin(), seen.events.end(),
                             "log 1 <error: can't read \"nosuch\": no such variable>"),
                  3);
        EXPECT_EQ(shell.output(), c.output);
    }
}

TEST_P(ShellConditions, OptionsFromTheProjectFileDecideFromTheFirstHit)
{
    Shell shell(GetParam());
    std::string list = list_of({shell.options("4", "$i == 6", "", "")});
    shell.start(LOOP, &list, 0);
    Seen seen = shell.run_from_start();
    EXPECT_EQ(seen.events, (std::vector<std::string>{"stop 6 stop 4", "stop 6 stop 4"}));
    EXPECT_EQ(seen.status, 0);
}

TEST_P(ShellConditions, HitCountsSurviveOptionsResentForTheSameBreakpoint)
{
    for (const char *id : {"9", "10"}) {
        SCOPED_TRACE(id);
        Shell shell(GetParam());
        shell.start(LOOP);
        shell.first_stop();
        shell.exchange(BREAKPOINT_OPTIONS, shell.options("9", "", "% 3", ""));
        Seen seen = shell.run([&](Seen &s) {
            if (s.events.size() == 1)
                shell.exchange(BREAKPOINT_OPTIONS, shell.options(id, "", "% 2", ""));
        });
        // At the stop at 3 the count is 3: the same breakpoint goes on to 4;
        // a new one counts from 0 and stops at its second pass, 5.
        ASSERT_GE(seen.events.size(), 3u);
        EXPECT_EQ(seen.events[2].substr(0, 7), std::string(id) == "9" ? "stop 4 " : "stop 5 ");
    }
}

TEST_P(ShellConditions, BadOptionsAreRefusedClearly)
{
    Shell shell(GetParam());
    shell.start(LOOP);
    shell.first_stop();
    const std::string &script = shell.script();
    struct Bad {
        std::string payload, reply;
    };
    const std::vector<Bad> cases = {
        {shell.options("1", "$i >", "", ""), "bad condition \"$i >\": "},
        {shell.options("1", "", "abc", ""),
         "hit condition \"abc\" is not N, == N, >= N, > N or % N"},
        {shell.options("1", "", "% 0", ""), "hit condition \"% 0\" is not"},
        {shell.options("1", "", ">=", ""), "hit condition \">=\" is not"},
        {shell.options("1", "", "", "a {b"), "log message \"a {b\" has a { without its }"},
        {shell.options("1", "", "", "", 2), "no breakpoint at " + script + ":2"},
        {list_of({script, "x", "1", "", "", ""}), "bad line \"x\""},
        {"{unbalanced", "not \"FILE LINE ID CONDITION HITS LOG\""},
        {list_of({script, "3"}), "not \"FILE LINE ID CONDITION HITS LOG\""},
    };
    for (const Bad &c : cases) {
        std::string reply = shell.exchange(BREAKPOINT_OPTIONS, c.payload);
        EXPECT_EQ(reply.compare(0, 7 + c.reply.size(), "[ERROR]" + c.reply), 0) << reply;
    }
    // Nothing was set: the breakpoint stops at every command of its line.
    Seen seen = shell.run();
    EXPECT_EQ(seen.events.size(), 20u);
}

// A condition that never holds costs no exchange with the IDE, however often
// its line runs.
TEST_P(ShellConditions, ANeverTrueConditionSendsNothing)
{
    Shell shell(GetParam());
    shell.start("set start 1\n"
                "for {set i 1} {$i <= 100000} {incr i} {\n"
                "    set x $i\n"
                "}\n");
    shell.first_stop();
    shell.exchange(BREAKPOINT_OPTIONS, shell.options("3", "$i < 0", "", ""));
    Seen seen = shell.run();
    EXPECT_EQ(seen.headers, 0);
    EXPECT_EQ(seen.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, ShellConditions, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Fast" : "Full";
                         });

} // namespace
