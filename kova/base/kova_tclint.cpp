// The release check behind kova_tclint.h, the lookup of Tcl's numeric
// value types, the interpreter's trace list, and the script variable held
// in place.
#include "kova_tclint.h"

#include <cstring>

#include <tclCompile.h>
#include <tclInt.h>

std::atomic<const Tcl_ObjType *> kovaTclIntType{nullptr};
std::atomic<const Tcl_ObjType *> kovaTclDoubleType{nullptr};
std::atomic<const Tcl_ObjType *> kovaTclWideIntType{nullptr};
std::atomic<const Tcl_ObjType *> kovaTclBignumType{nullptr};

namespace
{

// No value has this type: the reads fail on it and callers take the
// public routines.
const Tcl_ObjType noForm = {"kova-no-form", nullptr, nullptr, nullptr, nullptr};

std::atomic<bool> matched{false}; // the running Tcl is the compile-time release
std::atomic<bool> checked{false};
std::atomic<bool> wanted{true}; // tests may turn the internals off

// Tcl's type of that name, or noForm (also when Tcl has none of the name).
const Tcl_ObjType *lookUp(const char *name, bool usable)
{
    const Tcl_ObjType *type = usable ? Tcl_GetObjType(name) : nullptr;
    return type != nullptr ? type : &noForm;
}

void storeTypes()
{
    bool usable = Kova_TclInternalsUsable();
    kovaTclIntType.store(lookUp("int", usable), std::memory_order_relaxed);
    kovaTclDoubleType.store(lookUp("double", usable), std::memory_order_relaxed);
    kovaTclWideIntType.store(lookUp("wideInt", usable), std::memory_order_relaxed);
    kovaTclBignumType.store(lookUp("bignum", usable), std::memory_order_relaxed);
}

} // namespace

bool Kova_TclInternalsMatch(int major, int minor, int patchLevel)
{
    return major == TCL_MAJOR_VERSION && minor == TCL_MINOR_VERSION &&
           patchLevel == TCL_RELEASE_SERIAL;
}

void Kova_CheckTclInternals()
{
    int major = 0;
    int minor = 0;
    int patchLevel = 0;
    int type = 0;
    Tcl_GetVersion(&major, &minor, &patchLevel, &type);
    matched.store(Kova_TclInternalsMatch(major, minor, patchLevel));
    checked.store(true);
    storeTypes();
}

bool Kova_TclInternalsUsable()
{
    if (!checked.load()) {
        Kova_CheckTclInternals();
    }
    return matched.load() && wanted.load();
}

void Kova_UseTclInternals(bool use)
{
    wanted.store(use);
    storeTypes();
}

const Tcl_ObjType *Kova_TclTypeSlow(std::atomic<const Tcl_ObjType *> &cache)
{
    Kova_CheckTclInternals();
    return cache.load(std::memory_order_relaxed);
}

bool Kova_TclInterpTraced(Tcl_Interp *interp)
{
    if (!Kova_TclInternalsUsable()) {
        return true;
    }
    const Interp *iPtr = reinterpret_cast<const Interp *>(interp);
    return iPtr->tracePtr != nullptr && (iPtr->flags & INTERP_TRACE_IN_PROGRESS) == 0;
}

Kova_TclTracesQuiet::Kova_TclTracesQuiet(Tcl_Interp *interp) : interp_(interp), quieted_(false)
{
    if (!Kova_TclInternalsUsable()) {
        return;
    }
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    if (iPtr->tracePtr != nullptr && (iPtr->flags & INTERP_TRACE_IN_PROGRESS) == 0) {
        iPtr->flags |= INTERP_TRACE_IN_PROGRESS;
        quieted_ = true;
    }
}

Kova_TclTracesQuiet::~Kova_TclTracesQuiet()
{
    if (quieted_) {
        reinterpret_cast<Interp *>(interp_)->flags &= ~INTERP_TRACE_IN_PROGRESS;
    }
}

