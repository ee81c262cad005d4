// The parsers under test and the round-trip property they must keep.
#include "fuzz_parsers.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kova_dispatch.h"
#include "kova_raii.h"
#include "kova_relationobj.h"
#include "kova_tupleobj.h"

namespace
{

// Prints the kind of value, the input and the text regenerated from it, then aborts, so the fuzzer
// keeps the input as a crash.
[[noreturn]] void broken(const char *what, const std::string &input, const char *text)
{
    fprintf(stderr, "round trip broken (%s)\ninput: %s\nregenerated: %s\n", what, input.c_str(),
            text);
    abort();
}

// Returns 0 when the input is not a heading. Otherwise it regenerates the heading's text and
// parses that again, and ends the process unless the second parse succeeds and gives an equal
// heading. Both parses share one errInfo.
int parseHeading(Tcl_Interp *interp, const std::string &input)
{
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_SETFROMANY, KOVA_OP_NONE);
    Kova_ObjRef obj(Tcl_NewStringObj(input.data(), int(input.size())));
    Kova_HeadingRef h(Kova_TupleHeadingNewFromObj(interp, obj.get(), &errInfo));
    if (!h) {
        return 0;
    }
    Kova_CharPtr text(Kova_TupleHeadingStringOf(h.get()));
    Kova_ObjRef again(Tcl_NewStringObj(text.get(), -1));
    Kova_HeadingRef h2(Kova_TupleHeadingNewFromObj(interp, again.get(), &errInfo));
    if (!h2 || !Kova_TupleHeadingEqual(h.get(), h2.get())) {
        broken("heading", input, text.get());
    }
    return 1;
}

// Checks that the reparsed tuple is equal to the first and that both hash the same. Equal tuples
// with different hashes would break lookups keyed on tuples.
int parseTuple(Tcl_Interp *interp, const std::string &input)
{
    Kova_ObjRef obj(Tcl_NewStringObj(input.data(), int(input.size())));
    if (Tcl_ConvertToType(interp, obj.get(), &Kova_TupleObjType) != TCL_OK) {
        return 0;
    }
    Kova_TupleRef t(Kova_TupleObjTuple(obj.get()));
    Kova_CharPtr text(Kova_TupleStringOf(t.get()));
    Kova_ObjRef again(Tcl_NewStringObj(text.get(), -1));
    if (Tcl_ConvertToType(interp, again.get(), &Kova_TupleObjType) != TCL_OK ||
        !Kova_TupleEqual(t.get(), Kova_TupleObjTuple(again.get())) ||
        Kova_TupleHash(t.get()) != Kova_TupleHash(Kova_TupleObjTuple(again.get()))) {
        broken("tuple", input, text.get());
    }
    return 1;
}

// Only equality is compared here: Kova_RelationEqual must return exactly 1, so any other result
// counts as broken.
int parseRelation(Tcl_Interp *interp, const std::string &input)
{
    Kova_ObjRef obj(Tcl_NewStringObj(input.data(), int(input.size())));
    if (Tcl_ConvertToType(interp, obj.get(), &Kova_RelationObjType) != TCL_OK) {
        return 0;
    }
    Kova_CharPtr text(Kova_RelationStringOf(Kova_RelationObjRelation(obj.get())));
    Kova_ObjRef again(Tcl_NewStringObj(text.get(), -1));
    if (Tcl_ConvertToType(interp, again.get(), &Kova_RelationObjType) != TCL_OK) {
        broken("relation reparse", input, text.get());
    }
    // Converting `again` cannot disturb `obj`: they are distinct values.
    if (Kova_RelationEqual(Kova_RelationObjRelation(obj.get()),
                           Kova_RelationObjRelation(again.get())) != 1) {
        broken("relation", input, text.get());
    }
    return 1;
}

