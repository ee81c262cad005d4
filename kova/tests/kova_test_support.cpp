// Built without stubs: creates an interpreter from the linked Tcl library
// and initialises the stubs tables that the core calls through.
#include "kova_test_support.h"

#include <cstdlib>
#include <cstdio>

Tcl_Interp *KovaTestInterp()
{
    static Tcl_Interp *interp = nullptr;
    if (!interp) {
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        // The stub library's initialiser (the macro form checks only).
        if ((Tcl_InitStubs)(interp, "8.5", 0) == nullptr ||
            TclTomMathInitializeStubs(interp, "8.5", 0, 0) == nullptr) {
            fprintf(stderr, "cannot initialise Tcl stubs: %s\n", Tcl_GetStringResult(interp));
            abort();
        }
    }
    return interp;
}

std::string KovaErrorCode(Tcl_Interp *interp)
{
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *code = nullptr;
    std::string result;
    if (Tcl_DictObjGet(nullptr, options, key, &code) == TCL_OK && code) {
        result = Tcl_GetString(code);
    }
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return result;
}
