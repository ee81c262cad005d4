// Tuple expressions evaluated without the interpreter (see kova_tupleexpr.h).
#include "kova_tupleexpr.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "kova_tclint.h"
#include "kova_tuple.h"
#include "kova_tupleheading.h"
#include "kova_valuepool.h"

namespace
{

enum Code {
    PUSH_ATTR,  // the attribute's value as a number
    PUSH_CONST, // a number literal
    NEGATE,
    PLUS,
    NOT,
    MUL,
    DIV,
    MOD,
    ADD,
    SUB,
    LT,
    GT,
    LE,
    GE,
    EQ,
    NE,
    STR_EQ, // arg: the first of two texts
    STR_NE,
    AND_JUMP, // false on top: replace by 0 and jump to arg; else pop
    OR_JUMP,  // true on top: replace by 1 and jump to arg; else pop
    TO_BOOL,  // the top as 0 or 1
    COUNT,    // the group's tuple count
    SUM,      // the sum of an attribute over the group
};

// ---- parsing

// The syntax tree: leaves are attributes and literals.
struct Node {
    enum Kind { ATTR, LITERAL, UNARY, BINARY, COUNT_OF, SUM_OF } kind;
    int op;           // Code of a unary or binary node
    int slot;         // ATTR
    int left;         // UNARY operand, BINARY left
    int right;        // BINARY right
    std::string text; // LITERAL: its text, as eq/ne compare it
};

class Parser
{
public:
    Parser(const char *text, int length, const Kova_TupleHeading *heading, const char *tupleVar,
           const char *relationVar)
        : p_(text), end_(text + length), heading_(heading), tupleVar_(tupleVar),
          relationVar_(relationVar)
    {
    }
    // The root node, or -1 when the text leaves the subset.
    int parse()
    {
        int root = binary(0);
        skipSpace();
        return ok_ && p_ == end_ ? root : -1;
    }
    Kova_OpsVector<Node> nodes;
    std::string command;    // the command word of [... extract ...] or [... list ...], if any
    std::string sumCommand; // the command word of the sums, if any

private:
    // The binary operators by precedence level, lowest first.
    static int levelOf(int op)
    {
        switch (op) {
        case OR_JUMP:
            return 0;
        case AND_JUMP:
            return 1;
        case STR_EQ:
        case STR_NE:
            return 2;
        case EQ:
        case NE:
            return 3;
        case LT:
        case GT:
        case LE:
        case GE:
            return 4;
        case ADD:
        case SUB:
            return 5;
        default: // MUL, DIV, MOD
            return 6;
        }
    }

