// The shell's message boxes, written to standard error as "title: text"
// (platform.h's message_box).
#ifndef LUMO_SHELL_BOXES_H
#define LUMO_SHELL_BOXES_H

#include <tcl.h>

void error_box(const char *text);             // title "Error"
void show_error_info_box(Tcl_Interp *interp); // title "Lumo Error"
void info_box(const char *text);              // title "Information"

#endif
