// Expressions over one tuple's attribute values, evaluated without the
// interpreter.
//
// A per-tuple expression that uses only attribute values (as variables in
// restrictwith, as [tuple extract $t name] where a tuple variable is bound),
// number and string literals, parentheses and the operators
//     unary - + !   * / %   + -   < > <= >=   == !=   eq ne   &&  ||
// is compiled once into a small postfix program. Evaluating it on a tuple
// gives Tcl's own answer whenever the operands are integers (64-bit) or
// doubles and no step leaves that range: on anything else (a value that is
// not a number, an overflow into big integers, a division by zero, a
// result that is not finite) it declines, and the caller evaluates that
// tuple through the interpreter, which gives the result or the error.
// Evaluation has no side effects, so declining is always safe.
#ifndef KOVA_TUPLEEXPR_H
#define KOVA_TUPLEEXPR_H

#include <tcl.h>

#include <string>

#include "kova_relation_ops_index.h"

struct Kova_Tuple;
struct Kova_TupleHeading;
class Kova_ValuePool;

class Kova_TupleExpr
{
public:
    Kova_TupleExpr() = default;
    Kova_TupleExpr(const Kova_TupleExpr &) = delete;
    Kova_TupleExpr &operator=(const Kova_TupleExpr &) = delete;

    // Compiles `text` over tuples of `heading`; false when it uses anything
    // outside the subset. Without `tupleVar`, variables name attributes;
    // with it, attributes are read as [cmd extract $tupleVar name] and
    // variables are refused.
    bool compile(const char *text, int length, const Kova_TupleHeading *heading,
                 const char *tupleVar = nullptr);
    // In a summary: compiles `text` over groups of tuples of `heading`
    // bound as a relation to `relationVar`, whose operands are the group's
    // count, [rel cardinality $relationVar], and sums of an attribute,
    // [sum {*}[rel list $relationVar name]].
    bool compileOverGroup(const char *text, int length, const Kova_TupleHeading *heading,
                          const char *relationVar);
    // The command words of the extractions, counts and lists (rel) and of
    // the sums ("" when none): the caller must make sure they are the tuple
    // or relation command and Tcl's ::tcl::mathop::+, unwatched.
    const std::string &command() const { return command_; }
    const std::string &sumCommand() const { return sumCommand_; }
    // The expression's truth for `t` (a tuple over the compiled heading);
    // false when the interpreter must evaluate it.
    bool truth(const Kova_Tuple *t, bool *answer) const;
    // Its value for `t` as expr would give it, a new object or, given a
    // pool, the pool's; null when the interpreter must evaluate it.
    Tcl_Obj *value(const Kova_Tuple *t, Kova_ValuePool *pool = nullptr) const;

    // A group of a summary: `count` tuples, the first at `first`, each
    // next one at next[previous] (in the relation's order).
    struct Group {
        Kova_Tuple *const *tuples;
        const int *next;
        int first;
        int count;
    };
    Tcl_Obj *value(const Group &group, Kova_ValuePool *pool = nullptr) const;

    // A number as Tcl's expressions hold it: a 64-bit integer or a double.
    struct Number {
        bool isDouble;
        Tcl_WideInt i;
        double d;
    };
    // An operand of eq/ne: an attribute's value or a literal's text.
    struct Text {
        int slot; // -1 for a literal
        std::string literal;
    };
    struct Op {
        int code;
        int arg;    // attribute slot, constant or text index, jump target
        Number num; // constant
    };

private:
    bool compileWith(const char *text, int length, const Kova_TupleHeading *heading,
                     const char *tupleVar, const char *relationVar);
    bool run(const Kova_Tuple *t, const Group *group, Number *result) const;

    Kova_OpsVector<Op> program_;
    Kova_OpsVector<Text> texts_;
    std::string command_;
    std::string sumCommand_;
    int depth_ = 0;
};

// Tcl's classification of a value as an expression operand: true with the
// number when it is a 64-bit integer or a finite double; false for
// anything else (text, big integers, NaN, infinities).
bool Kova_TupleExprNumber(Tcl_Obj *value, Kova_TupleExpr::Number *out);

#endif
