// Breakpoint conditions tested in bytecode: see debug_condition_guard.h.
#include "debug_condition_guard.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace
{

// A truth value is 0 or 1; an integer is one once the guard checked the
// variables of its arithmetic.
enum class kind { unsafe, value, truth, integer };

// Parse tokens lie in one flat array, each token's components directly after it. Skipping
// numComponents plus one therefore lands on the next sibling, passing over a whole operand tree.
const Tcl_Token *after(const Tcl_Token *t)
{
    return t + t->numComponents + 1;
}

// A view into the parsed condition string, which must outlive it.
std::string_view text(const Tcl_Token *t)
{
    return {t->start, static_cast<size_t>(t->size)};
}

// Names the guard can write as a word of its own.
bool plain_name(std::string_view name)
{
    // An empty name is refused. Only letters, digits, underscore and colon pass, so "a::b" is
    // taken but "a-b" leaves the condition to the trace.
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == ':';
    });
}

// Refuses characters that would need quoting or substitution in the key, and every byte at or
// below a space.
bool plain_key(std::string_view key)
{
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return c != '(' && c != ')' && c != '$' && c != '[' && c != '\\' && c != '{' && c != '}' &&
               c != '"' && static_cast<unsigned char>(c) > ' ';
    });
}

// Variables are deduplicated by name, key and element flag, and the index of the entry is given
// back. In "$x > 0 && $x < 9" both reads share entry 0.
int add_variable(condition_guard &guard, std::string_view name, std::string_view key, bool element)
{
    for (size_t i = 0; i < guard.variables.size(); ++i) {
        const condition_guard::variable &v = guard.variables[i];
        if (v.name == name && v.key == key && v.element == element) return static_cast<int>(i);
    }
    guard.variables.push_back({std::string(name), std::string(key), element});
    return static_cast<int>(guard.variables.size() - 1);
}

// A variable token: $name or $name(key) with a literal key; *variable is
// its index in the guard.
kind variable_kind(const Tcl_Token *var, condition_guard &guard, int *variable)
{
    // The name is the first component of a variable token. A scalar has one component; an array
    // element has two, the second being its key.
    const Tcl_Token *name = var + 1;
    if (name->type != TCL_TOKEN_TEXT || !plain_name(text(name))) return kind::unsafe;
    if (var->numComponents == 1) {
        *variable = add_variable(guard, text(name), "", false);
        return kind::value;
    }
    const Tcl_Token *key = var + 2;
    // A key made of more than one piece, such as $a($i), is refused.
    if (var->numComponents != 2 || key->type != TCL_TOKEN_TEXT || !plain_key(text(key)))
        return kind::unsafe;
    *variable = add_variable(guard, text(name), text(key), true);
    return kind::value;
}

// Whether a subexpression is an integer literal; its value in *value.
bool integer_literal(const Tcl_Token *sub, Tcl_WideInt *value)
{
    // Only a single text component counts; Tcl's own integer reading decides. The temporary object
    // holds a reference so the decrement frees it.
    const Tcl_Token *first = sub + 1;
    if (sub->numComponents != 1 || first->type != TCL_TOKEN_TEXT) return false;
    Tcl_Obj *number = Tcl_NewStringObj(first->start, first->size);
    Tcl_IncrRefCount(number);
    bool integer = Tcl_GetWideIntFromObj(nullptr, number, value) == TCL_OK;
    Tcl_DecrRefCount(number);
    return integer;
}

bool arithmetic(std::string_view op)
{
    return op == "+" || op == "-" || op == "*" || op == "%" || op == "/";
}

bool comparison(std::string_view op)
{
    static const char *const ops[] = {"<", "<=", ">", ">=", "==", "!=", "eq", "ne"};
    return std::any_of(std::begin(ops), std::end(ops), [&](const char *o) { return op == o; });
}

// What a subexpression is: a value that reading cannot fail for (once its
// variables exist), a truth value (0 or 1) or anything else.
kind subexpression_kind(const Tcl_Token *sub, condition_guard &guard, int depth,
                        int *variable = nullptr);

// An operand of arithmetic: an integer, an integer literal, or a variable
// that the guard then checks for an integer.
bool integer_operand(const Tcl_Token *sub, kind k, int variable, condition_guard &guard)
{
    // Integer and truth kinds, and integer literals, already qualify. A text operand that is not
    // an integer, such as 1.5, gives variable -1 and fails.
    Tcl_WideInt value = 0;
    if (k == kind::integer || k == kind::truth || integer_literal(sub, &value)) return true;
    if (variable < 0) return false;
    // A variable operand makes the guard test that it holds an integer before the test runs.
    guard.variables[static_cast<size_t>(variable)].integer = true;
    return true;
}

