// A debugging session for the end-to-end tests: scripts in a temporary
// directory, a project file, the real lumocon started with the debug flag,
// and the IDE peer on the other end of a real TCP link.
#ifndef LUMO_SHELL_TESTS_DEBUG_SESSION_H
#define LUMO_SHELL_TESTS_DEBUG_SESSION_H

#include "peer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace debug_test
{

using namespace lumo_ide;

// Generous: the sanitizer build runs the shell several times slower.
constexpr int TIMEOUT_MS = 30000;

// A stop as the IDE sees it: the report cut into sections and the position.
struct Stop {
    StopReport report;
    FramePosition where;
};

class Session
{
public:
    Session()
    {
        char pattern[] = "/tmp/lumo-debug-test-XXXXXX";
        dir_ = mkdtemp(pattern) ? pattern : "/tmp";
    }
    ~Session()
    {
        peer_.kill_shell();
        if (!project_.empty()) std::remove(project_.c_str());
        for (const std::string &f : files_)
            std::remove(f.c_str());
        std::remove((dir_ + "/sub").c_str());
        std::remove(dir_.c_str());
    }

    // Writes a script file; returns its path.
    std::string file(const std::string &name, const std::string &text)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        files_.push_back(path);
        return path;
    }
    const std::string &dir() const { return dir_; }

    // Starts lumocon on script with the project's lists.
    void start(const std::string &script, const std::vector<std::string> &sources,
               const std::vector<Breakpoint> &breakpoints = {},
               const std::vector<std::string> &watches = {}, const std::string &debug_flag = "1",
               const std::vector<std::string> &args = {})
    {
        project_ = write_project_file(sources, breakpoints, watches);
        ASSERT_FALSE(project_.empty());
        start_with_project(script, project_, debug_flag, args);
    }
    void start_with_project(const std::string &script, const std::string &project,
                            const std::string &debug_flag = "1",
                            const std::vector<std::string> &args = {})
    {
        ASSERT_TRUE(peer_.listen()) << peer_.error();
        std::vector<std::string> words = {script, std::to_string(peer_.port()), debug_flag, "0",
                                          project};
        words.insert(words.end(), args.begin(), args.end());
        StartOptions options;
        options.capture_output = true;
        options.null_stdin = true;
        ASSERT_TRUE(peer_.start(shell_path(), words, options)) << peer_.error();
        ASSERT_TRUE(peer_.accept(TIMEOUT_MS)) << peer_.error();
    }

    // The next notification must be a stop; returns it.
    Stop expect_stop()
    {
        Stop stop;
        Header h;
        Io io = peer_.read_header(h, TIMEOUT_MS);
        EXPECT_EQ(io, Io::ok) << "no stop came; stderr: " << peer_.stderr_text();
        if (io != Io::ok) return stop;
        EXPECT_EQ(h.kind, STEP_INTO) << "stderr: " << peer_.stderr_text();
        std::string text;
        EXPECT_EQ(peer_.receive_message(text, TIMEOUT_MS), Io::ok);
        last_report_ = text;
        EXPECT_TRUE(decode_stop_report(text, stop.report)) << text;
        EXPECT_TRUE(decode_frame(stop.report.where, stop.where)) << stop.report.where;
        return stop;
    }
    const std::string &last_report_text() const { return last_report_; }

    // A command without data.
    void signal(int32_t kind) { ASSERT_TRUE(peer_.send_signal(kind)); }
    // A command with data; returns the shell's reply.
    std::string command(int32_t kind, const std::string &data)
    {
        EXPECT_TRUE(peer_.send_signal(kind));
        EXPECT_TRUE(peer_.send_message(data, TIMEOUT_MS));
        return reply();
    }
    std::string reply()
    {
        std::string text;
        EXPECT_EQ(peer_.receive_message(text, TIMEOUT_MS), Io::ok);
        return text;
    }
    std::string getvar(const std::string &name) { return command(GETVAR, name); }
    std::string eval(const std::string &script) { return command(EVAL, script); }

    // Resumes with RUN and expects the script to end normally.
    void run_to_end()
    {
        signal(RUN);
        expect_end();
    }
    void expect_end()
    {
        EXPECT_TRUE(peer_.wait_closed(TIMEOUT_MS)) << "stderr: " << peer_.stderr_text();
        EXPECT_EQ(peer_.wait_exit(TIMEOUT_MS), 0) << "stderr: " << peer_.stderr_text();
    }
    // The next notification must be an error report: reads and decodes it,
    // sends the one header the shell waits for, and expects status -1.
    ErrorReport expect_error_report()
    {
        ErrorReport report;
        Header h;
        EXPECT_EQ(peer_.read_header(h, TIMEOUT_MS), Io::ok);
        EXPECT_EQ(h.kind, ERROR_MESSAGE) << "stderr: " << peer_.stderr_text();
        std::string text;
        EXPECT_EQ(peer_.receive_message(text, TIMEOUT_MS), Io::ok);
        EXPECT_TRUE(decode_error_report(text, report)) << text;
        EXPECT_TRUE(peer_.send_ack());
        EXPECT_EQ(peer_.wait_exit(TIMEOUT_MS), 255);
        return report;
    }
    std::string output() const { return peer_.stdout_text(); }
    Peer &peer() { return peer_; }

private:
    Peer peer_;
    std::string dir_, project_, last_report_;
    std::vector<std::string> files_;
};

} // namespace debug_test

#endif
