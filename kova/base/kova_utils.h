// Error records, the name tables behind them, and the reporting of an error
// as the interpreter result plus a five-element error code.
#ifndef KOVA_UTILS_H
#define KOVA_UTILS_H

#include <cstddef>
#include <new>

#include <tcl.h>
#include "kova_subcmds.h"

// Internal consistency check: names the expression, the source file and the
// line, then ends the process. Kept on in every build: these guard invariants
// whose breach would otherwise corrupt data.
#define KOVA_ASSERT(expr) ((expr) ? (void)0 : Kova_AssertFailed(#expr, __FILE__, __LINE__))
#ifdef NDEBUG
#define KOVA_DEBUG_ASSERT(expr) ((void)0)
#else
#define KOVA_DEBUG_ASSERT(expr) KOVA_ASSERT(expr)
#endif
[[noreturn]] void Kova_AssertFailed(const char *expr, const char *file, int line);

// Index into the command-name table.
enum Kova_ErrorCmd {
    KOVA_CMD_UNKNOWN,
    KOVA_CMD_TUPLE,
    KOVA_CMD_RELATION,
    KOVA_CMD_RELVAR,
    KOVA_CMD_SETFROMANY,
    KOVA_CMD_UPDATEFROMOBJ,
    KOVA_CMD_LAST
};

// Index into the subcommand-name table ("NONE" first, then the operations
// of kova_subcmds.h in name order).
#define KOVA_OP_ENUMERATOR(ENUM, name) KOVA_OP_##ENUM,
enum Kova_ErrorOp {
    KOVA_OP_NONE,
    KOVA_OPERATIONS(KOVA_OP_ENUMERATOR) // KOVA_OP_ARRAY, ...
    KOVA_OP_LAST
};
#undef KOVA_OP_ENUMERATOR

// Error codes; each has a symbolic name and a message.
enum Kova_ErrorCode {
    KOVA_ERR_OK,
    KOVA_ERR_UNKNOWN_ATTR,
    KOVA_ERR_DUPLICATE_ATTR,
    KOVA_ERR_HEADING_ERR,
    KOVA_ERR_FORMAT_ERR,
    KOVA_ERR_BAD_VALUE,
    KOVA_ERR_BAD_TYPE,
    KOVA_ERR_BAD_KEYWORD,
    KOVA_ERR_WRONG_NUM_ATTRS,
    KOVA_ERR_BAD_PAIRS_LIST,
    KOVA_ERR_DUPLICATE_OPTION,
    KOVA_ERR_NO_IDENTIFIER,
    KOVA_ERR_IDENTIFIER_FORMAT,
    KOVA_ERR_IDENTIFIER_SUBSET,
    KOVA_ERR_IDENTITY_CONSTRAINT,
    KOVA_ERR_DUP_ATTR_IN_ID,
    KOVA_ERR_DUPLICATE_TUPLE,
    KOVA_ERR_HEADING_NOT_EQUAL,
    KOVA_ERR_DEGREE_ONE,
    KOVA_ERR_DEGREE_TWO,
    KOVA_ERR_CARDINALITY_ONE,
    KOVA_ERR_BAD_TRIPLE_LIST,
    KOVA_ERR_NOT_AN_IDENTIFIER,
    KOVA_ERR_NOT_A_RELATION,
    KOVA_ERR_NOT_A_TUPLE,
    KOVA_ERR_NOT_A_PROJECTION,
    KOVA_ERR_NOT_DISJOINT,
    KOVA_ERR_NOT_UNION,
    KOVA_ERR_TOO_MANY_ATTRS,
    KOVA_ERR_TYPE_MISMATCH,
    KOVA_ERR_SINGLE_IDENTIFIER,
    KOVA_ERR_SINGLE_ATTRIBUTE,
    KOVA_ERR_WITHIN_NOT_SUBSET,
    KOVA_ERR_BAD_RANK_TYPE,
    KOVA_ERR_DUP_NAME,
    KOVA_ERR_UNKNOWN_NAME,
    KOVA_ERR_REFATTR_MISMATCH,
    KOVA_ERR_DUP_CONSTRAINT,
    KOVA_ERR_UNKNOWN_CONSTRAINT,
    KOVA_ERR_CONSTRAINTS_PRESENT,
    KOVA_ERR_BAD_MULT,
    KOVA_ERR_BAD_TRANS_OP,
    KOVA_ERR_SUPER_NAME,
    KOVA_ERR_INCOMPLETE_SPEC,
    KOVA_ERR_ONGOING_CMD,
    KOVA_ERR_ONGOING_MODIFICATION,
    KOVA_ERR_CONSTRAINT_VIOLATION,
    KOVA_ERR_INTERNAL_ERROR,
    KOVA_ERR_NO_MEMORY,
    KOVA_ERR_LAST_ERRORCODE
};

