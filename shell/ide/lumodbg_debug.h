// lumodbg debug: the interactive debugger on top of the IDE peer. The pieces
// shared by the session loop and its tests.
#ifndef LUMO_IDE_LUMODBG_DEBUG_H
#define LUMO_IDE_LUMODBG_DEBUG_H

#include "peer.h"
#include "session.h"

#include <cstdio>
#include <string>
#include <vector>

namespace lumo_ide {

// FILE:LINE, split at the last colon. False when there is no colon or the
// line is not a positive number. A bare LINE gives file "" (the current file).
bool parse_location(const std::string &text, std::string &file, int &line);


// What lumodbg shows at a stop: the position, a few source lines around it
// (when the file can be read), the watches and the locals.
std::string format_stop(const StopReport &report, int context_lines = 3);

// The help text listing the commands.
std::string debug_help();

}  // namespace lumo_ide

#endif
