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
    // changing counts modifying subcommands under way, since modifyFrame raises and lowers it
    // around its work. evaluating is nonzero during constraint scripts; either one blocks
    // transaction commands.
    if (info->changing == 0 && info->evaluating == 0) {
        return false;
    }
    Kova_InterpErrorInfoObj(interp, KOVA_CMD_RELVAR, KOVA_OP_NONE, KOVA_ERR_ONGOING_CMD, word);
    return true;
}

int depth(Kova_RelvarInfo *info)
{
    // The depth after a begin, or before an end, is what the eval traces receive; 1 means the
    // outermost transaction.
    return info->transactions->size();
}

// Ends the innermost transaction keeping the interpreter's state (result,
// return options) when it commits; the code is then `code`.
int endKeeping(Tcl_Interp *interp, Kova_RelvarInfo *info, int code)
{
    // The state is saved before ending, because ending may run constraint scripts that overwrite
    // the result. A code of TCL_ERROR ends the transaction as failed. If ending fails, the saved
    // state is dropped and the error from ending stands; otherwise the restore gives back the
    // result and returns `code`.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, code);
    if (Kova_RelvarObjEndTrans(interp, info, code == TCL_ERROR) != TCL_OK) {
        Tcl_DiscardInterpState(state);
        return TCL_ERROR;
    }
    return Tcl_RestoreInterpState(interp, state);
}

// The relvar of a variable trace (objv[4]), known to exist.
Kova_Relvar *tracedRelvar(Tcl_Interp *interp, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    // Callers reach this only after findTraceType has already found the relvar named by word 4.
    return Kova_RelvarObjFindRelvar(interp, info, Tcl_GetString(objv[4]));
}

// Adds (or removes) the variable trace of objv[5]'s operations and objv[6]'s
// command prefix.
int changeVariableTrace(Tcl_Interp *interp, Tcl_Obj *const objv[], Kova_RelvarInfo *info, bool add)
{
    Kova_Relvar *rv = tracedRelvar(interp, objv, info);
    int flags;
    // The ops word is decoded before any change, so bad ops leave the trace list as it was.
    if (Kova_RelvarObjDecodeTraceOps(interp, objv[5], &flags) != TCL_OK) {
        return TCL_ERROR;
    }
    if (add) {
        Kova_RelvarTraceAdd(&rv->traces, flags, objv[6]);
    } else {
        Kova_RelvarTraceRemove(&rv->traces, flags, objv[6]);
    }
    return TCL_OK;
}

