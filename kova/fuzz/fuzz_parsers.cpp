// The parsers under test and the round-trip property they must keep.
#include "fuzz_parsers.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kova_int.h"

namespace {

[[noreturn]] void broken(const char *what, const std::string &input, const char *text)
{
    fprintf(stderr, "round trip broken (%s)\ninput: %s\nregenerated: %s\n", what, input.c_str(), text);
    abort();
}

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

} // namespace

int KovaFuzzParse(Tcl_Interp *interp, const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // Script-level strings never hold a raw NUL (Tcl encodes it), so
    // neither do these.
    std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
    for (char &c : input) {
        if (c == '\0') {
            c = ' ';
        }
    }
    int parsed;
    switch (data[0] % 3) {
    case 0: parsed = parseHeading(interp, input); break;
    case 1: parsed = parseTuple(interp, input); break;
    default: parsed = parseRelation(interp, input); break;
    }
    Tcl_ResetResult(interp);
    return parsed;
}
