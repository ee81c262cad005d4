// Command procedures of the object commands, one per kind. The registry
// creates commands with these procedures and recognises its own commands by
// them. Each only hands its table to hpdf_DispatchSubCmd, which guards the
// handlers: noexcept by construction.
#ifndef VELLUM_OBJCMDS_H
#define VELLUM_OBJCMDS_H

#include <tcl.h>

int hpdf_DocObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[]) noexcept;
int hpdf_PageObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const objv[]) noexcept;
int hpdf_ImageObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const objv[]) noexcept;
int hpdf_FontObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const objv[]) noexcept;
int hpdf_OutlineObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const objv[]) noexcept;
int hpdf_EncoderObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const objv[]) noexcept;
int hpdf_DestinationObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                           Tcl_Obj *const objv[]) noexcept;
int hpdf_AnnotationObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                          Tcl_Obj *const objv[]) noexcept;
int hpdf_ExtGStateObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const objv[]) noexcept;

#endif
