// lumocon, the console debugging shell, and lumowin, the windowing shell:
// one entry point and app_init, compiled twice. LUMO_WINDOWING selects
// lumowin, which adds Tk to the script's interpreter and runs Tk's event
// loop after the script; everything else is shared.
#include "main.h"

#include "commands.h"
#include "debug.h"
#include "debug_engine.h"
#include "debug_bgerror.h"
#include "error.h"
#include "platform.h"
#include "project.h"
#include "socket.h"
#include "version.h"

#include <lumo/plain_shell.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#ifdef LUMO_WINDOWING
#include <tk.h>
#define LUMO_PROGRAM "lumowin"
#else
#define LUMO_PROGRAM "lumocon"
#endif

// The version resource: a what(1) string ("@(#)" marks it), the one place
// the binary states its version and description. The build passes both in,
// from the same values that the desktop entry carries.
extern "C" __attribute__((used)) const char lumo_version_resource[] =
    "@(#)" LUMO_PROGRAM " " LUMO_SHELL_VERSION " " LUMO_SHELL_DESCRIPTION;

// What main hands over to app_init (Tcl_Main's and Tk_MainEx's application
// init takes no data of its own): the command-line flags, the script's words
// and the engine filled from the project file, which the script's
// interpreter takes over.
static struct {
    int debug_flag = 0;
    int profile_flag = 0;
    int script_argc = 0;
    char **script_argv = nullptr;
    debug_engine *engine = nullptr;
} start_up;

// atoi without undefined behaviour on out-of-range text (glibc's atoi is
// (int) strtol as well).
static int text_to_int(const char *text)
{
    return static_cast<int>(strtol(text, nullptr, 10));
}

static Tcl_Obj *external_to_utf(const char *text)
{
    Tcl_DString utf;
    Tcl_ExternalToUtfDString(nullptr, text, -1, &utf);
    Tcl_Obj *obj = Tcl_NewStringObj(Tcl_DStringValue(&utf), Tcl_DStringLength(&utf));
    Tcl_DStringFree(&utf);
    return obj;
}

#ifdef LUMO_WINDOWING
// When Tk_Init failed because no display could be opened, says so in one
// line that names the display (Tk's own message does) and returns true;
// any other failure is left to the error box.
static bool report_missing_display(Tcl_Interp *interp)
{
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *code = nullptr;
    Tcl_DictObjGet(nullptr, options, key, &code);
    Tcl_Obj **words = nullptr;
    int count = 0;
    bool display = code && Tcl_ListObjGetElements(nullptr, code, &count, &words) == TCL_OK &&
                   count >= 2 && strcmp(Tcl_GetString(words[0]), "TK") == 0 &&
                   (strcmp(Tcl_GetString(words[1]), "NO_DISPLAY") == 0 ||
                    strcmp(Tcl_GetString(words[1]), "DISPLAY") == 0);
    if (display) {
        fprintf(stderr, LUMO_PROGRAM ": %s\n", Tcl_GetStringResult(interp));
        fflush(stderr);
    }
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return display;
}
#endif

// The shell's own library and package directories, beside the executable:
// env(TCL_LIBRARY), env(TK_LIBRARY), tcl_libPath and two auto_path entries.
// When the executable's directory cannot be known (no /proc in a container
// or a chroot), nothing is added: a path relative to the current directory
// would run whatever init.tcl or pkgIndex.tcl lies there, so Tcl's own
// defaults apply.
static void set_library_paths(Tcl_Interp *interp)
{
    char directory[EXE_DIRECTORY_SIZE];
    exe_directory(directory);
    if (directory[0] != '/') return;
    char library[EXE_DIRECTORY_SIZE + 32];
    snprintf(library, sizeof library, "%s../lib/tcl%s", directory, LUMO_TCL_LIBRARY_VERSION);
    Tcl_SetVar2(interp, "env", "TCL_LIBRARY", library, TCL_GLOBAL_ONLY);
#ifdef LUMO_WINDOWING
    char tk_library[EXE_DIRECTORY_SIZE + 32];
    snprintf(tk_library, sizeof tk_library, "%s../lib/tk%s", directory, TK_VERSION);
    Tcl_SetVar2(interp, "env", "TK_LIBRARY", tk_library, TCL_GLOBAL_ONLY);
#endif
    // auto_path and tcl_libPath are lists: each directory goes in as one
    // element, so that a directory name with a blank is not cut in two.
    char packages[EXE_DIRECTORY_SIZE + 8];
    snprintf(packages, sizeof packages, "%s../lib", directory);
    Tcl_SetVar(interp, "auto_path", packages,
               TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT);
    // An install puts the packages in ../lib/tcltk/<package> (where Debian's
    // tclsh looks); Tcl searches only one level below each auto_path entry.
    char installed[EXE_DIRECTORY_SIZE + 16];
    snprintf(installed, sizeof installed, "%s../lib/tcltk", directory);
    Tcl_SetVar(interp, "auto_path", installed,
               TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT);
    Tcl_SetVar(interp, "tcl_libPath", library, TCL_GLOBAL_ONLY | TCL_LIST_ELEMENT);
}

