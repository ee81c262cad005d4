// File names as the debugger compares them: normalised by Tcl's `file
// normalize`, for the project file's lists and the IDE's breakpoints alike.
#ifndef LUMO_SHELL_FILE_NAME_H
#define LUMO_SHELL_FILE_NAME_H

#include <tcl.h>

#include <string>

// Normalises in a plain interpreter of its own (no Tcl_Init), made on first
// use and deleted with the normaliser (the engine's, debug_engine.h).
class file_name_normaliser
{
public:
    file_name_normaliser() = default;
    ~file_name_normaliser();
    file_name_normaliser(const file_name_normaliser &) = delete;
    file_name_normaliser &operator=(const file_name_normaliser &) = delete;

    // The result of "file normalize {name}" (the error text when Tcl rejects
    // it).
    std::string normalise(const char *name);

    // The interpreter, made now if it does not exist yet.
    Tcl_Interp *interp();

private:
    Tcl_Interp *interp_ = nullptr;
};

#endif
