// A plain Tcl shell used as the host of the script-level test suites.
#include <tcl.h>

static int app_init(Tcl_Interp *interp) noexcept
{
    return Tcl_Init(interp);
}

int main(int argc, char **argv)
{
    Tcl_Main(argc, argv, app_init);
    return 0;
}
