// Breakpoint conditions simple enough to be tested inside a procedure's
// bytecode (the fast debug path compiles them in, shell_tclint.cpp): a false
// condition then costs an inlined expression, not a trace callback.
#ifndef LUMO_SHELL_DEBUG_CONDITION_GUARD_H
#define LUMO_SHELL_DEBUG_CONDITION_GUARD_H

#include <tcl.h>

#include <string>
#include <vector>

// What the bytecode tests: every variable the condition reads exists (a
// scalar as a scalar, an element of an array with a literal key), then the
// test, an expression that cannot fail once they do and whose value is 0 or
// 1: 0 only when the condition is false. Anything else (a missing variable,
// a true or non-boolean value) leaves the decision to the trace, as for a
// condition not compiled in.
struct condition_guard {
    struct variable {
        std::string name;
        std::string key; // the element's key; empty for a scalar
        bool element = false;
        bool integer = false; // an operand of arithmetic: must hold an integer
    };
    std::vector<variable> variables;
    std::string test;
};

// The guard of a condition made of variables ($name, $name(key) with a
// literal key), literals and comparisons (< <= > >= == != eq ne) joined by
// && || ! and parentheses, or one operand alone: such an expression reads
// variables only and fails for nothing but a missing variable (a comparison
// of strings that are not numbers compares them as strings). Arithmetic
// (+ - * on integers, % and / by an integer literal other than 0) is
// allowed where its variables hold integers, which the guard checks too.
// False for any other condition (commands, functions, other operators,
// which may fail or act).
bool guard_for_condition(const std::string &condition, condition_guard &guard);

#endif
