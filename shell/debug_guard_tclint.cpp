// Breakpoint conditions compiled into bytecode: see debug_guard_tclint.h.
// Tcl exports no way to emit bytecode; the parts are compiled by the
// compilers of Tcl's own commands (`info exists`, `array exists`, `expr`,
// and `if 1 {COMMAND}` for each copy of the command, which compiles the
// command's text as a script at its place in the body), joined by jumps
// written here.
#include "debug_guard_tclint.h"

#include "debug_engine.h"

#include <tclInt.h>
#include <tclCompile.h>

#include <algorithm>
#include <map>
#include <string_view>

namespace
{

int newlines(const char *from, const char *to)
{
    return static_cast<int>(std::count(from, to, '\n'));
}

bool braced(const Tcl_Token *word)
{
    return word->type == TCL_TOKEN_SIMPLE_WORD && word->start[0] == '{';
}

// The commands that start on each line with a guard: the outermost ones
// (a command nested in one on the same line belongs to it).
struct line_commands {
    std::map<int, std::vector<guarded_command>> by_line;
    std::map<int, condition_guard> guards;
};

void scan(line_commands &found, const char *p, const char *end, int line, int depth)
{
    if (depth > 32) return;
    while (p < end) {
        Tcl_Parse parse;
        if (Tcl_ParseCommand(nullptr, p, static_cast<int>(end - p), 0, &parse) != TCL_OK) return;
        line += newlines(p, parse.commandStart);
        auto guard = found.guards.find(line);
        if (guard != found.guards.end() && parse.numWords > 0) {
            // Its text as Tcl keeps it for the command: up to its end.
            guarded_command g;
            g.start = parse.commandStart;
            g.length = static_cast<int>(parse.term - parse.commandStart);
            g.guard = guard->second;
            found.by_line[line].push_back(g);
        } else {
            const Tcl_Token *t = parse.tokenPtr;
            for (int w = 0; w < parse.numWords; ++w, t += t->numComponents + 1) {
                int word_line = line + newlines(parse.commandStart, t->start);
                if (braced(t))
                    scan(found, t[1].start, t[1].start + t[1].size, word_line, depth + 1);
                for (int k = 1; k <= t->numComponents; ++k)
                    if (t[k].type == TCL_TOKEN_COMMAND)
                        scan(found, t[k].start + 1, t[k].start + t[k].size - 1,
                             word_line + newlines(t->start, t[k].start), depth + 1);
            }
        }
        line += newlines(parse.commandStart, parse.commandStart + parse.commandSize);
        p = parse.commandStart + parse.commandSize;
        Tcl_FreeParse(&parse);
    }
}

guarded_copy copy_compiling = guarded_copy::none;

class copy_scope
{
public:
    explicit copy_scope(guarded_copy copy) { copy_compiling = copy; }
    ~copy_scope() { copy_compiling = guarded_copy::none; }
    copy_scope(const copy_scope &) = delete;
    copy_scope &operator=(const copy_scope &) = delete;
};

// ---------------------------------------------------------------- emitting

int code_offset(const CompileEnv *envPtr)
{
    return static_cast<int>(envPtr->codeNext - envPtr->codeStart);
}

// Room for n more bytes of code, grown as Tcl grows it.
void reserve_code(CompileEnv *envPtr, int n)
{
    if (envPtr->codeEnd - envPtr->codeNext >= n) return;
    size_t used = static_cast<size_t>(envPtr->codeNext - envPtr->codeStart);
    size_t size = static_cast<size_t>(envPtr->codeEnd - envPtr->codeStart);
    while (size < used + static_cast<size_t>(n))
        size *= 2;
    unsigned char *code;
    if (envPtr->mallocedCodeArray) {
        code = reinterpret_cast<unsigned char *>(
            Tcl_Realloc(reinterpret_cast<char *>(envPtr->codeStart), static_cast<unsigned>(size)));
    } else {
        code = reinterpret_cast<unsigned char *>(Tcl_Alloc(static_cast<unsigned>(size)));
        std::copy(envPtr->codeStart, envPtr->codeStart + used, code);
        envPtr->mallocedCodeArray = 1;
    }
    envPtr->codeStart = code;
    envPtr->codeNext = code + used;
    envPtr->codeEnd = code + size;
}

// A jump with a four-byte offset, to be set by land_jump; its offset.
int emit_jump(CompileEnv *envPtr, int op)
{
    reserve_code(envPtr, 5);
    int at = code_offset(envPtr);
    *envPtr->codeNext++ = static_cast<unsigned char>(op);
    TclStoreInt4AtPtr(0, envPtr->codeNext);
    envPtr->codeNext += 4;
    envPtr->atCmdStart = 0;
    if (op != INST_JUMP4) envPtr->currStackDepth--; // the tested value
    return at;
}

void land_jump(CompileEnv *envPtr, int jump, int target)
{
    TclStoreInt4AtPtr(target - jump, envPtr->codeStart + jump + 1);
}

// Whether the code from..to runs a script or an expression of its own, or
// a command of its own other than as a plain invocation (whose trace the
// trace passes by: tclint_debug_in_fast_copy).
bool runs_scripts(const CompileEnv *envPtr, int from, int to)
{
    const InstructionDesc *table = static_cast<const InstructionDesc *>(TclGetInstructionTable());
    for (int pc = from; pc < to;) {
        int op = envPtr->codeStart[pc];
        if (op == INST_EVAL_STK || op == INST_EXPR_STK || op == INST_INVOKE_EXPANDED ||
            op == INST_INVOKE_REPLACE || op == INST_TAILCALL)
            return true;
        int length = table[op].numBytes;
        pc += length > 0 ? length : 1;
    }
    return false;
}

// Calls a command's compiler on a parse of at most four words, leaving one
// value. The compiler reads the lines of its words from the command entry
// Tcl made last: while it runs, that entry says every word is on line.
bool compile_on_line(Tcl_Interp *interp, CompileEnv *envPtr, Command *cmdPtr,
                     command_compiler compiler, Tcl_Parse &parse, int line, int *next)
{
    ExtCmdLoc *map = envPtr->extCmdMapPtr;
    int entry = map->nuloc - 1;
    if (entry < 0) return false;
    int lines[4] = {line, line, line, line};
    int *nexts[4] = {next, next, next, next};
    int *saved_line = map->loc[entry].line;
    int **saved_next = map->loc[entry].next;
    map->loc[entry].line = lines;
    map->loc[entry].next = nexts;
    int depth = envPtr->currStackDepth;
    int code = compiler(interp, &parse, cmdPtr, envPtr);
    map = envPtr->extCmdMapPtr;
    map->loc[entry].line = saved_line;
    map->loc[entry].next = saved_next;
    return code == TCL_OK && envPtr->currStackDepth == depth + 1;
}

// Calls a command's compiler on the words given, every word on the guarded
// command's line.
bool compile_words(Tcl_Interp *interp, CompileEnv *envPtr, Command *cmdPtr,
                   command_compiler compiler, const std::vector<std::string_view> &words, int line,
                   int *next)
{
    if (!compiler || words.size() > 4) return false;
    Tcl_Token tokens[8];
    for (size_t w = 0; w < words.size(); ++w) {
        Tcl_Token &word = tokens[2 * w], &part = tokens[2 * w + 1];
        word.type = TCL_TOKEN_SIMPLE_WORD;
        part.type = TCL_TOKEN_TEXT;
        word.start = part.start = words[w].data();
        word.size = part.size = static_cast<int>(words[w].size());
        word.numComponents = 1;
        part.numComponents = 0;
    }
    Tcl_Parse parse;
    parse.commentStart = nullptr;
    parse.commentSize = 0;
    parse.commandStart = words[0].data();
    parse.commandSize = 0;
    parse.numWords = static_cast<int>(words.size());
    parse.tokenPtr = tokens;
    parse.numTokens = static_cast<int>(2 * words.size());
    parse.tokensAvailable = parse.numTokens;
    parse.errorType = TCL_PARSE_SUCCESS;
    parse.string = parse.commandStart;
    parse.end = parse.commandStart;
    parse.interp = interp;
    parse.term = nullptr;
    parse.incomplete = 0;
    return compile_on_line(interp, envPtr, cmdPtr, compiler, parse, line, next);
}

// The same for a command given as text (parsed here; its words are outside
// the body's source, so they must hold no command).
bool compile_text(Tcl_Interp *interp, CompileEnv *envPtr, Command *cmdPtr,
                  command_compiler compiler, const std::string &text, int line, int *next)
{
    Tcl_Parse parse;
    if (Tcl_ParseCommand(nullptr, text.data(), static_cast<int>(text.size()), 0, &parse) != TCL_OK)
        return false;
    bool done = compiler && parse.numWords <= 4 &&
                compile_on_line(interp, envPtr, cmdPtr, compiler, parse, line, next);
    Tcl_FreeParse(&parse);
    return done;
}

struct tcl_compilers {
    Command *exists, *array_exists, *expr, *if_cmd, *string_is;
};

Command *global_command(Tcl_Interp *interp, const char *name)
{
    return reinterpret_cast<Command *>(Tcl_FindCommand(interp, name, nullptr, TCL_GLOBAL_ONLY));
}

int compile_parts(Tcl_Interp *interp, CompileEnv *envPtr, const guarded_command &g,
                  command_compiler (*compiler_of)(Command *))
{
    tcl_compilers tcl = {global_command(interp, "::tcl::info::exists"),
                         global_command(interp, "::tcl::array::exists"),
                         global_command(interp, "::expr"), global_command(interp, "::if"),
                         global_command(interp, "::tcl::string::is")};
    if (!tcl.exists || !tcl.array_exists || !tcl.expr || !tcl.if_cmd || !tcl.string_is)
        return TCL_ERROR;
    ExtCmdLoc *map = envPtr->extCmdMapPtr;
    if (map->nuloc < 1 || map->loc[map->nuloc - 1].nline < 1) return TCL_ERROR;
    int line = map->loc[map->nuloc - 1].line[0];
    int *next = map->loc[map->nuloc - 1].next[0];
    int depth = envPtr->currStackDepth;
    auto part = [&](Command *c, std::vector<std::string_view> words) {
        return compile_words(interp, envPtr, c, compiler_of(c), words, line, next);
    };

    std::vector<int> to_slow;
    std::vector<std::string> names;
    names.reserve(g.guard.variables.size());
    for (const condition_guard::variable &v : g.guard.variables) {
        names.push_back(v.element ? v.name + "(" + v.key + ")" : v.name);
        if (!part(tcl.exists, {"::tcl::info::exists", names.back()})) return TCL_ERROR;
        to_slow.push_back(emit_jump(envPtr, INST_JUMP_FALSE4));
        if (!v.element) {
            if (!part(tcl.array_exists, {"::tcl::array::exists", names.back()})) return TCL_ERROR;
            to_slow.push_back(emit_jump(envPtr, INST_JUMP_TRUE4));
        }
        if (!v.integer) continue;
        // An operand of arithmetic holds an integer (a list of one, an
        // empty string or a double would fail there).
        if (!compile_text(interp, envPtr, tcl.string_is, compiler_of(tcl.string_is),
                          "::tcl::string::is entier -strict $" + names.back(), line, next))
            return TCL_ERROR;
        to_slow.push_back(emit_jump(envPtr, INST_JUMP_FALSE4));
    }
    if (!part(tcl.expr, {"::expr", g.guard.test})) return TCL_ERROR;
    int to_fast = emit_jump(envPtr, INST_JUMP_FALSE4);

    std::string_view command(g.start, static_cast<size_t>(g.length));
    for (int jump : to_slow)
        land_jump(envPtr, jump, code_offset(envPtr));
    {
        copy_scope slow(guarded_copy::slow);
        if (!part(tcl.if_cmd, {"if", "1", command})) return TCL_ERROR;
    }
    int to_end = emit_jump(envPtr, INST_JUMP4);
    envPtr->currStackDepth = depth;
    int fast = code_offset(envPtr);
    land_jump(envPtr, to_fast, fast);
    {
        copy_scope fast_copy(guarded_copy::fast);
        if (!part(tcl.if_cmd, {"if", "1", command})) return TCL_ERROR;
    }
    if (runs_scripts(envPtr, fast, code_offset(envPtr))) return TCL_ERROR;
    land_jump(envPtr, to_end, code_offset(envPtr));
    return TCL_OK;
}

} // namespace

