// The package entry: binds to the interpreter through stubs, creates the
// ::kova namespace and its commands, registers the configuration and
// provides the package.
#include "kova.h"
#include "kova_dispatch.h"
#include "kova_relvarobj.h"
#include "kova_tclint.h"

#include <tclTomMath.h>

#include <dlfcn.h>

#include <lumo/no_throw.h>

namespace
{

// The commands of the package, each created as ::kova::<word> and exported.
// `registry`: the command gets the interpreter's relvar registry as its
// client data.
struct KovaCommand {
    const char *word;
    Tcl_ObjCmdProc *proc;
    bool registry;
};

const KovaCommand kovaCommands[] = {
    {"tuple", Kova_TupleCmd, false},
    {"relation", Kova_RelationCmd, false},
    {"relvar", Kova_RelvarCmd, true},
};

Tcl_Config kovaConfig[] = {
    {"pkgname", KOVA_PACKAGE_NAME},
    {"version", KOVA_PACKAGE_VERSION},
    {"rcsid", "kova " KOVA_PACKAGE_VERSION " (lumo)"},
    {"copyright", "Copyright (c) the lumo authors. Distributed under the same terms as Tcl."},
    {nullptr, nullptr},
};

// Values of the package's types and its commands may outlive an `unload`
// (in variables, in other interpreters' results); their procedures live in
// this library, so it stays mapped once loaded.
void pinLibrary()
{
    static bool pinned = false;
    Dl_info info;
    if (!pinned && dladdr(reinterpret_cast<void *>(&Kova_Init), &info) && info.dli_fname) {
        pinned = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }
}

// Everything of the package's set-up after the stubs.
int initPackage(Tcl_Interp *interp)
{
    // The bignum type needs Tcl's big-integer routines.
    if (Tcl_TomMath_InitStubs(interp, "8.5") == nullptr) {
        return TCL_ERROR;
    }
    pinLibrary();
    // Tcl's numeric forms are read in place only on the release compiled for.
    Kova_CheckTclInternals();
    // The namespace may exist already: made by a script, or left by an
    // earlier load that was unloaded.
    Tcl_Namespace *ns = Tcl_FindNamespace(interp, "::" KOVA_PACKAGE_NAME, nullptr, 0);
    if (!ns) {
        ns = Tcl_CreateNamespace(interp, "::" KOVA_PACKAGE_NAME, nullptr, nullptr);
    }
    if (!ns) {
        return TCL_ERROR;
    }
    // One relvar registry per interpreter, kept across an unload and reload.
    Kova_RelvarInfo *registry =
        static_cast<Kova_RelvarInfo *>(Tcl_GetAssocData(interp, KOVA_PACKAGE_NAME, nullptr));
    if (!registry) {
        registry = Kova_RelvarNewInfo(KOVA_PACKAGE_NAME, interp);
    }
    for (const KovaCommand &command : kovaCommands) {
        Tcl_DString name;
        Tcl_DStringInit(&name);
        Tcl_DStringAppend(&name, "::", -1);
        Tcl_DStringAppend(&name, KOVA_PACKAGE_NAME, -1);
        Tcl_DStringAppend(&name, "::", -1);
        Tcl_DStringAppend(&name, command.word, -1);
        Tcl_CreateObjCommand(interp, Tcl_DStringValue(&name), command.proc,
                             command.registry ? registry : nullptr, nullptr);
        Tcl_DStringFree(&name);
        if (Tcl_Export(interp, ns, command.word, 0) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_RegisterConfig(interp, KOVA_PACKAGE_NAME, kovaConfig, "iso8859-1");
    return Tcl_PkgProvide(interp, KOVA_PACKAGE_NAME, KOVA_PACKAGE_VERSION);
}

} // namespace

extern "C" int Kova_Init(Tcl_Interp *interp) noexcept
{
    // Stubs first: the guard reports a failure through them.
    if (Tcl_InitStubs(interp, "8.5", 0) == nullptr) {
        return TCL_ERROR;
    }
    return lumo::GuardCommand(interp, [interp] { return initPackage(interp); });
}

extern "C" int Kova_SafeInit(Tcl_Interp *interp) noexcept
{
    return Kova_Init(interp);
}

extern "C" int Kova_Unload(Tcl_Interp *, int) noexcept
{
    return TCL_OK;
}

extern "C" int Kova_SafeUnload(Tcl_Interp *interp, int flags) noexcept
{
    return Kova_Unload(interp, flags);
}
