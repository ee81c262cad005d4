// frame_description against `info frame -1` evaluated as a script from inside
// an execution trace, for every command of scripts that reach the different
// kinds of frames Tcl makes.
#include "debug_frame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{

struct comparison {
    int compared = 0;
    int sources = 0;
    std::vector<std::string> mismatches;
};

void compare_trace(ClientData data, Tcl_Interp *interp, int, char *command, Tcl_CmdProc *,
                   ClientData, int, const char *[])
{
    comparison &c = *static_cast<comparison *>(data);
    Tcl_Obj *fast = frame_description(interp);
    if (!has_command_frame(interp)) {
        EXPECT_EQ(fast, nullptr);
        return;
    }
    ASSERT_NE(fast, nullptr) << command;
    std::string expected;
    {
        trace_suspension suspended(interp);
        Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
        EXPECT_EQ(Tcl_Eval(interp, "info frame -1"), TCL_OK) << Tcl_GetStringResult(interp);
        expected = Tcl_GetStringResult(interp);
        Tcl_RestoreInterpState(interp, state);
    }
    std::string got = Tcl_GetString(fast);
    const char *file = nullptr;
    int line = 0;
    if (source_frame_position(fast, &file, &line)) c.sources++;
    Tcl_DecrRefCount(fast);
    c.compared++;
    if (got != expected) c.mismatches.push_back("got: " + got + "\nexpected: " + expected);
}

class FrameDescription : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Tcl_FindExecutable(nullptr);
        interp_ = Tcl_CreateInterp();
        ASSERT_EQ(Tcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    }
    void TearDown() override
    {
        Tcl_DeleteInterp(interp_);
        for (const std::string &f : files_)
            std::remove(f.c_str());
    }
    std::string file(const std::string &name, const std::string &text)
    {
        std::string path = ::testing::TempDir() + name;
        std::ofstream(path) << text;
        files_.push_back(path);
        return path;
    }
    comparison run_file(const std::string &path)
    {
        comparison c;
        Tcl_Trace trace = Tcl_CreateTrace(interp_, 256, compare_trace, &c);
        int code = Tcl_EvalFile(interp_, path.c_str());
        Tcl_DeleteTrace(interp_, trace);
        EXPECT_EQ(code, TCL_OK) << Tcl_GetStringResult(interp_);
        return c;
    }

    Tcl_Interp *interp_ = nullptr;
    std::vector<std::string> files_;
};

TEST_F(FrameDescription, MatchesInfoFrameForEveryKindOfFrame)
{
    std::string helper =
        file("frame_helper.tcl", "proc helper {v} {\n    return [string toupper $v]\n}\n");
    std::string main = file("frame_main.tcl", R"(
source [file join [file dirname [info script]] frame_helper.tcl]
proc p {a} {
    set b [expr {$a + 1}]
    return $b
}
set x [p 1]; set y [p [p 2]]
namespace eval ns {
    proc q {} { return [::p 5] }
    set z [q]
}
eval {set e 1; set f [p 3]}
uplevel #0 {set g 2}
proc up {} { uplevel 1 {set h [p 4]} }
up
apply {{v} { set w [expr {$v * 2}]; return $w }} 3
rename p p2
set r [p2 7]
foreach i {1 2} { set k [helper $i] }
switch -- $x { 2 { set s two } default { set s other } }
if {[catch {error oops} msg]} { set m $msg }
try { set t 1 } finally { set u 2 }
oo::class create C { method m {} { return [helper m] } }
[C new] m
coroutine co apply {{} { yield 1; set cc [helper c] }}
co
after 1 {set late 1}
after 2 {set done 1}
vwait done
interp alias {} al {} helper
al x
for {set n 0} {$n < 3} {incr n} {
    proc again {} { return [helper x] }
    again
    rename again again2
    again2
    rename again2 {}
    uplevel #0 { set deep [helper deep] }
}
namespace eval tmp { proc t {} { return [::helper t] } }
tmp::t
namespace delete tmp
namespace eval tmp { proc t {} { return [::helper t] } }
tmp::t
proc rec {n} { if {$n > 0} { rec [expr {$n - 1}] } else { uplevel 2 {set lifted 1} } }
rec 3
proc inner {} {
    namespace eval ::ns2 { set v [::helper ns] }
    eval {set e2 [helper e]}
    set l [lmap i {1 2} { helper $i }]
    dict for {k v} {a 1} { set dv [helper $k] }
    set s [subst {[helper s]}]
    if {[expr {[string length [helper x]] > 0}]} { set ok 1 }
    try { helper t } on ok {r} { set tr $r }
    apply {{} { ::helper lam }}
    source [file join [file dirname [info script]] frame_helper.tcl]
    tailcall helper tail
}
inner
oo::class create D { constructor {} { set ::made [helper d] }; method m {} { my n }; method n {} { helper n } }
[D new] m
)");
    comparison c = run_file(main);
    EXPECT_GT(c.compared, 60);
    EXPECT_GT(c.sources, 30);
    for (const std::string &m : c.mismatches)
        ADD_FAILURE() << m;
}

TEST_F(FrameDescription, NoFrameOutsideAnyCommand)
{
    EXPECT_FALSE(has_command_frame(interp_));
    EXPECT_EQ(frame_description(interp_), nullptr);
    EXPECT_EQ(frame_description_from_info(interp_), nullptr);
}

TEST_F(FrameDescription, SourcePositionReadsElementsOneThreeAndFive)
{
    struct row {
        const char *frame;
        bool source;
        const char *file;
        int line;
    } rows[] = {
        {"type source line 12 file /p/m.tcl cmd {set a 1} level 0", true, "/p/m.tcl", 12},
        {"type source line -1 file /p/m.tcl cmd x", true, "/p/m.tcl", -1},
        {"type eval line 1 cmd {set a 1} level 0", false, "", 0},
        {"type proc line 3 cmd x proc ::p", false, "", 0},
        {"type source line 7", false, "", 0},
        {"{unbalanced", false, "", 0},
    };
    for (const row &r : rows) {
        Tcl_Obj *frame = Tcl_NewStringObj(r.frame, -1);
        Tcl_IncrRefCount(frame);
        const char *file = "";
        int line = 0;
        EXPECT_EQ(source_frame_position(frame, &file, &line), r.source) << r.frame;
        EXPECT_STREQ(file, r.file) << r.frame;
        EXPECT_EQ(line, r.line) << r.frame;
        Tcl_DecrRefCount(frame);
    }
}

TEST_F(FrameDescription, SuspensionKeepsTracesQuiet)
{
    int calls = 0;
    Tcl_Trace trace = Tcl_CreateTrace(
        interp_, 256,
        [](ClientData d, Tcl_Interp *, int, char *, Tcl_CmdProc *, ClientData, int,
           const char *[]) { ++*static_cast<int *>(d); },
        &calls);
    {
        trace_suspension outer(interp_);
        {
            trace_suspension inner(interp_);
            Tcl_Eval(interp_, "set a 1; set b 2");
        }
        Tcl_Eval(interp_, "set c 3");
    }
    EXPECT_EQ(calls, 0);
    Tcl_Eval(interp_, "set d 4");
    EXPECT_EQ(calls, 1);
    Tcl_DeleteTrace(interp_, trace);
}

} // namespace
