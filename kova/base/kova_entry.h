// Adapters that put kova's value-type procedures and interpreter-delete
// callbacks behind the shared exception guards (lumo/no_throw.h), so the
// procedures themselves stay plain functions. Tcl is given the adapter:
//
//   const Tcl_ObjType t = {"name", Kova_GuardedFree<FreeRep>, Kova_GuardedDup<DupRep>,
//                          Kova_GuardedUpdate<UpdateString>, Kova_GuardedSetFromAny<SetFromAny>};
//
// Free and dup have no interpreter to report to: a throw is dropped, as Tcl
// does not expect them to fail. Update-string must leave a string, and Tcl
// can hear of no failure: a throw after the string is made is dropped, one
// before it ends the process naming the value's type and the reason, as
// Tcl itself does when memory runs out (rather than Tcl panicking later
// over a missing string it cannot explain). setFromAny reports a throw like
// a command when it has an interpreter, and otherwise just fails.
#ifndef KOVA_ENTRY_H
#define KOVA_ENTRY_H

#include <tcl.h>
#include <lumo/no_throw.h>

template <void (*Free)(Tcl_Obj *)> void Kova_GuardedFree(Tcl_Obj *obj) noexcept
{
    lumo::GuardCallback(nullptr, [obj] { Free(obj); });
}

template <void (*Dup)(Tcl_Obj *, Tcl_Obj *)>
void Kova_GuardedDup(Tcl_Obj *src, Tcl_Obj *dup) noexcept
{
    lumo::GuardCallback(nullptr, [src, dup] { Dup(src, dup); });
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
        return lumo::GuardCommand(interp, [interp, obj] { return SetFromAny(interp, obj); });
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
