// Error records and their reporting; the extension's allocator and hash.
#include "kova_utils.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// Indexed by the Kova_ErrorCmd values, so the strings must stay in the enum's order. KOVA_CMD_LAST
// sizes the array, so the compiler rejects the table if it has more names than the enum.
const char *const cmdNames[KOVA_CMD_LAST] = {
    "unknown command", "tuple", "relation", "relvar", "setfromany", "updatefromobj",
};

// Each entry of KOVA_OPERATIONS expands here to its name string and a comma, in the same order the
// header expands it to KOVA_OP_ enumerators. Together with "NONE" first, opNames[i] is therefore
// the name of enumerator i.
#define KOVA_OP_NAME(ENUM, name) name,
const char *const opNames[KOVA_OP_LAST] = {
    "NONE",
    KOVA_OPERATIONS(KOVA_OP_NAME) // "array", ...
};
#undef KOVA_OP_NAME

struct ErrorRow {
    const char *name;
    const char *message;
};

// One row per Kova_ErrorCode, in enum order. The name becomes the fourth word of the interpreter's
// error code, and the message leads the result text.
const ErrorRow errorRows[KOVA_ERR_LAST_ERRORCODE] = {
    {"OK", "no error"},
    {"UNKNOWN_ATTR", "unknown attribute name"},
    {"DUPLICATE_ATTR", "duplicate attribute name"},
    {"HEADING_ERR", "bad heading format"},
    {"FORMAT_ERR", "bad value format"},
    {"BAD_VALUE", "bad value type for value"},
    {"BAD_TYPE", "unknown data type"},
    {"BAD_KEYWORD", "bad type keyword"},
    {"WRONG_NUM_ATTRS", "wrong number of attributes specified"},
    {"BAD_PAIRS_LIST", "bad list of pairs"},
    {"DUPLICATE_OPTION", "duplicate command option"},
    {"NO_IDENTIFIER", "relations of non-zero degree must have at least one identifier"},
    {"IDENTIFIER_FORMAT", "identifiers must have at least one attribute"},
    {"IDENTIFIER_SUBSET", "identifiers must not be subsets of other identifiers"},
    {"IDENTITY_CONSTRAINT", "tuple has duplicate values for an identifier"},
    {"DUP_ATTR_IN_ID", "duplicate attribute name in identifier attribute set"},
    {"DUPLICATE_TUPLE", "duplicate tuple"},
    {"HEADING_NOT_EQUAL", "headings not equal"},
    {"DEGREE_ONE", "relation must have degree of one"},
    {"DEGREE_TWO", "relation must have degree of two"},
    {"CARDINALITY_ONE", "relation must have cardinality of one"},
    {"BAD_TRIPLE_LIST", "bad list of triples"},
    {"NOT_AN_IDENTIFIER", "attributes do not constitute an identifier"},
    {"NOT_A_RELATION", "attribute must be of a Relation type"},
    {"NOT_A_TUPLE", "attribute must be of a Tuple type"},
    {"NOT_A_PROJECTION", "relation is not a projection of the summarized relation"},
    {"NOT_DISJOINT", "divisor heading must be disjoint from the dividend heading"},
    {"NOT_UNION", "mediator heading must be a union of the dividend and divisor headings"},
    {"TOO_MANY_ATTRS", "too many attributes specified"},
    {"TYPE_MISMATCH", "attributes must have the same type"},
    {"SINGLE_IDENTIFIER", "only a single identifier may be specified"},
    {"SINGLE_ATTRIBUTE", "identifier must have only a single attribute"},
    {"WITHIN_NOT_SUBSET", "\"-within\" option attributes are not the subset of any identifier"},
    {"BAD_RANK_TYPE", "attribute is not a valid type for rank operation"},
    {"DUP_NAME", "duplicate relvar name"},
    {"UNKNOWN_NAME", "unknown relvar name"},
    {"REFATTR_MISMATCH", "mismatch between referential attributes"},
    {"DUP_CONSTRAINT", "duplicate constraint name"},
    {"UNKNOWN_CONSTRAINT", "unknown constraint name"},
    {"CONSTRAINTS_PRESENT", "relvar has constraints in place"},
    {"BAD_MULT", "referred to identifiers can not have non-singular multiplicities"},
    {"BAD_TRANS_OP", "operation is not allowed during \"eval\" command"},
    {"SUPER_NAME", "a super set relvar may not be named as one of its own sub sets"},
    {"INCOMPLETE_SPEC", "correlation spec is not available for a \"-complete\" correlation"},
    {"ONGOING_CMD", "recursively invoking a relvar command outside of a transaction"},
    {"ONGOING_MODIFICATION", "recursive attempt to modify a relvar already being changed"},
    {"CONSTRAINT_VIOLATION", "a constraint does not hold"},
    {"INTERNAL_ERROR", "serious internal error"},
    {"NO_MEMORY", "not enough memory for a block of"},
};

} // namespace

