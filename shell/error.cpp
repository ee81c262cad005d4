// Error reporting: the ERROR_MESSAGE report to the IDE.
#include "error.h"

#include "debug_engine.h"
#include "socket.h"

#include <lumo/link_protocol.h>

#include <string.h>

// Builds the WHERE section and then the MESSAGE section in one Tcl_DString. A missing position,
// errorInfo or errorCode leaves only its own text empty, so the report always carries its six tags
// in the same order.
char *build_error_report(Tcl_Interp *interp)
{
    const char *info = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
    const char *code = Tcl_GetVar(interp, "errorCode", TCL_GLOBAL_ONLY);
    const char *where = engine_of(interp).where_text();
    Tcl_DString text;
    Tcl_DStringInit(&text);
    namespace tag = lumo::link::tag;
    Tcl_DStringAppend(&text, tag::WHERE, -1);
    if (where) Tcl_DStringAppend(&text, where, -1);
    Tcl_DStringAppend(&text, tag::WHERE_END, -1);
    Tcl_DStringAppend(&text, tag::MESSAGE, -1);
    Tcl_DStringAppend(&text, tag::ERROR_HEADING, -1);
    Tcl_DStringAppend(&text, info ? info : "", -1);
    Tcl_DStringAppend(&text, tag::CODE_HEADING, -1);
    Tcl_DStringAppend(&text, code ? code : "", -1);
    Tcl_DStringAppend(&text, "\n", -1);
    Tcl_DStringAppend(&text, tag::MESSAGE_END, -1);
    int length = Tcl_DStringLength(&text);
    // Copies length + 1 bytes so the DString's terminating NUL comes along; the copy must be made
    // before Tcl_DStringFree releases the buffer.
    char *report = Tcl_Alloc(static_cast<unsigned int>(length) + 1);
    memcpy(report, Tcl_DStringValue(&text), static_cast<size_t>(length) + 1);
    Tcl_DStringFree(&text);
    return report;
}

// Returns 1 only when the header read back is an ACK; any other kind gives 0. Tcl_Free follows
// send_message, so send_message has to be done with the text when it returns.
int report_error_to_ide(Tcl_Interp *interp)
{
    char *report = build_error_report(interp);
    send_signal(lumo::link::ERROR_MESSAGE);
    send_message(report);
    Tcl_Free(report);
    return receive_kind() == lumo::link::ACK;
}
