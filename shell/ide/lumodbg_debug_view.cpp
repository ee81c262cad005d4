// What lumodbg debug reads from its user and shows: locations, source
// lines, frames, the failure report and the help texts.
#include "lumodbg_debug.h"
#include "tcl_words.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lumo_ide
{

bool parse_location(const std::string &text, std::string &file, int &line)
{
    size_t colon = text.rfind(':');
    std::string number = colon == std::string::npos ? text : text.substr(colon + 1);
    // Only plain digits pass, so "+3", "-1", " 12" and "" are refused before atoi reads them.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
    line = std::atoi(number.c_str());
    if (line <= 0) return false;
    file = colon == std::string::npos ? std::string() : text.substr(0, colon);
    // With a colon, the file part must be non-empty, so ":12" is refused.
    return colon == std::string::npos || !file.empty();
}

bool parse_break_argument(const std::string &text, const std::string &current_file,
                          BreakpointSpec &spec, std::string &message)
{
    std::string where = text;
    size_t cut = std::string::npos;
    // Takes the first " if" followed by the end, a blank or a brace, so "a.tcl:3 if {$x}" is cut
    // at 7 while "proc_iffy" and "x iff" are not cut.
    for (size_t at = where.find(" if"); at != std::string::npos; at = where.find(" if", at + 1)) {
        if (at + 3 == where.size() || where[at + 3] == ' ' || where[at + 3] == '\t' ||
            where[at + 3] == '{') {
            cut = at;
            break;
        }
    }
    // A text that starts with "if " has no location, so the cut is at 0 even when a later " if"
    // was found. The location then comes out empty and is refused below.
    if (where.compare(0, 3, "if ") == 0) cut = 0;
    if (cut != std::string::npos) {
        // Skips the two letters of a leading "if", or the three characters of " if". For "f.tcl:10
        // if {$n > 3}" the condition becomes "{$n > 3}", then "$n > 3".
        std::string condition = where.substr(cut + (cut == 0 ? 2 : 3));
        size_t start = condition.find_first_not_of(" \t");
        condition = start == std::string::npos ? "" : condition.substr(start);
        // "if {expr}" names the expression in braces, as Tcl writes it.
        if (condition.size() >= 2 && condition.front() == '{' && condition.back() == '}')
            condition = condition.substr(1, condition.size() - 2);
        if (condition.empty()) {
            message = "\"if\" needs an expression";
            return false;
        }
        // The condition is stored before the location is checked, so spec can hold a condition
        // even when the call returns false.
        spec.condition = condition;
        where = where.substr(0, cut);
    }
    // Only trailing blanks are trimmed. A leading blank keeps parse_location from matching and
    // leads to the "not a location" message.
    size_t last = where.find_last_not_of(" \t");
    where = last == std::string::npos ? "" : where.substr(0, last + 1);
    std::string file;
    int line = 0;
    if (where.empty()) {
        message = "a location is needed: FILE:LINE, LINE or a procedure name";
        return false;
    }
    // A bare LINE takes current_file, so "12" with current file "m.tcl" gives m.tcl:12.
    if (parse_location(where, file, line)) {
        if (file.empty()) file = current_file;
        if (file.empty()) {
            message = "no current file: give FILE:LINE";
            return false;
        }
        spec.file = file;
        spec.line = line;
        return true;
    }
    // Anything else without blanks is taken as a procedure name, including "ns::p" and "a.tcl:x".
    if (where.find_first_of(" \t") != std::string::npos) {
        message = "not a location: \"" + where + "\" (FILE:LINE, LINE or a procedure name)";
        return false;
    }
    spec.proc = where;
    return true;
}

std::string source_lines(const std::string &file, int first, int last, int current)
{
    std::ifstream in(file);
    if (!in) return "";
    std::ostringstream out;
    std::string text;
    // getline runs before the n <= last test, so one line past last is read but never printed.
    for (int n = 1; std::getline(in, text) && n <= last; ++n) {
        if (n < first) continue;
        char number[32];
        std::snprintf(number, sizeof number, "%s%5d  ", n == current ? "->" : "  ", n);
        out << number << text << "\n";
    }
    return out.str();
}

// Frame level 0 is shown as "(global)" whatever its call text. Other levels prefer the call with
// its arguments over the bare procedure name. The " at FILE:LINE" part appears only when the frame
// has a file.
std::string format_frame(int index, const FrameInfo &frame, bool selected, int limit)
{
    std::string out = (selected ? "* #" : "  #") + std::to_string(index) + "  ";
    if (frame.level == 0) {
        out += "(global)";
    } else {
        out += shorten(frame.call.empty() ? frame.proc : frame.call, limit);
    }
    if (!frame.file.empty()) out += " at " + frame.file + ":" + std::to_string(frame.line);
    return out + "\n";
}

// Reads the heading as alternating entries and prints only the even-indexed ones as column names.
// Each tuple is split as a key/value list and matched to the columns by key.
std::string relation_table(const std::string &value, int limit)
{
    std::vector<std::string> heading, tuples;
    if (!relation_parts(value, heading, tuples)) return "";
    std::string out;
    for (size_t i = 0; i < heading.size(); i += 2)
        out += (i ? "|" : "") + heading[i];
    out += "\n";
    // A limit of 0 or less shows every tuple. For example, 5 tuples with limit 2 show 2 rows and
    // then "… (3 more of 5 tuples)".
    size_t shown = limit > 0 && tuples.size() > static_cast<size_t>(limit)
                       ? static_cast<size_t>(limit)
                       : tuples.size();
    for (size_t t = 0; t < shown; ++t) {
        std::vector<std::string> pairs;
        split_list(tuples[t], pairs);
        for (size_t i = 0; i < heading.size(); i += 2) {
            std::string cell;
            // A column missing from a tuple gives an empty cell, and a key listed twice keeps its
            // last value.
            for (size_t k = 0; k + 1 < pairs.size(); k += 2)
                if (pairs[k] == heading[i]) cell = pairs[k + 1];
            // The same limit that caps the rows also shortens each cell.
            out += (i ? "|" : "") + shorten(cell, limit);
        }
        out += "\n";
    }
    if (shown < tuples.size())
        out += "\u2026 (" + std::to_string(tuples.size() - shown) + " more of " +
               std::to_string(tuples.size()) + " tuples)\n";
    return out;
}

// Keeps only the part of errorInfo before its Tcl trace, shows the position with two lines on each
// side when the position decodes to a file, then lists the trace entries and the error code.
std::string format_failure(const ErrorReport &report)
{
    std::string message = report.error_info;
    // "while executing" is searched first. "invoked from within" is used only when the first is
    // absent.
    size_t end = message.find("\n    while executing");
    if (end == std::string::npos) end = message.find("\n    invoked from within");
    std::string first = end == std::string::npos ? message : message.substr(0, end);
    std::string out = "The script failed: " + first + "\n";
    FramePosition where;
    if (!report.where.empty() && decode_frame(report.where, where) && !where.file.empty()) {
        out += "at " + where.file + ":" + std::to_string(where.line);
        if (!where.proc.empty()) out += " in " + where.proc;
        out += "\n" + source_lines(where.file, where.line - 2, where.line + 2, where.line);
    }
    std::vector<TraceEntry> trace = error_trace(report.error_info);
    if (!trace.empty()) {
        out += "Traceback (innermost first):\n";
        int n = 0;
        for (const TraceEntry &e : trace) {
            std::string command = e.command;
            size_t newline = command.find('\n');
            // A multi-line command is shown as its first line followed by " ...".
            if (newline != std::string::npos) command = command.substr(0, newline) + " ...";
            // errorInfo quotes the command it shows.
            if (command.size() >= 2 && command.front() == '"' && command.back() == '"')
                command = command.substr(1, command.size() - 2);
            out += "  #" + std::to_string(n++) + "  " + e.what;
            // A negative entry line means the trace gave none, and the " line N" part is left out.
            if (e.line >= 0) out += " line " + std::to_string(e.line);
            out += ": " + command + "\n";
        }
    }
    out += "error code: " + report.error_code + "\n";
    return out;
}

std::string debug_usage()
{
    return "usage: lumodbg debug ?OPTIONS? SCRIPT ?ARGS...?\n"
           "  Runs SCRIPT under the debugging shell and debugs it in this terminal.\n"
           "  It stops at the script's first command, or, when -break is given, at\n"
           "  the first breakpoint. Ctrl+C while the script runs pauses it.\n"
           "options:\n"
           "  -break LOC      a breakpoint: FILE:LINE or a procedure name (repeatable)\n"
           "  -source FILE    one more project source file (repeatable)\n"
           "  -watch VAR      a variable shown at every stop (repeatable)\n"
           "  -x FILE         read commands from FILE first, then from standard input\n"
           "  -shell SHELL    the shell to run: lumocon (default), lumowin or a path\n"
           "  -post-mortem 0  an uncaught error ends the script with its report, as\n"
           "                  lumodbg run does (default 1: stop where it was raised)\n"
           "  --help          this text\n"
           "When the commands end (end of -x FILE and of standard input) every\n"
           "breakpoint is removed and the script runs to its end. Exit status: the\n"
           "shell's (255 when the script fails, post-mortem included), 0 after quit,\n"
           "2 for a usage error.\n"
           "Type help at the (lumodbg) prompt for the commands.\n";
}

// Unwraps only when the first non-blank character is a brace or a quote and split_list yields
// exactly one word. "{a b}" gives "a b", while "{a} b", "x" and a list that fails to split come
// back unchanged.
std::string unbraced(const std::string &text)
{
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos || (text[start] != '{' && text[start] != '"')) return text;
    std::vector<std::string> words;
    return split_list(text, words) && words.size() == 1 ? words[0] : text;
}

