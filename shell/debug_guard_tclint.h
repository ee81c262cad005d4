// Breakpoint conditions compiled into a procedure's bytecode on the fast
// debug path (used by shell_tclint.cpp's compilation for breakpoints). A
// breakpoint line whose condition has a guard (debug_condition_guard.h) and
// which starts one command (on that line alone) is compiled as
//
//     guard: the condition's variables exist and the test is 0? -> fast
//     slow:  the command with every command of the line an invocation (the
//            trace sees them and decides the hit as without the guard)
//     fast:  the command inlined as Tcl compiles it
//
// so that a false condition costs the test, with no invocation and no trace
// callback. The fast copy may invoke commands (a procedure called on the
// line): the trace passes those by at once. It must run no script or
// expression of its own (their commands would be seen as the line's); when
// it would, the line keeps the slow form.
#ifndef LUMO_SHELL_DEBUG_GUARD_TCLINT_H
#define LUMO_SHELL_DEBUG_GUARD_TCLINT_H

#include "debug_condition_guard.h"

#include <tcl.h>

#include <string>
#include <vector>

class debug_engine;
struct Command;
struct CompileEnv;

using command_compiler = int (*)(Tcl_Interp *, Tcl_Parse *, Command *, CompileEnv *);

// The command of a breakpoint line that carries its condition's guard.
struct guarded_command {
    const char *start = nullptr; // its text in the body being compiled
    int length = 0;
    condition_guard guard;
};

// Finds the guarded commands of a procedure body (text..end, its first line
// body_line of file).
std::vector<guarded_command> find_guarded_commands(const debug_engine &engine,
                                                   const std::string &file, const char *text,
                                                   const char *end, int body_line);

// Which copy of a guarded command is being compiled.
enum class guarded_copy { none, slow, fast };
guarded_copy guarded_copy_compiling();

// Compiles the guarded command g, the command Tcl is compiling (as its
// command's compiler would), in the three parts above. compiler_of gives
// the compiler of a command as Tcl has it (the filter of breakpoint lines
// may have replaced it). TCL_ERROR leaves the command to Tcl (which
// discards what was emitted).
int compile_guarded(Tcl_Interp *interp, CompileEnv *envPtr, const guarded_command &g,
                    command_compiler (*compiler_of)(Command *));

#endif