    void skipSpace()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r' ||
                             *p_ == '\v' || *p_ == '\f')) {
            ++p_;
        }
    }
    bool at(const char *s) const
    {
        size_t n = strlen(s);
        return size_t(end_ - p_) >= n && memcmp(p_, s, n) == 0;
    }
    static bool isWordChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    }
    int fail()
    {
        ok_ = false;
        return -1;
    }
    int add(Node n)
    {
        nodes.push_back(std::move(n));
        return int(nodes.size()) - 1;
    }

    // The binary operator at the cursor (not consumed), -1 when none, -2
    // for one outside the subset.
    int peekBinary(int *width)
    {
        skipSpace();
        if (p_ == end_) {
            return -1;
        }
        static const struct {
            const char *text;
            int op;
        } ops[] = {
            {"**", -2}, {"<<", -2}, {">>", -2}, {"&&", AND_JUMP}, {"||", OR_JUMP}, {"==", EQ},
            {"!=", NE}, {"<=", LE}, {">=", GE}, {"*", MUL},       {"/", DIV},      {"%", MOD},
            {"+", ADD}, {"-", SUB}, {"<", LT},  {">", GT},
        };
        for (const auto &o : ops) {
            if (at(o.text)) {
                *width = int(strlen(o.text));
                return o.op;
            }
        }
        if ((at("eq") || at("ne")) && (end_ - p_ == 2 || !isWordChar(p_[2]))) {
            *width = 2;
            return *p_ == 'e' ? STR_EQ : STR_NE;
        }
        if (*p_ == ')') {
            return -1;
        }
        return -2;
    }

    int binary(int minLevel)
    {
        int left = unary();
        while (ok_) {
            int width = 0;
            int op = peekBinary(&width);
            if (op == -2) {
                return fail();
            }
            if (op < 0 || levelOf(op) < minLevel) {
                break;
            }
            p_ += width;
            int right = binary(levelOf(op) + 1);
            if (!ok_) {
                return -1;
            }
            Node n{Node::BINARY, op, -1, left, right, {}};
            left = add(std::move(n));
        }
        return ok_ ? left : -1;
    }

    int unary()
    {
        skipSpace();
        if (p_ == end_) {
            return fail();
        }
        int op = *p_ == '-' ? NEGATE : *p_ == '+' ? PLUS : *p_ == '!' ? NOT : -1;
        if (op >= 0) {
            ++p_;
            int operand = unary();
            if (!ok_) {
                return -1;
            }
            return add(Node{Node::UNARY, op, -1, operand, -1, {}});
        }
        return primary();
    }

    int primary()
    {
        char c = *p_;
        if (c == '(') {
            ++p_;
            int inner = binary(0);
            skipSpace();
            if (!ok_ || p_ == end_ || *p_ != ')') {
                return fail();
            }
            ++p_;
            return inner;
        }
        bool attrVars = tupleVar_ == nullptr && relationVar_ == nullptr;
        if (c == '$') {
            return attrVars ? variable() : fail();
        }
        if (c == '[') {
            return tupleVar_ != nullptr      ? extract()
                   : relationVar_ != nullptr ? aggregate()
                                             : fail();
        }
        if (c == '"' || c == '{') {
            // No substitutions inside, and no nesting.
            char close = c == '"' ? '"' : '}';
            const char *start = ++p_;
            while (p_ < end_ && *p_ != close) {
                if (*p_ == '\\' || *p_ == '$' || *p_ == '[' || *p_ == '{') {
                    return fail();
                }
                ++p_;
            }
            if (p_ == end_) {
                return fail();
            }
            std::string text(start, size_t(p_ - start));
            ++p_;
            return add(Node{Node::LITERAL, -1, -1, -1, -1, std::move(text)});
        }
        if ((c >= '0' && c <= '9') || (c == '.' && p_ + 1 < end_ && p_[1] >= '0' && p_[1] <= '9')) {
            const char *start = p_;
            while (p_ < end_ && (isWordChar(*p_) || *p_ == '.')) {
                char prev = *p_++;
                if ((prev == 'e' || prev == 'E') && p_ + 1 < end_ && (*p_ == '+' || *p_ == '-') &&
                    p_[1] >= '0' && p_[1] <= '9') {
                    ++p_;
                }
            }
            // Tcl refuses a malformed number (08, 1_0) wherever it stands.
            std::string text(start, size_t(p_ - start));
            Tcl_Obj *obj = Tcl_NewStringObj(text.data(), int(text.size()));
            Tcl_IncrRefCount(obj);
            Kova_TupleExpr::Number num;
            bool isNumber = Kova_TupleExprNumber(obj, &num);
            Tcl_DecrRefCount(obj);
            if (!isNumber) {
                return fail();
            }
            return add(Node{Node::LITERAL, -1, -1, -1, -1, std::move(text)});
        }
        return fail(); // barewords (functions, booleans), commands, anything else
    }

    int variable()
    {
        ++p_;
        std::string name;
        if (p_ < end_ && *p_ == '{') {
            const char *start = ++p_;
            while (p_ < end_ && *p_ != '}') {
                if (*p_ == '{' || *p_ == '\\') {
                    return fail();
                }
                ++p_;
            }
            if (p_ == end_) {
                return fail();
            }
            name.assign(start, size_t(p_ - start));
            ++p_;
        } else {
            const char *start = p_;
            while (p_ < end_ && isWordChar(*p_)) {
                ++p_;
            }
            // Namespace qualifiers, array elements and non-ASCII names are
            // left to the interpreter.
            if (p_ == start || (p_ < end_ && (*p_ == ':' || *p_ == '(' || (*p_ & 0x80)))) {
                return fail();
            }
            name.assign(start, size_t(p_ - start));
        }
        int slot = Kova_TupleHeadingIndexOf(heading_, name.c_str());
        if (slot < 0) {
            return fail();
        }
        return add(Node{Node::ATTR, -1, slot, -1, -1, {}});
    }

    // Spaces and tabs between the words of a command; false when none.
    bool wordSpace()
    {
        const char *start = p_;
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t')) {
            ++p_;
        }
        return p_ > start;
    }
    // A plain word: letters, digits, underscores and (with `colons`, for
    // command names) colons and plus signs.
    std::string word(bool colons)
    {
        const char *start = p_;
        while (p_ < end_ && (isWordChar(*p_) || (colons && (*p_ == ':' || *p_ == '+')))) {
            ++p_;
        }
        return std::string(start, size_t(p_ - start));
    }

    // A plain word, bare or in braces; false on an unclosed brace.
    bool maybeBracedWord(std::string *out)
    {
        if (p_ == end_ || *p_ != '{') {
            *out = word(false);
            return true;
        }
        ++p_;
        *out = word(false);
        if (p_ == end_ || *p_ != '}') {
            return false;
        }
        ++p_;
        return true;
    }

    // [cmd extract $var name]: the value of attribute `name` of the tuple
    // in the variable; the caller checks that cmd is the tuple command.
    int extract()
    {
        ++p_;
        wordSpace();
        std::string cmd = word(true);
        if (cmd.empty() || (!command.empty() && cmd != command) || !wordSpace() ||
            word(false) != "extract" || !wordSpace() || p_ == end_ || *p_ != '$') {
            return fail();
        }
        ++p_;
        std::string var, name;
        if (!maybeBracedWord(&var) || var != tupleVar_ || !wordSpace() || !maybeBracedWord(&name)) {
            return fail();
        }
        wordSpace();
        if (name.empty() || p_ == end_ || *p_ != ']') {
            return fail();
        }
        ++p_;
        int slot = Kova_TupleHeadingIndexOf(heading_, name.c_str());
        // Compound values are extracted as their text; only scalars here.
        if (slot < 0 || Kova_TupleHeadingFetch(heading_, slot)->attrType != Tcl_Type) {
            return fail();
        }
        command = cmd;
        return add(Node{Node::ATTR, -1, slot, -1, -1, {}});
    }

    // $var or ${var} naming `want`, then a word space.
    bool varWord(const char *want)
    {
        if (p_ == end_ || *p_ != '$') {
            return false;
        }
        ++p_;
        std::string var;
        if (p_ < end_ && *p_ == '{') {
            ++p_;
            var = word(false);
            if (p_ == end_ || *p_ != '}') {
                return false;
            }
            ++p_;
        } else {
            var = word(false);
        }
        return var == want;
    }
    // The command word at the cursor, which must be `*seen` when set.
    bool commandWord(std::string *seen)
    {
        std::string cmd = word(true);
        if (cmd.empty() || (!seen->empty() && cmd != *seen)) {
            return false;
        }
        *seen = cmd;
        return true;
    }

    // [rel cardinality $var], or [sum {*}[rel list $var name]].
    int aggregate()
    {
        ++p_;
        wordSpace();
        const char *start = p_;
        std::string first = word(true);
        if (!wordSpace()) {
            return fail();
        }
        if (at("{*}[")) {
            p_ = start;
            if (!commandWord(&sumCommand) || !wordSpace() || !at("{*}[")) {
                return fail();
            }
            p_ += 4;
            wordSpace();
            if (!commandWord(&command) || !wordSpace() || word(false) != "list" || !wordSpace() ||
                !varWord(relationVar_) || !wordSpace()) {
                return fail();
            }
            std::string name = word(false);
            wordSpace();
            if (p_ == end_ || *p_ != ']') {
                return fail();
            }
            ++p_;
            wordSpace();
            if (p_ == end_ || *p_ != ']') {
                return fail();
            }
            ++p_;
            int slot = name.empty() ? -1 : Kova_TupleHeadingIndexOf(heading_, name.c_str());
            if (slot < 0 || Kova_TupleHeadingFetch(heading_, slot)->attrType != Tcl_Type) {
                return fail();
            }
            return add(Node{Node::SUM_OF, -1, slot, -1, -1, {}});
        }
        p_ = start;
        if (!commandWord(&command) || !wordSpace() || word(false) != "cardinality" ||
            !wordSpace() || !varWord(relationVar_)) {
            return fail();
        }
        wordSpace();
        if (p_ == end_ || *p_ != ']') {
            return fail();
        }
        ++p_;
        return add(Node{Node::COUNT_OF, -1, -1, -1, -1, {}});
    }

    const char *p_;
    const char *end_;
    const Kova_TupleHeading *heading_;
    const char *tupleVar_;
    const char *relationVar_;
    bool ok_ = true;
};

