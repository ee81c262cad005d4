// The relvar command: its 27-row subcommand table, which holds every usage
// text, the dispatcher, and the subcommands that change nothing.
#include "kova_relvarcmd.h"

#include <cstring>

// ANY is a local alias, used only by the table and undefined right after it so it cannot leak into
// the code below.
#define ANY KOVA_ANY_WORDS
// Tcl_GetIndexFromObjStruct walks these rows with a stride of sizeof(Kova_RelvarSubCmd) and stops
// at the null row, so a new row must keep the name as its first field and go before that row. A
// unique prefix also selects a row: "uns" picks unset, while "un" is ambiguous between union and
// unset and fails. The word counts include "relvar" and the subcommand, so "relvar delete r t
// expr" is exactly the 5 words that delete allows.
const Kova_RelvarSubCmd Kova_RelvarCmdTable[] = {
    {"association", RelvarAssociationCmd, 9, 9,
     "name refrngRelvar refrngAttrList refToSpec refToRelvar refToAttrList refrngSpec"},
    {"constraint", RelvarConstraintCmd, 3, ANY,
     "delete | info | names ?args? | member <relvar> | path <name>"},
    {"correlation", RelvarCorrelationCmd, 12, 13,
     "?-complete? name corrRelvar corr-attr-list1 relvar1 attr-list1 spec1 "
     "corr-attr-list2 relvar2 attr-list2 spec2"},
    {"create", RelvarCreateCmd, 5, ANY, "relvarName heading id1 ?id2 id3 ...?"},
    {"delete", RelvarDeleteCmd, 5, 5, "relvarName tupleVarName expr"},
    {"deleteone", RelvarDeleteOneCmd, 3, ANY,
     "relvarName relvarName ?attrName1 value1 attrName2 value2 ...?"},
    {"dunion", RelvarDunionCmd, 3, ANY, "relvarName ?relationValue ...?"},
    {"eval", RelvarEvalCmd, 3, ANY, "arg ?arg ...?"},
    {"exists", RelvarExistsCmd, 3, 3, "relvarName"},
    {"identifiers", RelvarIdentifiersCmd, 3, 3, "relvarName"},
    {"insert", RelvarInsertCmd, 3, ANY, "relvarName ?name-value-list ...?"},
    {"intersect", RelvarIntersectCmd, 3, ANY, "relvarName ?relationValue ...?"},
    {"minus", RelvarMinusCmd, 4, 4, "relvarName relationValue"},
    {"names", RelvarNamesCmd, 2, 3, "?pattern?"},
    {"partition", RelvarPartitionCmd, 7, ANY,
     "name super super-attrs sub1 sub1-attrs ?sub2 sub2-attrs sub3 sub3-attrs ...?"},
    {"path", RelvarPathCmd, 3, 3, "relvarName"},
    {"procedural", RelvarProceduralCmd, 5, ANY, "name relvarName1 ?relvarName2 ...? script"},
    {"restrictone", RelvarRestrictOneCmd, 5, ANY, "relvarValue attr value ?attr2 value 2 ...?"},
    {"set", RelvarSetCmd, 3, 4, "relvar ?relationValue?"},
    {"trace", RelvarTraceCmd, 4, ANY, "option type ?arg arg ...?"},
    {"transaction", RelvarTransactionCmd, 3, 3, "transaction option"},
    {"uinsert", RelvarUinsertCmd, 3, ANY, "relvarName ?name-value-list ...?"},
    {"union", RelvarUnionCmd, 3, ANY, "relvarName ?relationValue ...?"},
    {"unset", RelvarUnsetCmd, 2, ANY, "?relvar1 relvar2 ...?"},
    {"update", RelvarUpdateCmd, 6, 6, "relvarName tupleVarName expr script"},
    {"updateone", RelvarUpdateOneCmd, 6, 6, "relvarName tupleVarName idValueList script"},
    {"updateper", RelvarUpdatePerCmd, 4, 4, "relvarName relationValue"},
    {nullptr, nullptr, 0, 0, nullptr},
};
#undef ANY

// clientData is the Kova_RelvarInfo handed unchanged to every handler. Because the word count is
// checked against the row before the call, a handler can read objv up to minWords-1 without
// checking objc itself.
int Kova_RelvarCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_RelvarInfo *info = static_cast<Kova_RelvarInfo *>(clientData);
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg? ...");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], Kova_RelvarCmdTable, sizeof(Kova_RelvarSubCmd),
                                  "subcommand", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    const Kova_RelvarSubCmd &row = Kova_RelvarCmdTable[index];
    // For example, "relvar set" has 2 words, below set's 3..4, and reports the row's usage after
    // the first two words. Any count from minWords up is accepted when maxWords is KOVA_ANY_WORDS.
    if (objc < row.minWords || (row.maxWords != KOVA_ANY_WORDS && objc > row.maxWords)) {
        Tcl_WrongNumArgs(interp, 2, objv, row.usage);
        return TCL_ERROR;
    }
    return row.handler(interp, objc, objv, info);
}

