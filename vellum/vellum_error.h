// libharu error codes as messages, and the common failure step of the
// object commands.
#ifndef VELLUM_ERROR_H
#define VELLUM_ERROR_H

#include <tcl.h>
#include <hpdf.h>

struct hpdf_Obj;

// The message of a libharu error code; "unknown error code" for codes
// without a text. Never fails.
const char *hpdf_getErrorMessage(HPDF_STATUS code);

// libharu's error callback: appends the code's message to the result of the
// interpreter given as user data. It never jumps out of libharu.
void hpdf_error_handler(HPDF_STATUS errorNo, HPDF_STATUS detailNo, void *userData);

// Common failure step: when the interpreter result is still empty it becomes
// the message of code; then the document's error state is reset. Returns
// TCL_ERROR.
int hpdf_ReportError(Tcl_Interp *interp, hpdf_Obj *obj, HPDF_STATUS code);

// Reads the error code of obj's document: TCL_OK when clear, otherwise the
// result of hpdf_ReportError with that code.
int hpdf_CheckDocError(Tcl_Interp *interp, hpdf_Obj *obj);

// For calls judged by their returned status: TCL_OK when status is 0,
// otherwise the result of hpdf_ReportError with status.
int hpdf_CheckStatus(Tcl_Interp *interp, hpdf_Obj *obj, HPDF_STATUS status);

#endif
