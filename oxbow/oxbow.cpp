// oxbow: the package entry.
#include "oxbow.h"
#include "oxbow_tclint.h"

#include <lumo/no_throw.h>

extern "C" __attribute__((visibility("default"))) int Oxbow_Init(Tcl_Interp *interp) noexcept
{
    // The stubs table must be set up before any other Tcl call, so this check comes first; it
    // accepts Tcl 8.4 or later.
    if (Tcl_InitStubs(interp, "8.4", 0) == nullptr) {
        return TCL_ERROR;
    }
    return lumo::GuardCommand(interp, [&] {
        // The handle table exists before gdbm_open is created, since that command is what adds
        // handles to it.
        Gdbm_InitHandleTable();
        Gdbm_CheckTclInternals();
        Tcl_SetVar2(interp, "GDBM_VERSION", nullptr, gdbm_version, TCL_GLOBAL_ONLY);
        Gdbm_PublishErrorNames(interp);
        Tcl_CreateObjCommand(interp, "gdbm_open", Gdbm_OpenCmd, nullptr, nullptr);
        Tcl_CreateObjCommand(interp, "gdbm_strerror", Gdbm_ErrorCmd, nullptr, nullptr);
        // The package result becomes the result of the whole entry point.
        return Tcl_PkgProvide(interp, "oxbow", "0.5");
    });
}