// The body of app_init (see commands.h for the guard around it).
static int app_init_body(Tcl_Interp *)
{
    Tcl_FindExecutable(start_up.script_argv[0]);
    Tcl_Interp *interp = Tcl_CreateInterp();
    adopt_engine(interp, start_up.engine);
    start_up.engine = nullptr;

    Tcl_Obj *requirement = Tcl_NewStringObj(LUMO_TCL_REQUIREMENT, -1);
    Tcl_IncrRefCount(requirement);
    int rc = Tcl_PkgRequireProc(interp, "Tcl", 1, &requirement, nullptr);
    Tcl_DecrRefCount(requirement);
    if (rc != TCL_OK) {
        show_error_info_box(interp);
        close_link();
        Tcl_Exit(-1);
    }

    Tcl_SetVar2Ex(interp, "argv0", nullptr, external_to_utf(start_up.script_argv[1]),
                  TCL_GLOBAL_ONLY);
    Tcl_Obj *argv = Tcl_NewListObj(0, nullptr);
    for (int i = 2; i < start_up.script_argc; ++i)
        Tcl_ListObjAppendElement(nullptr, argv, external_to_utf(start_up.script_argv[i]));
    Tcl_SetVar2Ex(interp, "argv", nullptr, argv, TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(start_up.script_argc - 2),
                  TCL_GLOBAL_ONLY);
    Tcl_SetVar(interp, "tcl_interactive", "0", TCL_GLOBAL_ONLY);

    set_library_paths(interp);
    Tcl_SetVar(interp, "tcl_rcFileName", "~/wishrc.tcl", TCL_GLOBAL_ONLY);

    if (Tcl_Init(interp) == TCL_ERROR) {
        show_error_info_box(interp);
        close_link();
        Tcl_Exit(-1);
    }
#ifdef LUMO_WINDOWING
    // Tk's console channels and console window are left out, as Linux's own
    // windowing shell leaves them out: they would take the script's standard
    // output and error into a window of their own, out of sight of whoever
    // started the shell. The script writes to the streams it inherited.
    if (Tk_Init(interp) == TCL_ERROR) {
        if (!report_missing_display(interp)) show_error_info_box(interp);
        close_link();
        Tcl_Exit(-1);
    }
    // Tk is linked in, as in wish: `load {} Tk` gives it to child and safe
    // interpreters (safe::loadTk among them).
    Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
#endif

    install_bgerror_handler(interp);
    install_typeof_command(interp);
    if (start_up.debug_flag == 1) install_debug_trace(interp);
    engine_of(interp).clear_where();

    const char *script = start_up.script_argv[1];
    int code =
        start_up.debug_flag == 1 ? debug_eval_file(interp, script) : Tcl_EvalFile(interp, script);
    if (code == TCL_ERROR) {
        // An error raised before any command ran (the file cannot be read)
        // has no errorInfo yet: seed it from the result, as Tcl does for
        // every logged error, so that the globals the report reads hold it.
        Tcl_AddErrorInfo(interp, "");
        report_error_to_ide(interp);
        close_link();
        Tcl_Exit(-1);
    }
#ifdef LUMO_WINDOWING
    // Returns when the last main window is gone; handlers run under the
    // trace like the script body, and their errors end the shell through
    // ::tcl::Bgerror.
    Tk_MainLoop();
#endif
    close_link();
    Tcl_Exit(0);
    return TCL_OK;
}

