// Stop reports and variable inspection end to end: WATCH and LOCALS items,
// GETVAR, EVAL, and what the stop leaves behind.
#include "debug_session.h"

#include <tcl.h>

using namespace debug_test;

namespace
{

// Runs a script in one Tcl interpreter that every call shares and returns the interpreter's
// result. The return code of Tcl_Eval is not looked at, so an error message would come back as if
// it were the result.
std::string tcl(const std::string &script)
{
    // The static local is initialised once, by the lambda. Tcl_FindExecutable runs before the
    // first interpreter is created. Variables set by one script stay for the next: the second
    // `array set arr` writes over the same two keys.
    static Tcl_Interp *interp = [] {
        Tcl_FindExecutable(nullptr);
        return Tcl_CreateInterp();
    }();
    Tcl_Eval(interp, script.c_str());
    return Tcl_GetStringResult(interp);
}

// Gives each string a newline after it, so lines({"a", "b"}) is "a\nb\n". An empty list gives "".
std::string lines(std::initializer_list<const char *> all)
{
    std::string text;
    for (const char *l : all)
        text += std::string(l) + "\n";
    return text;
}

// The order in which Tcl lists the elements of {x 1 y 2}.
std::string array_item_value()
{
    // Builds "{x 1} {y 2} " or its reverse, in the order `array names` gives. Each pair is braced
    // and followed by one space, trailing space included. That is the value text a WATCH item for
    // arr is expected to carry.
    return tcl("array set arr {x 1 y 2}; set v {}; foreach k [array names arr] "
               "{append v \"{$k $arr($k)} \"}; set v");
}
// Builds one "arr(key) = value" line per element, joined by newlines with none at the end, as
// GETVAR answers for a whole array. The expected text relies on this interpreter ordering the
// names as the debugged script's interpreter does.
std::string array_getvar_lines()
{
    return tcl("array set arr {x 1 y 2}; set v {}; foreach k [array names arr] "
               "{lappend v \"arr($k) = $arr($k)\"}; join $v \\n");
}

} // namespace

TEST(DebugWatches, ItemsForMissingArrayIncrementedAndRepeatedNames)
{
    Session s;
    std::string m = s.file("m.tcl", lines({"array set arr {x 1 y 2}", "set n 5", "incr n",
                                           "set l [list a b]", "set done 1"}));
    s.start(m, {m}, {{m, 5}}, {"missing", "arr", "n", "n", "l"});
    Stop stop = s.expect_stop();
    // Each item is preceded by a space and holds four braced fields: name, error flag, value or
    // error text, and type. A variable that cannot be read has flag 1, Tcl's read error as its
    // value, and an empty type.
    EXPECT_EQ(stop.report.watch, " {{missing} {1} {can't read \"missing\": no such variable} {}}"
                                 " {{arr} {0} {" +
                                     array_item_value() +
                                     "} {array}}"
                                     " {{n} {0} {6} {int}} {{n} {0} {6} {int}}"
                                     " {{l} {0} {a b} {list}}");
    // At the top level of the script both the GLOBALS and the LOCALS section are expected to be
    // empty.
    EXPECT_EQ(stop.report.globals, "");
    EXPECT_EQ(stop.report.locals, "");
    // Removing a watch takes out its first entry only; removing one that is
    // not there changes nothing.
    EXPECT_EQ(s.command(REMOVE_WATCH_VARIABLE, "n"), "<<complete>>");
    EXPECT_EQ(s.command(REMOVE_WATCH_VARIABLE, "nothere"), "<<complete>>");
    EXPECT_EQ(s.command(REMOVE_WATCH_VARIABLE, "missing"), "<<complete>>");
    EXPECT_EQ(s.command(REMOVE_WATCH_VARIABLE, "arr"), "<<complete>>");
    // After these five removals only the second n is left in the list. That is why the ADD reply
    // below starts with n and then lists done, which is still unset at this stop.
    EXPECT_EQ(s.command(REMOVE_WATCH_VARIABLE, "l"), "<<complete>>");
    // Adding one replies with the whole section.
    EXPECT_EQ(s.command(ADD_WATCH_VARIABLE, "done"),
              "[WATCH] {{n} {0} {6} {int}}"
              " {{done} {1} {can't read \"done\": no such variable} {}}[/WATCH]");
    // Lets the script run past the stop to its end.
    s.run_to_end();
}

