/* Two yardsticks for a Tcl command over gdbm.
 *
 * oxbow_bare: the plain way to write one, called as `$cmd fetch $key`, with
 * nothing of what the handle command must (no word checks beyond the
 * subcommand's first letter, no GDBM_ERRNO, no error codes, no recovery): a
 * new value for each fetched value. Its times are Tcl's call plus gdbm plus
 * the values it makes.
 *
 * oxbow_call: a command that does nothing, called with the same words in the
 * same loops; a fetch of a key starting with "m" (the benchmark's misses)
 * fails, as a lookup that finds nothing must. Its times are what Tcl's call
 * of any command costs: added to the C program's times they make the floor
 * no Tcl command over gdbm can go below.
 *
 *   load liboxbow_benchbare.so Oxbow_benchbare
 *   oxbow_bare open FILE | -replace store KEY VALUE | fetch KEY | delete KEY | close
 *   oxbow_call open FILE | -replace store KEY VALUE | fetch KEY | delete KEY | close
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

static Tcl_Obj *missed; /* the one message of every failed fetch */

static int CallCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    (void)cd;
    if (objc == 3 && Tcl_GetString(objv[1])[0] == 'f' && Tcl_GetString(objv[2])[0] == 'm') {
        Tcl_SetObjResult(interp, missed);
        return TCL_ERROR;
    }
    return TCL_OK;
}

__attribute__((visibility("default"))) int Oxbow_benchbare_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.5", 0) == NULL) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "oxbow_bare", BareCmd, NULL, NULL);
    if (missed == NULL) {
        missed = Tcl_NewStringObj("not found", -1);
        Tcl_IncrRefCount(missed);
    }
    Tcl_CreateObjCommand(interp, "oxbow_call", CallCmd, NULL, NULL);
    return TCL_OK;
}
