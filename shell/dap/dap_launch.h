// The launch request's attributes, checked and resolved before the shell
// starts.
#ifndef LUMO_DAP_LAUNCH_H
#define LUMO_DAP_LAUNCH_H

#include "dap_transport.h"

#include <string>
#include <utility>
#include <vector>

namespace lumo_dap
{

struct LaunchConfig {
    std::string program;                                  // absolute path of the script
    std::vector<std::string> args;                        // the script's arguments
    std::string cwd;                                      // working directory of the shell
    std::vector<std::pair<std::string, std::string>> env; // set (value) for the shell
    std::vector<std::string> unset_env;                   // removed for the shell (null in "env")
    bool stop_on_entry = false;
    bool no_debug = false;            // debug flag 0: run only
    std::vector<std::string> sources; // absolute paths: the program, then "sources"
    std::string shell = "lumocon";    // the shell's name
    std::string shell_program;        // its resolved path
};

// Reads and checks the attributes; false with a message the user can act on.
bool parse_launch(const json &arguments, LaunchConfig &config, std::string &error);

// The shell program for a name ("lumocon", "lumowin"): $LUMOCON / $LUMOWIN
// when set, else the program beside lumodap, else in $LUMO_BIN_DIR.
std::string resolve_shell(const std::string &name);

// An absolute path with "." and ".." gone and the directories' symbolic links
// resolved (the last component is kept): the form of Tcl's file normalize.
std::string normalize_path(const std::string &path);

} // namespace lumo_dap

#endif
