// Tcl's numeric forms read in place (kova_tclint.h) and the public routines
// taken on any other Tcl release give the same answers: every case runs
// through both paths, on values that hold Tcl's integer and double forms.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <tcl.h>
#include <lumo/testing.h>

#include "kova.h"
#include "kova_tclint.h"

namespace
{

class KovaTclInternals : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }

    void SetUp() override
    {
        interp_ = lumo::testing::NewStubbedInterp();
        ASSERT_NE(interp_, nullptr);
        ASSERT_EQ(Kova_Init(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
        ASSERT_EQ(Tcl_Eval(interp_, "namespace import ::kova::*"), TCL_OK);
    }

    void TearDown() override
    {
        Kova_UseTclInternals(true);
        Tcl_DeleteInterp(interp_);
    }

    // The result, or "error: <message>".
    std::string Run(const char *script)
    {
        int code = Tcl_Eval(interp_, script);
        std::string result = Tcl_GetStringResult(interp_);
        return code == TCL_OK ? result : "error: " + result;
    }

    Tcl_Interp *interp_ = nullptr;
};

TEST_F(KovaTclInternals, UsedOnlyOnTheReleaseCompiledFor)
{
    EXPECT_TRUE(Kova_TclInternalsMatch(TCL_MAJOR_VERSION, TCL_MINOR_VERSION, TCL_RELEASE_SERIAL));
    EXPECT_FALSE(
        Kova_TclInternalsMatch(TCL_MAJOR_VERSION, TCL_MINOR_VERSION, TCL_RELEASE_SERIAL + 1));
    EXPECT_FALSE(
        Kova_TclInternalsMatch(TCL_MAJOR_VERSION, TCL_MINOR_VERSION + 1, TCL_RELEASE_SERIAL));
    // Built and run against the same Tcl here.
    EXPECT_TRUE(Kova_TclInternalsUsable());
}

TEST_F(KovaTclInternals, SameResultsThroughEitherPath)
{
    // Attribute values made by expr hold Tcl's integer and double forms.
    ASSERT_EQ(Tcl_Eval(interp_, "set r [relation create {A int B double C wideInt} "
                                "{*}[lmap i {3 1 2} {list A [expr {$i + 0}] B [expr {$i / 2.0}] "
                                "C [expr {$i * 10000000000}]}]]"),
              TCL_OK)
        << Tcl_GetStringResult(interp_);
    const struct {
        const char *script;
        const char *result;
    } cases[] = {
        {"relation list [relation restrict $r t {[tuple extract $t A] > 1}] A -ascending A", "2 3"},
        {"relation list $r C -descending C", "30000000000 20000000000 10000000000"},
        // Expressions over held numbers, evaluated by kova or handed to expr.
        {"relation list [relation restrictwith $r {$A * 2 > 3 && $B < 1.5}] A -ascending A", "2"},
        {"relation list [relation extend $r t E double {[tuple extract $t B] * 4}] E -ascending E",
         "2.0 4.0 6.0"},
        {"relation cardinality [relation join $r "
         "[relation create {A int D string} {A 2 D x} {A 3 D y}]]",
         "2"},
        // An empty value orders before every number.
        {"relation list [relation create {A int} {A {}} [list A [expr 3]] [list A [expr 1]]] "
         "A -ascending A",
         "{} 1 3"},
        {"relation list [relation create {B double} {B {}} [list B [expr 2.5]] "
         "[list B [expr -1.0]]] B -descending B",
         "2.5 -1.0 {}"},
        // A held integer out of int's range is refused as its text would be.
        {"relation create {A int} [list A [expr {1 << 40}]]",
         "error: bad value type for value, \"1099511627776\""},
        // Held and textual forms of one value are equal and hash alike.
        {"tuple equal [tuple create {A int B double} [list A [expr 1] B [expr 2.0]]] "
         "[tuple create {A int B double} {A 1 B 2.0}]",
         "1"},
        {"relation cardinality [relation union [relation create {A int} [list A [expr 7]]] "
         "[relation create {A int} {A 7}]]",
         "1"},
    };
    for (bool internals : {true, false}) {
        SCOPED_TRACE(internals ? "internals" : "public routines");
        Kova_UseTclInternals(internals);
        EXPECT_EQ(Kova_TclInternalsUsable(), internals);
        Tcl_Obj *held = Tcl_NewLongObj(5);
        Tcl_IncrRefCount(held);
        long v = 0;
        EXPECT_EQ(Kova_TclHeldLong(held, &v), internals);
        EXPECT_EQ(Kova_TclHoldsNumber(held), internals);
        Tcl_DecrRefCount(held);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.script);
            EXPECT_EQ(Run(c.script), c.result);
        }
    }
}