kind subexpression_kind(const Tcl_Token *sub, condition_guard &guard, int depth, int *variable)
{
    // The depth cap of 64 bounds the recursion; deeper conditions are left to the trace.
    if (sub->type != TCL_TOKEN_SUB_EXPR || depth > 64) return kind::unsafe;
    const Tcl_Token *first = sub + 1;
    const Tcl_Token *end = after(sub);
    if (first->type == TCL_TOKEN_OPERATOR) {
        std::string_view op = text(first);
        std::vector<kind> operands;
        std::vector<const Tcl_Token *> subs;
        bool integers = true;
        // Each operand is classified recursively. integer_operand is called before the && so that
        // every arithmetic variable gets marked even after one operand has failed.
        for (const Tcl_Token *t = first + 1; t < end; t = after(t)) {
            int v = -1;
            operands.push_back(subexpression_kind(t, guard, depth + 1, &v));
            subs.push_back(t);
            if (arithmetic(op) && operands.back() != kind::unsafe)
                integers = integer_operand(t, operands.back(), v, guard) && integers;
        }
        // One unsafe operand makes the whole subexpression unsafe.
        if (std::count(operands.begin(), operands.end(), kind::unsafe) > 0) return kind::unsafe;
        // Integers are booleans too.
        bool truths = std::all_of(operands.begin(), operands.end(),
                                  [](kind k) { return k == kind::truth || k == kind::integer; });
        // A comparison of two readable operands yields 0 or 1.
        if (operands.size() == 2 && comparison(op)) return kind::truth;
        // && and || need operands that are already 0/1 or integers; a value like "abc" would fail
        // as a boolean.
        if (operands.size() == 2 && (op == "&&" || op == "||") && truths) return kind::truth;
        if (operands.size() == 1 && op == "!" && truths) return kind::truth;
        // A sign over an integer subexpression stays an integer. A bare variable (kind value) is
        // not taken here, so "-$x" ends up unsafe.
        if (operands.size() == 1 && (op == "-" || op == "+") && integers &&
            operands[0] != kind::value)
            return kind::integer;
        // Division and modulo need a nonzero integer literal as divisor. "$a % 2" is an integer;
        // "$a / $b" and "$a % 0" are unsafe.
        if (operands.size() == 2 && arithmetic(op) && integers) {
            Tcl_WideInt divisor = 0;
            if ((op == "%" || op == "/") && !(integer_literal(subs[1], &divisor) && divisor != 0))
                return kind::unsafe;
            return kind::integer;
        }
        // A negative number is a minus before a number.
        const Tcl_Token *operand = first + 1;
        // Handles a literal such as -1.5, which the parser gives as a minus operator over a text
        // operand that reads as a double.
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
    // Parentheses around one subexpression pass its kind and variable index through.
    if (first->type == TCL_TOKEN_SUB_EXPR && after(first) == end)
        return subexpression_kind(first, guard, depth + 1, variable);
    int unused = -1;
    if (first->type == TCL_TOKEN_VARIABLE && after(first) == end)
        return variable_kind(first, guard, variable ? variable : &unused);
    // A bare literal such as 42 or 1.5.
    if (first->type == TCL_TOKEN_TEXT && sub->numComponents == 1) return kind::value;
    // A quoted word is readable only when it holds no substitutions, just text and backslash
    // sequences.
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
    // Resets the guard before anything else, so no entries from an earlier condition survive.
    guard = condition_guard();
    Tcl_Parse parse;
    if (Tcl_ParseExpr(nullptr, condition.data(), static_cast<int>(condition.size()), &parse) !=
        TCL_OK)
        return false;
    // The first token of an expression parse is the outer subexpression.
    kind k = parse.numTokens > 0 ? subexpression_kind(parse.tokenPtr, guard, 0) : kind::unsafe;
    Tcl_FreeParse(&parse);
    if (k == kind::unsafe) return false;
    // A braced expression word must hold the text as it is.
    int depth = 0;
    // Refuses any backslash and any unbalanced brace, so that the condition can sit inside a
    // braced word unchanged. Given $a == "}", the depth drops to -1 and the condition is refused.
    for (char c : condition) {
        if (c == '\\') return false;
        depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        if (depth < 0) return false;
    }
    if (depth != 0) return false;
    // A truth expression is used as it is. Any other kind, such as "$n", becomes "($n) != 0",
    // which is 0 or 1.
    guard.test = k == kind::truth ? condition : "(" + condition + ") != 0";
    return true;
}
