// Subcommand tables and the one dispatcher that serves the tuple and
// relation commands: look the subcommand up (unique abbreviations allowed),
// check the word count against the row, call the handler.
#ifndef KOVA_DISPATCH_H
#define KOVA_DISPATCH_H

#include <tcl.h>

// A handler gets the full word array: objv[0] is the command, objv[1] the
// subcommand.
typedef int Kova_SubCmdProc(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

#define KOVA_ANY_WORDS (-1)

struct Kova_SubCmd {
    const char *name; // first field: Tcl_GetIndexFromObjStruct reads it
    Kova_SubCmdProc *handler;
    int minWords;       // full word count, command and subcommand included
    int maxWords;       // or KOVA_ANY_WORDS
    const char *syntax; // the usage text after the two leading words
};

// `table` is sorted by name and ends with a row whose name is null.
int Kova_DispatchSubCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                        const Kova_SubCmd *table);

// The object commands the package creates.
int Kova_TupleCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Kova_RelationCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

#endif
