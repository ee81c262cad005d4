// The relvar command: its subcommand table (the RELVAR_ROW lines of
// kova_subcmds.h, which hold every usage text), the dispatcher, and the
// subcommands that change nothing.
#include "kova_relvarcmd.h"

#include <cstring>

#include <lumo/no_throw.h>

// Rows come from KOVA_RELVAR_ROWS in kova_subcmds.h. The null row ends the table, both for
// dispatch and for building usage text.
const Kova_RelvarSubCmd Kova_RelvarCmdTable[] = {
    KOVA_RELVAR_ROWS(KOVA_SUBCMD_ROW) // {"name", handler, minWords, maxWords, "syntax"},
    {nullptr, nullptr, 0, 0, nullptr},
};
// Adding or removing a RELVAR_ROW line breaks this assertion until the count here is changed to
// match.
static_assert(sizeof(Kova_RelvarCmdTable) / sizeof(Kova_RelvarCmdTable[0]) == 27 + 1,
              "27 relvar subcommands");

int Kova_RelvarCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[]) noexcept
{
    // A Kova_NoMemory thrown by a handler is turned into an interpreter error that names the
    // subcommand and the byte count; other errors come back as the handler's Tcl code.
    return lumo::GuardCommand(interp, [&] {
        Kova_RelvarInfo *info = static_cast<Kova_RelvarInfo *>(clientData);
        const Kova_RelvarSubCmd *row = Kova_FindSubCmd(interp, objc, objv, Kova_RelvarCmdTable);
        // A null row means the lookup has already left its error in the interpreter.
        if (!row) {
            return TCL_ERROR;
        }
        try {
            return row->handler(interp, objc, objv, info);
        } catch (const Kova_NoMemory &e) {
            Kova_InterpNoMemory(interp, KOVA_CMD_RELVAR, row->name, e.bytes);
            return TCL_ERROR;
        }
    });
}

int Kova_RelvarCmdWrongArgs(Tcl_Interp *interp, Tcl_Obj *const objv[])
{
    // The usage text comes from the same table as dispatch, so each subcommand's syntax is written
    // in one place only.
    return Kova_SubCmdWrongArgs(interp, objv, Kova_RelvarCmdTable);
}

int RelvarCreateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELVAR, KOVA_OP_CREATE);
    // Word 2 is the relvar name and word 3 its heading; the objc - 4 words from word 4 on are
    // passed through. The heading stays owned by the ref, and the callee gets a plain pointer.
    Kova_HeadingRef heading(Kova_TupleHeadingNewFromObj(interp, objv[3], &errInfo));
    if (!heading) {
        return TCL_ERROR;
    }
    return Kova_RelvarObjNew(interp, info, objv[2], heading.get(), objc - 4, objv + 4, &errInfo);
}

int RelvarUnsetCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    // Names are deleted in order, and the loop stops at the first failure, leaving the earlier
    // deletions done. With no names given the result is TCL_OK.
    for (int i = 2; i < objc; ++i) {
        if (Kova_RelvarObjDelete(interp, info, objv[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

int RelvarNamesCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    // With no pattern every name is listed. Names come in hash-table order, not sorted, and are
    // matched with Tcl glob rules.
    const char *pattern = objc == 3 ? Tcl_GetString(objv[2]) : nullptr;
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&info->relvarTable, &search); e;
         e = Tcl_NextHashEntry(&search)) {
        const char *name = static_cast<const char *>(Tcl_GetHashKey(&info->relvarTable, e));
        if (!pattern || Tcl_StringMatch(name, pattern)) {
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(name, -1));
        }
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int RelvarPathCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    Kova_Relvar *rv = Kova_RelvarObjFindRelvar(interp, info, Tcl_GetString(objv[2]));
    if (!rv) {
        return TCL_ERROR;
    }
    // The result is the stored name of the relvar found, not the word as it was typed.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(rv->name, -1));
    return TCL_OK;
}

int RelvarExistsCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    Kova_Relvar *rv = Kova_RelvarObjFindRelvar(interp, info, Tcl_GetString(objv[2]));
    // A failed lookup may leave an error message behind; resetting makes the result only the
    // boolean, and the command never fails.
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(rv != nullptr));
    return TCL_OK;
}

int RelvarIdentifiersCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    Kova_Relvar *rv = Kova_RelvarObjLookup(interp, info, objv[2]);
    if (!rv) {
        return TCL_ERROR;
    }
    const Kova_TupleHeading *h = Kova_RelvarRelation(rv)->heading;
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    // Each identifier becomes a list of attribute names, in the order its stored offsets into the
    // heading give.
    for (int i = 0; i < rv->idCount; ++i) {
        Tcl_Obj *id = Tcl_NewListObj(0, nullptr);
        Kova_IntVector *attrs = rv->identifiers[i].idAttrs;
        for (Kova_IntVectorIter a = attrs->begin(); a != attrs->end(); ++a) {
            Tcl_ListObjAppendElement(nullptr, id,
                                     Tcl_NewStringObj(Kova_TupleHeadingFetch(h, *a)->name, -1));
        }
        Tcl_ListObjAppendElement(nullptr, list, id);
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int RelvarRestrictOneCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    Kova_Relvar *rv = Kova_RelvarObjLookup(interp, info, objv[2]);
    if (!rv) {
        return TCL_ERROR;
    }
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELVAR, KOVA_OP_RESTRICTONE);
    // Three fixed words are followed by attribute/value pairs, so objc must be odd. For example,
    // objc 7 gives two pairs, while objc 6 leaves one word unpaired.
    if (objc % 2 == 0) {
        Kova_ErrorInfoSetError(&errInfo, KOVA_ERR_BAD_PAIRS_LIST,
                               "attribute / value arguments must be given in pairs");
        Kova_InterpSetError(interp, &errInfo);
        return TCL_ERROR;
    }
    int id;
    Kova_RelvarKey key;
    if (!key.fill(interp, rv, objc - 3, objv + 3, &id, &errInfo)) {
        return TCL_ERROR;
    }
    Kova_Relation *r = Kova_RelvarRelation(rv);
    Kova_Relation *result = Kova_RelationNew(r->heading);
    // The index yields a tuple equal to the relvar's own. Kova_RelationFind fetches the stored
    // tuple itself, so that the result holds that tuple. With no match the result is an empty
    // relation with the same heading.
    Kova_Tuple *found = Kova_RelvarFindTupleById(rv, id, key.get());
    if (found) {
        Kova_Tuple *stored = *Kova_RelationFind(r, found, nullptr);
        Kova_RelationPushBack(result, stored, nullptr);
    }
    Tcl_SetObjResult(interp, Kova_RelationObjNew(result));
    return TCL_OK;
}