TEST(DebugWatches, EmptySectionWithoutWatches)
{
    Session s;
    std::string m = s.file("m.tcl", lines({"set a 1"}));
    s.start(m, {m}, {{m, 1}});
    s.expect_stop();
    // The tags are searched for in the raw report text. The decoded watch field alone could not
    // show that the empty section was sent at all.
    EXPECT_NE(s.last_report_text().find("[WATCH][/WATCH]"), std::string::npos);
    s.run_to_end();
}

TEST(DebugGetvar, ScalarArrayAndMissing)
{
    Session s;
    std::string m = s.file("m.tcl", lines({"array set arr {x 1 y 2}", "set s {hello world}",
                                           "array set empty {}", "set done 1"}));
    s.start(m, {m}, {{m, 4}});
    s.expect_stop();
    // A scalar comes back as its plain value inside INFO, with its inner space and without braces.
    EXPECT_EQ(s.getvar("s"), "[INFO]hello world[/INFO]");
    EXPECT_EQ(s.getvar("arr"), "[INFO]" + array_getvar_lines() + "[/INFO]");
    // An element name is read directly, giving just that element's value.
    EXPECT_EQ(s.getvar("arr(y)"), "[INFO]2[/INFO]");
    // An array with no elements gives an empty INFO, not an error.
    EXPECT_EQ(s.getvar("empty"), "[INFO][/INFO]");
    // A name that does not exist gives Tcl's read error inside ERROR tags.
    EXPECT_EQ(s.getvar("nothing"), "[ERROR]can't read \"nothing\": no such variable[/ERROR]");
    s.run_to_end();
}

TEST(DebugEval, FailureIsReportedAndChangesRemain)
{
    Session s;
    std::string m =
        s.file("m.tcl",
               lines({
                   "catch {error first {} {FIRST CODE}}",                                      // 1
                   "set n 1",                                                                  // 2
                   "set m 0",                                                                  // 3
                   "puts \"n=$n code=$::errorCode info=[lindex [split $::errorInfo \\n] 0]\"", // 3
               }));
    s.start(m, {m}, {{m, 2}});
    s.expect_stop();
    // The result of a failing eval is its error message inside ERROR tags.
    EXPECT_EQ(s.eval("error boom"), "[ERROR]boom[/ERROR]");
    // Only the prefix is checked. A syntax error in expr is reported as an ERROR like any other
    // failure.
    EXPECT_EQ(s.eval("expr {1 +}").rfind("[ERROR]", 0), 0u);
    // The eval runs in the stopped frame, and the reply is the result of its last command: 41
    // incremented to 42.
    EXPECT_EQ(s.eval("set n 41; incr n"), "[INFO]42[/INFO]");
    // A break code from the eval is not reported as an error. It gives an empty INFO.
    EXPECT_EQ(s.eval("return -code break"), "[INFO][/INFO]");
    s.signal(STEP_OVER);
    s.expect_stop();
    EXPECT_EQ(s.getvar("n"), "[INFO]1[/INFO]");
    EXPECT_EQ(s.eval("set n 100"), "[INFO]100[/INFO]");
    s.run_to_end();
    // errorCode and errorInfo are those of the script, not of the failed evals.
    EXPECT_EQ(s.output(), "n=100 code=FIRST CODE info=first\n");
}