// An execution trace of the interpreter made through the C API: counts
// the commands it sees by their first word.
int countCommand(ClientData data, Tcl_Interp *, int, const char *, Tcl_Command, int objc,
                 Tcl_Obj *const objv[])
{
    auto *seen = static_cast<std::map<std::string, int> *>(data);
    if (objc > 0) {
        ++(*seen)[Tcl_GetString(objv[0])];
    }
    return TCL_OK;
}

TEST_F(KovaTclInternals, AnInterpreterTraceSeesEveryCommandOfTheExpressions)
{
    ASSERT_EQ(
        Tcl_Eval(interp_,
                 "set r [relation create {K int I int} "
                 "{*}[lmap i [lsearch -all [lrepeat 18 x] x] {list K [expr {$i % 9}] I $i}]]"),
        TCL_OK)
        << Tcl_GetStringResult(interp_);
    const char *script =
        "list [relation cardinality [relation restrict $r u {[tuple extract $u I] > 4}]] "
        "[relation list [relation extend $r t E int {[tuple extract $t I] * 2}] E -ascending E] "
        "[relation list [relation summarizeby $r K s C int {[relation cardinality $s]} "
        "S int {[::tcl::mathop::+ {*}[relation list $s I]]}] S -ascending S] "
        "[relation cardinality [relation restrictwith $r {$I > 4}]]";
    const char *result = "13 {0 2 4 6 8 10 12 14 16 18 20 22 24 26 28 30 32 34} "
                         "{9 11 13 15 17 19 21 23 25} 13";
    for (bool internals : {true, false}) {
        SCOPED_TRACE(internals ? "internals" : "public routines");
        Kova_UseTclInternals(internals);
        // Without a trace, kova may evaluate the expressions itself.
        EXPECT_EQ(Kova_TclInterpTraced(interp_), !internals);
        EXPECT_EQ(Run(script), result);
        std::map<std::string, int> seen;
        Tcl_Trace trace = Tcl_CreateObjTrace(interp_, 0, 0, countCommand, &seen, nullptr);
        EXPECT_TRUE(Kova_TclInterpTraced(interp_));
        EXPECT_EQ(Run(script), result);
        Tcl_DeleteTrace(interp_, trace);
        // Eighteen tuples restricted and eighteen extended, each extraction
        // seen as the imported command and as ::kova::tuple; nine groups
        // counted and summed.
        EXPECT_EQ(seen["tuple"], 2 * 36);
        EXPECT_EQ(seen["::tcl::mathop::+"], 9);
        EXPECT_GE(seen["relation"], 9 + 9);
        // What kova asks Tcl itself (whether the variables and commands are
        // watched) is not the script's: the trace does not see it where the
        // internals let kova quiet it.
        if (internals) {
            for (const char *asked : {"::trace", "::array", "::namespace"}) {
                EXPECT_EQ(seen.count(asked), 0u) << asked;
            }
        }
        EXPECT_EQ(Kova_TclInterpTraced(interp_), !internals);
    }
}

