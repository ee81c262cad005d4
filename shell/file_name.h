// File names as the debugger compares them: normalised by Tcl's `file
// normalize`, for the project file's lists and the IDE's breakpoints alike.
#ifndef LUMO_SHELL_FILE_NAME_H
#define LUMO_SHELL_FILE_NAME_H

#include <tcl.h>

// The plain interpreter (no Tcl_Init) that only normalises file names. It is
// created by load_project_file (or on first use) and lives until the end.
extern Tcl_Interp *normalize_interp;

// Returns a new shell_alloc'd copy of the result of "file normalize {name}"
// evaluated in normalize_interp (the error text when Tcl rejects it).
char *normalize_file_name(const char *name);

#endif
