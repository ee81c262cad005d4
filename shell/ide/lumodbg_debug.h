// lumodbg debug: the terminal debugger on top of DebugSession. The pieces
// shared by the session loop and its tests.
#ifndef LUMO_IDE_LUMODBG_DEBUG_H
#define LUMO_IDE_LUMODBG_DEBUG_H

#include "peer.h"
#include "session.h"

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

// The text of one frame for a backtrace: "#N  PROC (ARGS) at FILE:LINE".
std::string format_frame(int index, const FrameInfo &frame, bool selected);

// The report of a script that failed: message, position with the source
// around it, and the error's own trace.
std::string format_failure(const ErrorReport &report);

// The help texts.
std::string debug_usage();
std::string debug_help(const std::string &command = "");

} // namespace lumo_ide

#endif