int Kova_EvalBody(Tcl_Interp *interp, Tcl_Obj *script, int word)
{
    if (word < 0 || !Kova_TclInternalsUsable() || tclIntStubsPtr == nullptr) {
        return Tcl_EvalObjEx(interp, script, 0);
    }
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    return TclEvalObjEx(interp, script, 0, iPtr->cmdFramePtr, word);
}

bool Kova_WordPlace(Tcl_Interp *interp, int word, Tcl_Obj **path, int *line)
{
    const Interp *iPtr = reinterpret_cast<const Interp *>(interp);
    if (word < 0 || !Kova_TclInternalsUsable() || tclIntStubsPtr == nullptr ||
        iPtr->cmdFramePtr == nullptr) {
        return false;
    }
    CmdFrame here = *iPtr->cmdFramePtr;
    if (here.type == TCL_LOCATION_BC) {
        TclGetSrcInfoForPc(&here); // a reference to the path when of a file
    } else if (here.type == TCL_LOCATION_SOURCE) {
        Tcl_IncrRefCount(here.data.eval.path);
    }
    if (here.type != TCL_LOCATION_SOURCE) {
        return false;
    }
    if (word >= here.nline || here.line[word] < 0) {
        Tcl_DecrRefCount(here.data.eval.path);
        return false;
    }
    *path = here.data.eval.path;
    *line = here.line[word];
    return true;
}

int Kova_EvalAt(Tcl_Interp *interp, Tcl_Obj *script, Tcl_Obj *path, int line)
{
    if (path == nullptr || !Kova_TclInternalsUsable() || tclIntStubsPtr == nullptr) {
        return Tcl_EvalObjEx(interp, script, 0);
    }
    // A frame for the compiler alone (it reads the type, the word's line
    // and the path), whose one word is the script.
    CmdFrame place;
    std::memset(&place, 0, sizeof place);
    int lines[1] = {line};
    place.type = TCL_LOCATION_SOURCE;
    place.nline = 1;
    place.line = lines;
    place.data.eval.path = path;
    return TclEvalObjEx(interp, script, 0, &place, 0);
}

// ---- expressions with their location