int variableTraceInfo(Tcl_Interp *interp, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    Kova_Relvar *rv = tracedRelvar(interp, objv, info);
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (Kova_TraceInfo *t = rv->traces; t; t = t->next) {
        // Each entry is a two-element list: the encoded ops, then the command prefix, in the
        // list's stored order.
        Tcl_Obj *pair[2] = {Kova_RelvarObjEncodeTraceFlag(t->flags), t->command};
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int suspendVariableTraces(Tcl_Interp *interp, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    Kova_Relvar *rv = tracedRelvar(interp, objv, info);
    // The name is copied before the script runs, because the script may unset the relvar and leave
    // rv no longer valid to read.
    Kova_ObjRef fullName(Tcl_NewStringObj(rv->name, -1));
    // Traces stay suspended while the body runs. They are cleared to 0 afterwards only if the same
    // record is still registered under the copied name.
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

int transactionTraceInfo(Tcl_Interp *interp, Kova_RelvarInfo *info)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    // Only the command prefixes are listed, since every transaction trace is added with
    // KOVA_TRACEOP_EVAL.
    for (Kova_TraceInfo *t = info->transactionTraces; t; t = t->next) {
        Tcl_ListObjAppendElement(nullptr, list, t->command);
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

// relvar trace <option> <type> ...: one table of the two types per option,
// so that each pair has its own row, word count and usage. The types come in
// this order in every table.
enum { TYPE_TRANSACTION, TYPE_VARIABLE };

// The word counts include the leading words; for example, relvar trace add variable name ops cmd
// is 7 words.
const Kova_RelvarSubCmd addTraceTypes[] = {
    {"transaction",
     [](Tcl_Interp *, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info) {
         Kova_RelvarTraceAdd(&info->transactionTraces, KOVA_TRACEOP_EVAL, objv[4]);
         return TCL_OK;
     },
     5, 5, "cmdPrefix"},
    {"variable",
     [](Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info) {
         return changeVariableTrace(interp, objv, info, true);
     },
     7, 7, "relvarName ops cmdPrefix"},
    {nullptr, nullptr, 0, 0, nullptr},
};

const Kova_RelvarSubCmd infoTraceTypes[] = {
    {"transaction",
     [](Tcl_Interp *interp, int, Tcl_Obj *const[], Kova_RelvarInfo *info) {
         return transactionTraceInfo(interp, info);
     },
     4, 4, ""},
    {"variable",
     [](Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info) {
         return variableTraceInfo(interp, objv, info);
     },
     5, 5, "relvarName"},
    {nullptr, nullptr, 0, 0, nullptr},
};

const Kova_RelvarSubCmd removeTraceTypes[] = {
    {"transaction",
     [](Tcl_Interp *, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info) {
         Kova_RelvarTraceRemove(&info->transactionTraces, KOVA_TRACEOP_EVAL, objv[4]);
         return TCL_OK;
     },
     5, 5, "cmdPrefix"},
    {"variable",
     [](Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info) {
         return changeVariableTrace(interp, objv, info, false);
     },
     7, 7, "relvarName ops cmdPrefix"},
    {nullptr, nullptr, 0, 0, nullptr},
};

const Kova_RelvarSubCmd suspendTraceTypes[] = {
    // Refused whatever follows.
    {"transaction",
     [](Tcl_Interp *interp, int, Tcl_Obj *const[], Kova_RelvarInfo *) {
         Tcl_SetObjResult(interp, Tcl_NewStringObj("suspending eval traces not implemented", -1));
         return TCL_ERROR;
     },
     4, lumo::AnyWords, ""},
    {"variable",
     [](Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info) {
         return suspendVariableTraces(interp, objv, info);
     },
     6, 6, "relvarName script"},
    {nullptr, nullptr, 0, 0, nullptr},
};

// The row of objv[3] in the option's table of types, its word count checked.
// A variable trace's relvar is looked up first: an unknown relvar is reported
// before a wrong word count once the name is there.
const Kova_RelvarSubCmd *findTraceType(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                                       Kova_RelvarInfo *info, const Kova_RelvarSubCmd *types)
{
    // objv[3] picks the type. A null return means the error is already in the interpreter.
    const Kova_RelvarSubCmd *row = lumo::FindSubCmd(interp, objv[3], types, "trace type");
    if (row == nullptr) {
        return nullptr;
    }
    // row - types is the row's index, and TYPE_VARIABLE matches it because every table lists the
    // types in the same order. objc >= 5 makes sure word 4 exists. For example, `relvar trace info
    // variable nosuch extra` reports the unknown relvar rather than the extra word.
    if (row - types == TYPE_VARIABLE && objc >= 5 && tracedRelvar(interp, objv, info) == nullptr) {
        return nullptr;
    }
    if (!lumo::WordCountFits(*row, objc)) {
        // The usage repeats the first four words; an empty syntax is passed as null so that
        // nothing follows them.
        Tcl_WrongNumArgs(interp, 4, objv, *row->syntax != '\0' ? row->syntax : nullptr);
        return nullptr;
    }
    return row;
}

// relvar trace add | info | remove | suspend: each option's row names its
// table of types.
struct TraceOption {
    const char *name; // first member: the array is a Tcl index table
    const Kova_RelvarSubCmd *types;
};
const TraceOption traceOptions[] = {
    {"add", addTraceTypes},         {"info", infoTraceTypes}, {"remove", removeTraceTypes},
    {"suspend", suspendTraceTypes}, {nullptr, nullptr},
};

// relvar transaction begin | end | rollback
const Kova_RelvarSubCmd transactionTable[] = {
    {"begin",
     [](Tcl_Interp *interp, int, Tcl_Obj *const[], Kova_RelvarInfo *info) {
         // begin opens an explicit transaction, not a single-command one, then runs the eval
         // traces with 1 and the new depth.
         Kova_RelvarStartTransaction(info, 0);
         Kova_RelvarObjExecEvalTraces(interp, info, 1, depth(info));
         return TCL_OK;
     },
     3, 3, ""},
    {"end",
     [](Tcl_Interp *interp, int, Tcl_Obj *const[], Kova_RelvarInfo *info) {
         // The eval traces run with 0 while the transaction is still open. Ending then commits,
         // and the interpreter's result is kept.
         Kova_RelvarObjExecEvalTraces(interp, info, 0, depth(info));
         return endKeeping(interp, info, TCL_OK);
     },
     3, 3, ""},
    {"rollback",
     [](Tcl_Interp *interp, int, Tcl_Obj *const[], Kova_RelvarInfo *info) {
         Kova_RelvarObjExecEvalTraces(interp, info, 0, depth(info));
         // Passing 1 ends the transaction as failed, as an error would. The command then returns
         // TCL_OK.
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
         // Constraints are deleted in order, stopping at the first failure. With no names the
         // command does nothing and returns TCL_OK.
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
         // Any message left by a failed lookup is replaced by the boolean, so exists never fails.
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
         // Without a pattern, "*" lists every constraint.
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
    // The explicit transaction is opened and the eval traces run before the script. Unlike relvar
    // transaction, eval does not go through transactionBusy.
    Kova_RelvarStartTransaction(info, 0);
    Kova_RelvarObjExecEvalTraces(interp, info, 1, depth(info));
    // One word is run as it stands. Several words are joined with Tcl_ConcatObj; for example,
    // relvar eval a b runs "a b". The ref holds the joined object for the length of the
    // evaluation.
    Kova_ObjRef script(objc == 3 ? objv[2] : Tcl_ConcatObj(objc - 2, objv + 2));
    int code = Kova_EvalBody(interp, script.get(), objc == 3 ? 2 : -1);
    if (code == TCL_ERROR) {
        Tcl_AppendObjToErrorInfo(interp,
                                 Tcl_ObjPrintf("\n    (\"in ::kova::relvar eval\" body line %d)",
                                               Tcl_GetErrorLine(interp)));
    }
    // The script's code, including break or return, is passed to endKeeping. Only TCL_ERROR rolls
    // the transaction back; any other code commits and is returned.
    Kova_RelvarObjExecEvalTraces(interp, info, 0, depth(info));
    return endKeeping(interp, info, code);
}

int RelvarTransactionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    const Kova_RelvarSubCmd *row =
        lumo::FindNestedSubCmd(interp, objc, objv, 2, transactionTable, "transaction option");
    // The busy check comes after the lookup, so an unknown or badly formed option is reported
    // first.
    if (row == nullptr || transactionBusy(interp, info, objv[2])) {
        return TCL_ERROR;
    }
    return row->handler(interp, objc, objv, info);
}

int RelvarTraceCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    const TraceOption *option = lumo::FindSubCmd(interp, objv[2], traceOptions, "trace option");
    if (option == nullptr) {
        return TCL_ERROR;
    }
    // The option's row supplies the table of types, and the type's row both checks the word count
    // and handles the command.
    const Kova_RelvarSubCmd *type = findTraceType(interp, objc, objv, info, option->types);
    return type ? type->handler(interp, objc, objv, info) : TCL_ERROR;
}

int RelvarConstraintCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    const Kova_RelvarSubCmd *row =
        lumo::FindNestedSubCmd(interp, objc, objv, 2, constraintTable, "constraint subcommand");
    return row ? row->handler(interp, objc, objv, info) : TCL_ERROR;
}

int RelvarAssociationCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    // Every word after "relvar association" is passed through unchanged.
    return Kova_RelvarObjCreateAssoc(interp, objc - 2, objv + 2, info);
}

int RelvarPartitionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    // After the two fixed words the count must be odd, so an even objc is a usage error. For
    // example, relvar partition name super attrs sub1 attrs1 is 7 words.
    if (objc % 2 == 0) {
        return Kova_RelvarCmdWrongArgs(interp, objv);
    }
    return Kova_RelvarObjCreatePartition(interp, objc - 2, objv + 2, info);
}

int RelvarCorrelationCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    // When the flag is present it is counted among the words passed on, so 11 words from objv[2]
    // are read instead of 10. With the flag, objc 12 is one word short and gets the usage error.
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
    // Every word after "relvar procedural" is passed through unchanged.
    return Kova_RelvarObjCreateProcedural(interp, objc - 2, objv + 2, info);
}