// Declared [[noreturn]] in the header, so this definition must not be able to fall off its end.
void Kova_AssertFailed(const char *expr, const char *file, int line)
{
    Tcl_Panic("assertion failed: \"%s\", file %s, line %d", expr, file, line);
    abort(); // Tcl_Panic does not return; this tells the compiler so
}

const char *Kova_ErrorCmdName(int cmd)
{
    // An out-of-range command index falls back to "unknown command" instead of ending the process.
    // Error codes, by contrast, are asserted.
    return cmd >= 0 && cmd < KOVA_CMD_LAST ? cmdNames[cmd] : cmdNames[KOVA_CMD_UNKNOWN];
}

const char *Kova_ErrorOpName(int op)
{
    return op >= 0 && op < KOVA_OP_LAST ? opNames[op] : opNames[KOVA_OP_NONE];
}

const char *Kova_ErrorCodeName(int errorCode)
{
    // An error code outside the table is an internal breach, so the process ends here rather than
    // reading past the table.
    KOVA_ASSERT(errorCode >= 0 && errorCode < KOVA_ERR_LAST_ERRORCODE);
    return errorRows[errorCode].name;
}

const char *Kova_ErrorCodeMessage(int errorCode)
{
    KOVA_ASSERT(errorCode >= 0 && errorCode < KOVA_ERR_LAST_ERRORCODE);
    return errorRows[errorCode].message;
}

// Returns the record so the call can be chained. Resetting errorCode and freeing param gives a
// reused record no stale text from an earlier failure. A null record is passed through unchanged.
Kova_ErrorInfo *Kova_ErrorInfoSetCmd(Kova_ErrorInfo *info, int cmd, int op)
{
    if (info) {
        info->cmd = cmd;
        info->op = op;
        info->errorCode = KOVA_ERR_OK;
        Tcl_DStringFree(&info->param);
    }
    return info;
}

void Kova_ErrorInfoSetError(Kova_ErrorInfo *info, int errorCode, const char *text)
{
    if (!info) {
        return;
    }
    info->errorCode = errorCode;
    Tcl_DStringFree(&info->param); // a second error replaces the first
    // Length -1 makes Tcl take the text up to its terminating NUL.
    Tcl_DStringAppend(&info->param, text, -1);
}

void Kova_ErrorInfoSetErrorObj(Kova_ErrorInfo *info, int errorCode, Tcl_Obj *obj)
{
    if (info) {
        // Tcl_GetString may first have to generate the value's string form.
        Kova_ErrorInfoSetError(info, errorCode, Tcl_GetString(obj));
    }
}

// Example: cmd KOVA_CMD_RELVAR, op KOVA_OP_NONE, code KOVA_ERR_DUP_NAME and param "r" give the
// result `duplicate relvar name, "r"` and the error code `KOVA relvar NONE DUP_NAME r`.
void Kova_InterpSetError(Tcl_Interp *interp, Kova_ErrorInfo *info)
{
    if (!info) {
        return;
    }
    if (interp) {
        KOVA_ASSERT(info->errorCode >= 0 && info->errorCode < KOVA_ERR_LAST_ERRORCODE);
        const char *param = Tcl_DStringValue(&info->param);
        // Clears any earlier result so that only this message remains.
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, errorRows[info->errorCode].message, ", \"", param, "\"",
                         (char *)nullptr);
        Tcl_SetErrorCode(interp, "KOVA", Kova_ErrorCmdName(info->cmd), Kova_ErrorOpName(info->op),
                         errorRows[info->errorCode].name, param, (char *)nullptr);
    }
    // The parameter is freed whether or not an interpreter was given. The record thus leaves
    // empty, and its destructor finds nothing more to free.
    Tcl_DStringFree(&info->param);
}

void Kova_InterpErrorInfo(Tcl_Interp *interp, int cmd, int op, int errorCode, const char *text)
{
    // A local record; its destructor covers the case where the reporting path returns without
    // freeing.
    Kova_ErrorInfo info;
    Kova_ErrorInfoSetCmd(&info, cmd, op);
    Kova_ErrorInfoSetError(&info, errorCode, text);
    Kova_InterpSetError(interp, &info);
}

