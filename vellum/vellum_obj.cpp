// The handle registry: records, command naming, lookup, validation and
// destruction of a document's tree.
#include "vellum_obj.h"

#include <cstddef>
#include <cstring>

#include <lumo/check.h>
#include <lumo/no_throw.h>

#include "vellum_objcmds.h"
#include "vellum_util.h"

namespace
{

struct KindInfo {
    const char *prefix;   // followed by the handle value in upper-case hex
    const char *typeName; // in messages and argument summaries
    Tcl_ObjCmdProc *proc;
    Tcl_CmdDeleteProc *deleteProc;
};

const KindInfo &Kind(hpdf_ObjType type)
{
    static const KindInfo kinds[HPDF_OBJ_KIND_COUNT] = {
        {"hpdfDoc", "hpdfDocObj", hpdf_DocObjCmd, hpdf_DocCmdDeleteProc},
        {"hpdfPage", "hpdfPageObj", hpdf_PageObjCmd, hpdf_ChildCmdDeleteProc},
        {"hpdfImage", "hpdfImageObj", hpdf_ImageObjCmd, hpdf_ChildCmdDeleteProc},
        {"hpdfFont", "hpdfFontObj", hpdf_FontObjCmd, hpdf_ChildCmdDeleteProc},
        {"hpdfOutline", "hpdfOutlineObj", hpdf_OutlineObjCmd, hpdf_ChildCmdDeleteProc},
        {"hpdfEncoder", "hpdfEncoderObj", hpdf_EncoderObjCmd, hpdf_ChildCmdDeleteProc},
        {"hpdfDestination", "hpdfDestinationObj", hpdf_DestinationObjCmd, hpdf_ChildCmdDeleteProc},
        {"hpdfAnnotation", "hpdfAnnotationObj", hpdf_AnnotationObjCmd, hpdf_ChildCmdDeleteProc},
        {"hpdfExtGState", "hpdfExtGStateObj", hpdf_ExtGStateObjCmd, hpdf_ChildCmdDeleteProc},
    };
    return kinds[type];
}

// prefix followed by value in upper-case hexadecimal without leading zeros
// (the "%X" form), cut to fit size.
void FormatName(char *out, std::size_t size, const char *prefix, uintptr_t value)
{
    char digits[2 * sizeof(uintptr_t)];
    int count = 0;
    do {
        digits[count++] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::size_t at = 0;
    for (; *prefix != '\0' && at + 1 < size; ++prefix) {
        out[at++] = *prefix;
    }
    while (count > 0 && at + 1 < size) {
        out[at++] = digits[--count];
    }
    out[at] = '\0';
}

bool KnownKind(hpdf_ObjType type)
{
    return type >= 0 && type < HPDF_OBJ_KIND_COUNT;
}

// Takes record out of its parent's list of children.
void Unlink(hpdf_Obj *record)
{
    // The children of a record are a doubly linked list ending at lastChild.
    LUMO_ASSERT(record->nextSibling == nullptr || record->nextSibling->prevSibling == record);
    LUMO_ASSERT(record->prevSibling == nullptr || record->prevSibling->nextSibling == record);
    LUMO_ASSERT(record->nextSibling != nullptr || record->parent == nullptr ||
                record->parent->lastChild == record);
    if (record->nextSibling != nullptr) {
        record->nextSibling->prevSibling = record->prevSibling;
    }
    if (record->prevSibling != nullptr) {
        record->prevSibling->nextSibling = record->nextSibling;
    }
    if (record->parent != nullptr && record->parent->lastChild == record) {
        record->parent->lastChild = record->prevSibling;
    }
    record->prevSibling = record->nextSibling = nullptr;
}

// The record behind a command of this kind, or nullptr for any other command.
hpdf_Obj *OwnRecord(const Tcl_CmdInfo &info, const KindInfo &kind)
{
    if (!info.isNativeObjectProc || info.objProc != kind.proc) {
        return nullptr;
    }
    return static_cast<hpdf_Obj *>(info.objClientData);
}

// A record whose command was replaced can never be reached again; without
// children of its own it need not wait for its document to go. (One that
// was destroyed meanwhile has no root any more.)
void ReclaimReplaced(hpdf_Obj *record)
{
    if (record->token != nullptr || record->root == nullptr || record->type == HPDF_OBJ_DOC ||
        record->lastChild != nullptr) {
        return;
    }
    Unlink(record);
    record->root = record->parent = nullptr;
    Tcl_EventuallyFree(record, TCL_DYNAMIC);
}

} // namespace

const char *hpdf_ObjTypeName(hpdf_ObjType type)
{
    return KnownKind(type) ? Kind(type).typeName : "unknown";
}

hpdf_Obj *hpdf_ObjAlloc(hpdf_ObjType type, hpdf_Obj *parent, Tcl_Interp *interp, void *handle)
{
    // Documents are the roots, every other record hangs in a live tree.
    LUMO_ASSERT(KnownKind(type) && (parent == nullptr) == (type == HPDF_OBJ_DOC));
    LUMO_ASSERT(parent == nullptr || parent->root != nullptr);
    hpdf_Obj *record = reinterpret_cast<hpdf_Obj *>(ckalloc(sizeof(hpdf_Obj)));
    std::memset(record, 0, sizeof(*record));
    record->type = type;
    record->handle = handle;
    record->interp = interp;
    if (parent == nullptr) {
        record->root = record;
        return record;
    }
    record->root = parent->root;
    record->parent = parent;
    if (parent->lastChild != nullptr) {
        record->prevSibling = parent->lastChild;
        parent->lastChild->nextSibling = record;
    }
    parent->lastChild = record;
    return record;
}

int hpdf_NewHpdfCmd(Tcl_Interp *interp, hpdf_ObjType type, hpdf_Obj *parent, void *handle)
{
    if (!KnownKind(type)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("unknown object kind", -1));
        return TCL_ERROR;
    }
    const KindInfo &kind = Kind(type);
    char name[256];
    FormatName(name, sizeof(name), kind.prefix, reinterpret_cast<uintptr_t>(handle));

