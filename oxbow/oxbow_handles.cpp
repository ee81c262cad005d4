// oxbow: the process-wide table of open handles, and a handle's release.
#include "oxbow.h"

namespace
{

// Handle command name -> Gdbm_Handle, shared by every interpreter of the
// process. Set up by the first Oxbow_Init only: a later load into another
// interpreter must not orphan the handles already open.
Tcl_HashTable thtbl;
bool thtblReady = false;
int db_number = 0;

void freeHandle(char *block) noexcept
{
    delete reinterpret_cast<Gdbm_Handle *>(block);
}

} // namespace

void Gdbm_InitHandleTable()
{
    if (!thtblReady) {
        Tcl_InitHashTable(&thtbl, TCL_STRING_KEYS);
        thtblReady = true;
    }
}

const char *Gdbm_HandleName(const Gdbm_Handle *h)
{
    return static_cast<const char *>(Tcl_GetHashKey(&thtbl, h->entry));
}

Tcl_HashEntry *Gdbm_FindHandleName(const char *name)
{
    return Tcl_FindHashEntry(&thtbl, name);
}

bool Gdbm_RegisterHandle(const char *name, Gdbm_Handle *h)
{
    int isNew = 0;
    Tcl_HashEntry *entry = Tcl_CreateHashEntry(&thtbl, name, &isNew);
    if (!isNew) {
        return false;
    }
    Tcl_SetHashValue(entry, h);
    h->entry = entry;
    return true;
}

int Gdbm_NextHandleNumber()
{
    return db_number++;
}

Tcl_Obj *Gdbm_ListHandles()
{
    Tcl_Obj *names = Tcl_NewObj();
    Tcl_HashSearch search;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&thtbl, &search); e != nullptr;
         e = Tcl_NextHashEntry(&search)) {
        Tcl_ListObjAppendElement(
            nullptr, names, Tcl_NewStringObj(static_cast<char *>(Tcl_GetHashKey(&thtbl, e)), -1));
    }
    return names;
}

int Gdbm_ReleaseHandle(Gdbm_Handle *h)
{
    int status = 0;
    if (h->dbf != nullptr) {
        status = gdbm_close(h->dbf) == 0 ? 0 : gdbm_errno;
        h->dbf = nullptr;
    }
    if (h->command != nullptr) {
        Tcl_Command command = h->command;
        h->command = nullptr;
        Tcl_DeleteCommandFromToken(h->interp, command);
    }
    if (h->entry != nullptr) {
        Tcl_DeleteHashEntry(h->entry);
        h->entry = nullptr;
    }
    if (h->tie.token != nullptr) {
        h->tie.token->handle = nullptr;
        h->tie.token = nullptr;
    }
    Gdbm_ForgetErrno(h);
    Gdbm_DropFetched(h);
    Tcl_EventuallyFree(h, freeHandle);
    return status;
}

void Gdbm_DropFetched(Gdbm_Handle *h)
{
    if (h->fetched != nullptr) {
        Tcl_DecrRefCount(h->fetched);
        h->fetched = nullptr;
        h->fetchedBuffer = nullptr;
        h->fetchedRoom = 0;
    }
}
