// Tcl lists as C++ strings, for the shell and the IDE side alike: Tcl's own
// quoting and list parser, so that either end reads exactly what the other
// wrote. The caller has readied the Tcl library (the shell by running its
// interpreter, the IDE side through lumo_ide::init_tcl).
#ifndef LUMO_TCL_LISTS_H
#define LUMO_TCL_LISTS_H

#include <tcl.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace lumo
{

// A Tcl list of count words from first, each quoted as Tcl's list command
// would (Tcl_Merge).
inline std::string list_text(const std::string *first, size_t count)
{
    std::vector<const char *> argv;
    argv.reserve(count);
    for (size_t i = 0; i < count; ++i)
        argv.push_back(first[i].c_str());
    char *merged = Tcl_Merge(static_cast<int>(argv.size()), argv.data());
    std::string text = merged;
    Tcl_Free(merged);
    return text;
}

inline std::string list_text(std::initializer_list<std::string> words)
{
    return list_text(words.begin(), words.size());
}

inline std::string list_text(const std::vector<std::string> &words)
{
    return list_text(words.data(), words.size());
}

// The words of a Tcl list, read by Tcl's own list parser. False, words
// empty, when the text is not a list.
inline bool list_words(const std::string &text, std::vector<std::string> &words)
{
    Tcl_Obj *list = Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
    Tcl_IncrRefCount(list);
    int count = 0;
    Tcl_Obj **elements = nullptr;
    bool ok = Tcl_ListObjGetElements(nullptr, list, &count, &elements) == TCL_OK;
    words.clear();
    for (int i = 0; ok && i < count; ++i)
        words.emplace_back(Tcl_GetString(elements[i]));
    Tcl_DecrRefCount(list);
    return ok;
}

} // namespace lumo

#endif // LUMO_TCL_LISTS_H
