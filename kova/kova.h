// Entry points of the kova package.
#ifndef KOVA_H
#define KOVA_H

#include <tcl.h>

// This name serves as the namespace, the command prefix, the assoc-data key and the package name.
// The version is what Tcl_PkgProvide announces.
#define KOVA_PACKAGE_NAME "kova"
#define KOVA_PACKAGE_VERSION "0.10.0"

extern "C" {
__attribute__((visibility("default"))) int Kova_Init(Tcl_Interp *interp) noexcept;
__attribute__((visibility("default"))) int Kova_Unload(Tcl_Interp *interp, int flags) noexcept;
__attribute__((visibility("default"))) int Kova_SafeUnload(Tcl_Interp *interp, int flags) noexcept;
int Kova_SafeInit(Tcl_Interp *interp) noexcept;
}

#endif