namespace
{

bool name_character(char c)
{
    // The colon counts as a name character, so qualified names such as "a::b" continue past their
    // colons.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':';
}

} // namespace

// "puts $x" and "[set x]" read x, "$x(1)" reads the array x, and "puts $xy" does not read x,
// because the character after the match must end the name. An empty name never matches.
bool mentions_variable(const std::string &command, const std::string &name)
{
    if (name.empty()) return false;
    if (command.find("${" + name + "}") != std::string::npos) return true;
    for (const std::string &lead : {std::string("$"), std::string("set ")}) {
        std::string wanted = lead + name;
        for (size_t at = command.find(wanted); at != std::string::npos;
             at = command.find(wanted, at + 1)) {
            size_t after = at + wanted.size();
            // A match at the very end of the command also counts.
            if (after >= command.size() || !name_character(command[after]) || command[after] == '(')
                return true;
        }
    }
    return false;
}

// Compares whole space-separated names, so "c" matches "continue c cont" but "co" does not.
bool command_named(const char *names, const std::string &word)
{
    std::istringstream in(names);
    std::string name;
    while (in >> name)
        if (name == word) return true;
    return false;
}

// Joins the names with " | " and appends the arguments. For example, "continue c cont" with "?N?"
// gives "continue | c | cont ?N?". The syntax is padded to 25 characters so the texts line up; a
// longer syntax is kept whole and followed by one space.
std::string help_line(const char *names, const char *arguments, const char *text)
{
    std::istringstream in(names);
    std::string syntax, name;
    while (in >> name)
        syntax += (syntax.empty() ? "" : " | ") + name;
    if (*arguments) syntax += std::string(" ") + arguments;
    if (syntax.size() < 25) syntax.resize(25, ' ');
    return "  " + syntax + " " + text + "\n";
}

std::string help_text(const std::string &command, const std::string &lines)
{
    // No lines means the named command matched no row, and it is refused.
    if (lines.empty()) return "no command \"" + command + "\"; type help for the list\n";
    // A single command's help is its own lines, without the heading or the notes.
    if (!command.empty()) return lines;
    return "commands while the script is stopped:\n" + lines +
           "LOC is FILE:LINE, LINE (in the current file) or a procedure name.\n"
           "Enter on an empty line repeats next, step or list.\n";
}

} // namespace lumo_ide
