// What lumodbg debug reads from its user and from the stop reports.
#include "lumodbg_debug.h"

#include <gtest/gtest.h>

#include <tcl.h>

using namespace lumo_ide;

TEST(LumodbgLocation, FileAndLineSplitAtTheLastColon)
{
    struct row {
        const char *text;
        bool ok;
        const char *file;
        int line;
    } rows[] = {
        {"m.tcl:12", true, "m.tcl", 12},
        {"/p/m.tcl:3", true, "/p/m.tcl", 3},
        {"C:/p/m.tcl:7", true, "C:/p/m.tcl", 7},
        {"42", true, "", 42},
        {"m.tcl:", false, "", 0},
        {":5", false, "", 0},
        {"m.tcl:0", false, "", 0},
        {"m.tcl:x", false, "", 0},
        {"m.tcl:-3", false, "", 0},
        {"", false, "", 0},
    };
    // Splits at the last colon, so a drive letter stays in the file. A bare number gives an empty
    // file. A missing part, a line of 0, a negative line, or a line that is not a number fails.
    for (const row &r : rows) {
        std::string file;
        int line = 0;
        EXPECT_EQ(parse_location(r.text, file, line), r.ok) << r.text;
        // For a rejected text the outputs are not checked.
        if (!r.ok) continue;
        EXPECT_EQ(file, r.file) << r.text;
        EXPECT_EQ(line, r.line) << r.text;
    }
}

TEST(LumodbgItems, SectionsSplitIntoItems)
{
    // Tcl is initialised before any section is parsed.
    Tcl_FindExecutable(nullptr);
    std::vector<VariableItem> items;
    ASSERT_TRUE(parse_variable_items(
        " {{a} {0} {1} {int}} {{m} {1} {can't read \"m\": no such variable} {}} {{arr} {0} {{x 1} {y 2} } {array}}",
        items));
    // Three items, each from four fields: name, error flag, value and type.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, "a");
    EXPECT_FALSE(items[0].error);
    EXPECT_EQ(items[0].type, "int");
    EXPECT_TRUE(items[1].error);
    EXPECT_EQ(items[1].value, "can't read \"m\": no such variable");
    // The value keeps its inner braces and its trailing space exactly as sent.
    EXPECT_EQ(items[2].value, "{x 1} {y 2} ");
    // An empty section is accepted and leaves the vector empty, clearing the three items from the
    // call before.
    EXPECT_TRUE(parse_variable_items("", items));
    EXPECT_TRUE(items.empty());
    // Values travel unquoted: an unbalanced brace makes the section unreadable.
    EXPECT_FALSE(parse_variable_items(" {{s} {0} {a{b} {}}", items));
    // An item with only two of its four fields makes the whole section unreadable.
    EXPECT_FALSE(parse_variable_items(" {{s} {0}}", items));
}

TEST(LumodbgBreak, LocationsProceduresAndConditions)
{
    struct row {
        const char *text;
        bool ok;
        const char *file, *proc, *condition;
        int line;
    } rows[] = {
        {"m.tcl:12", true, "m.tcl", "", "", 12},
        {"7", true, "/cur.tcl", "", "", 7},
        {"7 if {$i == 2}", true, "/cur.tcl", "", "$i == 2", 7},
        {"m.tcl:3 if $x>1", true, "m.tcl", "", "$x>1", 3},
        {"total", true, "", "total", "", 0},
        {"::ns::p if {$a}", true, "", "::ns::p", "$a", 0},
        {"two words", false, "", "", "", 0},
        {"5 if", false, "", "", "", 0},
        {"", false, "", "", "", 0},
    };
    for (const row &r : rows) {
        BreakpointSpec spec;
        std::string message;
        // A bare number takes its file from the current file given here. Text after `if` becomes
        // the condition, with one pair of outer braces removed. A single word that is not a
        // location names a procedure.
        EXPECT_EQ(parse_break_argument(r.text, "/cur.tcl", spec, message), r.ok) << r.text;
        if (!r.ok) {
            // Every rejected text comes with a message for the user: two words without `if`, `if`
            // with no condition, or an empty text.
            EXPECT_FALSE(message.empty()) << r.text;
            continue;
        }
        EXPECT_EQ(spec.file, r.file) << r.text;
        EXPECT_EQ(spec.proc, r.proc) << r.text;
        EXPECT_EQ(spec.condition, r.condition) << r.text;
        EXPECT_EQ(spec.line, r.line) << r.text;
    }
}

TEST(LumodbgFailure, TraceFromErrorInfo)
{
    ErrorReport report;
    report.error_info = "bad\n    while executing\n\"error bad\"\n    (procedure \"p\" line 2)\n"
                        "    invoked from within\n\"p 3\"\n    (file \"/m.tcl\" line 5)";
    report.error_code = "NONE";
    // Each "(… line N)" line of errorInfo closes one frame, paired with the quoted command before
    // it. This errorInfo has two such lines, one for the procedure and one for the file.
    std::vector<TraceEntry> trace = error_trace(report.error_info);
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].what, "procedure \"p\"");
    EXPECT_EQ(trace[0].line, 2);
    EXPECT_EQ(trace[0].command, "\"error bad\"");
    // The report numbers the frames innermost first and drops the quotes around each command. It
    // starts with the first line of errorInfo and ends with the error code.
    EXPECT_EQ(format_failure(report), "The script failed: bad\n"
                                      "Traceback (innermost first):\n"
                                      "  #0  procedure \"p\" line 2: error bad\n"
                                      "  #1  file \"/m.tcl\" line 5: p 3\n"
                                      "error code: NONE\n");
}

TEST(LumodbgHelp, ListsEveryCommand)
{
    std::string help = debug_help();
    for (const char *command :
         {"continue", "next",    "step",   "finish",    "until",     "break", "tbreak", "condition",
          "delete",   "disable", "enable", "backtrace", "frame",     "up",    "down",   "list",
          "print",    "eval",    "set",    "display",   "undisplay", "info",  "help",   "quit"})
        EXPECT_NE(help.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    // Asked about an alias, the help gives just that command's line, with all its names and a
    // short description.
    EXPECT_EQ(debug_help("bt"), "  backtrace | bt | where    list every frame\n");
}
