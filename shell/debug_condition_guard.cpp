// Breakpoint conditions tested in bytecode: see debug_condition_guard.h.
#include "debug_condition_guard.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace
{

enum class kind { unsafe, value, truth };

const Tcl_Token *after(const Tcl_Token *t)
{
    return t + t->numComponents + 1;
}

std::string_view text(const Tcl_Token *t)
{
    return {t->start, static_cast<size_t>(t->size)};
}

// Names the guard can write as a word of its own.
bool plain_name(std::string_view name)
{
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == ':';
    });
}

bool plain_key(std::string_view key)
{
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return c != '(' && c != ')' && c != '$' && c != '[' && c != '\\' && c != '{' && c != '}' &&
               c != '"' && static_cast<unsigned char>(c) > ' ';
    });
}

void add_variable(condition_guard &guard, std::string_view name, std::string_view key, bool element)
{
    for (const condition_guard::variable &v : guard.variables)
        if (v.name == name && v.key == key && v.element == element) return;
    guard.variables.push_back({std::string(name), std::string(key), element});
}

// A variable token: $name or $name(key) with a literal key.
kind variable_kind(const Tcl_Token *var, condition_guard &guard)
{
    const Tcl_Token *name = var + 1;
    if (name->type != TCL_TOKEN_TEXT || !plain_name(text(name))) return kind::unsafe;
    if (var->numComponents == 1) {
        add_variable(guard, text(name), "", false);
        return kind::value;
    }
    const Tcl_Token *key = var + 2;
    if (var->numComponents != 2 || key->type != TCL_TOKEN_TEXT || !plain_key(text(key)))
        return kind::unsafe;
    add_variable(guard, text(name), text(key), true);
    return kind::value;
}

bool comparison(std::string_view op)
{
    static const char *const ops[] = {"<", "<=", ">", ">=", "==", "!=", "eq", "ne"};
    return std::any_of(std::begin(ops), std::end(ops), [&](const char *o) { return op == o; });
}

// What a subexpression is: a value that reading cannot fail for (once its
// variables exist), a truth value (0 or 1) or anything else.
kind subexpression_kind(const Tcl_Token *sub, condition_guard &guard, int depth)
{
    if (sub->type != TCL_TOKEN_SUB_EXPR || depth > 64) return kind::unsafe;
    const Tcl_Token *first = sub + 1;
    const Tcl_Token *end = after(sub);
    if (first->type == TCL_TOKEN_OPERATOR) {
        std::string_view op = text(first);
        std::vector<kind> operands;
        for (const Tcl_Token *t = first + 1; t < end; t = after(t))
            operands.push_back(subexpression_kind(t, guard, depth + 1));
        if (std::count(operands.begin(), operands.end(), kind::unsafe) > 0) return kind::unsafe;
        bool truths =
            std::all_of(operands.begin(), operands.end(), [](kind k) { return k == kind::truth; });
        if (operands.size() == 2 && comparison(op)) return kind::truth;
        if (operands.size() == 2 && (op == "&&" || op == "||") && truths) return kind::truth;
        if (operands.size() == 1 && op == "!" && truths) return kind::truth;
        // A negative number is a minus before a number.
        const Tcl_Token *operand = first + 1;
        if (operands.size() == 1 && (op == "-" || op == "+") && operand->numComponents == 1 &&
            operand[1].type == TCL_TOKEN_TEXT) {
            Tcl_Obj *number = Tcl_NewStringObj(operand[1].start, operand[1].size);
            double value = 0;
            bool numeric = Tcl_GetDoubleFromObj(nullptr, number, &value) == TCL_OK;
            Tcl_DecrRefCount(number);
            if (numeric) return kind::value;
        }
        return kind::unsafe;
    }
    if (first->type == TCL_TOKEN_SUB_EXPR && after(first) == end)
        return subexpression_kind(first, guard, depth + 1);
    if (first->type == TCL_TOKEN_VARIABLE && after(first) == end)
        return variable_kind(first, guard);
    if (first->type == TCL_TOKEN_TEXT && sub->numComponents == 1) return kind::value;
    if (first->type == TCL_TOKEN_WORD && after(first) == end) {
        for (const Tcl_Token *t = first + 1; t < end; ++t)
            if (t->type != TCL_TOKEN_TEXT && t->type != TCL_TOKEN_BS) return kind::unsafe;
        return kind::value;
    }
    return kind::unsafe;
}

} // namespace

bool guard_for_condition(const std::string &condition, condition_guard &guard)
{
    guard = condition_guard();
    Tcl_Parse parse;
    if (Tcl_ParseExpr(nullptr, condition.data(), static_cast<int>(condition.size()), &parse) !=
        TCL_OK)
        return false;
    kind k = parse.numTokens > 0 ? subexpression_kind(parse.tokenPtr, guard, 0) : kind::unsafe;
    Tcl_FreeParse(&parse);
    if (k == kind::unsafe) return false;
    // A braced expression word must hold the text as it is.
    int depth = 0;
    for (char c : condition) {
        if (c == '\\') return false;
        depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        if (depth < 0) return false;
    }
    if (depth != 0) return false;
    guard.test = k == kind::truth ? condition : "(" + condition + ") != 0";
    return true;
}
