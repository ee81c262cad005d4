// Tcl's list parser and quoting, without an interpreter.
#include "tcl_words.h"

#include <lumo/tcl_lists.h>
#include <tcl.h>

namespace lumo_ide
{

void init_tcl()
{
    static bool done = false;
    if (!done) {
        Tcl_FindExecutable(nullptr);
        done = true;
    }
}

bool split_list(const std::string &text, std::vector<std::string> &out)
{
    init_tcl();
    return lumo::list_words(text, out);
}

std::string list_of(const std::vector<std::string> &words)
{
    init_tcl();
    return lumo::list_text(words);
}

} // namespace lumo_ide
