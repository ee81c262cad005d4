// The engine's look at the link, on a real socket pair standing in for the
// IDE connection: the signal-driven poll and the trace's first steps.
#include "debug.h"
#include "debug_link.h"
#include "debug_frame.h"
#include "debug_engine.h"
#include "shell_tclint.h"
#include "socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

class LinkFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
        ide_link.socket = fds_[0];
        reset_link_watch();
        // The first poll after arming always looks; let it find nothing.
        EXPECT_EQ(poll_link(), LINK_NO_HEADER);
    }
    void TearDown() override
    {
        close_link();
        close(fds_[1]);
        reset_link_watch();
    }
    void ide_sends(const void *bytes, size_t n)
    {
        ASSERT_EQ(send(fds_[1], bytes, n, 0), static_cast<ssize_t>(n));
    }
    // poll_link never waits; the signal that announces data may come a moment
    // after the write, so look again for a while before giving up.
    int poll_until_header(int timeout_ms = 5000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            int kind = poll_link();
            if (kind != LINK_NO_HEADER || std::chrono::steady_clock::now() > deadline) return kind;
            usleep(1000);
        }
    }
    int waiting_bytes()
    {
        char buffer[64];
        ssize_t n = recv(fds_[0], buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
        return n < 0 ? 0 : static_cast<int>(n);
    }

    int fds_[2] = {-1, -1};
};

TEST_F(LinkFixture, NothingWaitingGivesNoHeaderAtOnce)
{
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(poll_link(), LINK_NO_HEADER);
}

TEST_F(LinkFixture, AHeaderIsSeenAndASplitHeaderIsAssembled)
{
    int32_t brk[3] = {lumo::link::BREAK, 0, 0};
    ide_sends(brk, sizeof brk);
    EXPECT_EQ(poll_until_header(), lumo::link::BREAK);
    EXPECT_EQ(poll_link(), LINK_NO_HEADER);

    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(brk);
    ide_sends(bytes, 5);
    EXPECT_EQ(poll_until_header(100), LINK_NO_HEADER); // only a part: kept
    EXPECT_EQ(link_pending_bytes(), 5);
    ide_sends(bytes + 5, 7);
    EXPECT_EQ(poll_until_header(), lumo::link::BREAK);
    EXPECT_EQ(link_pending_bytes(), 0);
}

TEST_F(LinkFixture, TwoHeadersArrivingTogetherAreBothSeen)
{
    int32_t two[6] = {lumo::link::BREAK, 0, 0, lumo::link::RUN, 0, 0};
    ide_sends(two, sizeof two);
    EXPECT_EQ(poll_until_header(), lumo::link::BREAK);
    EXPECT_EQ(poll_link(), lumo::link::RUN); // no new signal needed for the second
}

// A traced command with no command frame returns before it polls: the
// pause stays on the link for the next command that has a frame.
TEST_F(LinkFixture, TraceWithoutAFrameLeavesThePauseWaiting)
{
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *interp = Tcl_CreateInterp();
    int32_t brk[3] = {lumo::link::BREAK, 0, 0};
    ide_sends(brk, sizeof brk);
    EXPECT_EQ(debug_trace_proc(nullptr, interp, 1, "set a 1", nullptr, 0, nullptr), TCL_OK);
    EXPECT_EQ(waiting_bytes(), 12);
    EXPECT_EQ(engine_of(interp).step_mode, lumo::link::RUN);
    Tcl_DeleteInterp(interp);
}

// Commands that do not stop leave the position of the last command of a
// project source in where_text, and nothing on the link.
TEST_F(LinkFixture, RunningTracksThePositionInProjectSources)
{
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *interp = Tcl_CreateInterp();
    char path[] = "/tmp/lumo-engine-XXXXXX.tcl";
    int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    const char script[] = "set a 1\nset b 2\nproc q {} { return 3 }\n";
    ASSERT_EQ(write(fd, script, sizeof script - 1), static_cast<ssize_t>(sizeof script - 1));
    close(fd);
    debug_engine &engine = engine_of(interp);
    engine.add_source(path);
    Tcl_Trace trace = Tcl_CreateObjTrace(interp, 256, 0, debug_trace_proc, nullptr, nullptr);
    ASSERT_EQ(Tcl_EvalFile(interp, path), TCL_OK) << Tcl_GetStringResult(interp);
    ASSERT_NE(engine.where_text(), nullptr);
    EXPECT_EQ(std::string(engine.where_text()), std::string("type source line 3 file ") + path +
                                                    " cmd {proc q {} { return 3 }} level 0");
    // Outside the project sources the position is not followed.
    ASSERT_EQ(Tcl_Eval(interp, "set c 4"), TCL_OK);
    EXPECT_NE(std::string(engine.where_text()).find("line 3"), std::string::npos);
    EXPECT_EQ(waiting_bytes(), 0);
    Tcl_DeleteTrace(interp, trace);
    Tcl_DeleteInterp(interp);
    unlink(path);
}