// ---- arithmetic, as Tcl's expressions do it

bool truthOf(const Kova_TupleExpr::Number &n)
{
    return n.isDouble ? n.d != 0.0 : n.i != 0;
}

Kova_TupleExpr::Number intNumber(Tcl_WideInt i)
{
    return Kova_TupleExpr::Number{false, i, 0.0};
}

// An integer as a double, when that is exact (|i| <= 2^53).
bool exactDouble(Tcl_WideInt i, double *d)
{
    const Tcl_WideInt limit = Tcl_WideInt(1) << 53;
    if (i > limit || i < -limit) {
        return false;
    }
    *d = double(i);
    return true;
}

// -1, 0 or 1; false when the comparison needs Tcl's big-integer path.
bool compareNumbers(const Kova_TupleExpr::Number &a, const Kova_TupleExpr::Number &b, int *order)
{
    if (!a.isDouble && !b.isDouble) {
        *order = a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
        return true;
    }
    double x = a.d, y = b.d;
    if ((!a.isDouble && !exactDouble(a.i, &x)) || (!b.isDouble && !exactDouble(b.i, &y))) {
        return false;
    }
    *order = x < y ? -1 : x > y ? 1 : 0;
    return true;
}

double asDouble(const Kova_TupleExpr::Number &n)
{
    return n.isDouble ? n.d : double(n.i);
}

