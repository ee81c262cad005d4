/* The benchmark's floor for a Tcl command over gdbm: the least a command
 * called as `$cmd fetch $key` can do, with nothing of what the handle
 * command must (no word checks beyond the subcommand's first letter, no
 * GDBM_ERRNO, no error codes, no recovery). Its times are Tcl's dispatch
 * plus gdbm, which no handle command can go below.
 *
 *   load liboxbow_benchbare.so Oxbow_benchbare
 *   oxbow_bare open FILE | -replace store KEY VALUE | fetch KEY | delete KEY | close
 *
 * Keys and values carry their terminating NUL, as oxbow stores them. */
#include <tcl.h>

#include <gdbm.h>
#include <stdlib.h>

static GDBM_FILE dbf;

static datum bytesOf(Tcl_Obj *obj)
{
    int length = 0;
    char *bytes = Tcl_GetStringFromObj(obj, &length);
    datum d = {bytes, length + 1};
    return d;
}

static int fail(Tcl_Interp *interp, const char *message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
    return TCL_ERROR;
}

static int BareCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    (void)cd;
    if (objc < 2) {
        return fail(interp, "usage: oxbow_bare open|-replace|fetch|delete|close ...");
    }
    const char *op = Tcl_GetString(objv[1]);
    switch (op[0]) {
    case 'f': {
        datum value = gdbm_fetch(dbf, bytesOf(objv[2]));
        if (value.dptr == NULL) {
            return fail(interp, "not found");
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(value.dptr, value.dsize - 1));
        free(value.dptr);
        return TCL_OK;
    }
    case '-':
        return gdbm_store(dbf, bytesOf(objv[3]), bytesOf(objv[4]), GDBM_REPLACE) == 0
                   ? TCL_OK
                   : fail(interp, "store failed");
    case 'd':
        return gdbm_delete(dbf, bytesOf(objv[2])) == 0 ? TCL_OK : fail(interp, "not found");
    case 'o':
        dbf = gdbm_open(Tcl_GetString(objv[2]), 0, GDBM_NEWDB | GDBM_NOLOCK, 0644, NULL);
        return dbf != NULL ? TCL_OK : fail(interp, gdbm_strerror(gdbm_errno));
    case 'c':
        gdbm_close(dbf);
        dbf = NULL;
        return TCL_OK;
    }
    return fail(interp, "unknown operation");
}

__attribute__((visibility("default"))) int Oxbow_benchbare_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.5", 0) == NULL) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "oxbow_bare", BareCmd, NULL, NULL);
    return TCL_OK;
}