namespace
{

// The scripts `expr {EXPR}` of an interpreter, each with its expression
// (both held), reused round the ring.
struct LocatedExprs {
    static const int size = 8;
    Tcl_Obj *exprs[size] = {};
    Tcl_Obj *scripts[size] = {};
    int next = 0;
};

const char locatedExprsKey[] = "kova-located-exprs";

void deleteLocatedExprs(ClientData data, Tcl_Interp *)
{
    LocatedExprs *cache = static_cast<LocatedExprs *>(data);
    for (int i = 0; i < LocatedExprs::size; ++i) {
        if (cache->exprs[i] != nullptr) {
            Tcl_DecrRefCount(cache->exprs[i]);
            Tcl_DecrRefCount(cache->scripts[i]);
        }
    }
    delete cache;
}

// `expr {EXPR}` with EXPR as the one braced word, or null when its braces
// do not let it be one (the caller then evaluates the expression itself).
Tcl_Obj *exprScript(Tcl_Obj *expr)
{
    int length;
    const char *text = Tcl_GetStringFromObj(expr, &length);
    Tcl_Obj *script = Tcl_ObjPrintf("expr {%s}", text);
    Tcl_IncrRefCount(script);
    int scriptLength;
    const char *scriptText = Tcl_GetStringFromObj(script, &scriptLength);
    Tcl_Parse parse;
    bool whole = false;
    if (std::strlen(text) == size_t(length) &&
        Tcl_ParseCommand(nullptr, scriptText, scriptLength, 0, &parse) == TCL_OK) {
        const Tcl_Token *body =
            parse.numWords == 2 && parse.numTokens == 4 ? parse.tokenPtr + 2 : nullptr;
        whole = body != nullptr && body->type == TCL_TOKEN_SIMPLE_WORD &&
                parse.commandStart + parse.commandSize == scriptText + scriptLength &&
                body[1].type == TCL_TOKEN_TEXT && body[1].start == scriptText + 6 &&
                body[1].size == length;
        Tcl_FreeParse(&parse);
    }
    if (!whole) {
        Tcl_DecrRefCount(script);
        return nullptr;
    }
    return script;
}

// The script of `expr`, made once per expression (null: see exprScript).
Tcl_Obj *locatedScript(Tcl_Interp *interp, Tcl_Obj *expr)
{
    LocatedExprs *cache =
        static_cast<LocatedExprs *>(Tcl_GetAssocData(interp, locatedExprsKey, nullptr));
    if (cache == nullptr) {
        cache = new LocatedExprs;
        Tcl_SetAssocData(interp, locatedExprsKey, deleteLocatedExprs, cache);
    }
    for (int i = 0; i < LocatedExprs::size; ++i) {
        if (cache->exprs[i] == expr) {
            return cache->scripts[i];
        }
    }
    Tcl_Obj *script = exprScript(expr);
    if (script == nullptr) {
        return nullptr;
    }
    int slot = cache->next;
    cache->next = (slot + 1) % LocatedExprs::size;
    if (cache->exprs[slot] != nullptr) {
        Tcl_DecrRefCount(cache->exprs[slot]);
        Tcl_DecrRefCount(cache->scripts[slot]);
    }
    Tcl_IncrRefCount(expr);
    cache->exprs[slot] = expr;
    cache->scripts[slot] = script;
    return script;
}

// Whether the location Tcl compiled a script for is no longer the one of
// word `word` of the invoking frame (as TclCompileObj judges it; an
// expression's literal may be shared by several commands of a file).
bool movedFrom(Interp *iPtr, const ByteCode *code, const CmdFrame *invoker, int word)
{
    Tcl_HashEntry *entry = Tcl_FindHashEntry(iPtr->lineBCPtr, reinterpret_cast<const char *>(code));
    if (entry == nullptr) {
        return false;
    }
    const ExtCmdLoc *ecl = static_cast<const ExtCmdLoc *>(Tcl_GetHashValue(entry));
    CmdFrame here = *invoker;
    if (invoker->type == TCL_LOCATION_BC) {
        TclGetSrcInfoForPc(&here);
        if (here.type == TCL_LOCATION_SOURCE) {
            Tcl_DecrRefCount(here.data.eval.path);
        }
    }
    return word < here.nline &&
           ((ecl->type == TCL_LOCATION_SOURCE && ecl->start != here.line[word]) ||
            (ecl->type == TCL_LOCATION_BC && here.type == TCL_LOCATION_SOURCE));
}

// Whether the script holds bytecode that Tcl would run as it is here (the
// checks TclCompileObj makes before it compiles again).
bool compiledForHere(Interp *iPtr, Tcl_Obj *script, const CmdFrame *invoker, int word)
{
    static const Tcl_ObjType *bytecode = Tcl_GetObjType("bytecode");
    if (bytecode == nullptr || script->typePtr != bytecode) {
        return false;
    }
    const ByteCode *code = static_cast<const ByteCode *>(script->internalRep.twoPtrValue.ptr1);
    const Namespace *ns = iPtr->varFramePtr->nsPtr;
    return code->compileEpoch == int(iPtr->compileEpoch) && code->nsPtr == ns &&
           code->nsEpoch == ns->resolverEpoch &&
           code->localCachePtr == iPtr->varFramePtr->localCachePtr &&
           !movedFrom(iPtr, code, invoker, word);
}

// Compiles the script at word `word` of the invoking frame as TclCompileObj
// does, but with its commands inline: execution traces that forbid inline
// compilation would make `expr` a command of its own, which evaluates its
// expression without any location.
void compileLocated(Interp *iPtr, Tcl_Obj *script, const CmdFrame *invoker, int word)
{
    int inlineFlag = iPtr->flags & DONT_COMPILE_CMDS_INLINE;
    iPtr->flags &= ~DONT_COMPILE_CMDS_INLINE;
    iPtr->invokeCmdFramePtr = invoker;
    iPtr->invokeWord = word;
    TclSetByteCodeFromAny(reinterpret_cast<Tcl_Interp *>(iPtr), script, nullptr, nullptr);
    iPtr->invokeCmdFramePtr = nullptr;
    iPtr->flags |= inlineFlag;
    // The compiled locals it refers to, as TclCompileObj records them.
    ByteCode *code = static_cast<ByteCode *>(script->internalRep.twoPtrValue.ptr1);
    if (script->typePtr == Tcl_GetObjType("bytecode") && iPtr->varFramePtr->localCachePtr) {
        code->localCachePtr = iPtr->varFramePtr->localCachePtr;
        code->localCachePtr->refCount++;
    }
}

} // namespace

