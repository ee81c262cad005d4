// where_text: the position of the last command that ran in a project source
// file, kept by the execution trace (debug.cpp) and read by the error report
// (error.cpp).
#ifndef LUMO_SHELL_DEBUG_WHERE_H
#define LUMO_SHELL_DEBUG_WHERE_H

#include <tcl.h>

// The frame description (an info frame list) of that command, or nullptr.
// The object is held with one reference; read its text with
// where_text_string().
extern Tcl_Obj *where_text;

// The text of where_text, or nullptr when there is none.
const char *where_text_string(void);

// Drops where_text (app_init calls it just before the script runs).
void clear_where_text(void);

#endif