// One record per failing operation, normally a local of a command handler.
// The constructor and destructor keep `param` valid and never leaked, so a
// record may be filled several times and dropped without being reported.
struct Kova_ErrorInfo {
    int cmd;
    int op;
    int errorCode;
    Tcl_DString param;

    // Initialised by hand (as Tcl_DStringInit does) so that a record can
    // exist before the stubs tables are filled in.
    Kova_ErrorInfo() : cmd(KOVA_CMD_UNKNOWN), op(KOVA_OP_NONE), errorCode(KOVA_ERR_OK)
    {
        param.string = param.staticSpace;
        param.length = 0;
        param.spaceAvl = TCL_DSTRING_STATIC_SIZE;
        param.staticSpace[0] = '\0';
    }
    ~Kova_ErrorInfo()
    {
        if (param.string != param.staticSpace) {
            Tcl_DStringFree(&param);
        }
    }
    Kova_ErrorInfo(const Kova_ErrorInfo &) = delete;
    Kova_ErrorInfo &operator=(const Kova_ErrorInfo &) = delete;
};

Kova_ErrorInfo *Kova_ErrorInfoSetCmd(Kova_ErrorInfo *info, int cmd, int op);
void Kova_ErrorInfoSetError(Kova_ErrorInfo *info, int errorCode, const char *text);
void Kova_ErrorInfoSetErrorObj(Kova_ErrorInfo *info, int errorCode, Tcl_Obj *obj);
void Kova_InterpSetError(Tcl_Interp *interp, Kova_ErrorInfo *info);
void Kova_InterpErrorInfo(Tcl_Interp *interp, int cmd, int op, int errorCode, const char *text);
void Kova_InterpErrorInfoObj(Tcl_Interp *interp, int cmd, int op, int errorCode, Tcl_Obj *obj);
const char *Kova_ErrorInfoGetCommand(const Kova_ErrorInfo *info);
const char *Kova_ErrorInfoGetOption(const Kova_ErrorInfo *info);

// The three tables, for tests and for code that names a command itself.
const char *Kova_ErrorCmdName(int cmd);
const char *Kova_ErrorOpName(int op);
const char *Kova_ErrorCodeName(int errorCode);
const char *Kova_ErrorCodeMessage(int errorCode);

// Memory for the extension's own records, from the C allocator (which the
// leak checker also sees); out of memory ends the process through Tcl_Panic.
// Text returned to callers as "newly allocated" comes from ckalloc and is
// freed with ckfree.
void *Kova_Alloc(size_t size);
void *Kova_Realloc(void *ptr, size_t size);
void Kova_Free(void *ptr);

// Large blocks (a relation's tuple vector, key and identifier indexes,
// undo logs) are only attempted: when the heap cannot give one, these throw
// Kova_NoMemory, which a command turns into a NO_MEMORY error after undoing
// its changes. What they replace is left as it was.
struct Kova_NoMemory : std::bad_alloc {
    explicit Kova_NoMemory(size_t size) : bytes(size) {}
    const char *what() const noexcept override { return "not enough memory"; }
    size_t bytes;
};
void *Kova_AllocLarge(size_t size);
void *Kova_ReallocLarge(void *ptr, size_t size);
// The NO_MEMORY error of a failed large block, for command `cmd` and the
// operation named `opName` (as the subcommand tables name it).
void Kova_InterpNoMemory(Tcl_Interp *interp, int cmd, const char *opName, size_t bytes);

// A strong 32-bit hash of a byte string (0 for the empty string).
unsigned int Kova_HashBytes(const void *bytes, size_t length);

// Fetches the cache line at `p` ahead of use. GCC takes a function that
// does nothing but __builtin_prefetch for one without effects and drops
// the calls to it; the empty asm statement keeps them.
inline void Kova_Prefetch(const void *p)
{
    __builtin_prefetch(p);
    __asm__ volatile("" : : "r"(p));
}

#endif
