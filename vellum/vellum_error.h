// libharu error codes as messages, and the common failure step of the
// object commands.
#ifndef VELLUM_ERROR_H
#define VELLUM_ERROR_H

#include <tcl.h>
#include <hpdf.h>

struct hpdf_Obj;

// The message of a libharu error code; "unknown error code" for codes
// without a text. Never fails.
const char *hpdf_GetErrorMessage(HPDF_STATUS code);

// libharu's name of an error code without its HPDF_ prefix
// ("FILE_OPEN_ERROR"); "UNKNOWN" for a code it does not name.
const char *hpdf_GetErrorName(HPDF_STATUS code);

// Error codes a script can trap on: {HPDF NAME 0xCODE ?detail?} for a
// libharu error (detail names the file and the system's reason for file
// errors), {HPDF USAGE} for a wrong number of words, {HPDF ARGS} for a bad
// value. Messages stay as they are.
void hpdf_SetErrorCode(Tcl_Interp *interp, HPDF_STATUS code, const char *detail);
void hpdf_SetUsageErrorCode(Tcl_Interp *interp);
void hpdf_SetArgsErrorCode(Tcl_Interp *interp);

// True when the error code now set starts with HPDF.
bool hpdf_HasHpdfErrorCode(Tcl_Interp *interp);

// libharu's error callback: appends the code's message to the result of the
// interpreter given as user data. It never jumps out of libharu.
void hpdf_error_handler(HPDF_STATUS errorNo, HPDF_STATUS detailNo, void *userData) noexcept;

// Common failure step: when the interpreter result is still empty it becomes
// the message of code; the error code becomes {HPDF NAME 0xCODE}; then the
// document's error state is reset. Returns TCL_ERROR.
int hpdf_ReportError(Tcl_Interp *interp, hpdf_Obj *obj, HPDF_STATUS code);

// Reads the error code of obj's document: TCL_OK when clear, otherwise the
// result of hpdf_ReportError with that code.
int hpdf_CheckDocError(Tcl_Interp *interp, hpdf_Obj *obj);

// For calls judged by their returned status: TCL_OK when status is 0,
// otherwise the result of hpdf_ReportError with status.
int hpdf_CheckStatus(Tcl_Interp *interp, hpdf_Obj *obj, HPDF_STATUS status);

#endif
