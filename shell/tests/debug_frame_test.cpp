// frame_description against `info frame -1` evaluated as a script from inside
// an execution trace, for every command of scripts that reach the different
// kinds of frames Tcl makes.
#include "debug_frame.h"
#include "shell_tclint.h"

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

// Trace callback run before each traced command, at any nesting depth up to 256. It checks
// frame_description against what Tcl itself reports for the same command. A missing frame must
// give a null description. Otherwise the description's text must equal the result of `info frame
// -1`.
void compare_trace(ClientData data, Tcl_Interp *interp, int, char *command, Tcl_CmdProc *,
                   ClientData, int, const char *[])
{
    comparison &c = *static_cast<comparison *>(data);
    Tcl_Obj *fast = frame_description(interp);
    if (!has_command_frame(interp)) {
        EXPECT_EQ(fast, nullptr);
        return;
    }
    // ASSERT returns from this void callback at once, so a null description is reported with the
    // command text and nothing is counted.
    ASSERT_NE(fast, nullptr) << command;
    std::string expected;
    {
        // The suspension keeps the nested Tcl_Eval below from re-entering this trace, which would
        // otherwise recurse on every command it runs.
        trace_suspension suspended(interp);
        // The traced command has not run yet, so its result and error state are saved here and
        // restored after the nested eval to leave them exactly as they were.
        Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
        EXPECT_EQ(Tcl_Eval(interp, "info frame -1"), TCL_OK) << Tcl_GetStringResult(interp);
        expected = Tcl_GetStringResult(interp);
        Tcl_RestoreInterpState(interp, state);
    }
    std::string got = Tcl_GetString(fast);
    const char *file = nullptr;
    int line = 0;
    // Only the accept/reject answer is counted here; the file and line it writes are not checked
    // by this test.
    if (source_frame_position(fast, &file, &line)) c.sources++;
    // frame_description hands back a reference the caller owns; the text was already copied into
    // got.
    Tcl_DecrRefCount(fast);
    c.compared++;
    // Mismatches are collected rather than failed on the spot, so one run reports every differing
    // command with ADD_FAILURE.
    if (got != expected) c.mismatches.push_back("got: " + got + "\nexpected: " + expected);
}

// Uses each description as another kind of value, as a script given it may
// (here a byte array): its list elements go, and the cached description must
// not depend on them.
void use_as_bytes(ClientData data, Tcl_Interp *interp, int, char *, Tcl_CmdProc *, ClientData, int,
                  const char *[])
{
    Tcl_Obj *description = frame_description(interp);
    if (description == nullptr) return;
    int size = 0;
    // The string form is forced first, so the byte-array conversion below is built from that text
    // and replaces whatever internal form the description had.
    Tcl_GetString(description);
    // Counts each description that converted, which shows the trace really ran on commands with
    // frames.
    if (Tcl_GetByteArrayFromObj(description, &size) != nullptr) ++*static_cast<int *>(data);
    Tcl_DecrRefCount(description);
}

class FrameDescription : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Tcl_FindExecutable must run before the first interpreter is created so Tcl_Init can
        // locate its library.
        Tcl_FindExecutable(nullptr);
        interp_ = Tcl_CreateInterp();
        ASSERT_EQ(Tcl_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
    }
    // The interpreter goes first, then every file written through file() is removed.
    void TearDown() override
    {
        Tcl_DeleteInterp(interp_);
        for (const std::string &f : files_)
            std::remove(f.c_str());
    }
    // Writes text into the gtest temporary directory and records the path so TearDown removes it.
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
        // The trace holds a pointer to the local c, so it is deleted before c is returned and the
        // pointer never outlives it.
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
    // A second script file, sourced from the main one, so frames from two different files appear.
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
    // The lower bounds prove the trace fired across the script rather than matching vacuously on a
    // few commands.
    EXPECT_GT(c.compared, 60);
    EXPECT_GT(c.sources, 30);
    for (const std::string &m : c.mismatches)
        ADD_FAILURE() << m;
}

