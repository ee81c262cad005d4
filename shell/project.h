// Project file: an XML document read with expat that fills the engine's
// sources, breakpoints and watches.
#ifndef LUMO_SHELL_PROJECT_H
#define LUMO_SHELL_PROJECT_H

#include "file_name.h" // the names read are normalised there

#include <tcl.h>

class debug_engine;

// The largest project file the shell reads (64 MiB).
#define PROJECT_FILE_MAX_BYTES (64L * 1024 * 1024)

// Non-zero on success, 0 on failure (file missing: no message; XML error:
// error_box with the parse-error text; not a regular file, or larger than
// PROJECT_FILE_MAX_BYTES: error_box "Project file error." with the reason).
int load_project_file(debug_engine &engine, const char *path);

#endif
