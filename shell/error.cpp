// Error reporting: message boxes on standard error and the
// DEBUG_ERROR_MESSAGE report to the IDE.
#include "error.h"

#include "debug.h"
#include "platform.h"
#include "socket.h"

#include <stdio.h>
#include <string.h>

void error_box(const char *text)
{
    message_box("Error", text);
}

void info_box(const char *text)
{
    message_box("Information", text);
}

void show_error_info_box(Tcl_Interp *interp)
{
    const char *info = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
    Tcl_DString text;
    Tcl_DStringInit(&text);
    Tcl_DStringAppend(&text, ">>> errorInfo <<<\n", -1);
    Tcl_DStringAppend(&text, info ? info : "", -1);
    char line[64];
    snprintf(line, sizeof line, "\n\n>>> errorLine <<<\n%d", Tcl_GetErrorLine(interp));
    Tcl_DStringAppend(&text, line, -1);
    message_box("Lumo Error", Tcl_DStringValue(&text));
    Tcl_DStringFree(&text);
}

char *build_error_report(Tcl_Interp *interp)
{
    const char *info = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
    const char *code = Tcl_GetVar(interp, "errorCode", TCL_GLOBAL_ONLY);
    const char *where = where_text_string();
    Tcl_DString text;
    Tcl_DStringInit(&text);
    Tcl_DStringAppend(&text, "[WHERE]", -1);
    if (where) Tcl_DStringAppend(&text, where, -1);
    Tcl_DStringAppend(&text, "[/WHERE]", -1);
    Tcl_DStringAppend(&text, "[MESSAGE]----- Error Message -----\n", -1);
    Tcl_DStringAppend(&text, info ? info : "", -1);
    Tcl_DStringAppend(&text, "\n\n----- Error Code -----\n", -1);
    Tcl_DStringAppend(&text, code ? code : "", -1);
    Tcl_DStringAppend(&text, "\n[/MESSAGE]", -1);
    int length = Tcl_DStringLength(&text);
    char *report = Tcl_Alloc(static_cast<unsigned int>(length) + 1);
    memcpy(report, Tcl_DStringValue(&text), static_cast<size_t>(length) + 1);
    Tcl_DStringFree(&text);
    return report;
}

int report_error_to_ide(Tcl_Interp *interp)
{
    char *report = build_error_report(interp);
    send_signal(DEBUG_ERROR_MESSAGE);
    send_message(report);
    Tcl_Free(report);
    return receive_kind() == DEBUG_ACK;
}