// With no command running, every entry point must report no frame at all.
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
        // The object is given an owner so the decrement below frees it.
        Tcl_IncrRefCount(frame);
        const char *file = "";
        int line = 0;
        EXPECT_EQ(source_frame_position(frame, &file, &line), r.source) << r.frame;
        EXPECT_STREQ(file, r.file) << r.frame;
        EXPECT_EQ(line, r.line) << r.frame;
        Tcl_DecrRefCount(frame);
    }
}

// Suspensions nest. After the inner one ends, the outer one still silences "set c 3". Once both
// end, the single command in "set d 4" is counted.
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

TEST(TclInternals, UsedOnlyWithTheReleaseTheShellWasBuiltFor)
{
    struct row {
        int major, minor, patch;
        bool matches;
    } rows[] = {
        {TCL_MAJOR_VERSION, TCL_MINOR_VERSION, TCL_RELEASE_SERIAL, true},
        {TCL_MAJOR_VERSION, TCL_MINOR_VERSION, TCL_RELEASE_SERIAL + 1, false},
        {TCL_MAJOR_VERSION, TCL_MINOR_VERSION, TCL_RELEASE_SERIAL - 1, false},
        {TCL_MAJOR_VERSION, TCL_MINOR_VERSION + 1, TCL_RELEASE_SERIAL, false},
        {TCL_MAJOR_VERSION + 1, TCL_MINOR_VERSION, TCL_RELEASE_SERIAL, false},
    };
    // Only an exact match on major, minor and serial is accepted; one step away in any field
    // fails.
    for (const row &r : rows)
        EXPECT_EQ(tclint_release_matches(r.major, r.minor, r.patch), r.matches)
            << r.major << "." << r.minor << "." << r.patch;
    // The build links the Tcl it compiles with.
    tclint_check_release();
    EXPECT_TRUE(tclint_usable());
    // tclint_use switches the internals off and back on, and tclint_usable reports the current
    // setting.
    tclint_use(false);
    EXPECT_FALSE(tclint_usable());
    tclint_use(true);
    EXPECT_TRUE(tclint_usable());
}

// What the debugger trace reads of each command, through the internals and
// through the public path: the description, whether there is a frame, and
// whether the command is taken as the one before it dispatched again.
struct both_paths {
    // Each path keeps the key and level of the last command it read, so the internals and the
    // public path detect redispatches independently.
    struct path {
        command_key last;
        int last_level = 0;
    } internal, open;
    int compared = 0;
    int redispatches = 0;
    std::vector<std::string> mismatches;
};

// A command counts as redispatched when its key equals the previous one and it runs deeper. Key K
// at level 1 then K at level 2 gives true; K at level 1 twice gives false. The last key and level
// are updated either way.
bool redispatched(both_paths::path &p, Tcl_Interp *interp, int level)
{
    command_key key = current_command_key(interp);
    bool same = key == p.last && level > p.last_level;
    p.last = key;
    p.last_level = level;
    return same;
}

std::string description(Tcl_Interp *interp)
{
    Tcl_Obj *frame = frame_description(interp);
    // "(none)" stands in for a missing frame so mismatch messages still show both sides.
    if (!frame) return "(none)";
    std::string text = Tcl_GetString(frame);
    Tcl_DecrRefCount(frame);
    return text;
}

// One path's reading of the command, as the debugger trace reads it: no
// description and no key without a frame.
struct reading {
    bool frame = false;
    std::string description;
    bool again = false;
};

reading read_command(both_paths::path &p, Tcl_Interp *interp, int level)
{
    reading r;
    r.frame = has_command_frame(interp);
    // With no frame, the path's last key is left untouched and no description is taken.
    if (!r.frame) return r;
    r.again = redispatched(p, interp, level);
    r.description = description(interp);
    return r;
}

// A command that starts a coroutine's body has no frame of its own; the
// public path sees its caller's there, and that is all it may differ in.
int compare_paths(ClientData data, Tcl_Interp *interp, int level, const char *command, Tcl_Command,
                  int, Tcl_Obj *const[])
{
    both_paths &c = *static_cast<both_paths *>(data);
    reading internal = read_command(c.internal, interp, level);
    // The public path is read with the internals switched off. They are switched back on before
    // returning, so the next command's internal reading uses them again.
    tclint_use(false);
    reading open = read_command(c.open, interp, level);
    tclint_use(true);
    // Only commands the internals see a frame for are compared.
    if (!internal.frame) return TCL_OK;
    c.compared++;
    if (internal.again) c.redispatches++;
    if (!open.frame || internal.description != open.description || internal.again != open.again) {
        c.mismatches.push_back(std::string(command) + "\ninternals: " + internal.description +
                               (internal.again ? " (again)" : "") +
                               "\npublic:    " + open.description + (open.again ? " (again)" : ""));
    }
    return TCL_OK;
}