// The tuple variable of relvar update, updateone and delete: held in place
// from setting to unsetting, or set and unset by name, with the same
// effects however the script treats the variable.
TEST_F(KovaTclInternals, ScriptVariableThroughEitherPath)
{
    const char *fresh =
        "foreach r [relvar names] { relvar unset $r }; "
        "relvar create R {A int B int} A; relvar insert R {A 1 B 0} {A 2 B 0}; list";
    const struct {
        const char *script;
        const char *result;
    } cases[] = {
        // Made for the command and unset after it, in a procedure or at the top.
        {"proc p {} { set r [relvar updateone R t {A 1} {tuple update $t B 1}]; "
         "list [info exists t] [relation list $r B] }; p",
         "0 1"},
        {"relvar updateone R t {A 1} {tuple update $t B 1}; "
         "relvar updateone R t {A 2} {tuple update $t B 2}; "
         "list [info exists t] [relation list $::R B -ascending A]",
         "0 {1 2}"},
        // A variable there before is overwritten and unset, local or global.
        {"proc p {} { set t old; relvar updateone R t {A 1} {tuple update $t B 1}; "
         "info exists t }; p",
         "0"},
        {"set t old; relvar updateone R t {A 1} {tuple update $t B 1}; info exists t", "0"},
        // Traces set before the command and by its script.
        {"proc p {} { set ::log {}; "
         "trace add variable t {write unset} {apply {{n i op} {lappend ::log $op}}}; "
         "relvar updateone R t {A 1} {tuple update $t B 1}; list $::log [info exists t] }; p",
         "{write unset} 0"},
        {"proc p {} { set ::log {}; relvar updateone R t {A 1} {"
         "trace add variable t {read unset} {apply {{n i op} {lappend ::log $op}}}; "
         "tuple update $t B 1}; list $::log [info exists t] }; p",
         "{read unset} 0"},
        // An unset trace that sets the variable again keeps it.
        {"proc p {} { relvar updateone R t {A 1} {"
         "trace add variable t unset {apply {{n i op} {uplevel 1 [list set $n again]}}}; "
         "tuple update $t B 1}; list [info exists t] [set t] }; p",
         "1 again"},
        // The script unsets the variable, or makes the name a link elsewhere:
        // the unsetting goes where the name leads.
        {"proc p {} { relvar updateone R t {A 1} {set u [tuple update $t B 1]; unset t; set u}; "
         "list [info exists t] [relation list $::R B -ascending A] }; p",
         "0 {1 0}"},
        {"proc p {} { set other 5; relvar updateone R t {A 1} {"
         "set u [tuple update $t B 1]; unset t; upvar 0 other t; set u}; "
         "list [info exists t] [info exists other] }; p",
         "0 0"},
        {"proc p {} { relvar updateone R t {A 1} {"
         "set u [tuple update $t B 1]; unset t; global t; set t g; set u} }; "
         "set ::t x; p; info exists ::t",
         "0"},
        {"proc p {} { set other 7; set n 0; relvar update R t 1 {set u [tuple update $t B 3]; "
         "unset t; if {[incr n] == 1} {upvar 0 other t}; set u}; "
         "list [info exists t] [info exists other] [relation list $::R B] }; p",
         "0 0 {3 3}"},
        // Names that lead elsewhere from the start: an upvar alias, an array
        // element, a declared namespace variable, a compiled local.
        {"proc p {} { upvar 1 outer t; relvar updateone R t {A 1} {tuple update $t B 1}; "
         "info exists t }; set outer x; list [p] [info exists outer]",
         "0 0"},
        {"proc p {} { set a(k) 1; relvar updateone R a(x) {A 1} {tuple update $a(x) B 1}; "
         "lsort [array names a] }; p",
         "k"},
        {"namespace eval ::ns3 { variable t; "
         "::kova::relvar updateone ::R t {A 1} {tuple update $t B 6}; info exists t }",
         "0"},
        {"proc p {} { set t x; unset t; relvar updateone R t {A 1} {tuple update $t B 1}; "
         "info exists t }; p",
         "0"},
        // A variable the command cannot set is left as it was.
        {"proc p {} { array set t {x 1}; "
         "list [catch {relvar updateone R t {A 1} {tuple update $t B 1}} m] $m [array get t] }; p",
         "1 {can't set \"t\": variable is array} {x 1}"},
        // Errors and break end the command; the variable is unset all the same.
        {"proc p {} { list [catch {relvar updateone R t {A 1} {error boom}} m] $m "
         "[info exists t] [catch {relvar updateone R t {A 1} {break}}] [info exists t] }; p",
         "1 boom 0 3 0"},
        // update and delete set the held variable for every tuple.
        {"proc p {} { set seen {}; "
         "relvar update R t 1 {lappend seen [tuple extract $t A]; tuple update $t B 5}; "
         "list $seen [info exists t] [relation list $::R B] }; p",
         "{1 2} 0 {5 5}"},
        {"proc p {} { set seen {}; set n [relvar delete R t "
         "{[lappend seen [tuple extract $t A]] ne {} && [tuple extract $t A] == 2}]; "
         "list $n $seen [info exists t] [relation list $::R A] }; p",
         "1 {1 2} 0 1"},
        // No tuple found or to test: the variable is not touched, and none is
        // left behind.
        {"proc p {} { set t keep; relvar updateone R t {A 9} {error never}; set t }; p", "keep"},
        {"proc p {} { relvar updateone R t {A 9} {error never}; info vars }; p", ""},
        {"proc p {} { set ::log {}; trace add variable t write {apply {{args} {lappend ::log w}}}; "
         "relvar updateone R t {A 9} {error never}; list $::log [info exists t] }; p",
         "{} 0"},
        {"relvar delete R t 1; set t keep; relvar delete R t 1; set t", "keep"},
        // Namespace variables, and a namespace the script deletes.
        {"namespace eval ::ns { ::kova::relvar updateone ::R t {A 1} {tuple update $t B 4} }; "
         "list [info exists ::ns::t] [relation list $::R B -ascending A]",
         "0 {4 0}"},
        {"namespace eval ::ns2 { ::kova::relvar updateone ::R t {A 1} {"
         "set u [tuple update $t B 4]; namespace delete ::ns2; set u} }; "
         "list [namespace exists ::ns2] [relation list $::R B -ascending A]",
         "0 {4 0}"},
    };
    for (bool internals : {true, false}) {
        SCOPED_TRACE(internals ? "internals" : "public routines");
        Kova_UseTclInternals(internals);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.script);
            ASSERT_EQ(Run(fresh), "");
            EXPECT_EQ(Run(c.script), c.result);
            ASSERT_EQ(Run("unset -nocomplain ::t ::outer ::log; info exists t"), "0");
        }
    }
}

