// A plain Tcl shell (and, built with LUMO_WINDOWING, a plain Tk shell) whose
// interpreter carries an empty execution trace, as the debugging shells
// install theirs: scripts/conformance runs the test suites under it to tell
// what any trace changes from what the shells change.
#include <lumo/plain_shell.h>

static int empty_trace(ClientData, Tcl_Interp *, int, const char *, Tcl_Command, int,
                       Tcl_Obj *const[]) noexcept
{
    return TCL_OK;
}

static int app_init(Tcl_Interp *interp) noexcept
{
    if (lumo::PlainShellInit(interp) == TCL_ERROR) return TCL_ERROR;
    // Level 256 and no flags: every command is traced and Tcl compiles no
    // command inline, as under the shells' trace.
    Tcl_CreateObjTrace(interp, 256, 0, empty_trace, nullptr, nullptr);
    return TCL_OK;
}

int main(int argc, char **argv)
{
    lumo::PlainShellMain(argc, argv, app_init);
    return 0;
}
