// Relation subcommands that evaluate scripts or expressions per tuple:
// foreach, restrict, restrictwith, update, extend, summarize, summarizeby.
//
// Each command pins the tuples it walks (Kova_PinnedTuples) and holds its
// own references on the words it evaluates, so a script that changes or
// discards the variables holding them cannot disturb the loop.
#include "kova_relationcmd.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <numeric>
#include <string>

#include "kova_tclint.h"
#include "kova_tupleexpr.h"
#include "kova_valuepool.h"

namespace
{

// Sets a variable in the caller's scope; false with Tcl's error.
bool bindVar(Tcl_Interp *interp, Tcl_Obj *name, Tcl_Obj *value)
{
    Kova_ObjRef hold(value);
    return Tcl_ObjSetVar2(interp, name, nullptr, value, TCL_LEAVE_ERR_MSG) != nullptr;
}

// Unsets the named variables when the guard goes (once armed), without
// disturbing the interpreter's result, return options or error information.
class VarUnsetter
{
public:
    explicit VarUnsetter(Tcl_Interp *interp) : interp_(interp), armed_(false) {}
    VarUnsetter(Tcl_Interp *interp, Tcl_Obj *name) : interp_(interp), armed_(false) { add(name); }
    VarUnsetter(const VarUnsetter &) = delete;
    VarUnsetter &operator=(const VarUnsetter &) = delete;
    ~VarUnsetter()
    {
        if (!armed_) {
            return;
        }
        Tcl_InterpState state = Tcl_SaveInterpState(interp_, TCL_OK);
        for (const Kova_ObjRef &name : names_) {
            Tcl_UnsetVar2(interp_, Tcl_GetString(name.get()), nullptr, 0);
        }
        Tcl_RestoreInterpState(interp_, state);
    }
    void add(Tcl_Obj *name) { names_.emplace_back(name); }
    void arm() { armed_ = true; }

private:
    Tcl_Interp *interp_;
    Kova_OpsVector<Kova_ObjRef> names_;
    bool armed_;
};

// Runs the command of `words` in the current frame and gives its result
// (false on an error), leaving the interpreter's result empty. The
// interpreter's execution traces do not see it: the script never ran it.
bool askTcl(Tcl_Interp *interp, std::initializer_list<const char *> words, std::string *answer)
{
    Kova_TclTracesQuiet quiet(interp);
    Kova_OpsVector<Kova_ObjRef> objs;
    Kova_OpsVector<Tcl_Obj *> objv;
    for (const char *w : words) {
        objs.emplace_back(Tcl_NewStringObj(w, -1));
        objv.push_back(objs.back().get());
    }
    bool ok = Tcl_EvalObjv(interp, int(objv.size()), objv.data(), 0) == TCL_OK;
    if (ok) {
        *answer = Tcl_GetString(Tcl_GetObjResult(interp));
    }
    Tcl_ResetResult(interp);
    return ok;
}

// Whether binding `name` per tuple could be seen by anything but the
// expression: a variable of that name with traces, or an array (which Tcl
// refuses to set). A name Tcl would read as an array element or namespace
// path counts as seen.
bool bindingIsVisible(Tcl_Interp *interp, const char *name)
{
    for (const char *c = name; *c; ++c) {
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
              *c == '_')) {
            return true;
        }
    }
    std::string traces, isArray;
    return !askTcl(interp, {"::trace", "info", "variable", name}, &traces) || !traces.empty() ||
           !askTcl(interp, {"::array", "exists", name}, &isArray) || isArray != "0";
}

// Whether `word`, as the current frame resolves it, is the command `proc`
// (named `origin` when given) without execution traces, so that kova may
// do what it does itself.
bool isUnwatchedCommand(Tcl_Interp *interp, const std::string &word, Tcl_ObjCmdProc *proc,
                        const char *origin = nullptr)
{
    std::string resolved, traces;
    Tcl_CmdInfo info;
    return proc != nullptr && askTcl(interp, {"::namespace", "origin", word.c_str()}, &resolved) &&
           (origin == nullptr || resolved == origin) &&
           Tcl_GetCommandInfo(interp, resolved.c_str(), &info) && info.isNativeObjectProc &&
           info.objProc == proc &&
           askTcl(interp, {"::trace", "info", "execution", resolved.c_str()}, &traces) &&
           traces.empty();
}

