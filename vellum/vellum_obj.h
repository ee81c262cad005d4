// The handle registry: one hpdf_Obj record behind every object command,
// linked into one tree per document.
//
// A document record owns its libharu document; every other record only
// borrows its libharu object, which libharu releases with the document.
// Records own their children. Each object command has a delete callback that
// clears its record's token, so a record never refers to a dead command.
#ifndef VELLUM_OBJ_H
#define VELLUM_OBJ_H

#include <cstdint>

#include <tcl.h>
#include <hpdf.h>

// Kinds of object; the values are part of the interface.
typedef int32_t hpdf_ObjType;
enum : hpdf_ObjType {
    HPDF_OBJ_DOC = 0,
    HPDF_OBJ_PAGE = 1,
    HPDF_OBJ_IMAGE = 2,
    HPDF_OBJ_FONT = 3,
    HPDF_OBJ_OUTLINE = 4,
    HPDF_OBJ_ENCODER = 5,
    HPDF_OBJ_DESTINATION = 6,
    HPDF_OBJ_ANNOTATION = 7,
    HPDF_OBJ_EXTGSTATE = 8,
    HPDF_OBJ_KIND_COUNT = 9
};

struct hpdf_Obj {
    hpdf_ObjType type;
    void *handle; // the libharu object
    Tcl_Interp *interp;
    Tcl_Command token;     // empty until the command exists or after it is gone
    hpdf_Obj *root;        // the document record; a document points to itself
    hpdf_Obj *parent;      // empty for a document
    hpdf_Obj *lastChild;   // newest child
    hpdf_Obj *prevSibling; // next older sibling
    hpdf_Obj *nextSibling; // next newer sibling
};

// The libharu document of any record (the root record's handle).
inline HPDF_Doc hpdf_ObjDoc(const hpdf_Obj *obj)
{
    return static_cast<HPDF_Doc>(obj->root->handle);
}

// Type name used in messages and argument summaries ("hpdfPageObj", ...);
// "unknown" for a kind out of range.
const char *hpdf_ObjTypeName(hpdf_ObjType type);

// A new record linked as the newest child of parent (or as a root document
// when parent is empty), with an empty token.
hpdf_Obj *hpdf_ObjAlloc(hpdf_ObjType type, hpdf_Obj *parent, Tcl_Interp *interp, void *handle);

// Registers a new object command for handle: allocates the record, names the
// command after the kind and the handle value, creates it in the current
// namespace, and leaves the name in the interpreter result. Returns TCL_OK.
int hpdf_NewHpdfCmd(Tcl_Interp *interp, hpdf_ObjType type, hpdf_Obj *parent, void *handle);

// Looks nameObj up as an object command of the given kind. On failure leaves
// "unknown command name: NAME" or "the command is not TYPE: NAME" in the
// interpreter result and returns TCL_ERROR.
int hpdf_GetObjFromCmdName(Tcl_Interp *interp, Tcl_Obj *nameObj, hpdf_ObjType type,
                           hpdf_Obj **recordOut);

// 0 when the record is live and of the given kind, 1 otherwise.
int hpdf_ObjValidateType(hpdf_Obj *record, hpdf_ObjType type);

// Destroys record and its subtree (children newest first), releasing the
// libharu document for a document record. deleteCommand says whether the
// record's own command is deleted too. A record destroyed already (out of
// any tree) is left alone, so delete traces may destroy it meanwhile.
void hpdf_ObjDestroy(hpdf_Obj *record, int deleteCommand);

// Pops the graphics states that gSave stacked on the document's pages.
// libharu frees only a page's current state with the page, so call this
// before libharu discards the pages (HPDF_Free, HPDF_NewDoc, HPDF_FreeDoc,
// HPDF_FreeDocAll).
void hpdf_ReleaseSavedGStates(HPDF_Doc doc);

// Destroys every child of record (and their commands), keeping record itself.
// Used when libharu discards a document's content while the document stays.
void hpdf_ObjDestroyChildren(hpdf_Obj *record);

// Delete callbacks.
void hpdf_DocCmdDeleteProc(ClientData clientData) noexcept;
void hpdf_ChildCmdDeleteProc(ClientData clientData) noexcept;

#endif
