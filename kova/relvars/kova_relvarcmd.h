// The relvar command: its subcommand table (with the usage texts) and the
// handlers, which share the frame of the modifying subcommands.
#ifndef KOVA_RELVARCMD_H
#define KOVA_RELVARCMD_H

#include <tcl.h>
#include "kova_dispatch.h"
#include "kova_relationobj.h"
#include "kova_relvarobj.h"
#include "kova_subcmds.h"
#include "kova_tupleobj.h"

typedef int Kova_RelvarSubCmdProc(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                                  Kova_RelvarInfo *info);

// One row of the relvar command's table; handlers with rules of their own
// (odd counts, optional leading words) check the rest of the words.
typedef lumo::SubCmd<Kova_RelvarSubCmdProc *> Kova_RelvarSubCmd;

// The table, in its order, ending with a null row.
extern const Kova_RelvarSubCmd Kova_RelvarCmdTable[];

// The usage error of the subcommand in objv[1].
int Kova_RelvarCmdWrongArgs(Tcl_Interp *interp, Tcl_Obj *const objv[]);

// The handlers, one per RELVAR_ROW line of kova_subcmds.h.
#define KOVA_RELVAR_HANDLER(name, handler, ...)                                                    \
    int handler(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
KOVA_RELVAR_ROWS(KOVA_RELVAR_HANDLER)
#undef KOVA_RELVAR_HANDLER

#endif