// Handlers whose own argument checks fail use this to report the same usage text as the
// dispatcher. The lookup passes no interpreter, so a name that does not match leaves no lookup
// message and gets a bare usage error instead. Both paths return TCL_ERROR.
int Kova_RelvarCmdWrongArgs(Tcl_Interp *interp, Tcl_Obj *const objv[])
{
    int index;
    if (Tcl_GetIndexFromObjStruct(nullptr, objv[1], Kova_RelvarCmdTable, sizeof(Kova_RelvarSubCmd),
                                  "subcommand", 0, &index) != TCL_OK) {
        Tcl_WrongNumArgs(interp, 2, objv, nullptr);
        return TCL_ERROR;
    }
    Tcl_WrongNumArgs(interp, 2, objv, Kova_RelvarCmdTable[index].usage);
    return TCL_ERROR;
}

// The heading comes from objv[3], and the objc-4 words from objv[4] on go to Kova_RelvarObjNew as
// the identifiers shown in the usage text. The dispatcher's minimum of 5 words guarantees at least
// one of them.
int RelvarCreateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELVAR, KOVA_OP_CREATE);
    Kova_HeadingRef heading(Kova_TupleHeadingNewFromObj(interp, objv[3], &errInfo));
    if (!heading) {
        return TCL_ERROR;
    }
    return Kova_RelvarObjNew(interp, info, objv[2], heading.get(), objc - 4, objv + 4, &errInfo);
}

// Deletion stops at the first name that fails, and relvars deleted before it stay deleted. With no
// names (2 words), nothing is done and the result is TCL_OK.
int RelvarUnsetCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    for (int i = 2; i < objc; ++i) {
        if (Kova_RelvarObjDelete(interp, info, objv[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// Names are matched with Tcl_StringMatch glob rules. The list follows the hash table's iteration
// order, so it is not sorted.
int RelvarNamesCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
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

// The result is the name stored in the relvar found, not the text the script passed.
int RelvarPathCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    Kova_Relvar *rv = Kova_RelvarObjFindRelvar(interp, info, Tcl_GetString(objv[2]));
    if (!rv) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(rv->name, -1));
    return TCL_OK;
}

int RelvarExistsCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    Kova_Relvar *rv = Kova_RelvarObjFindRelvar(interp, info, Tcl_GetString(objv[2]));
    // A failed lookup may have left a message in the result; it is cleared so that exists returns
    // only the boolean, always with TCL_OK.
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
    // Each identifier yields one inner list of attribute names, taken from its idAttrs indices
    // into the relation's heading.
    const Kova_TupleHeading *h = Kova_RelvarRelation(rv)->heading;
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < rv->idCount; ++i) {
        Tcl_Obj *id = Tcl_NewListObj(0, nullptr);
        Kova_IntVector *attrs = rv->identifiers[i].idAttrs;
        for (Kova_IntVectorIter a = Kova_IntVectorBegin(attrs); a != Kova_IntVectorEnd(attrs);
             ++a) {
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
    // The words are "relvar restrictone name" plus attribute/value pairs, so a complete call
    // always has 3 + 2n words, an odd count. For example, 6 words means a value is missing.
    if (objc % 2 == 0) {
        Kova_ErrorInfoSetError(&errInfo, KOVA_ERR_BAD_PAIRS_LIST,
                               "attribute / value arguments must be given in pairs");
        Kova_InterpSetError(interp, &errInfo);
        return TCL_ERROR;
    }
    int id;
    Kova_TupleRef key;
    {
        // Builds the key tuple from the pairs and sets id to the identifier that the key's
        // attributes form.
        Kova_Tuple *k = Kova_RelvarObjKeyTuple(interp, rv, objc - 3, objv + 3, &id, &errInfo);
        if (!k) {
            return TCL_ERROR;
        }
        key.reset(k);
        Kova_TupleUnreference(k);
    }
    // The result has r's heading and holds at most one tuple: the stored tuple matching the key,
    // or none, giving an empty relation rather than an error.
    Kova_Relation *r = Kova_RelvarRelation(rv);
    Kova_Relation *result = Kova_RelationNew(r->heading);
    Kova_Tuple *found = Kova_RelvarFindTupleById(rv, id, key.get());
    if (found) {
        Kova_Tuple *stored = *Kova_RelationFind(r, found, nullptr);
        Kova_RelationPushBack(result, stored, nullptr);
    }
    Tcl_SetObjResult(interp, Kova_RelationObjNew(result));
    return TCL_OK;
}
