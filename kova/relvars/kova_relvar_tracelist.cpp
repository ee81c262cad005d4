// The lists of trace command prefixes kept on relvars and on the registry.
#include "kova_relvar.h"

#include <cstring>

void Kova_RelvarTraceAdd(Kova_TraceInfo **list, int flags, Tcl_Obj *command)
{
    Kova_TraceInfo *t = static_cast<Kova_TraceInfo *>(Kova_Alloc(sizeof(Kova_TraceInfo)));
    // The entry is linked at the head, which keeps the list newest first, and it holds its own
    // reference to the command.
    t->next = *list;
    t->flags = flags;
    t->command = command;
    Tcl_IncrRefCount(command);
    *list = t;
}

int Kova_RelvarTraceRemove(Kova_TraceInfo **list, int flags, Tcl_Obj *command)
{
    const char *text = Tcl_GetString(command);
    int removed = 0;
    // Walking by link pointer lets the head and interior entries be unlinked the same way. Every
    // entry with equal flags and equal command text is removed, and the count is returned (0 when
    // nothing matched).
    for (Kova_TraceInfo **link = list; *link;) {
        Kova_TraceInfo *t = *link;
        if (t->flags == flags && strcmp(Tcl_GetString(t->command), text) == 0) {
            *link = t->next;
            Tcl_DecrRefCount(t->command);
            Kova_Free(t);
            ++removed;
        } else {
            link = &t->next;
        }
    }
    return removed;
}

void Kova_RelvarTraceFreeAll(Kova_TraceInfo **list)
{
    // Each entry is unlinked before it is freed, so the list head is left null.
    while (*list) {
        Kova_TraceInfo *t = *list;
        *list = t->next;
        Tcl_DecrRefCount(t->command);
        Kova_Free(t);
    }
}