TEST_F(FrameDescription, PublicPathReadsTheSameAsTheInternals)
{
    std::string helper =
        file("paths_helper.tcl", "proc helper {v} {\n    return [string toupper $v]\n}\n");
    std::string main = file("paths_main.tcl", R"(
source [file join [file dirname [info script]] paths_helper.tcl]
proc p {a} { set b [expr {$a + 1}]; return $b }
set x [p 1]; set y [p [p 2]]
namespace eval ens { namespace export * ; namespace ensemble create
    proc one {v} { return [::helper $v] } }
ens one a
interp alias {} al {} ens one
al b
namespace eval imp { namespace export h; proc h {} { return [::p 9] } }
namespace import imp::h
h
set sorted [lsort -command {apply {{a b} { expr {$a - $b} }}} {3 1 2}]
proc up {} { uplevel 1 {set u [p 4]} }
up
eval {set e 1; set f [p 3]}
coroutine co apply {{} { yield 1; set cc [helper c] }}
co
oo::class create C { method m {} { my n }; method n {} { helper n } }
[C new] m
after 1 {set done [helper late]}
vwait done
proc rec {n} { if {$n > 0} { rec [expr {$n - 1}] } }
rec 3
)");
    both_paths c;
    // An object trace with no flags, at depth up to 256, feeding compare_paths.
    Tcl_Trace trace = Tcl_CreateObjTrace(interp_, 256, 0, compare_paths, &c, nullptr);
    int code = Tcl_EvalFile(interp_, main.c_str());
    Tcl_DeleteTrace(interp_, trace);
    EXPECT_EQ(code, TCL_OK) << Tcl_GetStringResult(interp_);
    // Guards against the trace matching trivially. The redispatch count must come from the
    // ensemble, alias and import commands in the script.
    EXPECT_GT(c.compared, 40);
    EXPECT_GT(c.redispatches, 2); // the ensemble, the alias, the import
    for (const std::string &m : c.mismatches)
        ADD_FAILURE() << m;
}

// Without the internals a suspension cannot quiet the interpreter's traces:
// it quiets the debugger trace, which asks traces_suspended().
TEST_F(FrameDescription, PublicPathSuspensionQuietsTheDebuggerTrace)
{
    // Internals stay off for the whole test and are switched back on at its end.
    tclint_use(false);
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
            EXPECT_TRUE(traces_suspended());
        }
        EXPECT_TRUE(traces_suspended());
        Tcl_Eval(interp_, "set c 3");
    }
    EXPECT_FALSE(traces_suspended());
    EXPECT_EQ(calls, 1); // the interpreter's flag was left alone
    Tcl_DeleteTrace(interp_, trace);
    tclint_use(true);
}

TEST_F(FrameDescription, ADescriptionUsedAsAnotherValueLeavesTheCacheWhole)
{
    std::string path = file("frame_dict.tcl",
                            "for {set i 0} {$i < 5} {incr i} {\n    set x [string length $i]\n}\n");
    int read = 0;
    Tcl_Trace trace = Tcl_CreateTrace(interp_, 256, use_as_bytes, &read);
    int code = Tcl_EvalFile(interp_, path.c_str());
    Tcl_DeleteTrace(interp_, trace);
    EXPECT_EQ(code, TCL_OK) << Tcl_GetStringResult(interp_);
    // The loop runs enough commands that more than ten descriptions were converted.
    EXPECT_GT(read, 10);
    // The same commands again, found in the cache.
    EXPECT_EQ(Tcl_EvalFile(interp_, path.c_str()), TCL_OK);
    // A traced run after the conversions must still match `info frame` for every command, so the
    // reused descriptions were not damaged.
    EXPECT_EQ(run_file(path).mismatches, std::vector<std::string>{});
}

} // namespace