// The procedure of Tcl's own ::tcl::mathop::+, as a fresh interpreter has
// it (a script may have replaced the command in this one).
Tcl_ObjCmdProc *builtinSumProc()
{
    static Tcl_ObjCmdProc *proc = [] {
        Tcl_ObjCmdProc *found = nullptr;
        Tcl_Interp *fresh = Tcl_CreateInterp();
        Tcl_CmdInfo info;
        if (Tcl_GetCommandInfo(fresh, "::tcl::mathop::+", &info) && info.isNativeObjectProc) {
            found = info.objProc;
        }
        Tcl_DeleteInterp(fresh);
        return found;
    }();
    return proc;
}

// Compiles `expr` for evaluation by kova over tuples of `heading` bound to
// the variable `varName`; false where the interpreter must evaluate it.
// An expression whose commands kova would do itself is left to Tcl while
// the interpreter has execution traces, so that they see every command.
bool compileOverTupleVar(Tcl_Interp *interp, Kova_TupleExpr *native, Tcl_Obj *expr,
                         Kova_TupleHeading *heading, const char *varName)
{
    int length;
    const char *text = Tcl_GetStringFromObj(expr, &length);
    return native->compile(text, length, heading, varName) &&
           (native->command().empty() ||
            (!Kova_TclInterpTraced(interp) &&
             isUnwatchedCommand(interp, native->command(), Kova_TupleCmd)));
}

// The same for a summary's expressions over groups of tuples of `heading`
// bound as a relation to `varName`.
bool compileOverRelationVar(Tcl_Interp *interp, Kova_TupleExpr *native, Tcl_Obj *expr,
                            Kova_TupleHeading *heading, const char *varName)
{
    int length;
    const char *text = Tcl_GetStringFromObj(expr, &length);
    if (!native->compileOverGroup(text, length, heading, varName)) {
        return false;
    }
    if ((!native->command().empty() || !native->sumCommand().empty()) &&
        Kova_TclInterpTraced(interp)) {
        return false;
    }
    return (native->command().empty() ||
            isUnwatchedCommand(interp, native->command(), Kova_RelationCmd)) &&
           (native->sumCommand().empty() ||
            isUnwatchedCommand(interp, native->sumCommand(), builtinSumProc(), "::tcl::mathop::+"));
}

// For few tuples the checks would cost more than kova's evaluation saves.
const int nativeFrom = 8;

// Appends a body line to the error information.
void addBodyLine(Tcl_Interp *interp, const char *format)
{
    Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf(format, Tcl_GetErrorLine(interp)));
}

void storeValue(Kova_Tuple *t, int slot, Tcl_Obj *value)
{
    Tcl_IncrRefCount(value);
    t->values[slot] = value;
}