// a op b for * / % + -; false when Tcl would leave 64-bit integers or
// finite doubles, or report an error.
bool arithmetic(int op, const Kova_TupleExpr::Number &a, const Kova_TupleExpr::Number &b,
                Kova_TupleExpr::Number *out)
{
    if (!a.isDouble && !b.isDouble) {
        Tcl_WideInt x = a.i, y = b.i, r = 0;
        switch (op) {
        case ADD:
            if (__builtin_add_overflow(x, y, &r)) {
                return false;
            }
            break;
        case SUB:
            if (__builtin_sub_overflow(x, y, &r)) {
                return false;
            }
            break;
        case MUL:
            if (__builtin_mul_overflow(x, y, &r)) {
                return false;
            }
            break;
        case DIV:
        case MOD: {
            if (y == 0 || (y == -1 && x == LLONG_MIN)) {
                return false;
            }
            // Tcl rounds the quotient down; the remainder takes the
            // divisor's sign.
            Tcl_WideInt q = x / y, m = x % y;
            if (m != 0 && ((m < 0) != (y < 0))) {
                q -= 1;
                m += y;
            }
            r = op == DIV ? q : m;
            break;
        }
        }
        *out = intNumber(r);
        return true;
    }
    if (op == MOD) {
        return false; // Tcl refuses a floating-point operand of %
    }
    double x = asDouble(a), y = asDouble(b), r = 0.0;
    switch (op) {
    case ADD:
        r = x + y;
        break;
    case SUB:
        r = x - y;
        break;
    case MUL:
        r = x * y;
        break;
    case DIV:
        if (y == 0.0) {
            return false;
        }
        r = x / y;
        break;
    }
    if (!std::isfinite(r)) {
        return false;
    }
    *out = Kova_TupleExpr::Number{true, 0, r};
    return true;
}