int Kova_EvalExpr(Tcl_Interp *interp, Tcl_Obj *expr, int word, Tcl_Obj **result)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Tcl_Obj *script = nullptr;
    if (word >= 0 && Kova_TclInternalsUsable() && tclIntStubsPtr != nullptr &&
        iPtr->cmdFramePtr != nullptr && Kova_TclInterpTraced(interp)) {
        script = locatedScript(interp, expr);
    }
    if (script == nullptr) {
        return Tcl_ExprObj(interp, expr, result);
    }
    // Held through the run: a script may fill the ring with others.
    Tcl_IncrRefCount(script);
    Tcl_Obj *saved = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(saved);
    const CmdFrame *invoker = iPtr->cmdFramePtr;
    if (!compiledForHere(iPtr, script, invoker, word)) {
        compileLocated(iPtr, script, invoker, word);
    }
    int code = TclEvalObjEx(interp, script, 0, invoker, word);
    if (code == TCL_OK) {
        *result = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(*result);
        Tcl_SetObjResult(interp, saved);
    }
    Tcl_DecrRefCount(saved);
    Tcl_DecrRefCount(script);
    return code;
}

int Kova_EvalExprBoolean(Tcl_Interp *interp, Tcl_Obj *expr, int word, int *answer)
{
    Tcl_Obj *value = nullptr;
    int code = Kova_EvalExpr(interp, expr, word, &value);
    if (code == TCL_OK) {
        code = Tcl_GetBooleanFromObj(interp, value, answer);
        Tcl_DecrRefCount(value);
    }
    return code;
}

// ---- the script variable

namespace
{

// Whether the name is looked up as a plain variable of the current frame or
// namespace: no namespace qualifier and no array element syntax.
bool plainName(Tcl_Obj *name)
{
    const char *text = Tcl_GetString(name);
    return strstr(text, "::") == nullptr && strchr(text, '(') == nullptr;
}

// No variable resolver can step in between a name and the frame's tables.
bool noResolvers(const Interp *iPtr)
{
    return iPtr->resolverPtr == nullptr && iPtr->varFramePtr->nsPtr->varResProc == nullptr;
}

} // namespace

Kova_ScriptVar::~Kova_ScriptVar()
{
    if (held_ != nullptr) {
        release();
    }
}

// The held variable is still the one the name leads to: the same frame
// (its compiled locals are fixed, and the variable keeps its entry in the
// frame's or namespace's table), not deleted with its table, not turned
// into a link by upvar, global or variable, and no resolver since.
bool Kova_ScriptVar::stillLeadsTo(Tcl_Interp *interp) const
{
    const Interp *iPtr = reinterpret_cast<const Interp *>(interp);
    const Var *var = static_cast<const Var *>(held_);
    return iPtr->varFramePtr == frame_ && (var->flags & (VAR_DEAD_HASH | VAR_LINK)) == 0 &&
           noResolvers(iPtr) && !Tcl_InterpDeleted(interp);
}

// Drops the hold as Tcl drops a reference to a variable in a table: one
// left undefined and unwatched, and referred to by nothing else, leaves its
// table (or is freed, when its table is gone already).
void Kova_ScriptVar::release()
{
    Var *var = static_cast<Var *>(held_);
    held_ = nullptr;
    VarHashRefCount(var)--;
    if (TclIsVarUndefined(var) && !TclIsVarTraced(var) &&
        VarHashRefCount(var) == (TclIsVarDeadHash(var) ? 0 : 1)) {
        if (TclIsVarDeadHash(var)) {
            ckfree(var);
        } else {
            Tcl_DeleteHashEntry(&reinterpret_cast<VarInHash *>(var)->entry);
        }
    }
}