// Evaluates a boolean expression, word `word` of the command; TCL_ERROR
// with Tcl's error.
int exprBoolean(Tcl_Interp *interp, Tcl_Obj *expr, int word, bool *answer)
{
    int value;
    if (Kova_EvalExprBoolean(interp, expr, word, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    *answer = value != 0;
    return TCL_OK;
}

// The triples of extend and summarize: `base` extended by one attribute per
// name/type/expression triple in objv[0..objc-1]. Null with the error
// reported. The expressions go to `exprs`.
Kova_TupleHeading *extendHeading(Tcl_Interp *interp, const Kova_TupleHeading *base, int objc,
                                 Tcl_Obj *const objv[], Kova_ErrorInfo *errInfo,
                                 Kova_OpsVector<Kova_ObjRef> *exprs)
{
    if (objc % 3 != 0) {
        Kova_ErrorInfoSetError(errInfo, KOVA_ERR_BAD_TRIPLE_LIST,
                               "attribute / type / expression arguments must be given in triples");
        Kova_InterpSetError(interp, errInfo);
        return nullptr;
    }
    Kova_TupleHeading *heading = Kova_TupleHeadingExtend(base, objc / 3);
    for (int i = 0; i < objc; i += 3) {
        if (!Kova_TupleHeadingAddFromObjs(heading, interp, objv[i], objv[i + 1], errInfo)) {
            Kova_TupleHeadingDelete(heading);
            return nullptr;
        }
        exprs->emplace_back(objv[i + 2]);
    }
    return heading;
}

// Expressions kova evaluates itself, one per expression (null where the
// interpreter evaluates it).
typedef Kova_OpsVector<std::unique_ptr<Kova_TupleExpr>> NativeExprs;

// Fills the new attributes of `t` (from slot `first` on) by evaluating the
// expressions and coercing each value to its attribute's type; equal values
// of an attribute are shared through its pool in `pools`.
// `nativeValue(k, pool)` gives expression k's value where kova evaluates it
// (else null); `bind` is called before the interpreter evaluates one (false
// with an error). Expression k is word `firstWord` + 3k of the command.
template <typename Native, typename Bind>
int evalNewValues(Tcl_Interp *interp, Kova_Tuple *t, int first,
                  const Kova_OpsVector<Kova_ObjRef> &exprs, int firstWord,
                  Kova_OpsVector<Kova_ValuePool> &pools, Kova_ErrorInfo *errInfo,
                  Native nativeValue, Bind bind)
{
    for (size_t k = 0; k < exprs.size(); ++k) {
        Tcl_Obj *value = nativeValue(k, &pools[k]);
        bool pooled = value != nullptr; // kova's numbers come from the pool
        if (pooled) {
            Tcl_IncrRefCount(value); // as Tcl_ExprObj gives it
        } else if (!bind() || Kova_EvalExpr(interp, exprs[k].get(), firstWord + 3 * int(k),
                                            &value) != TCL_OK) {
            return TCL_ERROR;
        }
        Kova_Attribute *attr = Kova_TupleHeadingFetch(t->heading, first + (int)k);
        Tcl_Obj *converted = Kova_AttributeConvertValueToType(interp, attr, value, errInfo);
        if (converted == nullptr) {
            Tcl_DecrRefCount(value);
            return TCL_ERROR;
        }
        Kova_ObjRef held(converted);
        storeValue(t, first + (int)k,
                   pooled && converted == value ? converted : pools[k].share(converted));
        Tcl_DecrRefCount(value);
    }
    return TCL_OK;
}

// Gives `t`, a tuple extended by values from slot `first` on, its hash
// before it is stored: `baseHash`, that of the values before `first` (kept by
// every stored tuple), plus the new values', so those are not hashed again.
void setExtendedHash(unsigned baseHash, Kova_Tuple *t, int first)
{
    unsigned hash = baseHash;
    int degree = Kova_TupleDegree(t);
    for (int k = first; k < degree; ++k) {
        hash += Kova_AttributeHashValue(t->heading->start[k], t->values[k]);
    }
    Kova_TupleSetKnownHash(t, hash);
}

} // namespace

int RelationForeachCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_Relation *r = Kova_RelationCmdGetRelation(interp, objv[3]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    Kova_IntVectorPtr order;
    if (objc > 5) {
        int descending = 0;
        if (objc == 7 && Kova_RelationCmdGetOrdering(interp, objv[4], &descending) != TCL_OK) {
            return TCL_ERROR;
        }
        Kova_IntVectorPtr attrs(
            Kova_RelationCmdSortAttrs(interp, r, objv[objc - 2], KOVA_OP_FOREACH));
        if (!attrs) {
            return TCL_ERROR;
        }
        order.reset(Kova_RelationSort(r, attrs.get(), descending));
    }
    Kova_PinnedTuples tuples(r);
    Kova_ObjRef varName(objv[2]);
    Kova_ObjRef script(objv[objc - 1]);
    VarUnsetter unsetter(interp, objv[2]);
    if (tuples.size() > 0) {
        unsetter.arm(); // an empty relation leaves the variable as it was
    }
    Tcl_ResetResult(interp);
    for (int i = 0; i < tuples.size(); ++i) {
        Kova_Relation *single = Kova_RelationNew(tuples.heading());
        Kova_RelationPushDistinct(single, tuples[order ? order->fetch(i) : i]);
        if (!bindVar(interp, varName.get(), Kova_RelationObjNew(single))) {
            return TCL_ERROR;
        }
        int code = Kova_EvalBody(interp, script.get(), objc - 1);
        if (code == TCL_OK || code == TCL_CONTINUE) {
            continue;
        }
        if (code == TCL_BREAK) {
            break;
        }
        if (code == TCL_ERROR) {
            addBodyLine(interp, "\n    (\"relation foreach\" body line %d)");
        }
        return code;
    }
    return TCL_OK;
}

namespace
{

// Walking tuples in order, the records of later ones and their first
// values are fetched ahead (a large relation's tuples lie all over the heap).
void prefetchAhead(const Kova_PinnedTuples &tuples, int i)
{
    Kova_PrefetchWalk([&tuples](int j) { return tuples[j]; }, i, tuples.size());
}

// The relation of `obj` once more, after kova asked Tcl whether a binding
// would be seen: a script standing in for one of the commands asked could
// have given the value another representation, freeing the relation taken
// before. The value is the same, so the relation taken again is equal; an
// expression compiled over the old heading is only used if the heading is
// still the same record.
Kova_Relation *relationAfterAsking(Tcl_Interp *interp, Tcl_Obj *obj,
                                   const Kova_TupleHeading *compiledOver, bool *useNative)
{
    Kova_Relation *r = Kova_RelationCmdGetRelation(interp, obj);
    if (r != nullptr && r->heading != compiledOver) {
        *useNative = false;
    }
    return r;
}

// The tuples of the relation of `relationObj` for which `native` (when
// `useNative`) or, where it declines, `test` (binding the tuple, then
// evaluating) sets *keep, in order, as the command's result; the first
// failure ends it. The tuples are pinned before the first `test`.
template <typename Test>
int restrictTuples(Tcl_Interp *interp, Tcl_Obj *relationObj, const Kova_TupleHeading *compiledOver,
                   bool useNative, const Kova_TupleExpr &native, Test test)
{
    Kova_Relation *r = relationAfterAsking(interp, relationObj, compiledOver, &useNative);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    Kova_PinnedTuples tuples(r, Kova_PinnedTuples::deferred);
    Kova_RelationPtr result(Kova_RelationNew(tuples.heading()));
    for (int i = 0; i < tuples.size(); ++i) {
        prefetchAhead(tuples, i);
        bool keep;
        if (!useNative || !native.truth(tuples[i], &keep)) {
            tuples.pin();
            if (test(tuples[i], &keep) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        if (keep) {
            Kova_RelationPushDistinct(result.get(), tuples[i]);
        }
    }
    return Kova_RelationCmdSetResult(interp, result.release());
}

} // namespace

int RelationRestrictCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_Relation *r = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    Kova_HeadingRef heading(r->heading);
    Kova_ObjRef varName(objv[3]);
    Kova_ObjRef expr(objv[4]);
    VarUnsetter unsetter(interp, objv[3]);
    unsetter.arm();
    // An expression of attribute values, numbers and texts is evaluated
    // here, without binding the tuple, unless binding it would be seen.
    Kova_TupleExpr native;
    const char *name = Tcl_GetString(varName.get());
    bool useNative = Kova_RelationCardinality(r) >= nativeFrom && !bindingIsVisible(interp, name) &&
                     compileOverTupleVar(interp, &native, expr.get(), heading.get(), name);
    return restrictTuples(interp, objv[2], heading.get(), useNative, native,
                          [&](Kova_Tuple *t, bool *keep) {
                              if (!bindVar(interp, varName.get(), Kova_TupleObjNew(t))) {
                                  return TCL_ERROR;
                              }
                              return exprBoolean(interp, expr.get(), 4, keep);
                          });
}

int RelationRestrictWithCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_Relation *r = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    Kova_HeadingRef heading(r->heading);
    Kova_ObjRef expr(objv[3]);
    int degree = Kova_TupleHeadingSize(heading.get());
    Kova_OpsVector<Kova_ObjRef> names;
    for (int k = 0; k < degree; ++k) {
        names.emplace_back(Tcl_NewStringObj(Kova_TupleHeadingFetch(heading.get(), k)->name, -1));
    }
    VarUnsetter unsetter(interp);
    for (int k = 0; k < degree; ++k) {
        unsetter.add(names[k].get());
    }
    // Every attribute's variable goes afterwards, even when no tuple set it.
    unsetter.arm();
    // An expression of numbers and texts is evaluated here, without binding
    // the variables, unless binding them would be seen. (For a few tuples
    // the checks would cost more than they save.)
    Kova_TupleExpr native;
    int length;
    const char *text = Tcl_GetStringFromObj(expr.get(), &length);
    bool useNative =
        Kova_RelationCardinality(r) >= nativeFrom && native.compile(text, length, heading.get());
    for (int k = 0; useNative && k < degree; ++k) {
        useNative = !bindingIsVisible(interp, Kova_TupleHeadingFetch(heading.get(), k)->name);
    }
    return restrictTuples(interp, objv[2], heading.get(), useNative, native,
                          [&](Kova_Tuple *t, bool *keep) {
                              for (int k = 0; k < degree; ++k) {
                                  if (!bindVar(interp, names[k].get(), t->values[k])) {
                                      return TCL_ERROR;
                                  }
                              }
                              return exprBoolean(interp, expr.get(), 3, keep);
                          });
}

int RelationUpdateCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_Relation *r = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    Kova_PinnedTuples tuples(r);
    Kova_ObjRef varName(objv[3]);
    Kova_ObjRef expr(objv[4]);
    Kova_ObjRef script(objv[5]);
    VarUnsetter unsetter(interp, objv[3]);
    unsetter.arm();
    Kova_TupleHeading *heading = tuples.heading();
    Kova_RelationPtr result(Kova_RelationNew(heading));
    Kova_RelationReserve(result.get(), tuples.size());
    for (int i = 0; i < tuples.size(); ++i) {
        bool change;
        if (!bindVar(interp, varName.get(), Kova_TupleObjNew(tuples[i])) ||
            exprBoolean(interp, expr.get(), 4, &change) != TCL_OK) {
            return TCL_ERROR;
        }
        if (!change) {
            if (!Kova_RelationPushBack(result.get(), tuples[i], nullptr)) {
                Kova_CharPtr text(Kova_TupleStringOf(tuples[i]));
                Kova_InterpErrorInfo(interp, KOVA_CMD_RELATION, KOVA_OP_UPDATE,
                                     KOVA_ERR_DUPLICATE_TUPLE, text.get());
                return TCL_ERROR;
            }
            continue;
        }
        int code = Kova_EvalBody(interp, script.get(), 5);
        if (code == TCL_ERROR) {
            addBodyLine(interp, "\n    (\"in ::kova::relation update\" body line %d)");
            return TCL_ERROR;
        }
        if (code == TCL_BREAK) {
            break;
        }
        // Any other outcome supplies the replacement tuple as its result.
        Kova_ObjRef replacement(Tcl_GetObjResult(interp));
        if (Tcl_ConvertToType(interp, replacement.get(), &Kova_TupleObjType) != TCL_OK) {
            return TCL_ERROR;
        }
        Kova_TupleRef newTuple(Kova_TupleObjTuple(replacement.get()));
        if (!Kova_TupleHeadingEqual(heading, newTuple->heading)) {
            Kova_InterpErrorInfoObj(interp, KOVA_CMD_RELATION, KOVA_OP_UPDATE,
                                    KOVA_ERR_HEADING_NOT_EQUAL, replacement.get());
            return TCL_ERROR;
        }
        Kova_IntVectorPtr orderMap(Kova_TupleHeadingNewOrderMap(heading, newTuple->heading));
        if (!Kova_RelationPushBack(result.get(), newTuple.get(), orderMap.get())) {
            Kova_InterpErrorInfoObj(interp, KOVA_CMD_RELATION, KOVA_OP_UPDATE,
                                    KOVA_ERR_DUPLICATE_TUPLE, replacement.get());
            return TCL_ERROR;
        }
    }
    return Kova_RelationCmdSetResult(interp, result.release());
}

int RelationExtendCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_Relation *r = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELATION, KOVA_OP_EXTEND);
    Kova_OpsVector<Kova_ObjRef> exprs;
    Kova_TupleHeading *heading =
        extendHeading(interp, r->heading, objc - 4, objv + 4, &errInfo, &exprs);
    if (heading == nullptr) {
        return TCL_ERROR;
    }
    Kova_RelationPtr result(Kova_RelationNew(heading));
    Kova_HeadingRef rHeading(r->heading);
    Kova_ObjRef varName(objv[3]);
    VarUnsetter unsetter(interp, objv[3]);
    unsetter.arm();
    int degree = Kova_TupleHeadingSize(rHeading.get());
    // Expressions of attribute values, numbers and texts are evaluated here,
    // without binding the tuple, unless binding it would be seen; the tuple
    // is bound for the first expression the interpreter evaluates.
    NativeExprs natives;
    const char *name = Tcl_GetString(varName.get());
    if (Kova_RelationCardinality(r) >= nativeFrom && !bindingIsVisible(interp, name)) {
        for (const Kova_ObjRef &expr : exprs) {
            natives.emplace_back(new Kova_TupleExpr);
            if (!compileOverTupleVar(interp, natives.back().get(), expr.get(), rHeading.get(),
                                     name)) {
                natives.back().reset();
            }
        }
    }
    bool useNative = !natives.empty();
    r = relationAfterAsking(interp, objv[2], rHeading.get(), &useNative);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    if (!useNative) {
        natives.clear();
    }
    Kova_PinnedTuples tuples(r, Kova_PinnedTuples::deferred);
    Kova_RelationReserve(result.get(), tuples.size());
    Kova_OpsVector<Kova_ValuePool> pools = Kova_ValuePool::forAttributes(heading, degree);
    for (int i = 0; i < tuples.size(); ++i) {
        prefetchAhead(tuples, i);
        bool bound = false;
        auto bind = [&] {
            if (!bound) {
                bound = true;
                tuples.pin();
                return bindVar(interp, varName.get(), Kova_TupleObjNew(tuples[i]));
            }
            return true;
        };
        if (natives.empty() && !bind()) {
            return TCL_ERROR;
        }
        Kova_Tuple *t = Kova_TupleExtend(tuples[i], heading);
        auto nativeValue = [&](size_t k, Kova_ValuePool *pool) {
            return k < natives.size() && natives[k] ? natives[k]->value(tuples[i], pool) : nullptr;
        };
        if (evalNewValues(interp, t, degree, exprs, 6, pools, &errInfo, nativeValue, bind) !=
            TCL_OK) {
            Kova_TupleDelete(t);
            return TCL_ERROR;
        }
        setExtendedHash(Kova_TupleHash(tuples[i]), t, degree);
        Kova_RelationPushDistinct(result.get(), t); // extends a distinct tuple
    }
    return Kova_RelationCmdSetResult(interp, result.release());
}