// Bodies that kova evaluates say where they are written, as foreach bodies
// do (info frame, which a debugger reads for breakpoints and steps) — with
// the internals; the public path has no way to tell Tcl. A procedural
// constraint's script says so too when it runs later, from a procedure.
TEST_F(KovaTclInternals, BodiesKnowTheirFileAndLinesThroughTheInternals)
{
    std::string path = ::testing::TempDir() + "kova_bodies.tcl";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("relvar create R {A int B int} A\n"
          "relvar insert R {A 1 B 0}\n"
          "set r [relvar set R]\n"
          "relation foreach t $r {\n"
          "    lappend ::seen [where]\n"
          "}\n"
          "relation update $r t {1} {\n"
          "    lappend ::seen [where]; set t\n"
          "}\n"
          "relvar eval {\n"
          "    lappend ::seen [where]\n"
          "}\n"
          "relvar update R t {1} {\n"
          "    lappend ::seen [where]; set t\n"
          "}\n"
          "relvar updateone R t {A 1} {\n"
          "    lappend ::seen [where]; set t\n"
          "}\n"
          "relvar trace suspend variable R {\n"
          "    lappend ::seen [where]\n"
          "}\n"
          "set body {lappend ::seen [where]}\n"
          "relation foreach t $r $body\n"
          "relvar procedural P R {\n"
          "    lappend ::seen [where]; return 1\n"
          "}\n"
          "proc later {} {relvar insert R {A 2 B 0}}\n"
          "later\n"
          "relvar constraint delete P\n"
          "relvar unset R\n",
          f);
    fclose(f);
    const std::string run = "proc where {} { set f [info frame -1]; "
                            "list [dict get $f type] [dict get $f line] }; "
                            "set ::seen {}; source " +
                            path + "; set ::seen";
    for (bool internals : {true, false}) {
        Kova_UseTclInternals(internals);
        EXPECT_EQ(Run(run.c_str()),
                  internals ? "{source 5} {source 8} {source 11} {source 14} {source 17} "
                              "{source 20} {eval 1} {source 25} {source 25}"
                            : "{eval 2} {eval 2} {eval 2} {eval 2} {eval 2} {eval 2} {eval 1} "
                              "{eval 2} {eval 2}")
            << (internals ? "internals" : "public path");
    }
    remove(path.c_str());
}

