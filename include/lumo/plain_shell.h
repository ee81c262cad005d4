// The application init and main loop of a plain Tcl shell, or, compiled
// with LUMO_WINDOWING, of a plain Tk shell: Tcl's init (Tk's too, as a
// static package) and the rc file an interactive session reads. The debugging
// shells' child shells and the empty-trace shells of scripts/conformance
// start from it, so that they load what the usual shells load.
#ifndef LUMO_PLAIN_SHELL_H
#define LUMO_PLAIN_SHELL_H

#include <tcl.h>
#ifdef LUMO_WINDOWING
#include <tk.h>
#endif

namespace lumo
{

// TCL_ERROR with the reason in the interpreter's result. Only C calls:
// nothing here can throw. Static, since its body depends on LUMO_WINDOWING.
static inline int PlainShellInit(Tcl_Interp *interp) noexcept
{
    if (Tcl_Init(interp) == TCL_ERROR) return TCL_ERROR;
#ifdef LUMO_WINDOWING
    if (Tk_Init(interp) == TCL_ERROR) return TCL_ERROR;
    Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
    Tcl_SetVar(interp, "tcl_rcFileName", "~/.wishrc", TCL_GLOBAL_ONLY);
#else
    Tcl_SetVar(interp, "tcl_rcFileName", "~/.tclshrc", TCL_GLOBAL_ONLY);
#endif
    return TCL_OK;
}

// Runs the shell, tclsh's main loop (wish's) with `init` as its
// application init, and ends the process.
static inline void PlainShellMain(int argc, char **argv, Tcl_AppInitProc *init)
{
#ifdef LUMO_WINDOWING
    Tk_Main(argc, argv, init);
#else
    Tcl_Main(argc, argv, init);
#endif
}

} // namespace lumo

#endif