std::vector<guarded_command> find_guarded_commands(const debug_engine &engine,
                                                   const std::string &file, const char *text,
                                                   const char *end, int body_line)
{
    std::vector<guarded_command> out;
    auto lines = engine.conditions.by_file.find(file);
    if (lines == engine.conditions.by_file.end()) return out;
    line_commands found;
    int last_line = body_line + newlines(text, end);
    for (const auto &[line, options] : lines->second) {
        if (line < body_line || line > last_line || !options.condition.present()) continue;
        condition_guard guard;
        if (guard_for_condition(options.condition.text(), guard)) found.guards[line] = guard;
    }
    if (found.guards.empty()) return out;
    scan(found, text, end, body_line, 0);
    for (auto &[line, commands] : found.by_line) {
        // One command, on its line alone: its copies are the whole line.
        if (commands.size() != 1) continue;
        const guarded_command &g = commands.front();
        if (std::find(g.start, g.start + g.length, '\n') != g.start + g.length) continue;
        out.push_back(g);
    }
    return out;
}

guarded_copy guarded_copy_compiling()
{
    return copy_compiling;
}

int compile_guarded(Tcl_Interp *interp, CompileEnv *envPtr, const guarded_command &g,
                    command_compiler (*compiler_of)(Command *))
{
    try {
        return compile_parts(interp, envPtr, g, compiler_of);
    } catch (...) {
        return TCL_ERROR; // Tcl compiles the command as it would without the guard
    }
}
