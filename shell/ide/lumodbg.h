// lumodbg: the command-line IDE for lumocon. Each subcommand is one function;
// `debug` lives in lumodbg_debug.cpp.
#ifndef LUMO_IDE_LUMODBG_H
#define LUMO_IDE_LUMODBG_H

// lumodbg run SCRIPT ?ARGS?: runs the script under lumocon with debugging
// off, on this terminal; prints a script error readably; returns the shell's
// exit status. argv[0] is "run".
int lumodbg_run_main(int argc, char **argv);

// lumodbg debug ...: the interactive debugger, defined in lumodbg_debug.cpp.
// argv[0] is "debug".
int lumodbg_debug_main(int argc, char **argv);

#endif
