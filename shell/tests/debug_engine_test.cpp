// The engine's look at the link, on a real socket pair standing in for the
// IDE connection: the signal-driven poll and the trace's first steps.
#include "debug.h"
#include "debug_link.h"
#include "lists.h"
#include "socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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
        ide_socket = fds_[0];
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
    int32_t brk[3] = {DEBUG_BREAK, 0, 0};
    ide_sends(brk, sizeof brk);
    EXPECT_EQ(poll_until_header(), DEBUG_BREAK);
    EXPECT_EQ(poll_link(), LINK_NO_HEADER);

    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(brk);
    ide_sends(bytes, 5);
    EXPECT_EQ(poll_until_header(100), LINK_NO_HEADER); // only a part: kept
    EXPECT_EQ(link_pending_bytes(), 5);
    ide_sends(bytes + 5, 7);
    EXPECT_EQ(poll_until_header(), DEBUG_BREAK);
    EXPECT_EQ(link_pending_bytes(), 0);
}

TEST_F(LinkFixture, TwoHeadersArrivingTogetherAreBothSeen)
{
    int32_t two[6] = {DEBUG_BREAK, 0, 0, DEBUG_RUN, 0, 0};
    ide_sends(two, sizeof two);
    EXPECT_EQ(poll_until_header(), DEBUG_BREAK);
    EXPECT_EQ(poll_link(), DEBUG_RUN); // no new signal needed for the second
}

// A traced command with no command frame returns before it polls: the
// pause stays on the link for the next command that has a frame.
TEST_F(LinkFixture, TraceWithoutAFrameLeavesThePauseWaiting)
{
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *interp = Tcl_CreateInterp();
    int32_t brk[3] = {DEBUG_BREAK, 0, 0};
    ide_sends(brk, sizeof brk);
    EXPECT_EQ(debug_trace_proc(nullptr, interp, 1, "set a 1", nullptr, 0, nullptr), TCL_OK);
    EXPECT_EQ(waiting_bytes(), 12);
    EXPECT_EQ(step_mode, DEBUG_RUN);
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
    add_source(path);
    clear_where_text();
    Tcl_Trace trace = Tcl_CreateObjTrace(interp, 256, 0, debug_trace_proc, nullptr, nullptr);
    ASSERT_EQ(Tcl_EvalFile(interp, path), TCL_OK) << Tcl_GetStringResult(interp);
    ASSERT_NE(where_text_string(), nullptr);
    EXPECT_EQ(std::string(where_text_string()), std::string("type source line 3 file ") + path +
                                                    " cmd {proc q {} { return 3 }} level 0");
    // Outside the project sources the position is not followed.
    ASSERT_EQ(Tcl_Eval(interp, "set c 4"), TCL_OK);
    EXPECT_NE(std::string(where_text_string()).find("line 3"), std::string::npos);
    EXPECT_EQ(waiting_bytes(), 0);
    Tcl_DeleteTrace(interp, trace);
    Tcl_DeleteInterp(interp);
    clear_where_text();
    clear_all_lists();
    unlink(path);
}

} // namespace
