// Tcl's list parser and quoting for the IDE side, which has no interpreter:
// the words of a reply, and scripts built from words.
#ifndef LUMO_IDE_TCL_WORDS_H
#define LUMO_IDE_TCL_WORDS_H

#include <string>
#include <vector>

namespace lumo_ide
{

// Readies the Tcl library for use without an interpreter (once; cheap after).
void init_tcl();

// The elements of a Tcl list; false (out empty) when the text is not a list.
bool split_list(const std::string &text, std::vector<std::string> &out);

// A Tcl list of the words, each quoted as Tcl's list command would.
std::string list_of(const std::vector<std::string> &words);

} // namespace lumo_ide

#endif // LUMO_IDE_TCL_WORDS_H
