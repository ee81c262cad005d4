// The one door to Tcl's internals in kova: the integer and double forms
// that Tcl keeps inside a value (the value types Tcl registers as "int",
// "double", "wideInt" and "bignum", and the `internalRep` fields of the
// first two), read in place on the hot paths of attribute comparison,
// hashing and conversion; whether an interpreter has execution traces of
// its own (Tcl_CreateObjTrace, step traces); and the variable a relvar
// command sets for its script, held between setting and unsetting it. Only
// Tcl's private header describes the last two. kova_tclint.cpp looks the
// types up and alone includes that header.
//
// The reads were written for the Tcl release the build compiles with (its
// tcl.h version). The running Tcl is checked once (by Kova_Init, or at the
// first read when the core runs without the package's init); on any other
// release every read below answers "not held" and callers take the public
// routines (Tcl_GetIntFromObj, Tcl_GetDoubleFromObj, Tcl_GetStringFromObj),
// and the script variable goes by name (Tcl_ObjSetVar2, Tcl_UnsetVar2).
#ifndef KOVA_TCLINT_H
#define KOVA_TCLINT_H

#include <atomic>

#include <tcl.h>

// Compares the running Tcl with the release compiled for and records the
// outcome (process-wide; every load asks again, harmlessly).
void Kova_CheckTclInternals();
// The outcome of the last check (checking first if none ran yet).
bool Kova_TclInternalsUsable();
// Exact major.minor.patch match with the compile-time release.
bool Kova_TclInternalsMatch(int major, int minor, int patchLevel);
// For tests: forces the public path (false) or the checked outcome (true).
void Kova_UseTclInternals(bool use);

// Whether commands that `interp` runs may be seen by an execution trace of
// the interpreter (one made by Tcl_CreateObjTrace or Tcl_CreateTrace, or
// the step trace of `trace add execution ... enterstep` while its command
// runs), so that kova must let Tcl run them rather than do their work
// itself. False while Tcl is skipping traces (inside a trace's own
// procedure); true whenever the internals are not usable, as the public
// API cannot tell.
bool Kova_TclInterpTraced(Tcl_Interp *interp);

// While one lives, the interpreter's own execution traces skip the
// commands it runs, as while a trace procedure runs: for the questions
// kova asks Tcl itself (whether a variable or command is watched), which
// a debugger stepping through the script should not see. Does nothing
// when the internals are not usable.
class Kova_TclTracesQuiet
{
public:
    explicit Kova_TclTracesQuiet(Tcl_Interp *interp);
    ~Kova_TclTracesQuiet();
    Kova_TclTracesQuiet(const Kova_TclTracesQuiet &) = delete;
    Kova_TclTracesQuiet &operator=(const Kova_TclTracesQuiet &) = delete;

private:
    Tcl_Interp *interp_;
    bool quieted_;
};

// Evaluates a script that is word `word` (0 is the command's name) of the
// command kova is running, as Tcl's own foreach evaluates its body: with
// the invoking command's frame, so that a body written literally in a file
// knows its file and lines (`info frame`, a debugger's breakpoints and
// steps). A body that is no literal word of the command gets no line, as
// with foreach; word -1 says the script is not one word (a concatenation).
// When the internals are not usable: Tcl_EvalObjEx, without a location.
int Kova_EvalBody(Tcl_Interp *interp, Tcl_Obj *script, int word);

// Where word `word` of the command kova is running is written, for a
// script kept and run later (Kova_EvalAt): its file, with a reference for
// the caller, and line. False when the word has no place in a file (or the
// internals are not usable).
bool Kova_WordPlace(Tcl_Interp *interp, int word, Tcl_Obj **path, int *line);
// Evaluates a script written at `path` and `line` (from Kova_WordPlace) so
// that its commands know their file and lines; Tcl_EvalObjEx, without a
// location, when path is null or the internals are not usable.
int Kova_EvalAt(Tcl_Interp *interp, Tcl_Obj *script, Tcl_Obj *path, int line);

// Evaluates an expression that is word `word` of the command kova is
// running, as Tcl_ExprObj does (the value in *result, with a reference the
// caller drops; the interpreter's result left as it was), so that commands
// the expression calls know the file and line of the expression: while the
// interpreter is traced (a debugger), the expression runs as the script
// `expr {EXPR}` at the invoking command's frame, compiled inline even if
// the traces forbid it (the script's own `expr` is no command the user
// wrote), and kept per expression for the next tuple. As in Tcl's own
// compiled expressions, every command of the expression is placed on the
// line where its first operand starts. Otherwise, and for an expression
// whose braces do not balance or word -1: Tcl_ExprObj.
int Kova_EvalExpr(Tcl_Interp *interp, Tcl_Obj *expr, int word, Tcl_Obj **result);
// The same for a boolean, as Tcl_ExprBooleanObj.
int Kova_EvalExprBoolean(Tcl_Interp *interp, Tcl_Obj *expr, int word, int *answer);