int letCommandRun(void *, Tcl_Interp *, int, const char *, Tcl_Command, int, Tcl_Obj *const[])
{
    return TCL_OK;
}

// The commands an expression calls say where the expression is written
// while the interpreter is traced (a debugger's trace, which forbids inline
// compilation, or one that allows it), whether the kova command runs from
// a sourced file's top level or from a procedure's bytecode; untraced, or
// on the public path, the expression goes to Tcl_ExprObj as before. An
// expression that is no literal word, or whose braces would not make one,
// still gives its value.
TEST_F(KovaTclInternals, ExpressionsKnowTheirFileAndLinesWhileTraced)
{
    std::string path = ::testing::TempDir() + "kova_exprs.tcl";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("relvar create R {A int B int} A\n"
          "relvar insert R {A 1 B 0}\n"
          "set r [relvar set R]\n"
          "set n [relation cardinality [relation restrict $r t {\n"
          "    [where]\n"
          "}]]\n"
          "relation restrictwith $r {\n"
          "    [where] && $B == 0\n"
          "}\n"
          "relation extend $r t X int {[where]} Y int {\n"
          "    [where]\n"
          "}\n"
          "relation summarize $r $r s C int {\n"
          "    [where]\n"
          "}\n"
          "relation update $r t {\n"
          "    [where]} {set t}\n"
          "proc inside {r} {\n"
          "    relvar update R t {\n"
          "        [where]} {set t}\n"
          "    relvar delete R t {\n"
          "        ![where]\n"
          "    }\n"
          "}\n"
          "inside $r\n"
          "set e \"\\[where\\] ne \\\"\\}\\\"\"\n"
          "lappend ::seen [relation cardinality [relation restrict $r t $e]] $n\n",
          f);
    fclose(f);
    const std::string run = "proc where {} { set f [info frame -1]; "
                            "lappend ::seen [list [dict get $f type] [dict get $f line]]; "
                            "return 1 }; "
                            "set ::seen {}; source " +
                            path + "; relvar unset R; set ::seen";
    const std::string located = "{source 5} {source 8} {source 10} {source 11} {source 14} "
                                "{source 17} {source 20} {source 22} {eval 1} 1 1";
    const std::string unlocated = "{eval 2} {eval 2} {eval 1} {eval 2} {eval 2} "
                                  "{eval 2} {eval 2} {eval 2} {eval 1} 1 1";
    for (bool internals : {true, false}) {
        for (int traceFlags : {-1, 0, TCL_ALLOW_INLINE_COMPILATION}) {
            SCOPED_TRACE(std::string(internals ? "internals" : "public path") +
                         (traceFlags < 0    ? ", untraced"
                          : traceFlags == 0 ? ", traced"
                                            : ", traced inline"));
            Kova_UseTclInternals(internals);
            Tcl_Trace trace = traceFlags < 0 ? nullptr
                                             : Tcl_CreateObjTrace(interp_, 0, traceFlags,
                                                                  letCommandRun, nullptr, nullptr);
            EXPECT_EQ(Run(run.c_str()), internals && trace ? located : unlocated);
            if (trace) {
                Tcl_DeleteTrace(interp_, trace);
            }
        }
    }
    remove(path.c_str());
}

} // namespace