int app_init(Tcl_Interp *interp) noexcept
{
    return run_app_init(interp, app_init_body);
}

// The application init of a child shell: tclsh's (wish's), and the installed
// packages beside the executable (Tcl's init.tcl adds <exe>/../lib itself).
// Only C calls: nothing here can throw.
static int child_app_init(Tcl_Interp *interp) noexcept
{
    if (lumo::PlainShellInit(interp) == TCL_ERROR) return TCL_ERROR;
    char directory[EXE_DIRECTORY_SIZE];
    exe_directory(directory);
    if (directory[0] == '/') {
        char installed[EXE_DIRECTORY_SIZE + 16];
        snprintf(installed, sizeof installed, "%s../lib/tcltk", directory);
        Tcl_SetVar(interp, "auto_path", installed,
                   TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT);
    }
    return TCL_OK;
}

static bool all_digits(const char *text)
{
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// The words an IDE starts the shell with: five or more after the program's
// name, the second of them a port number.
static bool ide_words(int count, char **words)
{
    return count >= 6 && words[2][0] != '\0' && all_digits(words[2]);
}

int main(int argc, char **argv)
{
    platform_set_arguments(argc, argv);
    int count = 0;
    char **words = split_command_line(&count);

    // The mark a shell leaves in its environment for whatever its script
    // starts. A shell that finds it, and lacks the IDE's words, is a child
    // the script started itself (exec [info nameofexecutable] ..., tcltest's
    // interpreter): it runs as tclsh (wish) would, without an IDE link.
    bool child = getenv(LUMO_CHILD_MARK) != nullptr;
    setenv(LUMO_CHILD_MARK, "1", 1);
    if (child && !ide_words(count, words)) {
        lumo::PlainShellMain(argc, argv, child_app_init);
        return 0;
    }

    if (count < 6) {
        std::string usage = std::string("Usage:\n") + (count > 0 ? words[0] : LUMO_PROGRAM) +
                            " [script] [port:9999] [debug:0|1] [profile:0|1] [prj]\n";
#ifdef LUMO_WINDOWING
        info_box(usage.c_str());
#else
        fputs(usage.c_str(), stderr);
        fflush(stderr);
#endif
        exit(-1);
    }
    if (!all_digits(words[2])) {
        error_box("Invalid message socket number!");
        exit(-1);
    }
    ide_link.port = static_cast<uint16_t>(text_to_int(words[2]));
    start_up.debug_flag = text_to_int(words[3]);
    start_up.profile_flag = text_to_int(words[4]);

    if (ide_connect() != 0) exit(-1);

    // Tcl's subsystems (encodings included) before the engine's normaliser exists.
    Tcl_FindExecutable(words[0]);
    start_up.engine = new debug_engine;
    if (!load_project_file(*start_up.engine, words[5])) {
        close_link();
        Tcl_Exit(-1);
    }

    start_up.script_argc = count - 4;
    start_up.script_argv = static_cast<char **>(
        malloc(sizeof(char *) * (static_cast<size_t>(start_up.script_argc) + 1)));
    if (!start_up.script_argv) {
        fprintf(stderr, "\nout of memory allocating %lu bytes\n",
                static_cast<unsigned long>(sizeof(char *) *
                                           (static_cast<size_t>(start_up.script_argc) + 1)));
        exit(1);
    }
    int k = 0;
    for (int i = 0; i < count; ++i)
        if (i < 2 || i > 5)
            start_up.script_argv[k++] = words[i]; // owned by the split's block, kept
    start_up.script_argv[k] = nullptr;

#ifdef LUMO_WINDOWING
    // No console, so no title. As with Tcl_Main, app_init ignores the
    // interpreter it is given and makes its own.
    Tk_MainEx(start_up.script_argc, start_up.script_argv, app_init, Tcl_CreateInterp());
#else
    set_console_title("Lumo Console");
    Tcl_Main(start_up.script_argc, start_up.script_argv, app_init);
#endif
    return 0;
}