// The IDE's side of one stop, on the other end of the socket pair: the stop
// signal and report, an evaluation while stopped, then run.
struct ide_side {
    explicit ide_side(int socket) : fd(socket) {}
    int fd;
    std::string report, reply;
    bool ok = false;

    bool read_all(void *data, size_t n)
    {
        char *p = static_cast<char *>(data);
        while (n > 0) {
            ssize_t r = recv(fd, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    bool header(int32_t &kind, int32_t &length)
    {
        int32_t h[3];
        if (!read_all(h, sizeof h)) return false;
        kind = h[0];
        length = h[1];
        return true;
    }
    bool signal(int32_t kind)
    {
        int32_t h[3] = {kind, 0, 0};
        return send(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
    }
    bool receive(std::string &text)
    {
        int32_t kind = 0, length = 0;
        if (!header(kind, length) || kind != lumo::link::MESSAGE || !signal(lumo::link::ACK))
            return false;
        text.assign(static_cast<size_t>(length), '\0');
        return read_all(&text[0], text.size()) && signal(lumo::link::ACK);
    }
    bool message(const std::string &text)
    {
        int32_t h[3] = {lumo::link::MESSAGE, static_cast<int32_t>(text.size()), 0};
        int32_t kind = 0, length = 0;
        return send(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && header(kind, length) &&
               kind == lumo::link::ACK &&
               send(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
               header(kind, length) && kind == lumo::link::ACK;
    }
    void serve()
    {
        int32_t kind = 0, length = 0;
        ok = header(kind, length) && kind == lumo::link::STEP_INTO && receive(report) &&
             signal(lumo::link::EVAL) && message("list $a [info level]") && receive(reply) &&
             signal(lumo::link::RUN);
        if (!ok) shutdown(fd, SHUT_RDWR); // the shell's link fails instead of waiting
    }
};

// A breakpoint stops the script once, with the position in the report;
// what the IDE evaluates while stopped runs untraced in the stopped frame.
// The same through Tcl's internals and through the public path.
TEST_F(LinkFixture, BreakpointStopsOnceOnBothPaths)
{
    Tcl_FindExecutable(nullptr);
    char path[] = "/tmp/lumo-engine-XXXXXX.tcl";
    int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    const char script[] = "set a 1\nproc p {} { return 2 }\nset b 2\nset c [p]\n";
    ASSERT_EQ(write(fd, script, sizeof script - 1), static_cast<ssize_t>(sizeof script - 1));
    close(fd);
    for (bool internals : {true, false}) {
        SCOPED_TRACE(internals ? "internals" : "public path");
        tclint_use(internals);
        Tcl_Interp *interp = Tcl_CreateInterp();
        debug_engine &engine = engine_of(interp);
        engine.add_source(path);
        engine.add_breakpoint(path, 3);
        ide_side ide(fds_[1]);
        std::thread peer([&ide] { ide.serve(); });
        Tcl_Trace trace = Tcl_CreateObjTrace(interp, 256, 0, debug_trace_proc, nullptr, nullptr);
        EXPECT_EQ(Tcl_EvalFile(interp, path), TCL_OK) << Tcl_GetStringResult(interp);
        peer.join();
        EXPECT_TRUE(ide.ok);
        EXPECT_EQ(ide.report.rfind(std::string("[WHERE]type source line 3 file ") + path +
                                       " cmd {set b 2} level 0[/WHERE]",
                                   0),
                  0u)
            << ide.report;
        EXPECT_EQ(ide.reply, "[INFO]1 0[/INFO]");
        EXPECT_FALSE(traces_suspended());
        EXPECT_EQ(waiting_bytes(), 0); // no second stop
        Tcl_DeleteTrace(interp, trace);
        Tcl_DeleteInterp(interp);
    }
    tclint_use(true);
    unlink(path);
}

} // namespace
