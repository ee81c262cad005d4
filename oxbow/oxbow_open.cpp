// gdbm_open: options, opening the file and creating the handle command.
#include "oxbow.h"

#include <lumo/no_throw.h>

#include <climits>
#include <cstring>
#include <string>

namespace
{

const char usage[] =
    "gdbm_open ?options? filename\n"
    "options=-reader, -writer, -wrcreat, -newdb, -nolock -sync\n"
    "        -block_size <size> -mode <filemode> -fatal_func <command>\n"
    "        -array <arrayname> -full_cache -no_trailing_null -help\n"
    "  where <size>      512, ...\n"
    "        <filemode>  accessmode of file, e.g. [expr 0664]\n"
    "        <command>   tcl-proc with one parameter called in case of fatal error\n"
    "        <arrayname> the (optional) name of an persistent array\n"
    "        see man gdbm(3) and https://www.gnu.org.ua/software/gdbm/manual/";

const int maxArrayName = 31;

// gdbm takes any block size and allocates buckets of that size: a huge one
// makes a file and a memory demand of gigabytes. Real uses stay far below.
const Tcl_WideInt maxBlockSize = 1 << 20;

enum class Kind { Flag, BlockSize, Mode, FatalFunc, Array, FullCache, NoTrailingNull, Help };

struct Switch {
    const char *name;
    Kind kind;
    int flags; // or'ed into gdbm_open's flags for Kind::Flag
};

const Switch switches[] = {
    {"-reader", Kind::Flag, GDBM_READER},
    {"-writer", Kind::Flag, GDBM_WRITER},
    {"-wrcreat", Kind::Flag, GDBM_WRCREAT},
    {"-newdb", Kind::Flag, GDBM_NEWDB},
    {"-nolock", Kind::Flag, GDBM_NOLOCK},
    {"-sync", Kind::Flag, GDBM_SYNC},
    {"-block_size", Kind::BlockSize, 0},
    {"-mode", Kind::Mode, 0},
    {"-fatal_func", Kind::FatalFunc, 0},
    {"-array", Kind::Array, 0},
    {"-full_cache", Kind::FullCache, 0},
    {"-no_trailing_null", Kind::NoTrailingNull, 0},
    {"-help", Kind::Help, 0},
};

const Switch *GetIndexFromArg(const char *word)
{
    for (const Switch &s : switches) {
        if (std::strcmp(s.name, word) == 0) {
            return &s;
        }
    }
    return nullptr;
}

struct OpenRequest {
    int flags = GDBM_READER;
    int blockSize = 0;
    int mode = 0644;
    const char *arrayName = nullptr;
    int fullCache = 0;
    int trailingNull = 1;
};

enum class Parsed { Open, Done, Failed };

Parsed parseOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], OpenRequest &req)
{
    for (int i = 1; i < objc - 1; ++i) {
        const char *word = Tcl_GetString(objv[i]);
        const Switch *s = GetIndexFromArg(word);
        if (s == nullptr) {
            Gdbm_FailArgs(interp, OXBOW_OPT_ILLEGAL,
                          std::string("error: gdbm_open - No such argument: ") + word + "\n" +
                              usage);
            return Parsed::Failed;
        }
        switch (s->kind) {
        case Kind::Flag:
            req.flags |= s->flags;
            break;
        case Kind::BlockSize:
        case Kind::Mode: {
            // Tcl's own reading of integers: 0664 and 0o664 are octal.
            Tcl_WideInt value = 0;
            if (Tcl_GetWideIntFromObj(nullptr, objv[++i], &value) != TCL_OK || value < 0 ||
                value > INT_MAX) {
                Gdbm_ArgsError(interp, std::string(s->name) + " numbervalue\n\n" + usage);
                return Parsed::Failed;
            }
            if (s->kind == Kind::BlockSize && value > maxBlockSize) {
                Gdbm_ArgsError(interp, "error: gdbm_open - -block_size " + std::to_string(value) +
                                           " is above the limit of " +
                                           std::to_string(maxBlockSize) + " bytes");
                return Parsed::Failed;
            }
            (s->kind == Kind::Mode ? req.mode : req.blockSize) = static_cast<int>(value);
            break;
        }
        case Kind::FatalFunc:
            Gdbm_SetFatalFunc(interp, Tcl_GetString(objv[++i]));
            break;
        case Kind::Array:
            req.arrayName = Tcl_GetString(objv[++i]);
            break;
        case Kind::FullCache:
            req.fullCache = 1;
            break;
        case Kind::NoTrailingNull:
            req.trailingNull = 0;
            break;
        case Kind::Help:
            Tcl_SetObjResult(interp, Tcl_NewStringObj(usage, -1));
            return Parsed::Done;
        }
    }
    return Parsed::Open;
}

