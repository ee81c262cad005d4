/* The benchmark's clock: the CPU time of the calling thread, which Tcl has
 * no command for. On a busy machine, time spent waiting for a processor
 * would otherwise swamp the differences measured; the C and Python peers
 * read the same clock.
 *
 *   load liboxbow_benchclock.so Oxbow_benchclock
 *   oxbow_benchclock   ;# -> seconds, as a double */
#include <tcl.h>

#include <time.h>

static int CpuSecondsCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    struct timespec ts;
    (void)cd;
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, "");
        return TCL_ERROR;
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    Tcl_SetObjResult(interp, Tcl_NewDoubleObj((double)ts.tv_sec + (double)ts.tv_nsec / 1e9));
    return TCL_OK;
}

__attribute__((visibility("default"))) int Oxbow_benchclock_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.5", 0) == NULL) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "oxbow_benchclock", CpuSecondsCmd, NULL, NULL);
    return TCL_OK;
}
