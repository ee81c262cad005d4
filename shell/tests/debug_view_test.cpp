// What lumodbg debug reads from its user and from the stop reports.
#include "lumodbg_debug.h"

#include <gtest/gtest.h>

#include <tcl.h>

using namespace lumo_ide;

TEST(LumodbgLocation, FileAndLineSplitAtTheLastColon) {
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
    for (const row &r : rows) {
        std::string file;
        int line = 0;
        EXPECT_EQ(parse_location(r.text, file, line), r.ok) << r.text;
        if (!r.ok) continue;
        EXPECT_EQ(file, r.file) << r.text;
        EXPECT_EQ(line, r.line) << r.text;
    }
}

TEST(LumodbgItems, SectionsSplitIntoItems) {
    Tcl_FindExecutable(nullptr);
    std::vector<VariableItem> items;
    ASSERT_TRUE(parse_variable_items(
        " {{a} {0} {1} {int}} {{m} {1} {can't read \"m\": no such variable} {}} {{arr} {0} {{x 1} {y 2} } {array}}",
        items));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, "a");
    EXPECT_FALSE(items[0].error);
    EXPECT_EQ(items[0].type, "int");
    EXPECT_TRUE(items[1].error);
    EXPECT_EQ(items[1].value, "can't read \"m\": no such variable");
    EXPECT_EQ(items[2].value, "{x 1} {y 2} ");
    EXPECT_TRUE(parse_variable_items("", items));
    EXPECT_TRUE(items.empty());
    // Values travel unquoted: an unbalanced brace makes the section unreadable.
    EXPECT_FALSE(parse_variable_items(" {{s} {0} {a{b} {}}", items));
    EXPECT_FALSE(parse_variable_items(" {{s} {0}}", items));
}

TEST(LumodbgStop, ShowsPositionCommandAndVariables) {
    StopReport report;
    report.where = "type eval line 1 cmd {set z 1} level 0";
    report.watch = " {{z} {1} {can't read \"z\": no such variable} {}}";
    report.locals = " {{s} {0} {a{b} {}}";
    std::string text = format_stop(report);
    EXPECT_EQ(text,
              "stopped (eval frame, no source file)\n"
              "next command: set z 1\n"
              "watches:\n"
              "    z: can't read \"z\": no such variable\n"
              "locals:\n"
              "     {{s} {0} {a{b} {}}\n");
}

TEST(LumodbgHelp, ListsEveryCommand) {
    std::string help = debug_help();
    for (const char *command : {"break", "clear", "continue", "step", "next", "out", "until", "print",
                                "eval", "watch", "unwatch", "where", "help", "quit"})
        EXPECT_NE(help.find(std::string("\n  ") + command + " "), std::string::npos) << command;
}
