// Message boxes on standard error.
#include "boxes.h"

#include "platform.h"

#include <stdio.h>

void error_box(const char *text)
{
    message_box("Error", text);
}

void info_box(const char *text)
{
    message_box("Information", text);
}

// Joins the global errorInfo variable and the interpreter's error line into one text, shown under
// the title "Lumo Error".
void show_error_info_box(Tcl_Interp *interp)
{
    const char *info = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
    Tcl_DString text;
    Tcl_DStringInit(&text);
    Tcl_DStringAppend(&text, ">>> errorInfo <<<\n", -1);
    // An unset errorInfo gives a null pointer; its section then stays empty.
    Tcl_DStringAppend(&text, info ? info : "", -1);
    char line[64];
    // The 64 bytes hold the fixed heading and the digits of any int.
    snprintf(line, sizeof line, "\n\n>>> errorLine <<<\n%d", Tcl_GetErrorLine(interp));
    Tcl_DStringAppend(&text, line, -1);
    message_box("Lumo Error", Tcl_DStringValue(&text));
    // Frees the dynamic string only after message_box has used its value.
    Tcl_DStringFree(&text);
}