// Subcommands that only compute on values (none evaluates a script or an
// expression), matched exactly so that no abbreviation reaches another one.
const char *const tupleWords[] = {
    "assign", "attributes", "create", "degree",  "eliminate", "equal",
    "extend", "extract",    "get",    "heading", "project",   "relation",
    "rename", "unwrap",     "update", "wrap",    nullptr,
};
const char *const relationWords[] = {
    "attributes", "body",      "cardinality", "compose",   "create",  "degree",   "dict",
    "divide",     "dunion",    "eliminate",   "emptyof",   "extract", "fromdict", "fromlist",
    "group",      "heading",   "insert",      "intersect", "is",      "isempty",  "isnotempty",
    "issametype", "join",      "list",        "minus",     "project", "rank",     "rename",
    "semijoin",   "semiminus", "table",       "tag",       "tclose",  "times",    "tuple",
    "uinsert",    "ungroup",   "union",       "unwrap",    "wrap",    nullptr,
};

// The input is a Tcl list: a subcommand and its arguments.
int runCommand(Tcl_Interp *interp, const char *command, const char *const *words,
               const std::string &input)
{
    // Returns 0 without leaving an error when the input is not a Tcl list, is empty or has more
    // than 12 words. The interpreter is null, so nothing is written to it.
    Kova_ObjRef list(Tcl_NewStringObj(input.data(), int(input.size())));
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(nullptr, list.get(), &objc, &objv) != TCL_OK || objc < 1 ||
        objc > 12) {
        return 0;
    }
    int index;
    // TCL_EXACT refuses abbreviations, so only the listed words reach the command.
    if (Tcl_GetIndexFromObj(nullptr, objv[0], words, "subcommand", TCL_EXACT, &index) != TCL_OK) {
        return 0;
    }
    // The command name comes first and then every list word, so the subcommand becomes the second
    // word as the dispatcher expects.
    std::vector<Tcl_Obj *> args;
    args.push_back(Tcl_NewStringObj(command, -1));
    for (int i = 0; i < objc; ++i) {
        args.push_back(Tcl_DuplicateObj(objv[i])); // fresh values, as a script passes
    }
    // Each word is referenced for the whole evaluation and released only afterwards, so the
    // command cannot free a word it was given.
    for (Tcl_Obj *arg : args) {
        Tcl_IncrRefCount(arg);
    }
    int code = Tcl_EvalObjv(interp, int(args.size()), args.data(), TCL_EVAL_GLOBAL);
    if (code == TCL_OK) {
        // Forces the result's string form, so a value whose text cannot be generated fails here
        // rather than later.
        Tcl_GetString(Tcl_GetObjResult(interp)); // the result's text must generate
    }
    for (Tcl_Obj *arg : args) {
        Tcl_DecrRefCount(arg);
    }
    return code == TCL_OK;
}

} // namespace

int KovaFuzzParse(Tcl_Interp *interp, const uint8_t *data, size_t size)
{
    // An empty input carries no selector byte and is refused at once.
    if (size == 0) {
        return 0;
    }
    // Script-level strings never hold a raw NUL (Tcl encodes it), so
    // neither do these.
    std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
    // For example, the bytes "a\0b" become "a b".
    for (char &c : input) {
        if (c == '\0') {
            c = ' ';
        }
    }
    // The commands are created on the first call only. Later calls with the same interpreter find
    // ::kova::tuple, which was created together with ::kova::relation.
    if (!Tcl_FindCommand(interp, "::kova::tuple", nullptr, 0)) {
        Tcl_CreateObjCommand(interp, "::kova::tuple", Kova_TupleCmd, nullptr, nullptr);
        Tcl_CreateObjCommand(interp, "::kova::relation", Kova_RelationCmd, nullptr, nullptr);
    }
    int parsed;
    // For example, a first byte of 7 gives 2 and selects relation text. Remainders 3 and 4 select
    // the tuple and relation commands, so byte values 4, 9, 14 and so on go to the relation
    // command.
    switch (data[0] % 5) {
    case 0:
        parsed = parseHeading(interp, input);
        break;
    case 1:
        parsed = parseTuple(interp, input);
        break;
    case 2:
        parsed = parseRelation(interp, input);
        break;
    case 3:
        parsed = runCommand(interp, "::kova::tuple", tupleWords, input);
        break;
    default:
        parsed = runCommand(interp, "::kova::relation", relationWords, input);
        break;
    }
    // Clears any result or error message, so nothing from this input is left in the interpreter
    // for the next one.
    Tcl_ResetResult(interp);
    return parsed;
}
