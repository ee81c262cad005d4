// lumodbg debug: the terminal debugger on top of DebugSession. The pieces
// shared by the session loop and its tests.
#ifndef LUMO_IDE_LUMODBG_DEBUG_H
#define LUMO_IDE_LUMODBG_DEBUG_H

#include "peer.h"
#include "session.h"
#include "value_text.h"

#include <cstdio>
#include <string>
#include <vector>

namespace lumo_ide
{

// FILE:LINE, split at the last colon. False when there is no colon or the
// line is not a positive number. A bare LINE gives file "" (the current file).
bool parse_location(const std::string &text, std::string &file, int &line);

// A breakpoint location as typed: FILE:LINE, LINE or a procedure name, with
// an optional trailing "if EXPR". False with a message when it cannot be read.
bool parse_break_argument(const std::string &text, const std::string &current_file,
                          BreakpointSpec &spec, std::string &message);

// Lines first..last of a file, each as "%5d  text" ("->" marks current).
std::string source_lines(const std::string &file, int first, int last, int current);

// The text of one frame for a backtrace: "#N  PROC ARGS at FILE:LINE", the
// call shortened to limit characters (0: whole).
std::string format_frame(int index, const FrameInfo &frame, bool selected, int limit = 0);

// A relation's tuples as rows: a line of attribute names, then one line per
// tuple, values joined by "|"; at most limit rows (0: all), then a line
// saying how many more. "" when the text is not a relation.
std::string relation_table(const std::string &value, int limit);

// The report of a script that failed: message, position with the source
// around it, and the error's own trace.
std::string format_failure(const ErrorReport &report);

// A text that is one braced or quoted Tcl word, without its braces or
// quotes (as Tcl's eval and set read it); any other text as it is.
std::string unbraced(const std::string &text);

// Whether a command's text reads the variable: $name, ${name}, $name(...)
// or [set name].
bool mentions_variable(const std::string &command, const std::string &name);

// The help texts. debug_help lists the prompt's command table (all of it,
// or the command named, by its name or an alias).
std::string debug_usage();
std::string debug_help(const std::string &command = "");

// One row of the prompt's command table: the name and its aliases, what runs
// it, its arguments and what it does. The prompt finds commands and help
// lists them in the same rows, so the two cannot drift apart.
template <typename Handler> struct CommandRow {
    const char *names; // the name, then its aliases: "continue c cont"
    Handler run;
    const char *arguments; // "?LOC? ?if EXPR?", "" for none
    const char *text;
};

// Whether word is one of the space-separated names.
bool command_named(const char *names, const std::string &word);
// "  name | alias ARGS   text\n", the text aligned in a column.
std::string help_line(const char *names, const char *arguments, const char *text);
// The help for command ("" for all) from its lines; a command that matched
// no line is refused.
std::string help_text(const std::string &command, const std::string &lines);

template <typename Row>
std::string command_help(const std::vector<Row> &rows, const std::string &command)
{
    std::string lines;
    for (const Row &row : rows)
        if (command.empty() || command_named(row.names, command))
            lines += help_line(row.names, row.arguments, row.text);
    return help_text(command, lines);
}

} // namespace lumo_ide

#endif
