// The prompt's history file, ~/.lumodbg_history, in the line editor's own
// format. It lives only in the user's home (HOME, else the password
// database's); a name that is a symbolic link, or a file that is not the
// user's own regular file, is left alone and the history is not kept.
#ifndef LUMO_IDE_LUMODBG_HISTORY_H
#define LUMO_IDE_LUMODBG_HISTORY_H

#include <string>

namespace lumo_ide
{

// The history file's path, or "" when there is no home to keep it in.
std::string history_path();

// Adds the file's lines to the line editor's history (nothing when it
// cannot be read safely).
void load_history(const std::string &path);

// Writes the line editor's history to the file, created with mode 0600.
// False when it was not written.
bool save_history(const std::string &path);

} // namespace lumo_ide

#endif
