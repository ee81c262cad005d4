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
// A subcommand with subcommands of its own (`relvar constraint names`)
// dispatches a second table the same way, one word further in: its word
// counts still cover every word, and the usage of the outer subcommand is
// built from that table's rows (SubCmdUsage), so it cannot drift from them.
//
// The messages stay each extension's own: the lookup either leaves Tcl's
// "bad <what> ..." message (interp given) or none (interp null), and the
// caller words the wrong-number-of-arguments message from the row's syntax.
#ifndef LUMO_DISPATCH_H
#define LUMO_DISPATCH_H

#include <string>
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

// "name1 syntax1 | name2 syntax2 | ...": the words that may follow a
// subcommand whose own subcommands are the table's rows.
template <typename Row> std::string SubCmdUsage(const Row *table)
{
    std::string usage;
    for (const Row *row = table; row->name != nullptr; ++row) {
        if (!usage.empty()) usage += " | ";
        usage += row->name;
        if (row->syntax != nullptr && *row->syntax != '\0') {
            usage += ' ';
            usage += row->syntax;
        }
    }
    return usage;
}

// The row of the nested subcommand in objv[depth] (the words before it
// name the command and its outer subcommands), its word count checked;
// null with the message in interp: the usage of the whole level (from
// SubCmdUsage) when the word is missing, Tcl's "bad <what> ..." for an
// unknown word, or the row's syntax for a wrong count.
template <typename Row>
const Row *FindNestedSubCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int depth,
                            const Row *table, const char *what)
{
    if (objc <= depth) {
        Tcl_WrongNumArgs(interp, depth, objv, SubCmdUsage(table).c_str());
        return nullptr;
    }
    const Row *row = FindSubCmd(interp, objv[depth], table, what);
    if (row == nullptr) {
        return nullptr;
    }
    if (!WordCountFits(*row, objc)) {
        Tcl_WrongNumArgs(interp, depth + 1, objv, row->syntax);
        return nullptr;
    }
    return row;
}

} // namespace lumo

#endif // LUMO_DISPATCH_H
