// Tcl's list parser and quoting, without an interpreter.
#include "tcl_words.h"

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
    int count = 0;
    const char **elements = nullptr;
    if (Tcl_SplitList(nullptr, text.c_str(), &count, &elements) != TCL_OK) return false;
    out.assign(elements, elements + count);
    Tcl_Free(reinterpret_cast<char *>(elements));
    return true;
}

std::string list_of(const std::vector<std::string> &words)
{
    init_tcl();
    std::vector<const char *> argv;
    for (const std::string &w : words)
        argv.push_back(w.c_str());
    char *merged = Tcl_Merge(static_cast<int>(argv.size()), argv.data());
    std::string text = merged;
    Tcl_Free(merged);
    return text;
}

} // namespace lumo_ide