// Whether a variable the name's lookup makes may be held.
bool Kova_ScriptVar::mayHold(Tcl_Interp *interp) const
{
    return !byName_ && Kova_TclInternalsUsable() && tclIntStubsPtr != nullptr && plainName(name_) &&
           noResolvers(reinterpret_cast<Interp *>(interp));
}

// Holds the variable the lookup found if the lookup made it: in a table,
// with nothing else referring to it (a link target has more references).
void Kova_ScriptVar::holdIfMade(Tcl_Interp *interp, void *found, void *array)
{
    Var *var = static_cast<Var *>(found);
    if (array == nullptr && var->flags == VAR_IN_HASHTABLE && VarHashRefCount(var) == 1 &&
        TclIsVarUndefined(var)) {
        VarHashRefCount(var)++;
        held_ = var;
        frame_ = reinterpret_cast<Interp *>(interp)->varFramePtr;
    }
}

void Kova_ScriptVar::prepare(Tcl_Interp *interp)
{
    // The lookup of a setting, which finds the variable or makes it
    // undefined (invisible to scripts, and removed again if never set); a
    // failure leaves the result alone and the setting goes by name.
    if (held_ != nullptr || !mayHold(interp)) {
        return;
    }
    Var *array = nullptr;
    Var *var = TclObjLookupVar(interp, name_, nullptr, 0, "set", 1, 1, &array);
    if (var != nullptr) {
        holdIfMade(interp, var, array);
    }
}

int Kova_ScriptVar::set(Tcl_Interp *interp, Tcl_Obj *value)
{
    int code = setValue(interp, value);
    wasSet_ = wasSet_ || code == TCL_OK;
    return code;
}

int Kova_ScriptVar::setValue(Tcl_Interp *interp, Tcl_Obj *value)
{
    if (held_ != nullptr) {
        if (stillLeadsTo(interp)) {
            return TclPtrSetVar(interp, static_cast<Tcl_Var>(held_), nullptr, name_, nullptr, value,
                                TCL_LEAVE_ERR_MSG)
                       ? TCL_OK
                       : TCL_ERROR;
        }
        release();
        byName_ = true;
    }
    if (!mayHold(interp)) {
        return Tcl_ObjSetVar2(interp, name_, nullptr, value, TCL_LEAVE_ERR_MSG) ? TCL_OK
                                                                                : TCL_ERROR;
    }
    // What Tcl_ObjSetVar2 does, in its two steps.
    Var *array = nullptr;
    Var *var = TclObjLookupVar(interp, name_, nullptr, TCL_LEAVE_ERR_MSG, "set", 1, 1, &array);
    if (var == nullptr) {
        return TCL_ERROR;
    }
    holdIfMade(interp, var, array);
    return TclPtrSetVar(interp, reinterpret_cast<Tcl_Var>(var), reinterpret_cast<Tcl_Var>(array),
                        name_, nullptr, value, TCL_LEAVE_ERR_MSG)
               ? TCL_OK
               : TCL_ERROR;
}

void Kova_ScriptVar::unset(Tcl_Interp *interp)
{
    if (!wasSet_) {
        if (held_ != nullptr) {
            release();
        }
        return;
    }
    if (held_ != nullptr) {
        if (stillLeadsTo(interp)) {
            // What Tcl_UnsetVar2 does once it found the variable, which it
            // also cleans up.
            Var *var = static_cast<Var *>(held_);
            held_ = nullptr;
            VarHashRefCount(var)--;
            TclPtrUnsetVar(interp, reinterpret_cast<Tcl_Var>(var), nullptr, name_, nullptr, 0);
            return;
        }
        release();
    }
    Tcl_UnsetVar2(interp, Tcl_GetString(name_), nullptr, 0);
}