// Watches, locals and GETVAR of arrays give the texts of the report format,
// and leave no variable behind: the program's own `info locals` and
// `info vars` see the same names with and without the inspection.
TEST(DebugLocals, InspectionLeavesNoVariablesBehind)
{
    Session s;
    std::string m = s.file("m.tcl", lines({
                                        "proc q {} {",                      // 1
                                        "    array set loc {k v j w}",      // 2
                                        "    set s 1",                      // 3
                                        "    set t 2",                      // 4
                                        "    puts [lsort [info locals]]",   // 5
                                        "    puts [lsort [info vars]]",     // 6
                                        "}",                                // 7
                                        "q",                                // 8
                                        "puts [lsort [info vars __lumo*]]", // 9
                                    }));
    // Two breakpoints: before `set s 1` only loc exists, and before `set t 2` loc and s exist.
    s.start(m, {m}, {{m, 3}, {m, 4}});
    Stop first = s.expect_stop();
    // The element order is up to Tcl, so the test asks the debugged interpreter itself and builds
    // the expected texts from its answer.
    std::string names = s.eval("array names loc");
    ASSERT_TRUE(names == "[INFO]k j[/INFO]" || names == "[INFO]j k[/INFO]") << names;
    bool k_first = names == "[INFO]k j[/INFO]";
    // With k first the listing is "{k v} {j w} ": braced pairs, each followed by a space, as in a
    // WATCH or LOCALS value.
    std::string listing = k_first ? "{k v} {j w} " : "{j w} {k v} ";
    EXPECT_EQ(first.report.locals, " {{loc} {0} {" + listing + "} {array}}");
    EXPECT_EQ(s.command(ADD_WATCH_VARIABLE, "loc"),
              "[WATCH] {{loc} {0} {" + listing + "} {array}}[/WATCH]");
    // The eval runs in the stopped frame. After the locals and the watch were built, no variable
    // matching __lumo* is visible there.
    EXPECT_EQ(s.eval("info vars __lumo*"), "[INFO][/INFO]");
    s.signal(RUN);
    Stop second = s.expect_stop();
    // At the second stop s is set and t is not yet. The plain value 1 carries an empty type.
    EXPECT_EQ(second.report.locals, " {{loc} {0} {" + listing + "} {array}} {{s} {0} {1} {}}");
    EXPECT_EQ(s.getvar("loc"), k_first ? "[INFO]loc(k) = v\nloc(j) = w[/INFO]"
                                       : "[INFO]loc(j) = w\nloc(k) = v[/INFO]");
    EXPECT_EQ(s.eval("info vars __lumo*"), "[INFO][/INFO]");
    s.run_to_end();
    EXPECT_EQ(s.output(), "loc s t\nloc s t\n\n");
}

TEST(DebugLocals, NamesThatAreNotPlainWordsAreReadNotEvaluated)
{
    Session s;
    std::string m = s.file("m.tcl", lines({
                                        "proc r {} {",
                                        "    set a 1",
                                        "    set {a b} 2",
                                        "    set {x[set a 9]} 3",
                                        "    set done 1",
                                        "}",
                                        "r",
                                    }));
    // The watch name holds a space and is passed as one word.
    s.start(m, {m}, {{m, 5}}, {"a b"});
    Stop stop = s.expect_stop();
    // The watch reads the variable named "a b" and finds 2.
    EXPECT_EQ(stop.report.watch, " {{a b} {0} {2} {}}");
    // info locals decides the order.
    for (const char *item :
         {" {{a} {0} {1} {}}", " {{a b} {0} {2} {}}", " {{x[set a 9]} {0} {3} {}}"})
        EXPECT_NE(stop.report.locals.find(item), std::string::npos) << stop.report.locals;
    EXPECT_EQ(s.getvar("a b"), "[INFO]2[/INFO]");
    // a is still 1, so building the item for x[set a 9] read the name and never ran the bracketed
    // command.
    EXPECT_EQ(s.getvar("a"), "[INFO]1[/INFO]");
    s.run_to_end();
}
