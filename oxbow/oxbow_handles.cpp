// oxbow: the process-wide table of open handles, and a handle's release.
#include "oxbow.h"

#include "lumo/check.h"

namespace
{

// Handle command name -> Gdbm_Handle, shared by every interpreter of the
// process. Set up by the first Oxbow_Init only: a later load into another
// interpreter must not orphan the handles already open.
Tcl_HashTable thtbl;
bool thtblReady = false;
int db_number = 0;

// A handle's row in the table, when it has one, names that handle.
bool rowIsOwn(const Gdbm_Handle *h)
{
    return h->entry == nullptr || Tcl_GetHashValue(h->entry) == h;
}

// A handle keeps a fetched value only with the buffer and size it refills.
bool fetchedConsistent(const Gdbm_Handle *h)
{
    return h->fetched != nullptr ? h->fetchedBuffer != nullptr && h->fetchedRoom > 0
                                 : h->fetchedBuffer == nullptr && h->fetchedRoom == 0;
}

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
    LUMO_ASSERT(h->entry != nullptr && rowIsOwn(h));
    return static_cast<const char *>(Tcl_GetHashKey(&thtbl, h->entry));
}

Tcl_HashEntry *Gdbm_FindHandleName(const char *name)
{
    return Tcl_FindHashEntry(&thtbl, name);
}

bool Gdbm_RegisterHandle(const char *name, Gdbm_Handle *h)
{
    LUMO_ASSERT(thtblReady && h->entry == nullptr); // one row per handle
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
    LUMO_ASSERT(rowIsOwn(h));
    LUMO_ASSERT(h->tie.token == nullptr || h->tie.token->handle == h);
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
    // Released: nothing left that could reach the handle but its holds.
    LUMO_ASSERT(h->dbf == nullptr && h->command == nullptr && h->entry == nullptr);
    Tcl_EventuallyFree(h, freeHandle);
    return status;
}

void Gdbm_DropFetched(Gdbm_Handle *h)
{
    LUMO_ASSERT(fetchedConsistent(h));
    if (h->fetched != nullptr) {
        Tcl_DecrRefCount(h->fetched);
        h->fetched = nullptr;
        h->fetchedBuffer = nullptr;
        h->fetchedRoom = 0;
    }
}
