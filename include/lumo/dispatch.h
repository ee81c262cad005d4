// Table-driven subcommands: one row per subcommand, one lookup, one word
// count rule for every extension of the tree.
//
// Word counts cover every word of the command, the command and the
// subcommand included: a subcommand taking one argument has minWords ==
// maxWords == 3. AnyWords (-1) as maxWords means no upper limit.
//
//   const lumo::SubCmd<MyProc *> table[] = {
//       {"get", GetCmd, 3, 3, "key"},
//       {"list", ListCmd, 2, lumo::AnyWords, "?pattern ...?"},
//       {nullptr, nullptr, 0, 0, nullptr},   // end of table
//   };
//
// The messages stay each extension's own: the lookup either leaves Tcl's
// "bad <what> ..." message (interp given) or none (interp null), and the
// caller words the wrong-number-of-arguments message from the row's syntax.
#ifndef LUMO_DISPATCH_H
#define LUMO_DISPATCH_H

#include <tcl.h>

namespace lumo
{

constexpr int AnyWords = -1;

template <typename Handler> struct SubCmd {
    const char *name; // first member: the array is a Tcl index table
    Handler handler;
    int minWords;       // every word, command and subcommand included
    int maxWords;       // or AnyWords
    const char *syntax; // the argument summary after the two leading words
};

// True when objc words fit the row's range.
template <typename Row> bool WordCountFits(const Row &row, int objc)
{
    return objc >= row.minWords && (row.maxWords == AnyWords || objc <= row.maxWords);
}

// The row named by word (Tcl_GetIndexFromObjStruct with the table's row size:
// "what" names the kind in Tcl's message, flags may hold TCL_EXACT), or null
// with the message in interp's result when interp is given. Tcl caches the
// index found in the word's value.
template <typename Row>
const Row *FindSubCmd(Tcl_Interp *interp, Tcl_Obj *word, const Row *table, const char *what,
                      int flags = 0)
{
    int index = 0;
    if (Tcl_GetIndexFromObjStruct(interp, word, table, sizeof(Row), what, flags, &index) !=
        TCL_OK) {
        return nullptr;
    }
    return &table[index];
}

// The number of rows before the end row (whose name is null).
template <typename Row> constexpr int CountSubCmds(const Row *table)
{
    int n = 0;
    while (table[n].name != nullptr)
        ++n;
    return n;
}

} // namespace lumo

#endif // LUMO_DISPATCH_H