// Names the handle after its array, or gdbm0, gdbm1, ... (skipping any
// name an -array handle already took).
int nameHandle(Tcl_Interp *interp, const OpenRequest &req, Gdbm_Handle *h, std::string &name)
{
    if (req.arrayName == nullptr) {
        do {
            name = "gdbm" + std::to_string(Gdbm_NextHandleNumber());
        } while (!Gdbm_RegisterHandle(name.c_str(), h));
        return TCL_OK;
    }
    name = req.arrayName;
    const char *problem = nullptr;
    std::string inUse;
    if (Tcl_NumUtfChars(req.arrayName, -1) > maxArrayName) {
        problem = "arrayname ist too long (max. 31 chars).";
    } else if (Gdbm_FindHandleName(req.arrayName) != nullptr) {
        inUse = "arrayname '" + name + "' is already in use.";
        problem = inUse.c_str();
    }
    if (problem != nullptr) {
        return Gdbm_FailArgs(interp, OXBOW_OPT_ILLEGAL,
                             std::string("error: gdbm_open -array ...\n") + problem);
    }
    if (Gdbm_Create_Array(interp, req.arrayName, h) != TCL_OK) {
        return TCL_ERROR;
    }
    Gdbm_RegisterHandle(req.arrayName, h);
    return TCL_OK;
}

} // namespace

namespace
{

// The file name in the encoding of the file system, as Tcl's own commands
// pass names to the system. A zero character is refused: the C library
// would cut the name there (Tcl holds it as the bytes C0 80, which a plain
// string would pass on as they are).
int nativeFileName(Tcl_Interp *interp, Tcl_Obj *nameObj, Tcl_DString *native)
{
    int length = 0;
    const char *name = Tcl_GetStringFromObj(nameObj, &length);
    for (int i = 0; i + 1 < length; ++i) {
        if (static_cast<unsigned char>(name[i]) == 0xC0 &&
            static_cast<unsigned char>(name[i + 1]) == 0x80) {
            return Gdbm_ArgsError(interp, std::string("error: gdbm_open (file: '") +
                                              std::string(name, static_cast<size_t>(length)) +
                                              "') - filename is invalid on this platform");
        }
    }
    Tcl_UtfToExternalDString(nullptr, name, length, native);
    return TCL_OK;
}

// gdbm_open ?options? filename   |   gdbm_open (lists the open handles)
int openCommandBody(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc == 1) {
        return Gdbm_OkObj(interp, Gdbm_ListHandles());
    }
    OpenRequest req;
    switch (parseOptions(interp, objc, objv, req)) {
    case Parsed::Failed:
        return TCL_ERROR;
    case Parsed::Done:
        return TCL_OK;
    case Parsed::Open:
        break;
    }
    if (req.fullCache && req.arrayName == nullptr) {
        return Gdbm_FailArgs(interp, OXBOW_OPT_ILLEGAL,
                             "error: gdbm_open - cannot specify '-full_cache', "
                             "when not providing an arrayname with '-array'.");
    }
    const char *file = Tcl_GetString(objv[objc - 1]);
    if (std::strcmp(file, "-help") == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(usage, -1));
        return TCL_OK;
    }

    Tcl_DString native;
    if (nativeFileName(interp, objv[objc - 1], &native) != TCL_OK) {
        return TCL_ERROR;
    }

    // No fatal function: gdbm then returns its errors instead of ending the
    // process. The descriptor stays out of programs the script runs.
    gdbm_errno = GDBM_NO_ERROR;
    GDBM_FILE dbf = gdbm_open(Tcl_DStringValue(&native), req.blockSize, req.flags | GDBM_CLOEXEC,
                              req.mode, nullptr);
    Tcl_DStringFree(&native);
    if (dbf == nullptr) {
        int code = gdbm_errno;
        if (code == GDBM_NO_ERROR) {
            code = OXBOW_FILE_OPEN_ERROR;
        }
        return Gdbm_Fail(interp, code,
                         std::string("error: gdbm_open (file: '") + file + "') - " +
                             gdbm_strerror(code));
    }

    auto *h = new Gdbm_Handle;
    h->dbf = dbf;
    h->writer = (req.flags & GDBM_OPENMASK) != GDBM_READER;
    h->fullCache = req.fullCache;
    h->trailingNull = req.trailingNull;
    h->interp = interp;
    std::string name;
    if (nameHandle(interp, req, h, name) != TCL_OK) {
        Gdbm_ReleaseHandle(h);
        return TCL_ERROR;
    }
    h->command = Tcl_CreateObjCommand(interp, name.c_str(), Gdbm_Cmd, h, Gdbm_CmdDeleted);
    return Gdbm_OkObj(interp, Tcl_NewStringObj(name.c_str(), -1));
}

} // namespace

// gdbm_open ...: a damaged file met while tying the array still reaches
// -fatal_func once the command is over.
int Gdbm_OpenCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    return lumo::GuardCommand(interp, [&] {
        int status = openCommandBody(cd, interp, objc, objv);
        if (gdbmFatalPending) {
            Gdbm_RunPendingFatal();
        }
        return status;
    });
}