void Kova_InterpErrorInfoObj(Tcl_Interp *interp, int cmd, int op, int errorCode, Tcl_Obj *obj)
{
    Kova_InterpErrorInfo(interp, cmd, op, errorCode, Tcl_GetString(obj));
}

const char *Kova_ErrorInfoGetCommand(const Kova_ErrorInfo *info)
{
    return Kova_ErrorCmdName(info->cmd);
}

const char *Kova_ErrorInfoGetOption(const Kova_ErrorInfo *info)
{
    return Kova_ErrorOpName(info->op);
}

// The C allocator: a relation's records are many small blocks made and freed
// in bulk, which Tcl's threaded allocator serves several times slower.
void *Kova_Alloc(size_t size)
{
    // A size of 0 is raised to 1 because malloc(0) may return null, which would otherwise be taken
    // for a failure and panic.
    void *p = malloc(size ? size : 1);
    if (!p) {
        Tcl_Panic("unable to alloc %lu bytes", (unsigned long)size);
    }
    return p;
}

void *Kova_Realloc(void *ptr, size_t size)
{
    // The same holds for realloc: with size 0 it may free the block and return null, so 1 is asked
    // for instead.
    void *p = realloc(ptr, size ? size : 1);
    if (!p) {
        Tcl_Panic("unable to realloc %lu bytes", (unsigned long)size);
    }
    return p;
}

void Kova_Free(void *ptr)
{
    free(ptr);
}

void *Kova_AllocLarge(size_t size)
{
    void *p = malloc(size ? size : 1);
    if (!p) {
        // The exception unwinds to the command, which undoes its changes. On a failed realloc the
        // old block is still valid, as the C library leaves it.
        throw Kova_NoMemory(size);
    }
    return p;
}

void *Kova_ReallocLarge(void *ptr, size_t size)
{
    void *p = realloc(ptr, size ? size : 1);
    if (!p) {
        throw Kova_NoMemory(size);
    }
    return p;
}

void Kova_InterpNoMemory(Tcl_Interp *interp, int cmd, const char *opName, size_t bytes)
{
    // A name that matches no table entry leaves op at 0, the "NONE" operation.
    int op = 0;
    // The linear string search runs only on this error path, never per tuple.
    for (int i = 0; i < KOVA_OP_LAST; ++i) {
        if (strcmp(Kova_ErrorOpName(i), opName) == 0) {
            op = i;
            break;
        }
    }
    // 40 bytes hold the longest 64-bit unsigned decimal (20 digits) plus " bytes". Example:
    // 1048576 gives the parameter "1048576 bytes".
    char text[40];
    snprintf(text, sizeof text, "%lu bytes", (unsigned long)bytes);
    Kova_InterpErrorInfo(interp, cmd, op, KOVA_ERR_NO_MEMORY, text);
}

// 32-bit MurmurHash3 with seed 0: every input bit affects every output bit,
// and the empty input hashes to 0.
unsigned int Kova_HashBytes(const void *bytes, size_t length)
{
    const unsigned char *data = static_cast<const unsigned char *>(bytes);
    const uint32_t c1 = 0xcc9e2d51u, c2 = 0x1b873593u;
    uint32_t h = 0;
    size_t blocks = length / 4;
    // Each full 4-byte block is mixed into h. For length 7 this loop runs once, and the remaining
    // 3 bytes go to the tail switch.
    for (size_t i = 0; i < blocks; ++i) {
        uint32_t k;
        // memcpy allows a block at any alignment and reads it in the host's byte order, so the
        // hash of the same bytes can differ between little- and big-endian hosts.
        memcpy(&k, data + 4 * i, 4);
        k *= c1;
        k = (k << 15) | (k >> 17);
        k *= c2;
        h ^= k;
        h = (h << 13) | (h >> 19);
        h = h * 5 + 0xe6546b64u;
    }
    const unsigned char *tail = data + 4 * blocks;
    uint32_t k = 0;
    // The 1 to 3 leftover bytes are folded into k, falling through from the highest to the lowest.
    // With no leftover bytes, h is left untouched.
    switch (length & 3) {
    case 3:
        k ^= uint32_t(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k ^= uint32_t(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = (k << 15) | (k >> 17);
        k *= c2;
        h ^= k;
    }
    // Mixing in the length separates inputs that differ only in trailing zero bytes. A tail of one
    // zero byte leaves k at 0, so without the length, "" and "\0" would hash alike.
    h ^= uint32_t(length);
    // The final shifts and multiplications spread every bit of h over the whole result.
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}