// ---- code generation

class Emitter
{
public:
    Emitter(const Kova_OpsVector<Node> &nodes, Kova_OpsVector<Kova_TupleExpr::Op> *program,
            Kova_OpsVector<Kova_TupleExpr::Text> *texts)
        : nodes_(nodes), program_(program), texts_(texts)
    {
    }
    // Emits node n; false when it leaves the subset.
    bool emit(int n, int depth)
    {
        if (depth + 1 > maxDepth) {
            maxDepth = depth + 1;
        }
        if (maxDepth > 64) {
            return false;
        }
        const Node &node = nodes_[size_t(n)];
        switch (node.kind) {
        case Node::ATTR:
            push(PUSH_ATTR, node.slot);
            return true;
        case Node::COUNT_OF:
            push(COUNT, 0);
            return true;
        case Node::SUM_OF:
            push(SUM, node.slot);
            return true;
        case Node::LITERAL: {
            // A literal used as a number must be one, as Tcl reads it.
            Tcl_Obj *obj = Tcl_NewStringObj(node.text.data(), int(node.text.size()));
            Tcl_IncrRefCount(obj);
            Kova_TupleExpr::Number num;
            bool isNumber = Kova_TupleExprNumber(obj, &num);
            Tcl_DecrRefCount(obj);
            if (!isNumber) {
                return false;
            }
            program_->push_back(Kova_TupleExpr::Op{PUSH_CONST, 0, num});
            return true;
        }
        case Node::UNARY:
            if (!emit(node.left, depth)) {
                return false;
            }
            push(node.op, 0);
            return true;
        case Node::BINARY:
            break;
        }
        if (node.op == STR_EQ || node.op == STR_NE) {
            // Only values and literals as they stand: a computed operand's
            // text would depend on Tcl's number formatting.
            int first = int(texts_->size());
            for (int side : {node.left, node.right}) {
                const Node &leaf = nodes_[size_t(side)];
                if (leaf.kind == Node::ATTR) {
                    texts_->push_back(Kova_TupleExpr::Text{leaf.slot, {}});
                } else if (leaf.kind == Node::LITERAL) {
                    texts_->push_back(Kova_TupleExpr::Text{-1, leaf.text});
                } else {
                    return false;
                }
            }
            push(node.op, first);
            return true;
        }
        if (node.op == AND_JUMP || node.op == OR_JUMP) {
            if (!emit(node.left, depth)) {
                return false;
            }
            size_t jump = program_->size();
            push(node.op, 0);
            if (!emit(node.right, depth)) {
                return false;
            }
            push(TO_BOOL, 0);
            (*program_)[jump].arg = int(program_->size());
            return true;
        }
        if (!emit(node.left, depth) || !emit(node.right, depth + 1)) {
            return false;
        }
        push(node.op, 0);
        return true;
    }
    int maxDepth = 0;

private:
    void push(int code, int arg)
    {
        program_->push_back(Kova_TupleExpr::Op{code, arg, Kova_TupleExpr::Number{false, 0, 0.0}});
    }
    const Kova_OpsVector<Node> &nodes_;
    Kova_OpsVector<Kova_TupleExpr::Op> *program_;
    Kova_OpsVector<Kova_TupleExpr::Text> *texts_;
};

