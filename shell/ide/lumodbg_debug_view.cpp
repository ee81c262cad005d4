// What lumodbg debug shows: stops, variables and the help text.
#include "lumodbg_debug.h"

#include <tcl.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lumo_ide {

bool parse_location(const std::string &text, std::string &file, int &line) {
    size_t colon = text.rfind(':');
    std::string number = colon == std::string::npos ? text : text.substr(colon + 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
    line = std::atoi(number.c_str());
    if (line <= 0) return false;
    file = colon == std::string::npos ? std::string() : text.substr(0, colon);
    return colon == std::string::npos || !file.empty();
}

namespace {

std::string show_item(const VariableItem &item) {
    if (item.error) return "    " + item.name + ": " + item.value + "\n";
    std::string type = item.type.empty() ? "" : "  (" + item.type + ")";
    return "    " + item.name + " = " + item.value + type + "\n";
}

std::string show_section(const char *title, const std::string &section) {
    std::vector<VariableItem> items;
    std::string out = std::string(title) + ":";
    if (section.empty()) return out + " none\n";
    out += "\n";
    if (!parse_variable_items(section, items)) return out + "    " + section + "\n";
    for (const VariableItem &item : items) out += show_item(item);
    return out;
}

std::string source_lines(const std::string &file, int line, int context) {
    std::ifstream in(file);
    if (!in) return "";
    std::ostringstream out;
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
        if (n < line - context) continue;
        if (n > line + context) break;
        char number[32];
        std::snprintf(number, sizeof number, "%s%5d  ", n == line ? "->" : "  ", n);
        out << number << text << "\n";
    }
    return out.str();
}

}  // namespace

std::string format_stop(const StopReport &report, int context_lines) {
    FramePosition where;
    std::string out;
    if (decode_frame(report.where, where) && !where.file.empty()) {
        out += "stopped at " + where.file + ":" + std::to_string(where.line);
        if (!where.proc.empty()) out += " in " + where.proc;
        out += "\n" + source_lines(where.file, where.line, context_lines);
    } else {
        out += "stopped (" + (where.type.empty() ? std::string("unknown") : where.type) +
               " frame, no source file)\n";
    }
    if (!where.cmd.empty()) {
        std::string cmd = where.cmd;
        size_t newline = cmd.find('\n');
        if (newline != std::string::npos) cmd = cmd.substr(0, newline) + " ...";
        out += "next command: " + cmd + "\n";
    }
    out += show_section("watches", report.watch);
    out += show_section("locals", report.locals);
    return out;
}

std::string debug_help() {
    return "usage: lumodbg debug ?-source FILE? ?-break FILE:LINE? ?-watch VAR? ?-x FILE? SCRIPT ?ARGS?\n"
           "  Runs SCRIPT under lumocon with debugging on. -source adds a project\n"
           "  source file, -break a breakpoint, -watch a watch variable (each may be\n"
           "  repeated); -x FILE reads commands from FILE before the terminal.\n"
           "  Ctrl+C while the script runs pauses it.\n"
           "\n"
           "commands while the script is stopped:\n"
           "  break FILE:LINE | b LINE   set a breakpoint, or remove it if set\n"
           "  clear                      remove every breakpoint\n"
           "  continue | c               run to the next breakpoint\n"
           "  step | s                   step into: next command in a project source\n"
           "  next | n                   step over: next command on this level\n"
           "  out | finish               step out: next command one level up\n"
           "  until FILE:LINE | u LINE   run to that line, passing breakpoints\n"
           "  print VAR | p VAR          show a variable (arrays element by element)\n"
           "  eval SCRIPT | e SCRIPT     evaluate a script where the script stopped\n"
           "  watch VAR | w VAR          add a watch variable\n"
           "  unwatch VAR                remove a watch variable\n"
           "  where                      show the stop again\n"
           "  help | h                   this text\n"
           "  quit | q                   end the session and the script\n"
           "At the end of the commands (end of -x FILE and of standard input) the\n"
           "session removes every breakpoint and lets the script run to its end.\n";
}

}  // namespace lumo_ide
