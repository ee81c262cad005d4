// File names normalised in the shell's own small interpreter.
#include "file_name.h"

file_name_normaliser::~file_name_normaliser()
{
    if (interp_) Tcl_DeleteInterp(interp_);
}

Tcl_Interp *file_name_normaliser::interp()
{
    if (!interp_) interp_ = Tcl_CreateInterp();
    return interp_;
}

std::string file_name_normaliser::normalise(const char *name)
{
    Tcl_Interp *normaliser = interp();
    // The name goes to `file normalize` as one word: no character of it is
    // ever read as script (a name such as "a} [exec ...] {.tcl" stays a name).
    Tcl_Obj *objv[3] = {Tcl_NewStringObj("file", -1), Tcl_NewStringObj("normalize", -1),
                        Tcl_NewStringObj(name, -1)};
    for (Tcl_Obj *obj : objv)
        Tcl_IncrRefCount(obj);
    Tcl_EvalObjv(normaliser, 3, objv, 0);
    for (Tcl_Obj *obj : objv)
        Tcl_DecrRefCount(obj);
    std::string result = Tcl_GetStringResult(normaliser);
    Tcl_ResetResult(normaliser);
    return result;
}