// The types whose forms are read in place; null until the first check.
// When the internals are not usable they hold a type no value ever has.
extern std::atomic<const Tcl_ObjType *> kovaTclIntType;
extern std::atomic<const Tcl_ObjType *> kovaTclDoubleType;
extern std::atomic<const Tcl_ObjType *> kovaTclWideIntType;
extern std::atomic<const Tcl_ObjType *> kovaTclBignumType;

// The type in `cache`, checking the running Tcl first if nobody did.
const Tcl_ObjType *Kova_TclTypeSlow(std::atomic<const Tcl_ObjType *> &cache);

inline const Tcl_ObjType *Kova_TclType(std::atomic<const Tcl_ObjType *> &cache)
{
    // Relaxed: the types are Tcl's static records, and every thread that
    // races here stores the same pointer.
    const Tcl_ObjType *type = cache.load(std::memory_order_relaxed);
    return type != nullptr ? type : Kova_TclTypeSlow(cache);
}

// Tcl's integer form is a long.
static_assert(sizeof(long) == sizeof(Tcl_WideInt), "Tcl's integer form holds a 64-bit long");

// The integer a value holds in Tcl's integer form, as Tcl_GetLongFromObj
// would give it; false when the value holds no such form (or the internals
// are not usable).
inline bool Kova_TclHeldLong(Tcl_Obj *obj, long *v)
{
    if (obj->typePtr != Kova_TclType(kovaTclIntType)) {
        return false;
    }
    *v = obj->internalRep.longValue;
    return true;
}

// The same for Tcl's double form.
inline bool Kova_TclHeldDouble(Tcl_Obj *obj, double *v)
{
    if (obj->typePtr != Kova_TclType(kovaTclDoubleType)) {
        return false;
    }
    *v = obj->internalRep.doubleValue;
    return true;
}

// True when the value holds one of Tcl's numeric forms (so its text, made
// or not, is never empty); false also when the internals are not usable.
inline bool Kova_TclHoldsNumber(const Tcl_Obj *obj)
{
    const Tcl_ObjType *type = obj->typePtr;
    return type != nullptr &&
           (type == Kova_TclType(kovaTclIntType) || type == Kova_TclType(kovaTclDoubleType) ||
            type == Kova_TclType(kovaTclWideIntType) || type == Kova_TclType(kovaTclBignumType));
}

// A command's script variable (the tuple variable of relvar update,
// updateone and delete): set before each run of the script and unset when
// the command is done, with the effects of Tcl_ObjSetVar2 and Tcl_UnsetVar2
// by its name, traces, links and errors included. A command that never set
// it (no tuple to run the script on, or the setting failed) leaves the
// variable alone. Where the internals are
// usable and the name makes a new plain variable (no array element, no
// namespace qualifier, no resolver, nothing else referring to it), that
// variable is held from its first setting to the unsetting: later settings
// and the unsetting then act on it directly, without looking the name up
// again, as long as the name still leads to it (the script has not made it
// a link, nor had it deleted with its namespace); otherwise they go by name.
class Kova_ScriptVar
{
public:
    explicit Kova_ScriptVar(Tcl_Obj *name) : name_(name) {}
    // Lets go of a variable still held (a command that ended by throwing).
    ~Kova_ScriptVar();
    Kova_ScriptVar(const Kova_ScriptVar &) = delete;
    Kova_ScriptVar &operator=(const Kova_ScriptVar &) = delete;

    // Looks the name up for a setting to come (with no script run in
    // between), so that the setting only stores; changes nothing a script
    // could see.
    void prepare(Tcl_Interp *interp);
    // Sets the variable; TCL_ERROR with Tcl's message.
    int set(Tcl_Interp *interp, Tcl_Obj *value);
    // Unsets the variable (no error when it does not exist) if a setting
    // succeeded, and lets go of it.
    void unset(Tcl_Interp *interp);

private:
    int setValue(Tcl_Interp *interp, Tcl_Obj *value);
    bool mayHold(Tcl_Interp *interp) const;
    void holdIfMade(Tcl_Interp *interp, void *var, void *array);
    bool stillLeadsTo(Tcl_Interp *interp) const;
    void release();

    Tcl_Obj *name_;
    void *held_ = nullptr;  // the variable made for the command
    void *frame_ = nullptr; // the call frame it was made in
    bool byName_ = false;   // the hold was let go: by name from then on
    bool wasSet_ = false;   // a setting succeeded
};

#endif