    // The command lives in the namespace current at creation; the bare name
    // is what the script gets back.
    Tcl_Namespace *ns = Tcl_GetCurrentNamespace(interp);
    hpdf_DString qualified;
    Tcl_DStringAppend(qualified.get(), ns->fullName, -1);
    if (ns->parentPtr != nullptr) {
        Tcl_DStringAppend(qualified.get(), "::", 2);
    }
    Tcl_DStringAppend(qualified.get(), name, -1);
    const char *fullName = qualified.value();

    // A second retrieval of the same object replaces the older command of
    // that name, whose delete callback clears the older record's token.
    // Delete it before linking the new record: its delete traces may run
    // scripts, even ones that destroy the parent.
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, fullName, &info)) {
        hpdf_Obj *older = OwnRecord(info, kind);
        if (older != nullptr) {
            Tcl_Preserve(older);
        }
        if (parent != nullptr) {
            Tcl_Preserve(parent);
        }
        const bool olderLinked = older != nullptr && older->root != nullptr;
        bool taken = true;
        for (int tries = 0; tries < 4 && taken; ++tries) {
            Tcl_DeleteCommand(interp, fullName);
            taken = Tcl_GetCommandInfo(interp, fullName, &info) != 0;
        }
        const bool parentGone = parent != nullptr && parent->token == nullptr;
        // Only a document freed or renewed by those scripts takes the older
        // record out of its tree meanwhile, and that released the object
        // behind handle too.
        const bool olderGone = olderLinked && older->root == nullptr;
        if (older != nullptr) {
            ReclaimReplaced(older);
            Tcl_Release(older);
        }
        if (parent != nullptr) {
            Tcl_Release(parent);
        }
        if (parentGone || olderGone || taken) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(parentGone || olderGone
                                                          ? "object deleted while in use"
                                                          : "cannot replace command",
                                                      -1));
            return TCL_ERROR;
        }
    }
    hpdf_Obj *record = hpdf_ObjAlloc(type, parent, interp, handle);
    record->token = Tcl_CreateObjCommand(interp, fullName, kind.proc, record, kind.deleteProc);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
    return TCL_OK;
}

int hpdf_ObjValidateType(hpdf_Obj *record, hpdf_ObjType type)
{
    if (record == nullptr || record->type != type || record->token == nullptr ||
        record->interp == nullptr) {
        return 1;
    }
    Tcl_CmdInfo info;
    return Tcl_GetCommandInfoFromToken(record->token, &info) ? 0 : 1;
}

