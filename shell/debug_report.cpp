// Stop reports and variable inspection.
#include "debug_report.h"

#include "debug_engine.h"

#include <lumo/link_protocol.h>

#include <cstring>
#include <string>
#include <vector>

namespace tag = lumo::link::tag;

namespace
{

// Arrays are listed element by element through the C interface, in the
// order of `array names`, in exactly the texts that the listing scripts of
// the report format give, but without their scratch variables: inspecting a
// frame leaves nothing behind in it.

// A script text with every %s replaced by the name.
std::string format_with_name(const char *format, const char *name)
{
    std::string text;
    for (const char *p = format; *p; ++p) {
        // Each "%s" pair becomes the name and ++p steps over the 's'; any other character, a lone
        // '%' included, is copied as is, so "set %s" with x gives "set x".
        if (p[0] == '%' && p[1] == 's') {
            text += name;
            ++p;
        } else {
            text += *p;
        }
    }
    return text;
}

// The completion code of an evaluation and a copy of the interpreter's result taken right after
// it, before any later evaluation replaces it.
struct evaluation {
    int code;
    std::string result;
};

// Runs the text as a script in the current variable frame; the interpreter's result is left
// holding the outcome.
evaluation eval_text(Tcl_Interp *interp, const std::string &script)
{
    int code = Tcl_Eval(interp, script.c_str());
    return {code, Tcl_GetStringResult(interp)};
}

// Each word becomes its own object, so a name with spaces or brackets reaches the command as one
// word with no substitution; the references keep the objects alive through the evaluation.
evaluation eval_words(Tcl_Interp *interp, std::initializer_list<const char *> words)
{
    std::vector<Tcl_Obj *> objv;
    for (const char *w : words) {
        Tcl_Obj *obj = Tcl_NewStringObj(w, -1);
        Tcl_IncrRefCount(obj);
        objv.push_back(obj);
    }
    int code = Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), 0);
    for (Tcl_Obj *obj : objv)
        Tcl_DecrRefCount(obj);
    return {code, Tcl_GetStringResult(interp)};
}

bool is_array(Tcl_Interp *interp, const char *name)
{
    // Any result other than "1", an error message included, counts as not an array.
    evaluation e = plain_variable_name(name)
                       ? eval_text(interp, format_with_name("array exists %s", name))
                       : eval_words(interp, {"array", "exists", name});
    return e.result == "1";
}

// The elements of an array as `array names` lists them, read without pasting
// the name into a script; each pair is (key, value or error message).
struct element {
    std::string key, value;
};
// On failure error holds the message, and any elements read before it stay in the vector.
bool read_elements(Tcl_Interp *interp, const char *name, std::vector<element> &elements,
                   std::string &error)
{
    evaluation names = eval_words(interp, {"array", "names", name});
    if (names.code != TCL_OK) {
        error = names.result;
        return false;
    }
    // The names come back as a string and are parsed again as a list; the reference keeps keys,
    // which points into this object, valid through the loop.
    Tcl_Obj *list = Tcl_NewStringObj(names.result.c_str(), -1);
    Tcl_IncrRefCount(list);
    int count = 0;
    Tcl_Obj **keys = nullptr;
    bool ok = Tcl_ListObjGetElements(interp, list, &count, &keys) == TCL_OK;
    for (int i = 0; ok && i < count; ++i) {
        const char *key = Tcl_GetString(keys[i]);
        // TCL_LEAVE_ERR_MSG puts the failure's message in the result, where the error branch below
        // reads it.
        Tcl_Obj *value = Tcl_GetVar2Ex(interp, name, key, TCL_LEAVE_ERR_MSG);
        if (!value) {
            ok = false;
            break;
        }
        elements.push_back({key, Tcl_GetString(value)});
    }
    if (!ok) error = Tcl_GetStringResult(interp);
    Tcl_DecrRefCount(list);
    return ok;
}

evaluation read_scalar(Tcl_Interp *interp, const char *name)
{
    // A plain name such as "x(1)" goes through "set", which reads the element; other names go
    // through the C interface.
    if (plain_variable_name(name)) return eval_text(interp, format_with_name("set %s", name));
    Tcl_Obj *value = Tcl_GetVar2Ex(interp, name, nullptr, TCL_LEAVE_ERR_MSG);
    if (!value) return {TCL_ERROR, Tcl_GetStringResult(interp)};
    return {TCL_OK, Tcl_GetString(value)};
}