namespace
{

// The sub-relations of a summary, one per group of the summarized relation,
// freed unless handed out.
class SubRelations
{
public:
    explicit SubRelations(int count) : subs_(count, nullptr), uses_(count, 0) {}
    ~SubRelations()
    {
        for (Kova_Relation *sub : subs_) {
            Kova_RelationDelete(sub);
        }
    }
    SubRelations(const SubRelations &) = delete;
    SubRelations &operator=(const SubRelations &) = delete;
    void use(int group) { ++uses_[group]; }
    int uses(int group) const { return uses_[group]; }
    Kova_Relation *&operator[](int group) { return subs_[group]; }
    // The sub-relation for one more use: the last use takes it over.
    Kova_Relation *take(int group)
    {
        if (--uses_[group] > 0) {
            return Kova_RelationShallowCopy(subs_[group]);
        }
        Kova_Relation *sub = subs_[group];
        subs_[group] = nullptr;
        return sub;
    }

private:
    Kova_OpsVector<Kova_Relation *> subs_;
    Kova_OpsVector<int> uses_;
};

// Summarizes `r` per tuple of a relation with heading `perHeading`: the
// tuples of `r` are grouped (`groupOf` giving each tuple's group), and
// `perGroup` gives each of the `perCount` per tuples' group or -1.
// `makeBase(i, heading, &hash)` makes per tuple i with the result's heading,
// its values filled in and their hash given, without running a script.
// objv[0] names the variable bound to each sub-relation, objv[1..] are the
// triples.
template <typename MakeBase>
int summarize(Tcl_Interp *interp, Kova_Relation *r, const Kova_OpsVector<int> &groupOf,
              int groupCount, const Kova_TupleHeading *perHeading, int perCount, MakeBase makeBase,
              const Kova_OpsVector<int> &perGroup, int objc, Tcl_Obj *const objv[],
              Kova_ErrorInfo *errInfo)
{
    Kova_OpsVector<Kova_ObjRef> exprs;
    Kova_TupleHeading *heading =
        extendHeading(interp, perHeading, objc - 1, objv + 1, errInfo, &exprs);
    if (heading == nullptr) {
        return TCL_ERROR;
    }
    Kova_RelationPtr result(Kova_RelationNew(heading));
    Kova_PinnedTuples tuples(r);

    Kova_OpsVector<int> groupSize(groupCount, 0);
    for (int j = 0; j < tuples.size(); ++j) {
        ++groupSize[groupOf[j]];
    }
    // Expressions of counts, sums, numbers and texts are evaluated here,
    // over the group's tuples, unless binding the variable would be seen.
    // When all of them are, a group's relation is made only for the
    // interpreter, when kova declines a value.
    Kova_ObjRef varName(objv[0]);
    const char *name = Tcl_GetString(varName.get());
    NativeExprs natives;
    bool allNative = false;
    if (perCount >= nativeFrom && !bindingIsVisible(interp, name)) {
        allNative = true;
        for (const Kova_ObjRef &expr : exprs) {
            natives.emplace_back(new Kova_TupleExpr);
            if (!compileOverRelationVar(interp, natives.back().get(), expr.get(), tuples.heading(),
                                        name)) {
                natives.back().reset();
                allNative = false;
            }
        }
    }
    // Each group's tuples in r's order: the first, and the next of each.
    Kova_OpsVector<int> first, next;
    if (!natives.empty()) {
        first.assign(size_t(groupCount), -1);
        next.assign(size_t(tuples.size()), -1);
        Kova_OpsVector<int> last(size_t(groupCount), -1);
        for (int j = 0; j < tuples.size(); ++j) {
            int group = groupOf[j];
            (last[group] < 0 ? first[group] : next[last[group]]) = j;
            last[group] = j;
        }
    }
    auto groupRelation = [&](int group) {
        Kova_Relation *sub = Kova_RelationNew(tuples.heading());
        if (group >= 0) {
            Kova_RelationReserve(sub, groupSize[group]);
            for (int j = first[group]; j >= 0; j = next[j]) {
                Kova_RelationPushDistinct(sub, tuples[j]);
            }
        }
        return sub;
    };

    // Otherwise build the sub-relations the per tuples need in one pass
    // over r, so each keeps r's order and r is read in its own order.
    SubRelations subs(allNative ? 0 : groupCount);
    for (int i = 0; !allNative && i < perCount; ++i) {
        if (perGroup[i] >= 0) {
            subs.use(perGroup[i]);
        }
    }
    for (int j = 0; !allNative && j < tuples.size(); ++j) {
        int group = groupOf[j];
        if (subs.uses(group) > 0) {
            if (subs[group] == nullptr) {
                subs[group] = Kova_RelationNew(tuples.heading());
                Kova_RelationReserve(subs[group], groupSize[group]);
            }
            Kova_RelationPushDistinct(subs[group], tuples[j]);
        }
    }

    // The members of the per tuples' groups in the order kova evaluates
    // them, so that each next one is fetched ahead.
    Kova_OpsVector<int> walk;
    if (!natives.empty()) {
        walk.reserve(size_t(tuples.size()));
        for (int i = 0; i < perCount; ++i) {
            for (int j = perGroup[i] >= 0 ? first[perGroup[i]] : -1; j >= 0; j = next[j]) {
                walk.push_back(j);
            }
        }
    }
    auto walkAt = [&](int n) { return tuples[walk[n]]; };
    int walked = 0;

    VarUnsetter unsetter(interp, objv[0]);
    unsetter.arm();
    int degree = Kova_TupleHeadingSize(perHeading);
    Kova_RelationReserve(result.get(), perCount);
    Kova_OpsVector<Kova_ValuePool> pools = Kova_ValuePool::forAttributes(heading, degree);
    for (int i = 0; i < perCount; ++i) {
        int group = perGroup[i];
        for (int n = group >= 0 && !natives.empty() ? groupSize[group] : 0; n > 0; --n, ++walked) {
            Kova_PrefetchWalk(walkAt, walked, int(walk.size()));
        }
        bool bound = false;
        auto bind = [&] {
            if (bound) {
                return true;
            }
            bound = true;
            // A per tuple without matches is summarized over an empty relation.
            Kova_Relation *sub = allNative    ? groupRelation(group)
                                 : group >= 0 ? subs.take(group)
                                              : Kova_RelationNew(tuples.heading());
            return bindVar(interp, varName.get(), Kova_RelationObjNew(sub));
        };
        if (natives.empty() && !bind()) {
            return TCL_ERROR;
        }
        bool matched = group >= 0 && !natives.empty();
        Kova_TupleExpr::Group members{tuples.data(), next.data(), matched ? first[group] : -1,
                                      matched ? groupSize[group] : 0};
        auto nativeValue = [&](size_t k, Kova_ValuePool *pool) {
            return k < natives.size() && natives[k] ? natives[k]->value(members, pool) : nullptr;
        };
        unsigned baseHash;
        Kova_Tuple *t = makeBase(i, heading, &baseHash);
        if (evalNewValues(interp, t, degree, exprs, 7, pools, errInfo, nativeValue, bind) !=
            TCL_OK) {
            Kova_TupleDelete(t);
            return TCL_ERROR;
        }
        setExtendedHash(baseHash, t, degree);
        Kova_RelationPushDistinct(result.get(), t); // extends a distinct tuple
    }
    return Kova_RelationCmdSetResult(interp, result.release());
}

// Groups the tuples of `r` on `attrs`: fills `groupOf` and returns the index.
void groupTuples(Kova_Relation *r, Kova_TupleKeyIndex *groups, Kova_OpsVector<int> *groupOf)
{
    int card = Kova_RelationCardinality(r);
    Kova_RelationIter tuples = Kova_RelationBegin(r);
    groupOf->resize(card);
    groups->addAll(tuples, card, [groupOf](int j, int key, bool) { (*groupOf)[j] = key; });
}

} // namespace

int RelationSummarizeCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_Relation *r = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    Kova_Relation *per = Kova_RelationCmdGetRelation(interp, objv[3]);
    if (per == nullptr) {
        return TCL_ERROR;
    }
    // Match the per tuples (left) against r (right) on the per attributes,
    // comparing values with the per relation's types.
    Kova_JoinMapPtr map(Kova_JoinMapNew(Kova_RelationDegree(per), 0));
    if (Kova_TupleHeadingCommonAttributes(per->heading, r->heading, map.get()) !=
        Kova_RelationDegree(per)) {
        Kova_InterpErrorInfoObj(interp, KOVA_CMD_RELATION, KOVA_OP_SUMMARIZE,
                                KOVA_ERR_NOT_A_PROJECTION, objv[3]);
        return TCL_ERROR;
    }
    Kova_IntVectorPtr perAttrs(Kova_JoinMapGetAttr(map.get(), 0));
    Kova_IntVectorPtr rAttrs(Kova_JoinMapGetAttr(map.get(), 1));
    Kova_TupleKeyIndex groups(rAttrs.get(), Kova_RelationCardinality(r));
    Kova_OpsVector<int> groupOf;
    groupTuples(r, &groups, &groupOf);
    Kova_OpsVector<int> perGroup(Kova_RelationCardinality(per));
    Kova_RelationIter perBegin = Kova_RelationBegin(per);
    for (int i = 0; i < Kova_RelationCardinality(per); ++i) {
        groups.prefetch(perBegin, i, Kova_RelationCardinality(per), perAttrs.get());
        perGroup[i] = groups.find(perBegin[i], perAttrs.get());
    }
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELATION, KOVA_OP_SUMMARIZE);
    Kova_PinnedTuples perTuples(per);
    auto extendPer = [&perTuples](int i, Kova_TupleHeading *heading, unsigned *hash) {
        *hash = Kova_TupleHash(perTuples[i]);
        return Kova_TupleExtend(perTuples[i], heading);
    };
    return summarize(interp, r, groupOf, groups.keyCount(), perTuples.heading(), perTuples.size(),
                     extendPer, perGroup, objc - 4, objv + 4, &errInfo);
}

int RelationSummarizebyCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_Relation *r = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    Kova_ObjRef holder;
    int elemc;
    Tcl_Obj **elemv;
    if (Tcl_ListObjGetElements(interp, Kova_RelationCmdSafeWord(objv[3], holder), &elemc, &elemv) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    Kova_IntVectorPtr attrs(
        Kova_RelationCmdNamedAttrs(interp, r, elemc, elemv, false, KOVA_OP_SUMMARIZEBY));
    if (!attrs) {
        return TCL_ERROR;
    }
    // The groups are the projection on the listed attributes: one per
    // distinct key, in order of first appearance. Each result tuple starts
    // from its group's key, taken from the first tuple of the group.
    Kova_TupleKeyIndex groups(attrs.get(), Kova_RelationCardinality(r));
    Kova_OpsVector<int> groupOf;
    groupTuples(r, &groups, &groupOf);
    Kova_HeadingRef perHeading(Kova_TupleHeadingSubset(r->heading, attrs.get()));
    Kova_OpsVector<int> perGroup(groups.keyCount());
    std::iota(perGroup.begin(), perGroup.end(), 0);
    auto keyTupleAt = [&groups](int k) { return groups.keyTuple(k); };
    auto fromKey = [&](int k, Kova_TupleHeading *heading, unsigned *hash) {
        Kova_PrefetchWalk(keyTupleAt, k, groups.keyCount());
        *hash = groups.keyHash(k);
        return Kova_TupleSubset(groups.keyTuple(k), heading, attrs.get());
    };
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELATION, KOVA_OP_SUMMARIZEBY);
    return summarize(interp, r, groupOf, groups.keyCount(), perHeading.get(), groups.keyCount(),
                     fromKey, perGroup, objc - 4, objv + 4, &errInfo);
}
