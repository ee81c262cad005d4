// The shared dispatcher of the ensemble-style commands.
#include "kova_dispatch.h"

// Lookup errors and usage errors are left in the interpreter. Flags 0 allow unique abbreviations
// of a subcommand.
int Kova_DispatchSubCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                        const Kova_SubCmd *table)
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg? ...");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], table, sizeof(Kova_SubCmd), "subcommand", 0,
                                  &index) != TCL_OK) {
        return TCL_ERROR;
    }
    const Kova_SubCmd &row = table[index];
    // Bounds count every word. For example, "relation tuple r" has objc 3 and fits a row with 3
    // and 3.
    if (objc < row.minWords || (row.maxWords != KOVA_ANY_WORDS && objc > row.maxWords)) {
        Tcl_WrongNumArgs(interp, 2, objv, row.syntax);
        return TCL_ERROR;
    }
    return row.handler(interp, objc, objv);
}