// read_value: ERR and VALUE of an item.
evaluation read_item_value(Tcl_Interp *interp, const char *name, bool array)
{
    // An array becomes "{key value} " per element with a trailing space, so x=1 and y=2 give "{x
    // 1} {y 2} "; an empty array gives an empty text with TCL_OK.
    if (!array) return read_scalar(interp, name);
    std::vector<element> elements;
    std::string error;
    if (!read_elements(interp, name, elements, error)) return {TCL_ERROR, error};
    std::string listing;
    for (const element &e : elements)
        listing += "{" + e.key + " " + e.value + "}" + " ";
    return {TCL_OK, listing};
}

std::string item_type(Tcl_Interp *interp, const char *name, bool array)
{
    // An array's type is "array" with no evaluation; otherwise the result of __lumo_typeof__ is
    // taken whatever its code, so an error message becomes the type.
    if (array) return "array";
    if (plain_variable_name(name))
        return eval_text(interp, format_with_name("__lumo_typeof__ %s", name)).result;
    return eval_words(interp, {"__lumo_typeof__", name}).result;
}

// " {{NAME} {ERR} {VALUE} {TYPE}}", without any quoting of the pieces.
void append_item(std::string &text, Tcl_Interp *interp, const char *name)
{
    // is_array is asked first because both the value and the type depend on it.
    bool array = is_array(interp, name);
    evaluation value = read_item_value(interp, name, array);
    std::string type = item_type(interp, name, array);
    text += " {{";
    text += name;
    text += "} {";
    text += value.code == TCL_ERROR ? "1" : "0";
    text += "} {";
    text += value.result;
    text += "} {";
    text += type;
    text += "}}";
}

std::string locals_section(Tcl_Interp *interp)
{
    std::string text = tag::LOCALS;
    evaluation locals = eval_text(interp, "info locals");
    int count = 0;
    const char **names = nullptr;
    // A null interpreter means that a malformed list leaves the section empty without touching the
    // result; the two skipped names are never reported as locals.
    if (Tcl_SplitList(nullptr, locals.result.c_str(), &count, &names) == TCL_OK) {
        for (int i = 0; i < count; ++i) {
            if (std::strcmp(names[i], "__lumo_array__") == 0 ||
                std::strcmp(names[i], "__lumo_name__") == 0)
                continue;
            append_item(text, interp, names[i]);
        }
        Tcl_Free(reinterpret_cast<char *>(names));
    }
    return text + tag::LOCALS_END;
}

std::string reply_for(const evaluation &e)
{
    // Only TCL_ERROR becomes an error reply; other codes such as TCL_RETURN or TCL_BREAK are
    // reported as INFO.
    if (e.code == TCL_ERROR) return tag::ERROR + e.result + tag::ERROR_END;
    return tag::INFO + e.result + tag::INFO_END;
}

} // namespace

bool plain_variable_name(const char *name)
{
    // The empty name is not plain, nor is any name with whitespace or a quoting or substitution
    // character, nor one that starts with '#'; parentheses pass, so "a b" is refused and "x(1)" is
    // plain.
    if (!*name) return false;
    for (const char *p = name; *p; ++p) {
        switch (*p) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        case '\v':
        case '\f':
        case '$':
        case '[':
        case ']':
        case '{':
        case '}':
        case '"':
        case '\\':
        case ';':
            return false;
        default:
            break;
        }
    }
    return *name != '#';
}

std::string watch_section(Tcl_Interp *interp)
{
    std::string text = tag::WATCH;
    // Watches are listed in the engine's order, each through the same item format as the locals.
    for (const std::string &name : engine_of(interp).watches())
        append_item(text, interp, name.c_str());
    return text + tag::WATCH_END;
}

std::string build_stop_report(Tcl_Interp *interp, const char *frame_description)
{
    std::string text = tag::WHERE;
    text += frame_description;
    text += tag::WHERE_END;
    text += watch_section(interp);
    text += locals_section(interp);
    // The GLOBALS section is always sent empty.
    text += tag::GLOBALS;
    text += tag::GLOBALS_END;
    return text;
}

std::string getvar_reply(Tcl_Interp *interp, const char *name)
{
    if (!is_array(interp, name)) return reply_for(read_scalar(interp, name));
    std::vector<element> elements;
    std::string error;
    if (!read_elements(interp, name, elements, error)) return reply_for({TCL_ERROR, error});
    std::string lines;
    // An array gives one "name(key) = value" line per element, joined without a trailing newline:
    // a with x=1 and y=2 gives "a(x) = 1\na(y) = 2".
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i) lines += "\n";
        lines += std::string(name) + "(" + elements[i].key + ") = " + elements[i].value;
    }
    return reply_for({TCL_OK, lines});
}

std::string eval_reply(Tcl_Interp *interp, const char *script)
{
    // The script runs unchanged in the current frame, so it can read and also change the stopped
    // frame's variables.
    return reply_for(eval_text(interp, script));
}
