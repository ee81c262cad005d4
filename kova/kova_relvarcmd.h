// The relvar command: its subcommand table (with the usage texts) and the
// handlers, which share the frame of the modifying subcommands.
#ifndef KOVA_RELVARCMD_H
#define KOVA_RELVARCMD_H

#include <tcl.h>
#include "kova_relvarobj.h"

typedef int Kova_RelvarSubCmdProc(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                                  Kova_RelvarInfo *info);

// One row of the relvar command's table. `minWords`/`maxWords` count every
// word, the command included (KOVA_ANY_WORDS: no upper bound); handlers with
// rules of their own (odd counts, optional leading words) check the rest.
struct Kova_RelvarSubCmd {
    const char *name; // first field: Tcl_GetIndexFromObjStruct reads it
    Kova_RelvarSubCmdProc *handler;
    int minWords;
    int maxWords;
    const char *usage;
};

// The table, in its order, ending with a null row.
extern const Kova_RelvarSubCmd Kova_RelvarCmdTable[];

// The usage error of the subcommand in objv[1].
int Kova_RelvarCmdWrongArgs(Tcl_Interp *interp, Tcl_Obj *const objv[]);

int RelvarAssociationCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarConstraintCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarCorrelationCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarCreateCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarDeleteCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarDeleteOneCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarDunionCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarEvalCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarExistsCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarIdentifiersCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarInsertCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarIntersectCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarMinusCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarNamesCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarPartitionCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarPathCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarProceduralCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarRestrictOneCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarSetCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarTraceCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarTransactionCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarUinsertCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarUnionCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarUnsetCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarUpdateCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarUpdateOneCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);
int RelvarUpdatePerCmd(Tcl_Interp *, int, Tcl_Obj *const[], Kova_RelvarInfo *);

#endif
