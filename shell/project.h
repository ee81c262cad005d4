// Project file: an XML document read with expat that fills
// source_list, breakpoint_list and watch_list.
#ifndef LUMO_SHELL_PROJECT_H
#define LUMO_SHELL_PROJECT_H

#include <tcl.h>

// The plain interpreter (no Tcl_Init) that only normalises file names. It is
// created by load_project_file (or on first use) and lives until the end.
extern Tcl_Interp *normalize_interp;

// Returns a new list_alloc'd copy of the result of "file normalize {name}"
// evaluated in normalize_interp (the error text when Tcl rejects it).
char *normalize_file_name(const char *name);

// The largest project file the shell reads (64 MiB).
#define PROJECT_FILE_MAX_BYTES (64L * 1024 * 1024)

// Non-zero on success, 0 on failure (file missing: no message; XML error:
// error_box with the parse-error text; not a regular file, or larger than
// PROJECT_FILE_MAX_BYTES: error_box "Project file error." with the reason).
int load_project_file(const char *path);

#endif
