// Built without stubs: a real interpreter with the extension loaded, and
// the stubs table of the core filled in from it.
#include <tcl.h>

#include <cstdio>
#include <cstdlib>

extern "C" int Vellum_Init(Tcl_Interp *interp);

Tcl_Interp *VellumFuzzInterp()
{
    static Tcl_Interp *interp = nullptr;
    if (!interp) {
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        if (Vellum_Init(interp) != TCL_OK) {
            std::fprintf(stderr, "cannot load the extension: %s\n", Tcl_GetStringResult(interp));
            std::abort();
        }
    }
    return interp;
}
