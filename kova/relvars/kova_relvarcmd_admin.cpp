// The relvar subcommands for transactions (eval, transaction), traces and
// constraints.
#include "kova_relvarcmd.h"
#include "kova_tclint.h"

#include <cstring>

namespace
{

// Refuses to begin or end a transaction under a running modifying
// subcommand or constraint evaluation, which would otherwise find its
// transaction ended under it.
bool transactionBusy(Tcl_Interp *interp, Kova_RelvarInfo *info, Tcl_Obj *word)
{
    if (info->changing == 0 && info->evaluating == 0) {
        return false;
    }
    Kova_InterpErrorInfoObj(interp, KOVA_CMD_RELVAR, KOVA_OP_NONE, KOVA_ERR_ONGOING_CMD, word);
    return true;
}

int depth(Kova_RelvarInfo *info)
{
    return Kova_PtrVectorSize(info->transactions);
}

// Ends the innermost transaction keeping the interpreter's state (result,
// return options) when it commits; the code is then `code`.
int endKeeping(Tcl_Interp *interp, Kova_RelvarInfo *info, int code)
{
    Tcl_InterpState state = Tcl_SaveInterpState(interp, code);
    if (Kova_RelvarObjEndTrans(interp, info, code == TCL_ERROR) != TCL_OK) {
        Tcl_DiscardInterpState(state);
        return TCL_ERROR;
    }
    return Tcl_RestoreInterpState(interp, state);
}

const char *const traceOptions[] = {"add", "info", "remove", "suspend", nullptr};
enum { TRACE_ADD, TRACE_INFO, TRACE_REMOVE, TRACE_SUSPEND };
const char *const traceTypes[] = {"transaction", "variable", nullptr};
enum { TYPE_TRANSACTION, TYPE_VARIABLE };

int traceVariable(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info,
                  int option)
{
    static const char *const usage[] = {
        "add variable relvarName ops cmdPrefix", "info variable relvarName",
        "remove variable relvarName ops cmdPrefix", "suspend variable relvarName script"};
    static const int words[] = {7, 5, 7, 6};
    if (objc < 5) {
        Tcl_WrongNumArgs(interp, 2, objv, usage[option]);
        return TCL_ERROR;
    }
    Kova_Relvar *rv = Kova_RelvarObjFindRelvar(interp, info, Tcl_GetString(objv[4]));
    if (!rv) {
        return TCL_ERROR;
    }
    if (objc != words[option]) {
        Tcl_WrongNumArgs(interp, 2, objv, usage[option]);
        return TCL_ERROR;
    }
    int flags;
    switch (option) {
    case TRACE_ADD:
        if (Kova_RelvarObjDecodeTraceOps(interp, objv[5], &flags) != TCL_OK) {
            return TCL_ERROR;
        }
        Kova_RelvarTraceAdd(&rv->traces, flags, objv[6]);
        return TCL_OK;
    case TRACE_REMOVE:
        if (Kova_RelvarObjDecodeTraceOps(interp, objv[5], &flags) != TCL_OK) {
            return TCL_ERROR;
        }
        Kova_RelvarTraceRemove(&rv->traces, flags, objv[6]);
        return TCL_OK;
    case TRACE_INFO: {
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        for (Kova_TraceInfo *t = rv->traces; t; t = t->next) {
            Tcl_Obj *pair[2] = {Kova_RelvarObjEncodeTraceFlag(t->flags), t->command};
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
        }
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    }
    default: {
        Kova_ObjRef fullName(Tcl_NewStringObj(rv->name, -1));
        rv->traceOp = KOVA_TRACEOP_SUSPENDED;
        int code = Kova_EvalBody(interp, objv[5], 5);
        if (code == TCL_ERROR) {
            Tcl_AppendObjToErrorInfo(
                interp,
                Tcl_ObjPrintf("\n    (\"in ::kova::relvar trace suspend variable\" body line %d)",
                              Tcl_GetErrorLine(interp)));
        }
        // The relvar may be gone if the script unset it.
        if (Kova_RelvarFind(info, Tcl_GetString(fullName.get())) == rv) {
            rv->traceOp = 0;
        }
        return code;
    }
    }
}

int traceTransaction(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info,
                     int option)
{
    switch (option) {
    case TRACE_ADD:
    case TRACE_REMOVE:
        if (objc != 5) {
            Tcl_WrongNumArgs(interp, 2, objv,
                             option == TRACE_ADD ? "add transaction cmdPrefix"
                                                 : "remove transaction cmdPrefix");
            return TCL_ERROR;
        }
        if (option == TRACE_ADD) {
            Kova_RelvarTraceAdd(&info->transactionTraces, KOVA_TRACEOP_EVAL, objv[4]);
        } else {
            Kova_RelvarTraceRemove(&info->transactionTraces, KOVA_TRACEOP_EVAL, objv[4]);
        }
        return TCL_OK;
    case TRACE_INFO: {
        if (objc != 4) {
            Tcl_WrongNumArgs(interp, 2, objv, "info transaction");
            return TCL_ERROR;
        }
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        for (Kova_TraceInfo *t = info->transactionTraces; t; t = t->next) {
            Tcl_ListObjAppendElement(nullptr, list, t->command);
        }
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    }
    default:
        Tcl_SetObjResult(interp, Tcl_NewStringObj("suspending eval traces not implemented", -1));
        return TCL_ERROR;
    }
}

// relvar transaction begin | end | rollback
const Kova_RelvarSubCmd transactionTable[] = {
    {"begin",
     [](Tcl_Interp *interp, int, Tcl_Obj *const[], Kova_RelvarInfo *info) {
         Kova_RelvarStartTransaction(info, 0);
         Kova_RelvarObjExecEvalTraces(interp, info, 1, depth(info));
         return TCL_OK;
     },
     3, 3, ""},
    {"end",
     [](Tcl_Interp *interp, int, Tcl_Obj *const[], Kova_RelvarInfo *info) {
         Kova_RelvarObjExecEvalTraces(interp, info, 0, depth(info));
         return endKeeping(interp, info, TCL_OK);
     },
     3, 3, ""},
    {"rollback",
     [](Tcl_Interp *interp, int, Tcl_Obj *const[], Kova_RelvarInfo *info) {
         Kova_RelvarObjExecEvalTraces(interp, info, 0, depth(info));
         Kova_RelvarObjEndTrans(interp, info, 1);
         return TCL_OK;
     },
     3, 3, ""},
    {nullptr, nullptr, 0, 0, nullptr},
};

// relvar constraint <subcommand> ...: its usage is made from these rows.
const Kova_RelvarSubCmd constraintTable[] = {
    {"delete",
     [](Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info) {
         for (int i = 3; i < objc; ++i) {
             if (Kova_RelvarObjConstraintDelete(interp, objv[i], info) != TCL_OK) {
                 return TCL_ERROR;
             }
         }
         return TCL_OK;
     },
     3, lumo::AnyWords, "?name ...?"},
    {"exists",
     [](Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info) {
         Kova_Constraint *c = Kova_RelvarObjFindConstraint(interp, info, Tcl_GetString(objv[3]));
         Tcl_SetObjResult(interp, Tcl_NewBooleanObj(c != nullptr));
         return TCL_OK;
     },
     4, 4, "name"},
    {"info",
     [](Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info) {
         return Kova_RelvarObjConstraintInfo(interp, objv[3], info);
     },
     4, 4, "name"},
    {"names",
     [](Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info) {
         return Kova_RelvarObjConstraintNames(interp, objc == 4 ? Tcl_GetString(objv[3]) : "*",
                                              info);
     },
     3, 4, "?pattern?"},
    {"member",
     [](Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info) {
         return Kova_RelvarObjConstraintMember(interp, objv[3], info);
     },
     4, 4, "relvarName"},
    {"path",
     [](Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info) {
         return Kova_RelvarObjConstraintPath(interp, objv[3], info);
     },
     4, 4, "name"},
    {nullptr, nullptr, 0, 0, nullptr},
};

} // namespace

int RelvarEvalCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    Kova_RelvarStartTransaction(info, 0);
    Kova_RelvarObjExecEvalTraces(interp, info, 1, depth(info));
    Kova_ObjRef script(objc == 3 ? objv[2] : Tcl_ConcatObj(objc - 2, objv + 2));
    int code = Kova_EvalBody(interp, script.get(), objc == 3 ? 2 : -1);
    if (code == TCL_ERROR) {
        Tcl_AppendObjToErrorInfo(interp,
                                 Tcl_ObjPrintf("\n    (\"in ::kova::relvar eval\" body line %d)",
                                               Tcl_GetErrorLine(interp)));
    }
    Kova_RelvarObjExecEvalTraces(interp, info, 0, depth(info));
    return endKeeping(interp, info, code);
}

int RelvarTransactionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    const Kova_RelvarSubCmd *row =
        lumo::FindNestedSubCmd(interp, objc, objv, 2, transactionTable, "transaction option");
    if (row == nullptr || transactionBusy(interp, info, objv[2])) {
        return TCL_ERROR;
    }
    return row->handler(interp, objc, objv, info);
}

int RelvarTraceCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    int option, type;
    if (Tcl_GetIndexFromObj(interp, objv[2], traceOptions, "trace option", 0, &option) != TCL_OK ||
        Tcl_GetIndexFromObj(interp, objv[3], traceTypes, "trace type", 0, &type) != TCL_OK) {
        return TCL_ERROR;
    }
    return type == TYPE_VARIABLE ? traceVariable(interp, objc, objv, info, option)
                                 : traceTransaction(interp, objc, objv, info, option);
}

int RelvarConstraintCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    const Kova_RelvarSubCmd *row =
        lumo::FindNestedSubCmd(interp, objc, objv, 2, constraintTable, "constraint subcommand");
    return row ? row->handler(interp, objc, objv, info) : TCL_ERROR;
}

int RelvarAssociationCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    return Kova_RelvarObjCreateAssoc(interp, objc - 2, objv + 2, info);
}

int RelvarPartitionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    if (objc % 2 == 0) {
        return Kova_RelvarCmdWrongArgs(interp, objv);
    }
    return Kova_RelvarObjCreatePartition(interp, objc - 2, objv + 2, info);
}

int RelvarCorrelationCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    bool complete = strcmp(Tcl_GetString(objv[2]), "-complete") == 0;
    if (objc == 12 && complete) {
        return Kova_RelvarCmdWrongArgs(interp, objv);
    }
    // Without "-complete", a 13th word is not read.
    int words = complete ? 11 : 10;
    return Kova_RelvarObjCreateCorrelation(interp, words, objv + 2, info);
}

int RelvarProceduralCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    return Kova_RelvarObjCreateProcedural(interp, objc - 2, objv + 2, info);
}
