// Built without stubs: a real interpreter for the fuzz target, with the
// stubs tables of the core filled in from it.
#include <tcl.h>

#include <cstdio>
#include <cstdlib>

Tcl_Interp *KovaFuzzInterp()
{
    static Tcl_Interp *interp = nullptr;
    if (!interp) {
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        if ((Tcl_InitStubs)(interp, "8.5", 0) == nullptr ||
            TclTomMathInitializeStubs(interp, "8.5", 0, 0) == nullptr) {
            fprintf(stderr, "cannot initialise Tcl stubs\n");
            abort();
        }
    }
    return interp;
}
