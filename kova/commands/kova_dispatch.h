// The dispatcher that serves the tuple, relation and relvar commands: look
// the subcommand up in the command's table of lumo::SubCmd rows (unique
// abbreviations allowed), check the word count against the row. The rows
// themselves come from kova_subcmds.h.
#ifndef KOVA_DISPATCH_H
#define KOVA_DISPATCH_H

#include <tcl.h>
#include <lumo/dispatch.h>

// A handler gets the full word array: objv[0] is the command, objv[1] the
// subcommand.
typedef int Kova_SubCmdProc(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// The row of the subcommand in objv[1], its word count checked; null with
// Tcl's "bad subcommand" message or the usage message from the row's syntax
// in the interpreter. `table` is sorted by name and ends with a row whose
// name is null.
template <typename Row>
const Row *Kova_FindSubCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const Row *table)
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg? ...");
        return nullptr;
    }
    const Row *row = lumo::FindSubCmd(interp, objv[1], table, "subcommand");
    if (row == nullptr) {
        return nullptr;
    }
    if (!lumo::WordCountFits(*row, objc)) {
        Tcl_WrongNumArgs(interp, 2, objv, row->syntax);
        return nullptr;
    }
    return row;
}

// The usage error of the subcommand in objv[1] (its syntax from the table),
// for handlers whose own checks find the words wrong; returns TCL_ERROR.
template <typename Row>
int Kova_SubCmdWrongArgs(Tcl_Interp *interp, Tcl_Obj *const objv[], const Row *table)
{
    const Row *row = lumo::FindSubCmd(nullptr, objv[1], table, "subcommand");
    Tcl_WrongNumArgs(interp, 2, objv, row ? row->syntax : nullptr);
    return TCL_ERROR;
}

// The object commands the package creates.
// Both are noexcept: their bodies run behind lumo::GuardCommand.
int Kova_TupleCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[]) noexcept;
int Kova_RelationCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const objv[]) noexcept;

#endif