int hpdf_GetObjFromCmdName(Tcl_Interp *interp, Tcl_Obj *nameObj, hpdf_ObjType type,
                           hpdf_Obj **recordOut)
{
    const char *name = Tcl_GetString(nameObj);
    // The name's value keeps the command it resolves to, so an object used
    // again and again (a font or an image on every page) is found without
    // looking its name up each time.
    Tcl_Command command = Tcl_GetCommandFromObj(interp, nameObj);
    Tcl_CmdInfo info;
    if (command == nullptr || !Tcl_GetCommandInfoFromToken(command, &info)) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "unknown command name: ", name, (char *)nullptr);
        return TCL_ERROR;
    }
    // Only our own procedure guarantees that the client data is a record.
    if (KnownKind(type) && info.isNativeObjectProc && info.objProc == Kind(type).proc) {
        hpdf_Obj *record = static_cast<hpdf_Obj *>(info.objClientData);
        if (hpdf_ObjValidateType(record, type) == 0) {
            *recordOut = record;
            return TCL_OK;
        }
    }
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "the command is not ", hpdf_ObjTypeName(type), ": ", name,
                     (char *)nullptr);
    return TCL_ERROR;
}

void hpdf_ReleaseSavedGStates(HPDF_Doc doc)
{
    if (doc == nullptr || doc->page_list == nullptr) return;
    for (HPDF_UINT i = 0; i < doc->page_list->count; ++i) {
        HPDF_Page page = static_cast<HPDF_Page>(HPDF_List_ItemAt(doc->page_list, i));
        if (page == nullptr || page->attr == nullptr) continue;
        HPDF_PageAttr attr = static_cast<HPDF_PageAttr>(page->attr);
        while (attr->gstate != nullptr && attr->gstate->prev != nullptr) {
            attr->gstate = HPDF_GState_Free(page->mmgr, attr->gstate);
        }
    }
}

void hpdf_ObjDestroyChildren(hpdf_Obj *record)
{
    // Newest first. Each destroyed child unlinks itself, so children added
    // meanwhile (by a delete trace, say) are destroyed too.
    while (record->lastChild != nullptr) {
        hpdf_ObjDestroy(record->lastChild, 1);
    }
}

void hpdf_ObjDestroy(hpdf_Obj *record, int deleteCommand)
{
    // A record out of any tree was destroyed already.
    if (record == nullptr || record->root == nullptr) {
        return;
    }
    // Deleting the children's commands runs their delete traces, which may
    // destroy this record as well (by freeing its document): hold it, and
    // leave the rest to the call that finished it.
    Tcl_Preserve(record);
    hpdf_ObjDestroyChildren(record);
    if (record->root == nullptr) {
        Tcl_Release(record);
        return;
    }
    LUMO_ASSERT(record->lastChild == nullptr);
    Unlink(record);
    if (record->type == HPDF_OBJ_DOC && record->handle != nullptr) {
        hpdf_ReleaseSavedGStates(static_cast<HPDF_Doc>(record->handle));
        HPDF_Free(static_cast<HPDF_Doc>(record->handle));
        record->handle = nullptr;
    }
    // Out of any tree from here on, so that nothing a delete trace runs (a
    // retrieval that replaces the command, a free of the document) takes
    // this record up again.
    record->root = record->parent = nullptr;
    if (deleteCommand && record->token != nullptr) {
        // Clear the token first, so the record reads as dead to anything a
        // delete trace runs; go by token, as the command may have been renamed.
        Tcl_Command token = record->token;
        record->token = nullptr;
        Tcl_DeleteCommandFromToken(record->interp, token);
    }
    // A running subcommand of this record may hold it (Tcl_Preserve): free
    // it once that call is done.
    Tcl_EventuallyFree(record, TCL_DYNAMIC);
    Tcl_Release(record);
}

void hpdf_DocCmdDeleteProc(ClientData clientData) noexcept
{
    hpdf_Obj *record = static_cast<hpdf_Obj *>(clientData);
    lumo::GuardCallback(record->interp, [record] {
        record->token = nullptr;
        hpdf_ObjDestroy(record, 0);
    });
}

void hpdf_ChildCmdDeleteProc(ClientData clientData) noexcept
{
    // The record stays in its tree until the document goes.
    hpdf_Obj *record = static_cast<hpdf_Obj *>(clientData);
    lumo::GuardCallback(record->interp, [record] { record->token = nullptr; });
}
