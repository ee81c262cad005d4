// File names normalised in the shell's own small interpreter.
#include "file_name.h"

#include "alloc.h"

Tcl_Interp *normalize_interp = nullptr;

char *normalize_file_name(const char *name)
{
    if (!normalize_interp) normalize_interp = Tcl_CreateInterp();
    // The name goes to `file normalize` as one word: no character of it is
    // ever read as script (a name such as "a} [exec ...] {.tcl" stays a name).
    Tcl_Obj *objv[3] = {Tcl_NewStringObj("file", -1), Tcl_NewStringObj("normalize", -1),
                        Tcl_NewStringObj(name, -1)};
    for (Tcl_Obj *obj : objv)
        Tcl_IncrRefCount(obj);
    Tcl_EvalObjv(normalize_interp, 3, objv, 0);
    for (Tcl_Obj *obj : objv)
        Tcl_DecrRefCount(obj);
    char *result = shell_strdup(Tcl_GetStringResult(normalize_interp));
    Tcl_ResetResult(normalize_interp);
    return result;
}