bool textEquals(const Kova_Tuple *t, const Kova_TupleExpr::Text &a, const Kova_TupleExpr::Text &b)
{
    int la, lb;
    const char *sa = a.slot >= 0 ? Tcl_GetStringFromObj(t->values[a.slot], &la)
                                 : (la = int(a.literal.size()), a.literal.data());
    const char *sb = b.slot >= 0 ? Tcl_GetStringFromObj(t->values[b.slot], &lb)
                                 : (lb = int(b.literal.size()), b.literal.data());
    return la == lb && memcmp(sa, sb, size_t(la)) == 0;
}

} // namespace

bool Kova_TupleExprNumber(Tcl_Obj *value, Kova_TupleExpr::Number *out)
{
    // On a Tcl release other than the one compiled for, no value matches
    // these and every expression goes to expr.
    const Tcl_ObjType *intType = Kova_TclType(kovaTclIntType);
    const Tcl_ObjType *doubleType = Kova_TclType(kovaTclDoubleType);
    Tcl_WideInt i;
    // Tcl_GetWideIntFromObj also takes big integers that fit 64 bits
    // unsigned (wrapping them): only a value left as an "int" is one.
    if (value->typePtr != doubleType && Tcl_GetWideIntFromObj(nullptr, value, &i) == TCL_OK &&
        value->typePtr == intType) {
        *out = Kova_TupleExpr::Number{false, i, 0.0};
        return true;
    }
    double d;
    if (Tcl_GetDoubleFromObj(nullptr, value, &d) == TCL_OK && value->typePtr == doubleType &&
        std::isfinite(d)) {
        *out = Kova_TupleExpr::Number{true, 0, d};
        return true;
    }
    return false;
}

bool Kova_TupleExpr::compile(const char *text, int length, const Kova_TupleHeading *heading,
                             const char *tupleVar)
{
    return compileWith(text, length, heading, tupleVar, nullptr);
}

bool Kova_TupleExpr::compileOverGroup(const char *text, int length,
                                      const Kova_TupleHeading *heading, const char *relationVar)
{
    return compileWith(text, length, heading, nullptr, relationVar);
}

bool Kova_TupleExpr::compileWith(const char *text, int length, const Kova_TupleHeading *heading,
                                 const char *tupleVar, const char *relationVar)
{
    program_.clear();
    texts_.clear();
    Parser parser(text, length, heading, tupleVar, relationVar);
    int root = parser.parse();
    // A lone value or literal is left to Tcl, which gives it back as it
    // stands (a count or sum is a new number either way).
    if (root < 0 || parser.nodes[size_t(root)].kind == Node::ATTR ||
        parser.nodes[size_t(root)].kind == Node::LITERAL) {
        return false;
    }
    Emitter emitter(parser.nodes, &program_, &texts_);
    if (!emitter.emit(root, 0)) {
        program_.clear();
        return false;
    }
    depth_ = emitter.maxDepth;
    command_ = parser.command;
    sumCommand_ = parser.sumCommand;
    return true;
}

// The sum of an attribute over a group as ::tcl::mathop::+ gives it: 0 for
// none, 0 + v for one, else v1 + v2 + ... from the left.
bool groupSum(const Kova_TupleExpr::Group &g, int slot, Kova_TupleExpr::Number *out)
{
    Kova_TupleExpr::Number acc = intNumber(0), v;
    // Two cursors run ahead along the group: the tuple records 16 members
    // on, and the summed values 8 on, are fetched before they are read.
    constexpr int ahead = 8;
    int recordAhead = g.first, valueAhead = g.first;
    for (int n = 0; n < 2 * ahead && recordAhead >= 0 && n < g.count; ++n) {
        recordAhead = g.next[recordAhead];
        if (n < ahead) {
            valueAhead = recordAhead;
        }
    }
    int j = g.first;
    for (int n = 0; n < g.count; ++n, j = g.next[j]) {
        if (n + 2 * ahead < g.count) {
            Kova_Prefetch(g.tuples[recordAhead]);
            recordAhead = g.next[recordAhead];
        }
        if (n + ahead < g.count) {
            Kova_Prefetch(g.tuples[valueAhead]->values[slot]);
            valueAhead = g.next[valueAhead];
        }
        if (!Kova_TupleExprNumber(g.tuples[j]->values[slot], &v)) {
            return false;
        }
        if (n == 0 && g.count > 1) {
            acc = v;
        } else if (!arithmetic(ADD, acc, v, &acc)) {
            return false;
        }
    }
    *out = acc;
    return true;
}

