// Adapters that put kova's value-type procedures and interpreter-delete
// callbacks behind the shared exception guards (lumo/no_throw.h), so the
// procedures themselves stay plain functions. Tcl is given the adapter:
//
//   const Tcl_ObjType t = {"name", Kova_GuardedFree<FreeRep>, Kova_GuardedDup<DupRep>,
//                          Kova_GuardedUpdate<UpdateString>, Kova_GuardedSetFromAny<SetFromAny>};
//
// Free and dup have no interpreter to report to: a throw is dropped, as Tcl
// does not expect them to fail (a large block dup cannot have ends the
// process). Update-string must leave a string, and Tcl
// can hear of no failure: a throw after the string is made is dropped, one
// before it ends the process naming the value's type and the reason, as
// Tcl itself does when memory runs out (rather than Tcl panicking later
// over a missing string it cannot explain). setFromAny reports a throw like
// a command when it has an interpreter, and otherwise just fails.
#ifndef KOVA_ENTRY_H
#define KOVA_ENTRY_H

#include <tcl.h>
#include <lumo/no_throw.h>

#include "kova_utils.h"

template <void (*Free)(Tcl_Obj *)> void Kova_GuardedFree(Tcl_Obj *obj) noexcept
{
    lumo::GuardCallback(nullptr, [obj] { Free(obj); });
}

// Dup cannot fail, and a value left half made would be read later: a
// large block it cannot have ends the process, as it did before such
// blocks were only attempted.
template <typename Body> void Kova_PanicOnNoMemory(Body body)
{
    try {
        body();
    } catch (const Kova_NoMemory &e) {
        Tcl_Panic("unable to alloc %lu bytes", (unsigned long)e.bytes);
    }
}

template <void (*Dup)(Tcl_Obj *, Tcl_Obj *)>
void Kova_GuardedDup(Tcl_Obj *src, Tcl_Obj *dup) noexcept
{
    lumo::GuardCallback(nullptr, [src, dup] { Kova_PanicOnNoMemory([=] { Dup(src, dup); }); });
}

template <void (*Update)(Tcl_Obj *)> void Kova_GuardedUpdate(Tcl_Obj *obj) noexcept
{
    try {
        Update(obj);
        lumo::detail::FaultPoint(lumo::EntryKind::Callback);
    } catch (...) {
        if (obj->bytes == nullptr) {
            Tcl_Panic("kova: cannot make the text of a %s value: %s",
                      obj->typePtr != nullptr ? obj->typePtr->name : "kova",
                      lumo::detail::CurrentReason());
        }
    }
}

template <int (*SetFromAny)(Tcl_Interp *, Tcl_Obj *)>
int Kova_GuardedSetFromAny(Tcl_Interp *interp, Tcl_Obj *obj) noexcept
{
    if (interp != nullptr) {
        return lumo::GuardCommand(interp, [interp, obj] {
            try {
                return SetFromAny(interp, obj);
            } catch (const Kova_NoMemory &e) {
                Kova_InterpNoMemory(interp, KOVA_CMD_SETFROMANY, "", e.bytes);
                return TCL_ERROR;
            }
        });
    }
    int code = TCL_ERROR;
    lumo::GuardCallback(nullptr, [obj, &code] { code = SetFromAny(nullptr, obj); });
    return code;
}

// An interpreter-delete callback (Tcl_SetAssocData, Tcl_CallWhenDeleted).
template <void (*Delete)(ClientData, Tcl_Interp *)>
void Kova_GuardedInterpDelete(ClientData clientData, Tcl_Interp *interp) noexcept
{
    lumo::GuardCallback(interp, [clientData, interp] { Delete(clientData, interp); });
}

#endif