bool Kova_TupleExpr::run(const Kova_Tuple *t, const Group *group, Number *result) const
{
    Number stack[64];
    int top = -1;
    const Op *code = program_.data();
    int size = int(program_.size());
    for (int pc = 0; pc < size; ++pc) {
        const Op &op = code[pc];
        switch (op.code) {
        case PUSH_ATTR:
            if (!Kova_TupleExprNumber(t->values[op.arg], &stack[++top])) {
                return false;
            }
            break;
        case PUSH_CONST:
            stack[++top] = op.num;
            break;
        case NEGATE:
            if (stack[top].isDouble) {
                stack[top].d = -stack[top].d;
            } else if (stack[top].i == LLONG_MIN) {
                return false;
            } else {
                stack[top].i = -stack[top].i;
            }
            break;
        case PLUS:
            break;
        case NOT:
            stack[top] = intNumber(!truthOf(stack[top]));
            break;
        case MUL:
        case DIV:
        case MOD:
        case ADD:
        case SUB:
            if (!arithmetic(op.code, stack[top - 1], stack[top], &stack[top - 1])) {
                return false;
            }
            --top;
            break;
        case LT:
        case GT:
        case LE:
        case GE:
        case EQ:
        case NE: {
            int order;
            if (!compareNumbers(stack[top - 1], stack[top], &order)) {
                return false;
            }
            bool r = op.code == LT   ? order < 0
                     : op.code == GT ? order > 0
                     : op.code == LE ? order <= 0
                     : op.code == GE ? order >= 0
                     : op.code == EQ ? order == 0
                                     : order != 0;
            stack[--top] = intNumber(r);
            break;
        }
        case STR_EQ:
        case STR_NE: {
            bool same = textEquals(t, texts_[size_t(op.arg)], texts_[size_t(op.arg) + 1]);
            stack[++top] = intNumber(op.code == STR_EQ ? same : !same);
            break;
        }
        case AND_JUMP:
        case OR_JUMP: {
            bool value = truthOf(stack[top]);
            if (value == (op.code == OR_JUMP)) {
                stack[top] = intNumber(value);
                pc = op.arg - 1;
            } else {
                --top;
            }
            break;
        }
        case TO_BOOL:
            stack[top] = intNumber(truthOf(stack[top]));
            break;
        case COUNT:
            stack[++top] = intNumber(group->count);
            break;
        case SUM:
            if (!groupSum(*group, op.arg, &stack[++top])) {
                return false;
            }
            break;
        }
    }
    *result = stack[top];
    return true;
}

bool Kova_TupleExpr::truth(const Kova_Tuple *t, bool *answer) const
{
    Number result;
    if (!run(t, nullptr, &result)) {
        return false;
    }
    *answer = truthOf(result);
    return true;
}

namespace
{
Tcl_Obj *newNumberObj(const Kova_TupleExpr::Number &n, Kova_ValuePool *pool)
{
    if (pool != nullptr) {
        return n.isDouble ? pool->real(n.d) : pool->integer(n.i);
    }
    return n.isDouble ? Tcl_NewDoubleObj(n.d) : Tcl_NewWideIntObj(n.i);
}
} // namespace

Tcl_Obj *Kova_TupleExpr::value(const Kova_Tuple *t, Kova_ValuePool *pool) const
{
    Number result;
    return run(t, nullptr, &result) ? newNumberObj(result, pool) : nullptr;
}

Tcl_Obj *Kova_TupleExpr::value(const Group &group, Kova_ValuePool *pool) const
{
    Number result;
    return run(nullptr, &group, &result) ? newNumberObj(result, pool) : nullptr;
}
