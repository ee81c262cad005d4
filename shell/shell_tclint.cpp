// Tcl's internals used by the shell (see shell_tclint.h): the description
// of the current command frame built the way `info frame` builds it, the
// frame's identity and the interpreter's trace flag. Tcl does not export the
// routine behind `info frame`; the common case, a command in bytecode inside
// the global frame or a named procedure, is built here directly with shared
// key objects, and every other frame is left to `info frame` itself.
#include "shell_tclint.h"

#include "debug.h"
#include "debug_engine.h"
#include "debug_errors.h"
#include "debug_frame.h"
#include "debug_guard_tclint.h"
#include "debug_link.h"
#include "debug_watch.h"

#include <lumo/no_throw.h>

#include <tclInt.h>
#include <tclCompile.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <unordered_set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace
{

bool matched = false; // the running Tcl is the compile-time release
bool checked = false;
bool wanted = true; // tests may turn the internals off
// A session switched from the fast debug path to the full trace: frames may
// run fragments of older bytecode.
bool fragments_possible = false;

// Objects shared by every description: the keys and the type names.
struct frame_words {
    Tcl_Obj *type, *line, *file, *cmd, *proc, *level;
    Tcl_Obj *source, *eval;
};

Tcl_Obj *held(const char *text)
{
    Tcl_Obj *obj = Tcl_NewStringObj(text, -1);
    Tcl_IncrRefCount(obj);
    return obj;
}

const frame_words &words()
{
    static const frame_words w = {held("type"), held("line"),  held("file"),   held("cmd"),
                                  held("proc"), held("level"), held("source"), held("eval")};
    return w;
}

Interp *internal(Tcl_Interp *interp)
{
    return reinterpret_cast<Interp *>(interp);
}

// The "level" pair: present when the frame's call frame is on the chain of
// visible frames, counted from the current variable frame.
bool relative_level(Interp *iPtr, CmdFrame *framePtr, int *level)
{
    if (!framePtr->framePtr || !iPtr->varFramePtr) return false;
    for (CallFrame *idx = iPtr->varFramePtr; idx; idx = idx->callerVarPtr) {
        if (idx == framePtr->framePtr) {
            *level = iPtr->varFramePtr->level - framePtr->framePtr->level;
            return true;
        }
    }
    return false;
}

// Full names of procedures. A name is reused while its command is the same
// live command under the same hash entry and epoch (rename and deletion
// change those); the cache holds a reference so a freed command's memory can
// never pass for it.
struct proc_name_entry {
    Command *cmd = nullptr;
    int epoch = 0;
    Tcl_HashEntry *entry = nullptr;
    Tcl_Obj *name = nullptr;
};
proc_name_entry proc_names[64];

// A borrowed reference to the full name of the procedure's command.
Tcl_Obj *proc_name(Interp *iPtr, Command *cmdPtr)
{
    proc_name_entry &e = proc_names[(reinterpret_cast<uintptr_t>(cmdPtr) >> 4) & 63];
    if (e.cmd == cmdPtr && e.epoch == cmdPtr->cmdEpoch && e.entry == cmdPtr->hPtr &&
        !(cmdPtr->flags & CMD_IS_DELETED)) {
        return e.name;
    }
    if (e.cmd) {
        TclCleanupCommandMacro(e.cmd);
        Tcl_DecrRefCount(e.name);
    }
    e.cmd = cmdPtr;
    cmdPtr->refCount++;
    e.epoch = cmdPtr->cmdEpoch;
    e.entry = cmdPtr->hPtr;
    e.name = Tcl_NewObj();
    Tcl_IncrRefCount(e.name);
    Tcl_GetCommandFullName(reinterpret_cast<Tcl_Interp *>(iPtr),
                           reinterpret_cast<Tcl_Command>(cmdPtr), e.name);
    return e.name;
}

// What a bytecode frame's description is made of.
struct frame_parts {
    const char *cmd;
    int len;
    bool has_line;
    int line;
    Tcl_Obj *path; // nullptr unless a source frame
    Tcl_Obj *proc; // nullptr outside procedures
    bool has_level;
    int level;
};

// Descriptions already built, found by the command's source text. A cached
// list is handed out again only when every part it was built from is equal
// (the command text compared byte for byte), so it is exactly the list that
// would be built now; a loop then costs no allocation per command.
struct description_entry {
    frame_parts parts{};
    Tcl_Obj *cmd_obj = nullptr; // element of list, held too: a script that reads
                                // the list as a dict frees the list's elements
    Tcl_Obj *list = nullptr;    // held
};
description_entry descriptions[1024];

description_entry &slot_for(const frame_parts &p)
{
    uintptr_t key = reinterpret_cast<uintptr_t>(p.cmd) ^ static_cast<uintptr_t>(p.line) * 40503u;
    return descriptions[(key ^ (key >> 10)) & 1023];
}

bool same_parts(const description_entry &e, const frame_parts &p, const char *text)
{
    const frame_parts &q = e.parts;
    if (!e.list || q.cmd != p.cmd || q.len != p.len || q.has_line != p.has_line ||
        q.line != p.line || q.path != p.path || q.proc != p.proc || q.has_level != p.has_level ||
        q.level != p.level) {
        return false;
    }
    int length = 0;
    const char *cached = Tcl_GetStringFromObj(e.cmd_obj, &length);
    return length == p.len && std::memcmp(cached, text, static_cast<size_t>(p.len)) == 0;
}

Tcl_Obj *build_list(const frame_parts &p, Tcl_Obj *cmd_obj)
{
    const frame_words &w = words();
    Tcl_Obj *items[12];
    int n = 0;
    items[n++] = w.type;
    items[n++] = p.path ? w.source : w.eval;
    if (p.has_line) {
        items[n++] = w.line;
        items[n++] = Tcl_NewIntObj(p.line);
    }
    if (p.path) {
        items[n++] = w.file;
        items[n++] = p.path;
    }
    items[n++] = w.cmd;
    items[n++] = cmd_obj;
    if (p.proc) {
        items[n++] = w.proc;
        items[n++] = p.proc;
    }
    if (p.has_level) {
        items[n++] = w.level;
        items[n++] = Tcl_NewIntObj(p.level);
    }
    return Tcl_NewListObj(n, items);
}

ByteCode *frame_code(const CmdFrame *framePtr)
{
    return static_cast<ByteCode *>(const_cast<void *>(framePtr->data.tebc.codePtr));
}

int literal_offset(const ByteCode *inner, const ByteCode *outer);

bool in_expression(const ByteCode *codePtr, int offset);
int expression_start(const ByteCode *codePtr, int offset);
int fragment_offset(const CmdFrame *outer, const ByteCode *inner);
int newlines(const char *from, const char *to);

// Bodies of breakpoint procedures compiled with inlining (held by the
// engine, so never freed).
std::unordered_set<const ByteCode *> inlined_breakpoint_code;
// A breakpoint line of a procedure's body and its condition ("" for none),
// which may be compiled into the body.
using breakpoint_line = std::pair<int, std::string>;
// The breakpoint lines each body of a breakpoint procedure was compiled for.
std::unordered_map<const ByteCode *, std::vector<breakpoint_line>> compiled_for_lines;

// For a command of bytecode compiled with inlining while the full trace
// would not have inlined it (bodies of breakpoint procedures, frames older
// than the switch to the full trace): where the expression it is part of
// starts, or -1. The full trace runs such an expression through Tcl's
// expression compiler, which knows no file: its lines count from 1 there.
int inlined_expression_start(Interp *iPtr, const ByteCode *codePtr, int offset)
{
    if (inlined_breakpoint_code.count(codePtr) ||
        (fragments_possible && codePtr->compileEpoch != iPtr->compileEpoch))
        return expression_start(codePtr, offset);
    return -1;
}

// The file and line of a bytecode frame that is a fragment of older
// bytecode: when a frame's bytecode was compiled before the compile epoch
// changed (the fast debug path installed the full trace), Tcl runs each of
// its remaining commands as a script of its own, whose lines count from 1 at
// that command (and bodies compiled from that script's literal words count
// from it too). The older frame is flagged for recompilation. Gives the file
// with a reference held and the line; false when framePtr is no such
// fragment.
bool fragment_position(const CmdFrame *framePtr, int relative_line, Tcl_Obj **path, int *line,
                       int depth = 0)
{
    if (relative_line <= 0 || depth > 64) return false;
    const CmdFrame *inner = framePtr;
    for (int k = 0; k < 64; ++k) {
        const CmdFrame *outer = inner->nextPtr;
        if (!outer || outer->type != TCL_LOCATION_BC) return false;
        bool older = frame_code(outer)->flags & TCL_BYTECODE_RECOMPILE;
        int offset = older ? fragment_offset(outer, frame_code(inner))
                           : literal_offset(frame_code(inner), frame_code(outer));
        // The full trace runs an expression through Tcl's expression
        // compiler, which keeps no file or line for its commands.
        if (offset < 0 || in_expression(frame_code(outer), offset)) return false;
        CmdFrame copy = *outer;
        TclGetSrcInfoForPc(&copy);
        bool source = copy.type == TCL_LOCATION_SOURCE;
        if (older) {
            int outer_line = copy.line ? copy.line[0] : -1;
            if (source && outer_line > 0) {
                *path = copy.data.eval.path; // TclGetSrcInfoForPc's reference moves over
                *line = outer_line + relative_line - 1;
                return true;
            }
            if (source) Tcl_DecrRefCount(copy.data.eval.path);
            Tcl_Obj *outer_path = nullptr;
            int mapped = 0;
            if (outer_line <= 0 ||
                !fragment_position(outer, outer_line, &outer_path, &mapped, depth + 1))
                return false;
            *path = outer_path;
            *line = mapped + relative_line - 1;
            return true;
        }
        if (source) {
            Tcl_DecrRefCount(copy.data.eval.path);
            return false;
        }
        inner = outer;
    }
    return false;
}

// The description of a bytecode frame, or nullptr when this frame needs
// something the fast path does not build (lambdas, methods, frames whose
// source is not known).
Tcl_Obj *bytecode_frame(Interp *iPtr, CmdFrame *framePtr)
{
    Proc *procPtr = framePtr->framePtr ? framePtr->framePtr->procPtr : nullptr;
    if (procPtr && !procPtr->cmdPtr->hPtr) return nullptr;

    CmdFrame copy = *framePtr;
    TclGetSrcInfoForPc(&copy);
    // TclGetSrcInfoForPc gave a source frame's path a reference of ours.
    Tcl_Obj *path = copy.type == TCL_LOCATION_SOURCE ? copy.data.eval.path : nullptr;
    int mapped_line = 0;
    if (!path && copy.line && fragments_possible &&
        fragment_position(framePtr, copy.line[0], &path, &mapped_line)) {
        copy.type = TCL_LOCATION_SOURCE;
        copy.line = &mapped_line;
    }
    if (path && copy.cmd && copy.line) {
        const ByteCode *codePtr = frame_code(framePtr);
        int start =
            inlined_expression_start(iPtr, codePtr, static_cast<int>(copy.cmd - codePtr->source));
        if (start >= 0) {
            Tcl_DecrRefCount(path);
            path = nullptr;
            copy.type = TCL_LOCATION_EVAL;
            mapped_line = 1 + newlines(codePtr->source + start, copy.cmd);
            copy.line = &mapped_line;
        }
    }
    if ((!copy.cmdObj && !copy.cmd) ||
        (copy.type != TCL_LOCATION_SOURCE && copy.type != TCL_LOCATION_BC &&
         copy.type != TCL_LOCATION_EVAL)) {
        if (path) Tcl_DecrRefCount(path);
        return nullptr;
    }

    // The command's text: the object the trace machinery already made for
    // the frame, else the span of the bytecode's source.
    const char *text = copy.cmd;
    int length = copy.len;
    if (copy.cmdObj) text = Tcl_GetStringFromObj(copy.cmdObj, &length);

    frame_parts parts{};
    parts.cmd = copy.cmd; // the cache key: a place in the bytecode's source
    parts.len = length;
    parts.has_line = copy.line != nullptr;
    parts.line = copy.line ? copy.line[0] : 0;
    parts.path = path;
    parts.proc = procPtr ? proc_name(iPtr, procPtr->cmdPtr) : nullptr;
    parts.has_level = relative_level(iPtr, framePtr, &parts.level);

    Tcl_Obj *list;
    if (!copy.cmd) {
        list = build_list(parts, copy.cmdObj);
    } else {
        description_entry &e = slot_for(parts);
        if (!same_parts(e, parts, text)) {
            if (e.list) Tcl_DecrRefCount(e.list);
            if (e.cmd_obj) Tcl_DecrRefCount(e.cmd_obj);
            e.cmd_obj = copy.cmdObj ? copy.cmdObj : Tcl_NewStringObj(text, length);
            Tcl_IncrRefCount(e.cmd_obj);
            e.list = build_list(parts, e.cmd_obj);
            Tcl_IncrRefCount(e.list);
            e.parts = parts;
        }
        list = e.list;
    }
    Tcl_IncrRefCount(list);
    if (path) Tcl_DecrRefCount(path);
    return list;
}

} // namespace

void tclint_check_release()
{
    int major = 0;
    int minor = 0;
    int patch_level = 0;
    int type = 0;
    Tcl_GetVersion(&major, &minor, &patch_level, &type);
    matched = tclint_release_matches(major, minor, patch_level);
    checked = true;
}

bool tclint_usable()
{
    if (!checked) tclint_check_release();
    return matched && wanted;
}

bool tclint_release_matches(int major, int minor, int patch_level)
{
    return major == TCL_MAJOR_VERSION && minor == TCL_MINOR_VERSION &&
           patch_level == TCL_RELEASE_SERIAL;
}

void tclint_use(bool use)
{
    wanted = use;
}

bool tclint_has_command_frame(Tcl_Interp *interp)
{
    return internal(interp)->cmdFramePtr != nullptr;
}

Tcl_Obj *tclint_frame_description(Tcl_Interp *interp)
{
    Interp *iPtr = internal(interp);
    CmdFrame *framePtr = iPtr->cmdFramePtr;
    if (!framePtr || framePtr->type != TCL_LOCATION_BC) return nullptr;
    return bytecode_frame(iPtr, framePtr);
}

void tclint_command_place(Tcl_Interp *interp, const void **frame, const void **place)
{
    CmdFrame *framePtr = internal(interp)->cmdFramePtr;
    *frame = framePtr;
    *place = nullptr;
    if (!framePtr) return;
    *place = framePtr->type == TCL_LOCATION_BC || framePtr->type == TCL_LOCATION_PREBC
                 ? static_cast<const void *>(framePtr->data.tebc.pc)
                 : static_cast<const void *>(framePtr->cmd);
}

namespace
{

// Where the command of a bytecode frame starts in the frame's source.
long command_offset(const CmdFrame *framePtr)
{
    CmdFrame copy = *framePtr;
    TclGetSrcInfoForPc(&copy);
    if (copy.type == TCL_LOCATION_SOURCE) Tcl_DecrRefCount(copy.data.eval.path);
    const ByteCode *codePtr = frame_code(framePtr);
    if (!copy.cmd || copy.cmd < codePtr->source ||
        copy.cmd > codePtr->source + codePtr->numSrcBytes)
        return -1;
    return static_cast<long>(copy.cmd - codePtr->source);
}

} // namespace

void tclint_pass_place(Tcl_Interp *interp, const void **frame, const void **place, long *offset)
{
    tclint_command_place(interp, frame, place);
    *offset = -1;
    CmdFrame *framePtr = internal(interp)->cmdFramePtr;
    if (!framePtr || framePtr->type != TCL_LOCATION_BC) return;
    long at = command_offset(framePtr);
    if (at < 0) return;
    *place = nullptr;
    *offset = at;
    CmdFrame *outer = framePtr->nextPtr;
    if (!fragments_possible || !outer || outer->type != TCL_LOCATION_BC ||
        !(frame_code(outer)->flags & TCL_BYTECODE_RECOMPILE))
        return;
    int fragment = fragment_offset(outer, frame_code(framePtr));
    if (fragment < 0) return;
    *frame = outer;
    *offset = fragment + at;
}

bool tclint_traces_skipped(Tcl_Interp *interp)
{
    return (internal(interp)->flags & INTERP_TRACE_IN_PROGRESS) != 0;
}

void tclint_skip_traces(Tcl_Interp *interp, bool skip)
{
    if (skip) {
        internal(interp)->flags |= INTERP_TRACE_IN_PROGRESS;
    } else {
        internal(interp)->flags &= ~INTERP_TRACE_IN_PROGRESS;
    }
}

// ======================================================================
// The fast debug path (see shell_tclint.h).

namespace
{

int newlines(const char *from, const char *to)
{
    int n = 0;
    for (const char *p = from; p < to; ++p)
        n += *p == '\n';
    return n;
}

bool any_breakpoint(const debug_engine &engine, const std::string &file, int first, int last)
{
    for (const breakpoint &b : engine.breakpoints())
        if (b.line >= first && b.line <= last && b.normalised_name == file) return true;
    return false;
}

// ---------------------------------------------------------------- the scan

// What the scan of a breakpoint file found.
enum scan_outcome {
    SCAN_BODIES_ONLY = 1, // every breakpoint is in a procedure body
    SCAN_TOP_LEVEL = 2,   // some are in the file's top level: it runs traced
    SCAN_UNSAFE = 3,      // some are where the fast path cannot follow
};

struct script_scan {
    const debug_engine &engine;
    const std::string &file;
    bool top_level = false;
    bool unsafe = false;
};

std::string_view literal(const Tcl_Token *word)
{
    if (word->type != TCL_TOKEN_SIMPLE_WORD) return {};
    std::string_view text(word[1].start, static_cast<size_t>(word[1].size));
    if (text.substr(0, 2) == "::") text.remove_prefix(2);
    return text;
}

bool braced(const Tcl_Token *word)
{
    return word->type == TCL_TOKEN_SIMPLE_WORD && word->start[0] == '{';
}

// Commands that run the scripts of their braced words at once and in place
// (never keep them to run later), so a breakpoint there is reached while the
// enclosing procedure or file runs.
bool runs_words_in_place(std::string_view name)
{
    static const std::string_view names[] = {"if",   "for",    "foreach", "while", "catch",
                                             "try",  "eval",   "uplevel", "time",  "dict",
                                             "lmap", "switch", "expr",    "return"};
    for (std::string_view n : names)
        if (n == name) return true;
    return false;
}

void scan_script(script_scan &s, const char *p, const char *end, int line, bool top, bool arms,
                 int depth);

// The scripts of one word: a braced word is one (when its command runs it
// in place; otherwise the breakpoint in it is out of reach), and every
// command substitution is one.
// Whether a command of a script (lines counted from line) spans a
// breakpoint line: the lines of a braced word that no command of it covers
// (the rest of the line of its opening brace, blank lines, comments) belong
// to the command that holds the word.
bool commands_hold_breakpoint(const script_scan &s, const char *p, const char *end, int line)
{
    while (p < end) {
        Tcl_Parse parse;
        if (Tcl_ParseCommand(nullptr, p, static_cast<int>(end - p), 0, &parse) != TCL_OK)
            return any_breakpoint(s.engine, s.file, line, line + newlines(p, end));
        line += newlines(p, parse.commandStart);
        const char *command_end = parse.commandStart + parse.commandSize;
        const char *text_end = command_end;
        if (text_end > parse.commandStart && text_end[-1] == '\n') --text_end;
        bool holds =
            parse.numWords > 0 &&
            any_breakpoint(s.engine, s.file, line, line + newlines(parse.commandStart, text_end));
        line += newlines(parse.commandStart, command_end);
        p = command_end;
        Tcl_FreeParse(&parse);
        if (holds) return true;
    }
    return false;
}

void scan_word(script_scan &s, const Tcl_Token *word, int line, bool top, bool in_place, bool arms,
               int depth)
{
    if (braced(word)) {
        if (!in_place) {
            // A word the command may keep and run later: a breakpoint on a
            // command in it is out of reach.
            if (commands_hold_breakpoint(s, word[1].start, word[1].start + word[1].size, line))
                s.unsafe = true;
            return;
        }
        scan_script(s, word[1].start, word[1].start + word[1].size, line, top, arms, depth + 1);
        return;
    }
    for (int k = 1; k <= word->numComponents; ++k) {
        const Tcl_Token &t = word[k];
        if (t.type != TCL_TOKEN_COMMAND) continue;
        scan_script(s, t.start + 1, t.start + t.size - 1, line + newlines(word->start, t.start),
                    top, false, depth + 1);
    }
}

void scan_command(script_scan &s, const Tcl_Parse &parse, int line, bool top, bool arms, int depth)
{
    std::vector<const Tcl_Token *> words;
    const Tcl_Token *t = parse.tokenPtr;
    for (int w = 0; w < parse.numWords; ++w, t += t->numComponents + 1)
        words.push_back(t);
    auto first_line = [&](const Tcl_Token *w) {
        return line + newlines(parse.commandStart, w->start);
    };
    auto holds = [&](const Tcl_Token *w) {
        int first = first_line(w);
        return any_breakpoint(s.engine, s.file, first,
                              first + newlines(w->start, w->start + w->size));
    };
    if (arms) { // a switch's patterns and bodies
        for (const Tcl_Token *w : words)
            if (holds(w)) scan_word(s, w, first_line(w), top, true, false, depth);
        return;
    }
    std::string_view name = literal(words[0]);
    const Tcl_Token *body = words.back();
    bool definition = parse.numWords == 4 && braced(body) &&
                      (name == "proc" || (name == "namespace" && literal(words[1]) == "eval"));
    int body_line = first_line(body);
    // The command itself starts or runs on a breakpoint line (a definition:
    // up to the line its body starts on): a command of the top level is seen
    // only while the file's top level is traced.
    if (top && (!definition || any_breakpoint(s.engine, s.file, line, body_line)))
        s.top_level = true;
    if (definition) {
        // A procedure's body runs through the wrapper; a namespace's body
        // is part of the script that evaluates it.
        bool procedure = name == "proc";
        scan_script(s, body[1].start, body[1].start + body[1].size, body_line, top && !procedure,
                    false, depth + 1);
        return;
    }
    bool in_place = runs_words_in_place(name);
    for (size_t i = 0; i < words.size(); ++i) {
        if (!holds(words[i])) continue;
        bool arms_word = name == "switch" && i + 1 == words.size();
        scan_word(s, words[i], first_line(words[i]), top, in_place && i > 0, arms_word, depth);
    }
}

void scan_script(script_scan &s, const char *p, const char *end, int line, bool top, bool arms,
                 int depth)
{
    if (depth > 100) {
        s.unsafe = true;
        return;
    }
    while (p < end && !s.unsafe) {
        Tcl_Parse parse;
        if (Tcl_ParseCommand(nullptr, p, static_cast<int>(end - p), 0, &parse) != TCL_OK) {
            // Not a script from here on: only a breakpoint in it matters.
            if (any_breakpoint(s.engine, s.file, line, line + newlines(p, end))) s.unsafe = true;
            return;
        }
        line += newlines(p, parse.commandStart);
        const char *command_end = parse.commandStart + parse.commandSize;
        const char *text_end = command_end;
        if (text_end > parse.commandStart && text_end[-1] == '\n') --text_end;
        int last = line + newlines(parse.commandStart, text_end);
        if (parse.numWords > 0 && any_breakpoint(s.engine, s.file, line, last))
            scan_command(s, parse, line, top, arms, depth);
        line += newlines(parse.commandStart, command_end);
        p = command_end;
        Tcl_FreeParse(&parse);
    }
}

// The scan of a breakpoint file, made once per file (a file that cannot be
// read has nothing to scan: Tcl cannot source it either).
int scan_file(debug_engine &engine, const std::string &file)
{
    auto known = engine.file_scans.find(file);
    if (known != engine.file_scans.end()) return known->second;
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string script = text.str();
    script_scan s{engine, file};
    scan_script(s, script.data(), script.data() + script.size(), 1, true, false, 0);
    int outcome = s.unsafe ? SCAN_UNSAFE : s.top_level ? SCAN_TOP_LEVEL : SCAN_BODIES_ONLY;
    engine.file_scans[file] = outcome;
    return outcome;
}

// ---------------------------------------------------------------- running

// While code with breakpoints runs on the fast path, the trace that leaves
// inlining alone exists, and whatever is compiled meanwhile (bodies of loops
// and evaluations compiled at run time) keeps every command an invocation.
void start_run_trace(Tcl_Interp *interp, debug_engine &engine)
{
    if (engine.full_trace || engine.run_trace) return;
    engine.run_trace = Tcl_CreateObjTrace(interp, 256, TCL_ALLOW_INLINE_COMPILATION,
                                          engine.trace_proc, &engine, nullptr);
    internal(interp)->flags |= DONT_COMPILE_CMDS_INLINE;
}

void stop_run_trace(Tcl_Interp *interp, debug_engine &engine)
{
    if (!engine.run_trace) return;
    Tcl_DeleteTrace(interp, engine.run_trace);
    engine.run_trace = nullptr;
    internal(interp)->flags &= ~DONT_COMPILE_CMDS_INLINE;
}

// Code with breakpoints starts running (proc, or a file's normalised name).
// It is counted under the full trace too, so that the session can go back
// to the fast path while it runs. Returns the run's number for its end.
unsigned enter_breakpoint_code(Tcl_Interp *interp, debug_engine &engine, const void *proc,
                               const std::string &file, bool holds = true)
{
    unsigned id = ++engine.last_run_id;
    engine.breakpoint_runs.push_back({id, proc, file, holds});
    if (holds) start_run_trace(interp, engine);
    return id;
}

void leave_breakpoint_code(Tcl_Interp *interp, debug_engine &engine, unsigned id)
{
    engine.check_stepping();
    auto &runs = engine.breakpoint_runs;
    auto run = std::find_if(runs.begin(), runs.end(),
                            [id](const debug_engine::breakpoint_run &r) { return r.id == id; });
    if (run == runs.end()) return;
    runs.erase(run);
    if (engine.breakpoint_code_runs()) return;
    stop_run_trace(interp, engine);
    if (engine.fast_wanted && engine.step_mode == lumo::link::RUN)
        tclint_debug_go_fast(interp, engine);
}

int leave_callback(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    debug_engine &engine = *static_cast<debug_engine *>(data[0]);
    leave_breakpoint_code(interp, engine,
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(data[1])));
    try {
        note_wrapped_return(engine, interp, result);
    } catch (...) {
        // The capture misses this return rather than change it.
    }
    return result;
}

ClientData run_data(unsigned id)
{
    return reinterpret_cast<ClientData>(static_cast<uintptr_t>(id));
}

const Tcl_ObjType *bytecode_type()
{
    static const Tcl_ObjType *type = Tcl_GetObjType("bytecode");
    return type;
}

bool breakpoint_commands_invoked(Interp *iPtr, const debug_engine &engine, const ByteCode *codePtr,
                                 const std::string &file);
void commands_on_breakpoint_lines(Tcl_Interp *interp, const debug_engine &engine,
                                  const std::string &file, const char *p, const char *end, int line,
                                  Tcl_Namespace *ns, std::vector<Command *> &out, int depth);
void note_fast_copies(const ByteCode *codePtr, const std::vector<int> &guarded);
std::vector<breakpoint_line> body_breakpoint_lines(Interp *iPtr, const debug_engine &engine,
                                                   Proc *procPtr);

// While a body compiles in the second pass: the commands named on
// breakpoint lines, whose compilers are replaced by one that declines (so
// that Tcl compiles an invocation) on a breakpoint line only.
// A breakpoint line's one command whose condition is compiled in is
// compiled twice behind the condition's test (debug_guard_tclint.h): the
// slow copy declines as above, the fast one compiles as Tcl would.
struct breakpoint_line_filter {
    const debug_engine *engine = nullptr;
    const std::string *file = nullptr;
    std::vector<std::pair<Command *, CompileProc *>> originals;
    std::vector<guarded_command> guarded;
} filter;

command_compiler compiler_of(Command *cmdPtr)
{
    for (auto &[c, original] : filter.originals)
        if (c == cmdPtr) return original;
    return cmdPtr->compileProc;
}

// The command a guarded command names, when it names one plainly.
Command *first_word_command(Tcl_Interp *interp, const guarded_command &g, Tcl_Namespace *ns)
{
    Tcl_Parse parse;
    if (Tcl_ParseCommand(nullptr, g.start, g.length, 0, &parse) != TCL_OK) return nullptr;
    Command *c = nullptr;
    const Tcl_Token *word = parse.tokenPtr;
    if (parse.numWords > 0 && word->type == TCL_TOKEN_SIMPLE_WORD) {
        std::string name(word[1].start, static_cast<size_t>(word[1].size));
        c = reinterpret_cast<Command *>(Tcl_FindCommand(interp, name.c_str(), ns, 0));
    }
    Tcl_FreeParse(&parse);
    return c;
}

int compile_off_breakpoint_lines(Tcl_Interp *interp, Tcl_Parse *parsePtr, Command *cmdPtr,
                                 CompileEnv *envPtr) noexcept
{
    for (auto &[c, original] : filter.originals) {
        if (c != cmdPtr) continue;
        if (!filter.engine->has_breakpoint(*filter.file, envPtr->line))
            return original ? original(interp, parsePtr, cmdPtr, envPtr) : TCL_ERROR;
        switch (guarded_copy_compiling()) {
        case guarded_copy::slow:
            return TCL_ERROR;
        case guarded_copy::fast:
            return original ? original(interp, parsePtr, cmdPtr, envPtr) : TCL_ERROR;
        case guarded_copy::none:
            break;
        }
        for (const guarded_command &g : filter.guarded)
            if (g.start == parsePtr->commandStart)
                return compile_guarded(interp, envPtr, g, compiler_of);
        return TCL_ERROR;
    }
    return TCL_ERROR;
}

// Compiles a procedure's body so that every command on a breakpoint line is
// an invocation of its own, which the trace sees: inlined as Tcl compiles it
// when that is so already; else inlined but for the commands on breakpoint
// lines (their compilers decline there, which keeps Tcl from compiling them
// in place); else without inlining. A still valid
// compilation of ours is kept; the bytecode is held, so that its address
// never stands for another compilation.
void compile_for_breakpoints(Interp *iPtr, debug_engine &engine, Proc *procPtr)
{
    Tcl_Obj *body = procPtr->bodyPtr;
    Command *cmdPtr = procPtr->cmdPtr;
    if (body->typePtr == bytecode_type()) {
        ByteCode *codePtr = static_cast<ByteCode *>(body->internalRep.twoPtrValue.ptr1);
        auto own = engine.own_bytecode.find(codePtr);
        if (own != engine.own_bytecode.end() && own->second == engine.own_generation &&
            codePtr->compileEpoch == iPtr->compileEpoch && codePtr->nsPtr == cmdPtr->nsPtr &&
            codePtr->nsEpoch == cmdPtr->nsPtr->resolverEpoch && codePtr->procPtr == procPtr) {
            return;
        }
        body->typePtr->freeIntRepProc(body);
        body->typePtr = nullptr;
    }
    Tcl_Interp *interp = reinterpret_cast<Tcl_Interp *>(iPtr);
    // Where the body is: without it, only the compilation without inlining.
    std::string file;
    int body_line = 0;
    if (Tcl_HashEntry *entry =
            Tcl_FindHashEntry(iPtr->linePBodyPtr, reinterpret_cast<char *>(procPtr))) {
        CmdFrame *where = static_cast<CmdFrame *>(Tcl_GetHashValue(entry));
        if (where && where->type == TCL_LOCATION_SOURCE && where->data.eval.path && where->line) {
            file = Tcl_GetString(where->data.eval.path);
            body_line = where->line[0];
        }
    }
    Tcl_Obj *name = Tcl_NewObj();
    Tcl_IncrRefCount(name);
    Tcl_GetCommandFullName(interp, reinterpret_cast<Tcl_Command>(cmdPtr), name);
    int saved = iPtr->flags & DONT_COMPILE_CMDS_INLINE;
    // With a condition to compile in, the second pass first: the first
    // would keep the guarded line's commands as invocations.
    int length = 0;
    const char *text = Tcl_GetStringFromObj(body, &length);
    bool guards = !file.empty() &&
                  !find_guarded_commands(engine, file, text, text + length, body_line).empty();
    const int order[2][3] = {{0, 1, 2}, {1, 0, 2}};
    for (int step = file.empty() ? 2 : 0; step < 3; ++step) {
        int pass = order[guards][step];
        if (pass == 2)
            iPtr->flags |= DONT_COMPILE_CMDS_INLINE;
        else
            iPtr->flags &= ~DONT_COMPILE_CMDS_INLINE;
        std::vector<Command *> named;
        if (pass == 1) {
            commands_on_breakpoint_lines(interp, engine, file, text, text + length, body_line,
                                         reinterpret_cast<Tcl_Namespace *>(cmdPtr->nsPtr), named,
                                         0);
            filter.guarded = find_guarded_commands(engine, file, text, text + length, body_line);
            // A guarded command Tcl does not compile (a procedure's call) gets
            // the filter too, which compiles its guard.
            for (const guarded_command &g : filter.guarded)
                if (Command *c = first_word_command(
                        interp, g, reinterpret_cast<Tcl_Namespace *>(cmdPtr->nsPtr)))
                    named.push_back(c);
            if (named.empty()) continue;
            std::sort(named.begin(), named.end());
            named.erase(std::unique(named.begin(), named.end()), named.end());
            filter.engine = &engine;
            filter.file = &file;
            for (Command *c : named) {
                filter.originals.push_back({c, c->compileProc});
                c->compileProc = compile_off_breakpoint_lines;
            }
        }
        TclProcCompileProc(interp, procPtr, body, cmdPtr->nsPtr, "body of proc",
                           Tcl_GetString(name));
        for (auto &[c, original] : filter.originals)
            c->compileProc = original;
        filter.originals.clear();
        std::vector<int> guarded;
        for (const guarded_command &g : filter.guarded)
            guarded.push_back(static_cast<int>(g.start - Tcl_GetString(body)));
        filter.guarded.clear();
        if (body->typePtr != bytecode_type()) break;
        ByteCode *codePtr = static_cast<ByteCode *>(body->internalRep.twoPtrValue.ptr1);
        if (pass == 2 || breakpoint_commands_invoked(iPtr, engine, codePtr, file)) {
            auto [own, added] = engine.own_bytecode.emplace(codePtr, engine.own_generation);
            if (added) codePtr->refCount++;
            own->second = engine.own_generation;
            compiled_for_lines[codePtr] = body_breakpoint_lines(iPtr, engine, procPtr);
            if (pass < 2) inlined_breakpoint_code.insert(codePtr);
            note_fast_copies(codePtr, guarded);
            break;
        }
        body->typePtr->freeIntRepProc(body);
        body->typePtr = nullptr;
    }
    iPtr->flags = (iPtr->flags & ~DONT_COMPILE_CMDS_INLINE) | saved;
    Tcl_DecrRefCount(name);
}

int breakpoint_proc_nr(ClientData data, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const objv[]) noexcept
{
    return lumo::GuardCommand(interp, [&] {
        debug_engine &engine = engine_of(interp);
        if (!engine.full_trace)
            compile_for_breakpoints(internal(interp), engine, static_cast<Proc *>(data));
        unsigned id = enter_breakpoint_code(interp, engine, data, std::string());
        Tcl_NRAddCallback(interp, leave_callback, &engine, run_data(id), nullptr, nullptr);
        return TclNRInterpProc(data, interp, objc, objv);
    });
}

int breakpoint_proc(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    return Tcl_NRCallObjProc(interp, breakpoint_proc_nr, data, objc, objv);
}

// Whether the procedure's body, where Tcl recorded it in a file, spans a
// breakpoint line.
bool body_holds_breakpoint(Interp *iPtr, const debug_engine &engine, Proc *procPtr)
{
    Tcl_HashEntry *entry = Tcl_FindHashEntry(iPtr->linePBodyPtr, reinterpret_cast<char *>(procPtr));
    if (!entry) return false;
    CmdFrame *where = static_cast<CmdFrame *>(Tcl_GetHashValue(entry));
    if (!where || where->type != TCL_LOCATION_SOURCE || !where->data.eval.path || !where->line)
        return false;
    std::string file = Tcl_GetString(where->data.eval.path);
    if (!engine.has_breakpoint_file(file)) return false;
    int length = 0;
    const char *text = Tcl_GetStringFromObj(procPtr->bodyPtr, &length);
    int first = where->line[0];
    return any_breakpoint(engine, file, first, first + newlines(text, text + length));
}

// A procedure that holds a breakpoint line is wrapped; one wrapped before
// that holds none now is unwrapped, and the body compiled for breakpoints
// is dropped, so that its next call compiles it as Tcl does.
// The (non-recursive) command procedure of coroutine commands, which Tcl
// does not export: learnt from a coroutine made when the session starts.
Tcl_ObjCmdProc *coroutine_command = nullptr;

void learn_coroutine_command(Tcl_Interp *interp)
{
    static const char probe[] = "::__lumo_coroutine_probe__";
    if (Tcl_Eval(interp, "::coroutine ::__lumo_coroutine_probe__ ::yield") == TCL_OK) {
        Command *c = reinterpret_cast<Command *>(Tcl_FindCommand(interp, probe, nullptr, 0));
        if (c) coroutine_command = c->nreProc;
        Tcl_DeleteCommand(interp, probe);
    }
    Tcl_ResetResult(interp);
}

// Calls visit(command) for every command of a namespace and its children.
template <typename Visit> void for_each_command(Namespace *ns, Visit visit, int depth = 0)
{
    Tcl_HashSearch search;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&ns->cmdTable, &search); e;
         e = Tcl_NextHashEntry(&search))
        visit(static_cast<Command *>(Tcl_GetHashValue(e)));
    if (depth > 200) return;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&ns->childTable, &search); e;
         e = Tcl_NextHashEntry(&search))
        for_each_command(static_cast<Namespace *>(Tcl_GetHashValue(e)), visit, depth + 1);
}

// Calls visit(variable frames, command frames) for every stack of calls in
// progress: the current one, and those a coroutine keeps apart (a
// suspended coroutine's own; for one running now, the stack that resumed
// it, which its frames do not lead back to).
template <typename Visit> void for_each_stack(Interp *iPtr, Visit visit)
{
    visit(iPtr->varFramePtr, iPtr->cmdFramePtr);
    std::vector<CoroutineData *> coroutines;
    if (coroutine_command)
        for_each_command(iPtr->globalNsPtr, [&](Command *c) {
            if (c->nreProc == coroutine_command)
                coroutines.push_back(static_cast<CoroutineData *>(c->objClientData));
        });
    for (const CoroutineData *c : coroutines) {
        const CorContext &context = c->stackLevel ? c->caller : c->running;
        visit(context.varFramePtr, context.cmdFramePtr);
    }
}

// The breakpoint lines of a procedure's body, where Tcl recorded it in a
// file, in order, with their conditions.
std::vector<breakpoint_line> body_breakpoint_lines(Interp *iPtr, const debug_engine &engine,
                                                   Proc *procPtr)
{
    std::vector<breakpoint_line> lines;
    Tcl_HashEntry *entry = Tcl_FindHashEntry(iPtr->linePBodyPtr, reinterpret_cast<char *>(procPtr));
    if (!entry) return lines;
    CmdFrame *where = static_cast<CmdFrame *>(Tcl_GetHashValue(entry));
    if (!where || where->type != TCL_LOCATION_SOURCE || !where->data.eval.path || !where->line)
        return lines;
    std::string file = Tcl_GetString(where->data.eval.path);
    int length = 0;
    const char *text = Tcl_GetStringFromObj(procPtr->bodyPtr, &length);
    int first = where->line[0], last = first + newlines(text, text + length);
    auto conditions = engine.conditions.by_file.find(file);
    for (const breakpoint &b : engine.breakpoints()) {
        if (b.line < first || b.line > last || b.normalised_name != file) continue;
        std::string condition;
        if (conditions != engine.conditions.by_file.end()) {
            auto c = conditions->second.find(b.line);
            if (c != conditions->second.end()) condition = c->second.condition.text();
        }
        lines.emplace_back(b.line, condition);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Whether a procedure's call in progress (its variable frame, among the
// command frames of its stack) runs only the body compiled for breakpoint
// lines that include every one it holds now, each with the condition it has
// now.
bool runs_for_its_breakpoints(Interp *iPtr, const debug_engine &engine, const CallFrame *call,
                              const CmdFrame *commands)
{
    std::vector<breakpoint_line> now = body_breakpoint_lines(iPtr, engine, call->procPtr);
    for (const CmdFrame *f = commands; f; f = f->nextPtr) {
        if (f->framePtr != call) continue;
        if (f->type != TCL_LOCATION_BC) return false;
        auto compiled = compiled_for_lines.find(frame_code(f));
        if (compiled == compiled_for_lines.end() ||
            !std::includes(compiled->second.begin(), compiled->second.end(), now.begin(),
                           now.end()))
            return false;
    }
    return true;
}

void wrap_if_needed(Tcl_Interp *interp, const debug_engine &engine, Tcl_Command token)
{
    Command *cmdPtr = reinterpret_cast<Command *>(token);
    if (!cmdPtr) return;
    bool wrapped = cmdPtr->objProc == breakpoint_proc;
    if (!wrapped && cmdPtr->objProc != TclObjInterpProc) return;
    Proc *procPtr = static_cast<Proc *>(cmdPtr->objClientData);
    bool holds = body_holds_breakpoint(internal(interp), engine, procPtr);
    if (holds == wrapped) return;
    cmdPtr->objProc = holds ? breakpoint_proc : TclObjInterpProc;
    cmdPtr->nreProc = holds ? breakpoint_proc_nr : TclNRInterpProc;
    Tcl_Obj *body = procPtr->bodyPtr;
    if (!holds && body->typePtr == bytecode_type() &&
        engine.own_bytecode.count(body->internalRep.twoPtrValue.ptr1)) {
        body->typePtr->freeIntRepProc(body);
        body->typePtr = nullptr;
    }
}

Tcl_ObjCmdProc *tcl_proc_command = nullptr;
Tcl_ObjCmdProc *tcl_source_nr = nullptr;

// `proc`: a procedure defined with a breakpoint line in its body is wrapped.
int proc_command(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    int code = tcl_proc_command(data, interp, objc, objv);
    if (code != TCL_OK || objc != 4) return code;
    return lumo::GuardCommand(interp, [&] {
        wrap_if_needed(interp, engine_of(interp), Tcl_GetCommandFromObj(interp, objv[1]));
        return TCL_OK;
    });
}

// Prepares a file about to run: a scan it fails switches to the full trace,
// a top level with breakpoints runs traced. Every file that runs is counted
// as a run of its own (holding breakpoints or not: one added while it runs
// may make it hold some). Returns the run's number, else 0.
unsigned prepare_file(Tcl_Interp *interp, debug_engine &engine, Tcl_Obj *path)
{
    if (!engine.fast_session || engine.full_for_session) return 0;
    Tcl_Obj *normal = Tcl_FSGetNormalizedPath(interp, path);
    if (!normal) return 0;
    std::string file = Tcl_GetString(normal);
    int outcome = engine.has_breakpoint_file(file) ? scan_file(engine, file) : SCAN_BODIES_ONLY;
    if (outcome == SCAN_UNSAFE) {
        engine.full_for_session = true;
        tclint_debug_go_full(interp, engine, false);
        return 0;
    }
    return enter_breakpoint_code(interp, engine, nullptr, file, outcome == SCAN_TOP_LEVEL);
}

int source_nr(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    int code = lumo::GuardCommand(interp, [&] {
        debug_engine &engine = engine_of(interp);
        unsigned id = objc >= 2 ? prepare_file(interp, engine, objv[objc - 1]) : 0;
        if (id) Tcl_NRAddCallback(interp, leave_callback, &engine, run_data(id), nullptr, nullptr);
        return TCL_OK;
    });
    if (code != TCL_OK) return code;
    return tcl_source_nr(data, interp, objc, objv);
}

int source_command(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    return Tcl_NRCallObjProc(interp, source_nr, data, objc, objv);
}

// ---------------------------------------------------------------- child interpreters

Tcl_ObjCmdProc *tcl_interp_command = nullptr;
Tcl_ObjCmdProc *tcl_interp_nr = nullptr;

// `interp create`: Tcl gives a new child an active command limit of 0 when
// its parent has one, which the pause's limit would be; the child's is
// taken off again, so that the child runs as without a debugger.
int interp_nr(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    int length = 0;
    const char *sub = objc >= 2 ? Tcl_GetStringFromObj(objv[1], &length) : "";
    if (length < 2 || std::strncmp(sub, "create", static_cast<size_t>(length)) != 0)
        return tcl_interp_nr(data, interp, objc, objv);
    int code = tcl_interp_command(data, interp, objc, objv);
    if (code != TCL_OK) return code;
    Tcl_Interp *child = Tcl_GetChild(interp, Tcl_GetStringResult(interp));
    if (child && Tcl_LimitTypeEnabled(child, TCL_LIMIT_COMMANDS) &&
        Tcl_LimitGetCommands(child) == 0)
        Tcl_LimitTypeReset(child, TCL_LIMIT_COMMANDS);
    return TCL_OK;
}

int interp_command(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    return Tcl_NRCallObjProc(interp, interp_nr, data, objc, objv);
}

// ---------------------------------------------------------------- pause

// The command limit that never triggers: while a limit is enabled, Tcl keeps
// the per-command check in loops that invoke nothing, where a pause (a new
// compile epoch) is noticed.
void raise_command_limit(ClientData, Tcl_Interp *interp) noexcept
{
    Tcl_LimitSetCommands(interp, internal(interp)->cmdCount + 1000000000);
}

// Runs when the link's signal came while no trace reads the link: a pause
// switches to the full trace, which stops at the next command.
int pause_handler(ClientData data, Tcl_Interp *, int code) noexcept
{
    debug_engine &engine = *static_cast<debug_engine *>(data);
    if (engine.full_trace || traces_suspended()) return code;
    if (poll_link() == lumo::link::BREAK) {
        engine.pause_pending = true;
        tclint_debug_go_full(engine.interp, engine, true);
    }
    return code;
}

// ---------------------------------------------------------------- command maps

int decode_delta(const unsigned char **p)
{
    int value;
    if (**p == 0xFF) {
        ++*p;
        value = TclGetInt4AtPtr(*p);
        *p += 4;
    } else {
        value = TclGetInt1AtPtr(*p);
        ++*p;
    }
    return value;
}

// The command map of a bytecode: code and source ranges of each command.
struct command_map {
    std::vector<int> code_start, code_end, source_offset, source_length;
    explicit command_map(const ByteCode *codePtr)
    {
        int n = codePtr->numCommands;
        const unsigned char *cd = codePtr->codeDeltaStart, *cl = codePtr->codeLengthStart;
        const unsigned char *sd = codePtr->srcDeltaStart, *sl = codePtr->srcLengthStart;
        int code = 0, source = 0;
        for (int i = 0; i < n; ++i) {
            code += decode_delta(&cd);
            code_start.push_back(code);
            code_end.push_back(code + decode_delta(&cl));
            source += decode_delta(&sd);
            source_offset.push_back(source);
            source_length.push_back(decode_delta(&sl));
        }
    }
    int size() const { return static_cast<int>(code_start.size()); }
    // The innermost command whose code holds pc.
    int at(int pc) const
    {
        int best = -1;
        for (int i = 0; i < size(); ++i)
            if (code_start[i] <= pc && pc < code_end[i] &&
                (best < 0 || code_end[i] - code_start[i] <= code_end[best] - code_start[best]))
                best = i;
        return best;
    }
    // The innermost command whose source strictly encloses command child's.
    int enclosing_source(int child) const
    {
        int best = -1;
        int so = source_offset[child], se = so + source_length[child];
        for (int i = 0; i < size(); ++i) {
            int io = source_offset[i], ie = io + source_length[i];
            if (i == child || io > so || ie < se || (io == so && ie == se)) continue;
            if (best < 0 || source_length[i] <= source_length[best]) best = i;
        }
        return best;
    }
};

// Whether word index of a command is an expression the command evaluates.
bool expression_word(std::string_view name, const std::vector<const Tcl_Token *> &words,
                     size_t index)
{
    if (name == "expr") return index >= 1;
    if (name == "while") return index == 1;
    if (name == "for") return index == 2;
    if (name == "if") return index == 1 || (index >= 2 && literal(words[index - 1]) == "elseif");
    return false;
}

// What the trace asks of a bytecode at each of its commands, worked out
// once: its command map, and its commands' braced expression words (an
// inlined expression, or the expression word of a command the bytecode
// invokes), each as the source offsets of its opening brace and of the byte
// after its closing one.
struct code_facts {
    command_map map;
    std::vector<std::pair<int, int>> expressions;
    // The last texts found in the source by literal_offset (a loop's body
    // and its other clauses take turns): where each was asked for (the inner
    // bytecode's source and length) and found.
    struct found_text {
        const char *text = nullptr;
        int length = 0, at = -1;
    };
    found_text literals[4];
    unsigned next_literal = 0;
    // braced_nesting of each command, -1 until asked.
    std::vector<int> nesting;
    // Whether each command is on a line of its file without a breakpoint
    // (tclint_debug_quiet_command), for breakpoint_changes() quiet_changes.
    std::vector<char> quiet;
    unsigned quiet_changes = 0;
    // map.at, remembering its last answer (a frame that calls something
    // stays at one place while the callee's commands are traced).
    int last_pc = -1, last_at = -1;
    int at(int pc)
    {
        if (pc != last_pc) {
            last_at = map.at(pc);
            last_pc = pc;
        }
        return last_at;
    }
    explicit code_facts(const ByteCode *codePtr)
        : map(codePtr), nesting(static_cast<size_t>(map.size()), -1)
    {
        for (int i = 0; codePtr->source && i < map.size(); ++i) {
            Tcl_Parse parse;
            const char *source = codePtr->source + map.source_offset[i];
            if (Tcl_ParseCommand(nullptr, source, map.source_length[i], 0, &parse) != TCL_OK)
                continue;
            std::vector<const Tcl_Token *> words;
            const Tcl_Token *t = parse.tokenPtr;
            for (int w = 0; w < parse.numWords; ++w, t += t->numComponents + 1)
                words.push_back(t);
            for (size_t w = 1; w < words.size(); ++w) {
                if (!braced(words[w]) || !expression_word(literal(words[0]), words, w)) continue;
                int start = static_cast<int>(words[w]->start - codePtr->source);
                expressions.push_back({start, start + words[w]->size});
            }
            Tcl_FreeParse(&parse);
        }
    }
};

// Drops a reference to a bytecode as its object would, so that Tcl frees
// the bytecode when that was the last one.
void release_bytecode(const ByteCode *codePtr)
{
    Tcl_Obj *holder = Tcl_NewObj();
    holder->internalRep.twoPtrValue.ptr1 = const_cast<ByteCode *>(codePtr);
    holder->internalRep.twoPtrValue.ptr2 = nullptr;
    holder->typePtr = bytecode_type();
    Tcl_IncrRefCount(holder);
    Tcl_DecrRefCount(holder);
}

// The facts of the bytecodes asked about lately, the most recent first.
// Each of them is held (a reference of ours counted in it) while its facts
// are kept, so that its address stands for no other compilation meanwhile.
class code_facts_cache
{
    static constexpr size_t LIMIT = 64;
    struct entry {
        const ByteCode *code;
        code_facts facts;
    };
    std::list<entry> recent;
    std::unordered_map<const ByteCode *, std::list<entry>::iterator> index;

public:
    code_facts &of(const ByteCode *codePtr)
    {
        if (!recent.empty() && recent.front().code == codePtr) return recent.front().facts;
        auto found = index.find(codePtr);
        if (found != index.end()) {
            recent.splice(recent.begin(), recent, found->second);
            return recent.front().facts;
        }
        const_cast<ByteCode *>(codePtr)->refCount++;
        recent.push_front(entry{codePtr, code_facts(codePtr)});
        index[codePtr] = recent.begin();
        if (recent.size() > LIMIT) {
            const ByteCode *oldest = recent.back().code;
            index.erase(oldest);
            recent.pop_back();
            release_bytecode(oldest);
        }
        return recent.front().facts;
    }
};

// Never destroyed: the bytecodes it holds stay reachable to the end.
code_facts &facts_of(const ByteCode *codePtr)
{
    static code_facts_cache *cache = new code_facts_cache;
    return cache->of(codePtr);
}

// Where the source of inner lies within the source of outer, a running
// frame's (a body compiled from a literal word of outer's code, not a script
// computed at run time, which `info frame` keeps apart): where its text
// first occurs there, or -1. The loop that runs inner asks again at each of
// its commands: the same text at the same place gives the same answer.
int literal_offset(const ByteCode *inner, const ByteCode *outer)
{
    if (!inner->source || !outer->source || inner->numSrcBytes > outer->numSrcBytes) return -1;
    code_facts &facts = facts_of(outer);
    size_t length = static_cast<size_t>(inner->numSrcBytes);
    for (const code_facts::found_text &f : facts.literals)
        if (f.text == inner->source && f.length == inner->numSrcBytes &&
            std::memcmp(outer->source + f.at, inner->source, length) == 0)
            return f.at;
    const void *at =
        memmem(outer->source, static_cast<size_t>(outer->numSrcBytes), inner->source, length);
    if (!at) return -1;
    code_facts::found_text &f = facts.literals[facts.next_literal++ % 4];
    f.text = inner->source;
    f.length = inner->numSrcBytes;
    f.at = static_cast<int>(static_cast<const char *>(at) - outer->source);
    return f.at;
}

// Where the innermost braced expression word of a command of the bytecode
// (see code_facts) that holds the source at offset starts: the offset of its
// text after the brace, or -1 when no such word holds it.
int expression_start(const ByteCode *codePtr, int offset)
{
    int found = -1;
    for (auto [brace, end] : facts_of(codePtr).expressions)
        if (brace < offset && offset < end && brace + 1 > found) found = brace + 1;
    return found;
}

bool in_expression(const ByteCode *codePtr, int offset)
{
    return expression_start(codePtr, offset) >= 0;
}

// Where the fragment inner, the command an older frame runs as a script of
// its own, lies in that frame's source: the command at the frame's place,
// else the first occurrence of its text.
int fragment_offset(const CmdFrame *outer, const ByteCode *inner)
{
    const ByteCode *codePtr = frame_code(outer);
    const command_map &map = facts_of(codePtr).map;
    int pc = static_cast<int>(reinterpret_cast<const unsigned char *>(outer->data.tebc.pc) -
                              codePtr->codeStart);
    for (int i = 0; i < map.size(); ++i) {
        if (pc < map.code_start[i] || pc >= map.code_end[i] ||
            map.source_length[i] != inner->numSrcBytes || !inner->source)
            continue;
        if (std::memcmp(codePtr->source + map.source_offset[i], inner->source,
                        static_cast<size_t>(inner->numSrcBytes)) == 0)
            return map.source_offset[i];
    }
    return literal_offset(inner, codePtr);
}

bool invoke_op(int op)
{
    return op == INST_INVOKE_STK1 || op == INST_INVOKE_STK4 || op == INST_INVOKE_EXPANDED ||
           op == INST_INVOKE_REPLACE;
}

// Which commands of a bytecode run as invocations of their own.
std::vector<char> invoked_commands(const ByteCode *codePtr, const command_map &map)
{
    int size = codePtr->numCodeBytes;
    std::vector<int> owner(static_cast<size_t>(size), -1);
    for (int i = 0; i < map.size(); ++i) // nested commands come later
        for (int b = map.code_start[i]; b < map.code_end[i] && b < size; ++b)
            owner[static_cast<size_t>(b)] = i;
    std::vector<char> invoked(static_cast<size_t>(map.size()), 0);
    const InstructionDesc *table = static_cast<const InstructionDesc *>(TclGetInstructionTable());
    for (int q = 0; q < size;) {
        int op = codePtr->codeStart[q];
        if (invoke_op(op) && owner[static_cast<size_t>(q)] >= 0)
            invoked[static_cast<size_t>(owner[static_cast<size_t>(q)])] = 1;
        int length = table[op].numBytes;
        q += length > 0 ? length : 1;
    }
    return invoked;
}

// Whether another command at the same place of the source is invoked: a
// guarded command (debug_guard_tclint.h) holds its slow copy, which invokes
// what its fast copy inlines.
bool copy_invoked(const command_map &map, const std::vector<char> &invoked, int command)
{
    for (int j = 0; j < map.size(); ++j)
        if (j != command && invoked[static_cast<size_t>(j)] &&
            map.source_offset[j] == map.source_offset[command])
            return true;
    return false;
}

// The code of the fast copies of guarded commands (debug_guard_tclint.h) in
// bytecode held by the engine (so never freed): a byte per code byte.
std::unordered_map<const ByteCode *, std::vector<char>> fast_copies;

// A guarded command is three commands of the same text: itself, holding its
// slow copy, then its fast copy.
void note_fast_copies(const ByteCode *codePtr, const std::vector<int> &guarded)
{
    fast_copies.erase(codePtr);
    if (guarded.empty()) return;
    command_map map(codePtr);
    std::vector<char> fast(static_cast<size_t>(codePtr->numCodeBytes), 0);
    bool any = false;
    for (int offset : guarded) {
        std::vector<int> copies;
        for (int i = 0; i < map.size(); ++i)
            if (map.source_offset[i] == offset) copies.push_back(i);
        if (copies.size() != 3) continue;
        int last = copies[0];
        for (int i : copies)
            if (map.code_start[i] > map.code_start[last]) last = i;
        for (int b = map.code_start[last]; b < map.code_end[last] && b < codePtr->numCodeBytes; ++b)
            fast[static_cast<size_t>(b)] = 1;
        any = true;
    }
    if (any) fast_copies[codePtr] = std::move(fast);
}

bool breakpoint_commands_invoked(Interp *iPtr, const debug_engine &engine, const ByteCode *codePtr,
                                 const std::string &file)
{
    Tcl_HashEntry *entry = Tcl_FindHashEntry(
        iPtr->lineBCPtr, reinterpret_cast<char *>(const_cast<ByteCode *>(codePtr)));
    if (!entry) return false;
    ExtCmdLoc *locations = static_cast<ExtCmdLoc *>(Tcl_GetHashValue(entry));
    command_map map(codePtr);
    std::vector<char> invoked = invoked_commands(codePtr, map);
    for (int i = 0; i < map.size(); ++i) {
        for (int k = 0; k < locations->nuloc; ++k) {
            if (locations->loc[k].srcOffset != map.source_offset[i]) continue;
            const int *line = locations->loc[k].line;
            if (line && line[0] >= 0 && engine.has_breakpoint(file, line[0]) &&
                !invoked[static_cast<size_t>(i)] && !copy_invoked(map, invoked, i))
                return false;
            break;
        }
    }
    return true;
}

void commands_on_breakpoint_lines(Tcl_Interp *interp, const debug_engine &engine,
                                  const std::string &file, const char *p, const char *end, int line,
                                  Tcl_Namespace *ns, std::vector<Command *> &out, int depth)
{
    if (depth > 32) return;
    while (p < end) {
        Tcl_Parse parse;
        if (Tcl_ParseCommand(nullptr, p, static_cast<int>(end - p), 0, &parse) != TCL_OK) return;
        line += newlines(p, parse.commandStart);
        const Tcl_Token *t = parse.tokenPtr;
        for (int w = 0; w < parse.numWords; ++w, t += t->numComponents + 1) {
            int word_line = line + newlines(parse.commandStart, t->start);
            if (w == 0 && t->type == TCL_TOKEN_SIMPLE_WORD &&
                engine.has_breakpoint(file, word_line)) {
                std::string name(t[1].start, static_cast<size_t>(t[1].size));
                Command *c =
                    reinterpret_cast<Command *>(Tcl_FindCommand(interp, name.c_str(), ns, 0));
                if (c && c->compileProc) out.push_back(c);
            }
            if (braced(t))
                commands_on_breakpoint_lines(interp, engine, file, t[1].start,
                                             t[1].start + t[1].size, word_line, ns, out, depth + 1);
            for (int k = 1; k <= t->numComponents; ++k)
                if (t[k].type == TCL_TOKEN_COMMAND)
                    commands_on_breakpoint_lines(
                        interp, engine, file, t[k].start + 1, t[k].start + t[k].size - 1,
                        word_line + newlines(t->start, t[k].start), ns, out, depth + 1);
        }
        line += newlines(parse.commandStart, parse.commandStart + parse.commandSize);
        p = parse.commandStart + parse.commandSize;
        Tcl_FreeParse(&parse);
    }
}

// ---------------------------------------------------------------- errors

// The description of a command of a bytecode frame at a known file and line,
// with one reference held for the caller.
Tcl_Obj *describe_parts(frame_parts &parts)
{
    Tcl_Obj *list = build_list(parts, Tcl_NewStringObj(parts.cmd, parts.len));
    Tcl_IncrRefCount(list);
    return list;
}

// What `info frame` tells of a procedure with no command of its own (a
// lambda; a method: method and class or object), from the description Tcl
// keeps for it; nullptr for other procedures.
const ExtraFrameInfo *unnamed_procedure_info(const Proc *procPtr)
{
    const Command *cmdPtr = procPtr ? procPtr->cmdPtr : nullptr;
    if (!cmdPtr || cmdPtr->hPtr || (cmdPtr->flags & CMD_IS_DELETED) ||
        cmdPtr->objProc == TclObjInterpProc || cmdPtr->objProc == breakpoint_proc)
        return nullptr;
    return static_cast<const ExtraFrameInfo *>(cmdPtr->clientData);
}

Tcl_Obj *describe_command(Interp *iPtr, CmdFrame *framePtr, Tcl_Obj *path, int line,
                          const char *text, int length)
{
    Proc *procPtr = framePtr->framePtr ? framePtr->framePtr->procPtr : nullptr;
    frame_parts parts{};
    parts.cmd = text;
    parts.len = length;
    parts.has_line = true;
    parts.line = line;
    parts.path = path;
    parts.proc = procPtr && procPtr->cmdPtr->hPtr ? proc_name(iPtr, procPtr->cmdPtr) : nullptr;
    parts.has_level = relative_level(iPtr, framePtr, &parts.level);
    Tcl_Obj *list = describe_parts(parts);
    // A procedure's body without a file is of type "proc"; a lambda's or a
    // method's command has their names before the level.
    bool proc_type = false;
    if (!path && framePtr->type == TCL_LOCATION_BC) {
        Tcl_HashEntry *entry =
            Tcl_FindHashEntry(iPtr->lineBCPtr, reinterpret_cast<char *>(frame_code(framePtr)));
        proc_type =
            entry && static_cast<ExtCmdLoc *>(Tcl_GetHashValue(entry))->type == TCL_LOCATION_PROC;
    }
    const ExtraFrameInfo *extra = unnamed_procedure_info(procPtr);
    if (!proc_type && !extra) return list;
    int count = 0;
    Tcl_Obj **elements = nullptr;
    Tcl_ListObjGetElements(nullptr, list, &count, &elements);
    std::vector<Tcl_Obj *> items(elements, elements + count);
    if (proc_type) items[1] = Tcl_NewStringObj("proc", -1);
    size_t at = parts.has_level ? items.size() - 2 : items.size();
    for (int i = 0; extra && i < extra->length; ++i) {
        const ExtraFrameInfoField &field = extra->fields[i];
        Tcl_Obj *value =
            field.proc ? field.proc(field.clientData) : static_cast<Tcl_Obj *>(field.clientData);
        items.insert(items.begin() + static_cast<ptrdiff_t>(at),
                     {Tcl_NewStringObj(field.name, -1), value});
        at += 2;
    }
    Tcl_Obj *described = Tcl_NewListObj(static_cast<int>(items.size()), items.data());
    Tcl_IncrRefCount(described);
    Tcl_DecrRefCount(list);
    return described;
}

// The command Tcl logged first for an error ("while executing" and the
// command's text, cut to 150 bytes with "..."); empty when none.
std::string_view logged_command(std::string_view info, bool &cut)
{
    const std::string_view mark = "\n    while executing\n\"";
    size_t at = info.find(mark);
    if (at == std::string_view::npos) return {};
    std::string_view text = info.substr(at + mark.size());
    size_t end = text.find("\"\n");
    text = end == std::string_view::npos ? text.substr(0, text.empty() ? 0 : text.size() - 1)
                                         : text.substr(0, end);
    cut = text.size() >= 3 && text.substr(text.size() - 3) == "...";
    if (cut) text.remove_suffix(3);
    return text;
}

// The command of codePtr that Tcl logged first for an error: its text as
// logged, on the line Tcl counted (iPtr->errorLine, from the start of the
// bytecode's source), the innermost of several; -1 when none is.
int logged_command_index(Interp *iPtr, const ByteCode *codePtr, const command_map &map,
                         std::string_view info)
{
    bool cut = false;
    std::string_view logged = logged_command(info, cut);
    if (logged.empty()) return -1;
    int best = -1;
    for (int i = 0; i < map.size(); ++i) {
        const char *at = codePtr->source + map.source_offset[i];
        std::string_view text(at, static_cast<size_t>(map.source_length[i]));
        if (cut ? text.substr(0, logged.size()) != logged : text != logged) continue;
        if (1 + newlines(codePtr->source, at) != iPtr->errorLine) continue;
        if (best < 0 || map.source_length[i] <= map.source_length[best]) best = i;
    }
    return best;
}

// The failing command of a procedure that Tcl already left when it logs the
// error (a compiled `error` or `return -code error`: the procedure's
// variable frame is still the current one, its command frame is gone). Found
// from the body's location, the error's line in the body and the command's
// text as logged; nullptr when that does not single it out.
Tcl_Obj *failed_in_procedure(Interp *iPtr, std::string_view info)
{
    CallFrame *var = iPtr->varFramePtr;
    Proc *procPtr = var ? var->procPtr : nullptr;
    if (!procPtr || !procPtr->cmdPtr || !procPtr->cmdPtr->hPtr) return nullptr;
    if (iPtr->cmdFramePtr && iPtr->cmdFramePtr->framePtr == var) return nullptr;
    Tcl_HashEntry *entry = Tcl_FindHashEntry(iPtr->linePBodyPtr, reinterpret_cast<char *>(procPtr));
    if (!entry || procPtr->bodyPtr->typePtr != bytecode_type()) return nullptr;
    CmdFrame *body = static_cast<CmdFrame *>(Tcl_GetHashValue(entry));
    if (!body || body->type != TCL_LOCATION_SOURCE || !body->line || !body->data.eval.path)
        return nullptr;
    ByteCode *codePtr = static_cast<ByteCode *>(procPtr->bodyPtr->internalRep.twoPtrValue.ptr1);
    command_map map(codePtr);
    int best = logged_command_index(iPtr, codePtr, map, info);
    if (best < 0) return nullptr;
    frame_parts parts{};
    parts.cmd = codePtr->source + map.source_offset[best];
    parts.len = map.source_length[best];
    parts.has_line = true;
    parts.line = body->line[0] + iPtr->errorLine - 1;
    parts.path = body->data.eval.path;
    parts.proc = proc_name(iPtr, procPtr->cmdPtr);
    parts.has_level = true;
    parts.level = 0;
    return describe_parts(parts);
}

// The `return` commands of a script that end their procedure with an error
// (`return -code error ...`), in braced words too: their offsets.
void error_returns(const char *p, const char *end, std::vector<const char *> &out, int depth)
{
    while (p < end && depth < 32) {
        Tcl_Parse parse;
        if (Tcl_ParseCommand(nullptr, p, static_cast<int>(end - p), 0, &parse) != TCL_OK) return;
        std::vector<const Tcl_Token *> words;
        const Tcl_Token *t = parse.tokenPtr;
        for (int w = 0; w < parse.numWords; ++w, t += t->numComponents + 1)
            words.push_back(t);
        if (!words.empty() && literal(words[0]) == "return") {
            for (size_t w = 1; w + 1 < words.size(); ++w) {
                std::string_view code = literal(words[w + 1]);
                if (literal(words[w]) == "-code" && (code == "error" || code == "1")) {
                    out.push_back(parse.commandStart);
                    break;
                }
            }
        }
        for (const Tcl_Token *word : words)
            if (braced(word))
                error_returns(word[1].start, word[1].start + word[1].size, out, depth + 1);
        p = parse.commandStart + parse.commandSize;
        Tcl_FreeParse(&parse);
    }
}

// An error that a procedure called from this frame returned with
// `return -code error`: Tcl logs it first at the call. The full trace saw
// the `return` run last; found when the procedure's body holds one such
// `return` only.
Tcl_Obj *returned_by_procedure(Interp *iPtr, std::string_view info)
{
    bool cut = false;
    std::string_view call = logged_command(info, cut);
    if (call.empty()) return nullptr;
    if (info.find("\n    (procedure \"") != std::string_view::npos) return nullptr;
    Tcl_Parse parse;
    if (Tcl_ParseCommand(nullptr, call.data(), static_cast<int>(call.size()), 0, &parse) != TCL_OK)
        return nullptr;
    std::string name;
    if (parse.numWords > 0 && parse.tokenPtr->type == TCL_TOKEN_SIMPLE_WORD)
        name.assign(parse.tokenPtr[1].start, static_cast<size_t>(parse.tokenPtr[1].size));
    Tcl_FreeParse(&parse);
    Tcl_Namespace *ns =
        iPtr->varFramePtr ? reinterpret_cast<Tcl_Namespace *>(iPtr->varFramePtr->nsPtr) : nullptr;
    Command *cmdPtr = name.empty()
                          ? nullptr
                          : reinterpret_cast<Command *>(Tcl_FindCommand(
                                reinterpret_cast<Tcl_Interp *>(iPtr), name.c_str(), ns, 0));
    if (!cmdPtr || (cmdPtr->objProc != TclObjInterpProc && cmdPtr->objProc != breakpoint_proc))
        return nullptr;
    Proc *procPtr = static_cast<Proc *>(cmdPtr->objClientData);
    Tcl_HashEntry *entry = Tcl_FindHashEntry(iPtr->linePBodyPtr, reinterpret_cast<char *>(procPtr));
    if (!entry) return nullptr;
    CmdFrame *body = static_cast<CmdFrame *>(Tcl_GetHashValue(entry));
    if (!body || body->type != TCL_LOCATION_SOURCE || !body->line || !body->data.eval.path)
        return nullptr;
    int size = 0;
    const char *text = Tcl_GetStringFromObj(procPtr->bodyPtr, &size);
    std::vector<const char *> returns;
    error_returns(text, text + size, returns, 0);
    if (returns.size() != 1) return nullptr;
    if (Tcl_ParseCommand(nullptr, returns[0], static_cast<int>(text + size - returns[0]), 0,
                         &parse) != TCL_OK)
        return nullptr;
    frame_parts parts{};
    parts.cmd = returns[0];
    parts.len = static_cast<int>(parse.commandSize);
    while (parts.len > 0 && (parts.cmd[parts.len - 1] == '\n' || parts.cmd[parts.len - 1] == ';'))
        --parts.len;
    Tcl_FreeParse(&parse);
    parts.has_line = true;
    parts.line = body->line[0] + newlines(text, returns[0]);
    parts.path = body->data.eval.path;
    parts.proc = proc_name(iPtr, cmdPtr);
    parts.has_level = true;
    parts.level = 0;
    return describe_parts(parts);
}

// The failing command of the bytecode frame current when Tcl logs an error.
// The frame keeps the place of its last invocation only: the failing
// command is that invocation; else, when the invoked command ran a braced
// word as a script of its own (an `if` body), the one command there with the
// text logged; else a command compiled in place (an `error` in an inlined
// `if` body) with the text logged on the line Tcl counted. nullptr when that
// does not single it out or the bytecode has no file.
Tcl_Obj *failed_in_frame(Interp *iPtr, std::string_view info, const char **failing)
{
    CmdFrame *frame = iPtr->cmdFramePtr;
    if (!frame || frame->type != TCL_LOCATION_BC) return nullptr;
    ByteCode *codePtr = frame_code(frame);
    Tcl_HashEntry *entry = Tcl_FindHashEntry(iPtr->lineBCPtr, reinterpret_cast<char *>(codePtr));
    if (!entry) return nullptr;
    ExtCmdLoc *locations = static_cast<ExtCmdLoc *>(Tcl_GetHashValue(entry));
    if (locations->type != TCL_LOCATION_SOURCE || !locations->path) return nullptr;
    bool cut = false;
    std::string_view logged = logged_command(info, cut);
    if (logged.empty()) return nullptr;
    command_map map(codePtr);
    auto line_of = [&](int command) {
        for (int k = 0; k < locations->nuloc; ++k)
            if (locations->loc[k].srcOffset == map.source_offset[command])
                return locations->loc[k].line ? locations->loc[k].line[0] : 0;
        return 0;
    };
    auto matches = [&](std::string_view text) {
        return cut ? text.substr(0, logged.size()) == logged : text == logged;
    };
    int at = map.at(static_cast<int>(reinterpret_cast<const unsigned char *>(frame->data.tebc.pc) -
                                     codePtr->codeStart));
    if (at >= 0 && line_of(at) > 0) {
        const char *start = codePtr->source + map.source_offset[at];
        std::string_view text(start, static_cast<size_t>(map.source_length[at]));
        if (matches(text)) {
            *failing = start;
            return describe_command(iPtr, frame, locations->path, line_of(at), start,
                                    map.source_length[at]);
        }
        bool inlined = false;
        for (int i = 0; i < map.size(); ++i)
            inlined |= i != at && map.source_offset[i] > map.source_offset[at] &&
                       map.source_offset[i] < map.source_offset[at] + map.source_length[at];
        if (!inlined) {
            size_t first = text.find(logged, 1);
            if (first != std::string_view::npos &&
                text.find(logged, first + 1) == std::string_view::npos) {
                Tcl_Parse parse;
                const char *command = start + first;
                int length = static_cast<int>(logged.size());
                if (Tcl_ParseCommand(nullptr, command, static_cast<int>(text.size() - first), 0,
                                     &parse) == TCL_OK) {
                    length = static_cast<int>(parse.commandSize);
                    while (length > 0 &&
                           (command[length - 1] == '\n' || command[length - 1] == ';'))
                        --length;
                    Tcl_FreeParse(&parse);
                } else if (cut) {
                    return nullptr;
                }
                *failing = command;
                return describe_command(iPtr, frame, locations->path,
                                        line_of(at) + newlines(start, command), command, length);
            }
        }
    }
    int best = logged_command_index(iPtr, codePtr, map, info);
    if (best < 0 || line_of(best) <= 0) return nullptr;
    *failing = codePtr->source + map.source_offset[best];
    return describe_command(iPtr, frame, locations->path, line_of(best),
                            codePtr->source + map.source_offset[best], map.source_length[best]);
}

// The line of a command of a file's top level whose frame has given up its
// line (Tcl evaluates a file's top level from its text and drops the line
// of a command that failed): where the command's text occurs once in the
// file, else 0.
int line_of_text(Tcl_Obj *path, const char *command, int length)
{
    std::ifstream in(Tcl_GetString(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string file = text.str();
    std::string_view wanted(command, static_cast<size_t>(length));
    size_t at = file.find(wanted);
    if (at == std::string::npos || file.find(wanted, at + 1) != std::string::npos) return 0;
    return 1 + newlines(file.data(), file.data() + at);
}

struct bytecode_run_head;
CmdFrame *running_bytecode_frame(Interp *iPtr);

// The failing command of the bytecode running when Tcl logs an error outside
// any call (a body a command of a package runs, compiled in place; a script
// evaluated from a string): the command logged. A bytecode without a file
// is described as `info frame` describes an evaluated script: its line
// counted from the script's start. nullptr otherwise.
Tcl_Obj *failed_in_running(Interp *iPtr, std::string_view info)
{
    CmdFrame *running = running_bytecode_frame(iPtr);
    if (!running || running == iPtr->cmdFramePtr) return nullptr;
    ByteCode *codePtr = frame_code(running);
    command_map map(codePtr);
    int command = logged_command_index(iPtr, codePtr, map, info);
    if (command < 0) return nullptr;
    const char *text = codePtr->source + map.source_offset[command];
    Tcl_HashEntry *entry = Tcl_FindHashEntry(iPtr->lineBCPtr, reinterpret_cast<char *>(codePtr));
    ExtCmdLoc *locations = entry ? static_cast<ExtCmdLoc *>(Tcl_GetHashValue(entry)) : nullptr;
    if (!locations || locations->type != TCL_LOCATION_SOURCE || !locations->path)
        return describe_command(iPtr, running, nullptr, iPtr->errorLine, text,
                                map.source_length[command]);
    for (int k = 0; k < locations->nuloc; ++k) {
        if (locations->loc[k].srcOffset != map.source_offset[command]) continue;
        int line = locations->loc[k].line ? locations->loc[k].line[0] : 0;
        if (line <= 0) return nullptr;
        return describe_command(iPtr, running, locations->path, line, text,
                                map.source_length[command]);
    }
    return nullptr;
}

// Whether the word of the command at text (length bytes) that holds inner
// is one the command runs as a script (a braced body, `catch`'s or `try`'s):
// a command substitution runs before the command does.
bool runs_as_script(const char *text, int length, const char *inner)
{
    Tcl_Parse parse;
    if (Tcl_ParseCommand(nullptr, text, length, 0, &parse) != TCL_OK) return false;
    bool body = false;
    const Tcl_Token *t = parse.tokenPtr;
    for (int w = 0; w < parse.numWords; ++w, t += t->numComponents + 1) {
        if (inner >= t->start && inner < t->start + t->size) {
            body = t->type == TCL_TOKEN_SIMPLE_WORD;
            break;
        }
    }
    Tcl_FreeParse(&parse);
    return body;
}

// What the commands of a bytecode frame that hold the command at source
// offset `offset` do with an error raised there, innermost first: the
// commands compiled in place (a `catch` or `try` body) stand for the frames
// the full trace would see.
error_handling bytecode_handling(const ByteCode *codePtr, const command_map &map, int offset,
                                 const std::vector<std::string> &code)
{
    std::vector<int> holding;
    for (int i = 0; i < map.size(); ++i)
        if (map.source_offset[i] <= offset && offset < map.source_offset[i] + map.source_length[i])
            holding.push_back(i);
    std::sort(holding.begin(), holding.end(),
              [&](int a, int b) { return map.source_length[a] < map.source_length[b]; });
    const char *inner = codePtr->source + offset;
    for (int i : holding) {
        const char *text = codePtr->source + map.source_offset[i];
        if (map.source_offset[i] != offset && !runs_as_script(text, map.source_length[i], inner))
            continue;
        error_handling h = command_handles_error(text, map.source_length[i], code);
        if (h != error_handling::none) return h;
    }
    return error_handling::none;
}

// The source offset of the command a bytecode frame runs: in the bytecode
// that failed, the command logged (by its text and line, else failing, the
// text the report found); elsewhere the call its pc is at. -1 when none.
int running_offset(Interp *iPtr, const CmdFrame *f, const command_map &map, bool failed,
                   const char *failing, std::string_view info)
{
    const ByteCode *codePtr = frame_code(f);
    if (failed) {
        int logged = logged_command_index(iPtr, codePtr, map, info);
        if (logged >= 0) return map.source_offset[logged];
        if (failing && failing >= codePtr->source &&
            failing < codePtr->source + codePtr->numSrcBytes)
            return static_cast<int>(failing - codePtr->source);
    }
    int at = map.at(static_cast<int>(reinterpret_cast<const unsigned char *>(f->data.tebc.pc) -
                                     codePtr->codeStart));
    return at < 0 ? -1 : map.source_offset[at];
}

// Whether a command on the stack will catch the error Tcl is logging, as the
// full trace decides from the frames it sees (debug_errors.cpp): the running
// bytecode's frame (Tcl links it into the stack only while it calls a
// command), then the stack. failing: the failing command's text found for
// the report, when known; info: the errorInfo text, to find it by.
bool will_be_caught(Interp *iPtr, const char *failing, std::string_view info,
                    const std::vector<std::string> &code)
{
    CmdFrame *running = running_bytecode_frame(iPtr);
    CmdFrame *first = running ? running : iPtr->cmdFramePtr;
    for (CmdFrame *f = first; f; f = f->nextPtr) {
        error_handling h = error_handling::none;
        if (f->type == TCL_LOCATION_BC || f->type == TCL_LOCATION_PREBC) {
            command_map map(frame_code(f));
            int offset = running_offset(iPtr, f, map, f == running, failing, info);
            if (offset >= 0) h = bytecode_handling(frame_code(f), map, offset, code);
        } else if (f->cmd) {
            h = command_handles_error(f->cmd, f->len, code);
        }
        if (h != error_handling::none) return h == error_handling::caught;
    }
    return false;
}

} // namespace

bool tclint_error_will_be_caught(Tcl_Interp *interp, const std::vector<std::string> &code)
{
    return will_be_caught(internal(interp), nullptr, std::string_view(), code);
}

namespace
{

// The error Tcl is logging: its message, errorCode and the errorInfo it
// came with (what precedes Tcl's first "while executing").
logged_error error_being_logged(Interp *iPtr, std::string_view info)
{
    logged_error error;
    Tcl_Interp *interp = reinterpret_cast<Tcl_Interp *>(iPtr);
    // Tcl_GetStringResult would replace the result object, which tells
    // this error from the next one as it propagates.
    error.message = Tcl_GetString(Tcl_GetObjResult(interp));
    error.code = iPtr->errorCode ? Tcl_GetString(iPtr->errorCode) : "NONE";
    if (error.code.empty()) error.code = "NONE";
    if (!list_words(error.code, error.code_words)) error.code_words.clear();
    size_t cut =
        std::min(info.find("\n    while executing\n"), info.find("\n    invoked from within\n"));
    error.info = cut == std::string_view::npos ? error.message : std::string(info.substr(0, cut));
    return error;
}

int level_adjust(Interp *iPtr, CmdFrame *top, int top_command);
void set_where_from_stack(debug_engine &engine, Interp *iPtr);
void set_where_from(debug_engine &engine, Interp *iPtr, Tcl_Obj *frame);

// An uncaught error stop on the fast path: at the failing command (frame,
// held, its description) when no command on the stack catches the error.
// extra_levels: 1 for a `return -code error` (the procedure it left), -1 for
// a command still running (Tcl counts its call). error: the error when
// known, else the one Tcl is logging.
void stop_if_uncaught(debug_engine &engine, Interp *iPtr, std::string_view info, Tcl_Obj *frame,
                      const char *failing, int extra_levels, const logged_error *known = nullptr)
{
    Tcl_Interp *interp = reinterpret_cast<Tcl_Interp *>(iPtr);
    if (engine.errors.stops.empty() || engine.errors.propagating == Tcl_GetObjResult(interp))
        return;
    logged_error error = known ? *known : error_being_logged(iPtr, info);
    const error_stop *stop = uncaught_stop_matching(engine, error);
    if (!stop) return;
    if (will_be_caught(iPtr, failing, info, error.code_words)) return;
    // The level the full trace counts for the failing command: the running
    // bytecode's, adjusted as above, and the braced words it runs inside.
    CmdFrame *running = running_bytecode_frame(iPtr);
    int level = iPtr->numLevels + 1 + extra_levels;
    if (running) {
        command_map map(frame_code(running));
        int offset = running_offset(iPtr, running, map, true, failing, info);
        int command = -1;
        for (int i = 0; i < map.size(); ++i)
            if (map.source_offset[i] == offset &&
                (command < 0 || map.source_length[i] < map.source_length[command]))
                command = i;
        level += level_adjust(iPtr, running, command);
    } else {
        level += level_adjust(iPtr, iPtr->cmdFramePtr, -1);
    }
    Tcl_Obj *where = frame;
    if (!where)
        where = running ? bytecode_frame(iPtr, running) : tclint_frame_description(interp);
    else
        Tcl_IncrRefCount(where);
    if (!where) return;
    stop_at_logged_error(engine, interp, *stop, error, where, level);
    Tcl_DecrRefCount(where);
}

bool raised_error_continues(Tcl_Interp *interp, std::string_view info);

// The position the error report names, when no trace followed the script:
// the innermost command of a project source on the stack when an error is
// first logged (Tcl writes a traced errorInfo as it logs each level).
char *error_logged(ClientData data, Tcl_Interp *interp, const char *, const char *,
                   int flags) noexcept
{
    debug_engine &engine = *static_cast<debug_engine *>(data);
    // An unset (init.tcl's unknown unsets ::errorInfo) removes the trace;
    // Tcl then puts its own back, after which it writes the variable only
    // while another trace is the newest: ours is put back once that is over.
    if (flags & TCL_TRACE_UNSETS) {
        if (!(flags & TCL_INTERP_DESTROYED) && engine.error_trace_handler)
            Tcl_AsyncMark(engine.error_trace_handler);
        return nullptr;
    }
    if (engine.full_trace || traces_suspended()) return nullptr;
    Interp *iPtr = internal(interp);
    // Tcl appends to errorInfo as the error leaves each level: only the
    // first write of an error (a text that does not continue the last one)
    // is at the failing command.
    Tcl_Obj *info = iPtr->errorInfo;
    if (!info) return nullptr;
    int length = 0;
    const char *text = Tcl_GetStringFromObj(info, &length);
    std::string_view now(text, static_cast<size_t>(length));
    bool continued = !engine.last_error_info.empty() &&
                     now.substr(0, engine.last_error_info.size()) == engine.last_error_info;
    engine.last_error_info.assign(text, static_cast<size_t>(length));
    if (raised_error_continues(interp, now)) continued = true;
    if (continued) return nullptr;
    // The report's position is set first: a stop's commands may log errors
    // of their own.
    Tcl_Obj *failed = failed_in_procedure(iPtr, now);
    if (!failed) failed = returned_by_procedure(iPtr, now);
    bool caller_frame = failed != nullptr;
    const char *failing = nullptr;
    if (failed) {
        Tcl_IncrRefCount(failed);
        engine.set_where(failed);
    } else if ((failed = failed_in_running(iPtr, now)) ||
               (failed = failed_in_frame(iPtr, now, &failing))) {
        set_where_from(engine, iPtr, failed);
    } else {
        set_where_from_stack(engine, iPtr);
    }
    try {
        std::string logged_text(now);
        stop_if_uncaught(engine, iPtr, logged_text, failed, failing, caller_frame ? 1 : 0);
    } catch (...) {
        // No stop rather than a changed error.
    }
    if (failed) Tcl_DecrRefCount(failed);
    return nullptr;
}

const int ERROR_TRACE_FLAGS = TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS;

// Puts the trace on ::errorInfo back (error_logged), as the newest one.
int error_trace_handler(ClientData data, Tcl_Interp *, int code) noexcept
{
    debug_engine &engine = *static_cast<debug_engine *>(data);
    Tcl_Interp *interp = engine.interp;
    Tcl_UntraceVar2(interp, "::errorInfo", nullptr, ERROR_TRACE_FLAGS, error_logged, &engine);
    Tcl_TraceVar2(interp, "::errorInfo", nullptr, ERROR_TRACE_FLAGS, error_logged, &engine);
    return code;
}

// The innermost command of a project source on the stack, as the error
// report's position.
void set_where_from_stack(debug_engine &engine, Interp *iPtr)
{
    for (CmdFrame *f = iPtr->cmdFramePtr; f; f = f->nextPtr) {
        Tcl_Obj *frame = nullptr;
        if (f->type == TCL_LOCATION_BC) {
            frame = bytecode_frame(iPtr, f);
        } else if (f->type == TCL_LOCATION_SOURCE && f->data.eval.path && f->cmd) {
            int line = f->line ? f->line[0] : line_of_text(f->data.eval.path, f->cmd, f->len);
            if (line > 0)
                frame = describe_command(iPtr, f, f->data.eval.path, line, f->cmd, f->len);
        }
        if (!frame) continue;
        const char *file = nullptr;
        int line = 0;
        if (frame && source_frame_position(frame, &file, &line) && engine.is_source(file) &&
            line != -1) {
            engine.set_where(frame);
            return;
        }
        Tcl_DecrRefCount(frame);
    }
}

// The error report's position: the frame given when it is a command of a
// project source, else the innermost such command on the stack.
void set_where_from(debug_engine &engine, Interp *iPtr, Tcl_Obj *frame)
{
    const char *file = nullptr;
    int line = 0;
    if (source_frame_position(frame, &file, &line) && engine.is_source(file)) {
        Tcl_IncrRefCount(frame);
        engine.set_where(frame);
    } else {
        set_where_from_stack(engine, iPtr);
    }
}

// Errors that arrive logged (`error MESSAGE INFO`, `return -errorinfo` or
// `-options`) are first written to ::errorInfo a level up or more, where
// the failing command's frame is gone; so is the frame of a `return -level
// 2 -code error`. Such commands are kept from being compiled in place (a
// rare cost: they end a procedure), and these hooks decide the error where
// it is raised.
Tcl_ObjCmdProc *tcl_error_command = nullptr;
Tcl_ObjCmdProc *tcl_return_command = nullptr;
CompileProc *tcl_compile_error = nullptr;
CompileProc *tcl_compile_return = nullptr;

// An `error` given its errorInfo is an invocation.
int compile_error(Tcl_Interp *interp, Tcl_Parse *parsePtr, Command *cmdPtr,
                  CompileEnv *envPtr) noexcept
{
    if (parsePtr->numWords > 2) return TCL_ERROR;
    return tcl_compile_error(interp, parsePtr, cmdPtr, envPtr);
}

// A `return` Tcl would compile in place whose error only its invocation
// shows: one with -errorinfo, -options or -code error (or a -code not
// known), or a -level other than 0 or 1.
int compile_return(Tcl_Interp *interp, Tcl_Parse *parsePtr, Command *cmdPtr,
                   CompileEnv *envPtr) noexcept
{
    const Tcl_Token *t = parsePtr->tokenPtr;
    for (int w = 0; w < parsePtr->numWords; ++w, t += t->numComponents + 1) {
        if (w == 0) continue;
        if (t->type != TCL_TOKEN_SIMPLE_WORD) break;
        std::string_view word(t[1].start, static_cast<size_t>(t[1].size));
        if (word == "-errorinfo" || word == "-options") return TCL_ERROR;
        if ((word == "-level" || word == "-code") && w + 1 < parsePtr->numWords) {
            const Tcl_Token *value = t + t->numComponents + 1;
            if (value->type != TCL_TOKEN_SIMPLE_WORD) return TCL_ERROR;
            std::string_view v(value[1].start, static_cast<size_t>(value[1].size));
            if (word == "-level" ? v != "0" && v != "1" : v == "error" || v == "1")
                return TCL_ERROR;
        }
    }
    return tcl_compile_return(interp, parsePtr, cmdPtr, envPtr);
}

std::string dict_text(Tcl_Obj *dict, const char *key)
{
    Tcl_Obj *name = Tcl_NewStringObj(key, -1);
    Tcl_IncrRefCount(name);
    Tcl_Obj *value = nullptr;
    if (dict) Tcl_DictObjGet(nullptr, dict, name, &value);
    Tcl_DecrRefCount(name);
    return value ? Tcl_GetString(value) : "";
}

// The error raised_here decided: its result, held, and the text Tcl's first
// write of errorInfo for it starts with.
Tcl_Obj *raised_result = nullptr;
std::string raised_text;

bool raised_error_continues(Tcl_Interp *interp, std::string_view info)
{
    if (!raised_result) return false;
    bool same = raised_result == Tcl_GetObjResult(interp) &&
                info.substr(0, raised_text.size()) == raised_text;
    Tcl_DecrRefCount(raised_result);
    raised_result = nullptr;
    return same;
}

// The command that runs now (`error` or `return`, code its result) raised an
// error that Tcl logs first where its frame is gone: an error given its
// errorInfo, or one a `return` makes. Other errors are left to error_logged.
void raised_here(Interp *iPtr, int code)
{
    Tcl_Interp *interp = reinterpret_cast<Tcl_Interp *>(iPtr);
    debug_engine &engine = engine_of(interp);
    if (engine.full_trace || traces_suspended()) return;
    if (code == TCL_RETURN ? iPtr->returnCode != TCL_ERROR : code != TCL_ERROR) return;
    std::string info = code == TCL_RETURN ? dict_text(iPtr->returnOpts, "-errorinfo")
                       : iPtr->errorInfo && (iPtr->flags & ERR_ALREADY_LOGGED)
                           ? Tcl_GetString(iPtr->errorInfo)
                           : "";
    if (info.empty() && code != TCL_RETURN) return;
    CmdFrame *frame = iPtr->cmdFramePtr;
    if (!frame) return;
    // The command's description, as the full trace makes it (`info frame`
    // for a lambda's or a method's command).
    Tcl_Obj *where = frame_description(interp);
    const char *failing = nullptr;
    if (frame->type == TCL_LOCATION_BC) {
        const ByteCode *codePtr = frame_code(frame);
        command_map map(codePtr);
        int at = map.at(static_cast<int>(
            reinterpret_cast<const unsigned char *>(frame->data.tebc.pc) - codePtr->codeStart));
        if (at >= 0) failing = codePtr->source + map.source_offset[at];
    } else {
        failing = frame->cmd;
    }
    if (!where) return;
    logged_error error;
    error.message = Tcl_GetStringResult(interp);
    error.code = code == TCL_RETURN ? dict_text(iPtr->returnOpts, "-errorcode")
                 : iPtr->errorCode  ? Tcl_GetString(iPtr->errorCode)
                                    : "";
    if (error.code.empty()) error.code = "NONE";
    if (!list_words(error.code, error.code_words)) error.code_words.clear();
    error.info = info.empty() ? error.message : info;
    // Tcl's first write of errorInfo for this error is not a new error.
    if (raised_result) Tcl_DecrRefCount(raised_result);
    raised_result = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(raised_result);
    raised_text = error.info;
    set_where_from(engine, iPtr, where);
    stop_if_uncaught(engine, iPtr, std::string_view(), where, failing, -1, &error);
    Tcl_DecrRefCount(where);
}

int error_command(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    int code = tcl_error_command(data, interp, objc, objv);
    if (objc < 3) return code;
    try {
        raised_here(internal(interp), code);
    } catch (...) {
        // No stop rather than a changed error.
    }
    return code;
}

int return_command(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    int code = tcl_return_command(data, interp, objc, objv);
    try {
        raised_here(internal(interp), code);
    } catch (...) {
        // No stop rather than a changed error.
    }
    return code;
}

// Installs the hooks above; false when `error` or `return` is not Tcl's.
bool watch_raised_errors(Tcl_Interp *interp)
{
    Command *error =
        reinterpret_cast<Command *>(Tcl_FindCommand(interp, "::error", nullptr, TCL_GLOBAL_ONLY));
    Command *ret =
        reinterpret_cast<Command *>(Tcl_FindCommand(interp, "::return", nullptr, TCL_GLOBAL_ONLY));
    if (!error || !ret || error->nreProc || ret->nreProc || !error->compileProc ||
        !ret->compileProc)
        return false;
    tcl_error_command = error->objProc;
    error->objProc = error_command;
    tcl_compile_error = error->compileProc;
    error->compileProc = compile_error;
    tcl_return_command = ret->objProc;
    ret->objProc = return_command;
    tcl_compile_return = ret->compileProc;
    ret->compileProc = compile_return;
    return true;
}

// ---------------------------------------------------------------- return capture

// The procedure frame the capture watches (tclint_capture_return).
const CallFrame *captured_frame = nullptr;

// Linked in just below the callback that ends a procedure's call (its
// frame gone, its result final); data[1] is the procedure's frame.
int procedure_returned(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    debug_engine &engine = *static_cast<debug_engine *>(data[0]);
    if (data[1] != captured_frame) return result;
    captured_frame = nullptr;
    try {
        note_wrapped_return(engine, interp, result);
    } catch (...) {
        // The capture misses this return rather than change it.
    }
    return result;
}

// ---------------------------------------------------------------- steps

// The word of command outer (source at offset outer_offset) that holds the
// text at inner; nullptr-typed result when none.
int word_type_holding(const ByteCode *codePtr, const command_map &map, int outer, int inner)
{
    Tcl_Parse parse;
    const char *source = codePtr->source + map.source_offset[outer];
    if (Tcl_ParseCommand(nullptr, source, map.source_length[outer], 0, &parse) != TCL_OK) return -1;
    const char *position = codePtr->source + map.source_offset[inner];
    int type = -1;
    const Tcl_Token *t = parse.tokenPtr;
    for (int w = 0; w < parse.numWords; ++w, t += t->numComponents + 1) {
        if (position >= t->start && position < t->start + t->size) {
            type = t->type;
            break;
        }
    }
    Tcl_FreeParse(&parse);
    return type;
}

// Commands of inlined bytecode nested in braced words of other commands of
// the same bytecode (loop and `if` bodies, expressions): the full trace runs
// each such word as a script, one level deeper.
int braced_nesting(const ByteCode *codePtr, int pc, int command)
{
    if (codePtr->numCommands <= 0) return 0;
    code_facts &facts = facts_of(codePtr);
    const command_map &map = facts.map;
    int first = command >= 0 ? command : facts.at(pc);
    if (first < 0 || first >= map.size()) return 0;
    int &known = facts.nesting[static_cast<size_t>(first)];
    if (known >= 0) return known;
    int add = 0;
    for (int child = first; child >= 0;) {
        int outer = map.enclosing_source(child);
        if (outer < 0) break;
        if (word_type_holding(codePtr, map, outer, child) == TCL_TOKEN_SIMPLE_WORD) ++add;
        child = outer;
    }
    known = add;
    return add;
}

int level_adjust(Interp *iPtr, CmdFrame *top, int top_command)
{
    int add = 0;
    for (CmdFrame *f = top; f; f = f->nextPtr) {
        if (f->type != TCL_LOCATION_BC) continue;
        const ByteCode *codePtr = frame_code(f);
        int pc = static_cast<int>(reinterpret_cast<const unsigned char *>(f->data.tebc.pc) -
                                  codePtr->codeStart);
        add += braced_nesting(codePtr, pc, f == top ? top_command : -1);
    }
    (void)iPtr;
    return add;
}

// tclExecute.c's record of a running bytecode (TEBCdata) up to its command
// frame, in the release the internals were written for.
struct bytecode_run_head {
    ByteCode *codePtr;
    ptrdiff_t *catchTop;
    Tcl_Obj *auxObjList;
    CmdFrame cmdFrame;
};

// The command frame of the bytecode running now, whose record is the last
// block Tcl took from the evaluation stack (a command it called has given
// its own back), or nullptr when that block is not a bytecode's record of
// the current stack (a script Tcl evaluates from its text took one).
CmdFrame *running_bytecode_frame(Interp *iPtr)
{
    ExecStack *stack = iPtr->execEnvPtr ? iPtr->execEnvPtr->execStackPtr : nullptr;
    if (!stack || !stack->markerPtr) return nullptr;
    // The block starts at the first aligned word after its marker.
    uintptr_t start = reinterpret_cast<uintptr_t>(stack->markerPtr + 1);
    start = (start + TCL_ALLOCALIGN - 1) & ~static_cast<uintptr_t>(TCL_ALLOCALIGN - 1);
    uintptr_t end = reinterpret_cast<uintptr_t>(stack->endPtr + 1);
    if (start + sizeof(bytecode_run_head) > end) return nullptr;
    bytecode_run_head *head = reinterpret_cast<bytecode_run_head *>(start);
    CmdFrame *frame = &head->cmdFrame;
    if (frame->type != TCL_LOCATION_BC && frame->type != TCL_LOCATION_PREBC) return nullptr;
    if (frame->data.tebc.codePtr != head->codePtr || !head->codePtr) return nullptr;
    if (frame != iPtr->cmdFramePtr && frame->nextPtr != iPtr->cmdFramePtr) return nullptr;
    return frame;
}

// The frame whose call's return after_call_returns is reporting.
const CmdFrame *reported_return = nullptr;

// After a call from older (inlined) bytecode returns under the full trace:
// the commands enclosing the call that take its result as a substituted
// word (`set a [leaf]`) are not invocations there, where the full trace sees
// them (a step or a breakpoint stops there); each is considered as the full
// trace would consider it.
int after_call_returns(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    debug_engine &engine = *static_cast<debug_engine *>(data[0]);
    CmdFrame *frame = static_cast<CmdFrame *>(data[1]);
    const unsigned char *pc = static_cast<const unsigned char *>(data[2]);
    // Added by the trace of the call itself, the callback runs before Tcl
    // leaves the call's level; linked below the call, after.
    bool from_trace = data[3] != nullptr;
    if (result != TCL_OK) return result;
    return lumo::GuardCommand(interp, [&] {
        Interp *iPtr = internal(interp);
        ByteCode *codePtr = frame_code(frame);
        Tcl_HashEntry *entry =
            Tcl_FindHashEntry(iPtr->lineBCPtr, reinterpret_cast<char *>(codePtr));
        if (!entry) return result;
        ExtCmdLoc *locations = static_cast<ExtCmdLoc *>(Tcl_GetHashValue(entry));
        if (locations->type != TCL_LOCATION_SOURCE) return result;
        int at = static_cast<int>(pc - codePtr->codeStart);
        int size = codePtr->numCodeBytes;
        if (at < 0 || at >= size || !invoke_op(codePtr->codeStart[at])) return result;
        const InstructionDesc *table =
            static_cast<const InstructionDesc *>(TclGetInstructionTable());
        command_map map(codePtr);
        std::vector<int> owner(static_cast<size_t>(size), -1);
        for (int i = 0; i < map.size(); ++i)
            for (int b = map.code_start[i]; b < map.code_end[i] && b < size; ++b)
                owner[static_cast<size_t>(b)] = i;
        std::vector<char> invoked(static_cast<size_t>(map.size()), 0);
        int next_event = size;
        for (int q = 0; q < size;) {
            int op = codePtr->codeStart[q];
            if (invoke_op(op) && owner[static_cast<size_t>(q)] >= 0)
                invoked[static_cast<size_t>(owner[static_cast<size_t>(q)])] = 1;
            if (q > at && next_event == size &&
                (invoke_op(op) || op == INST_START_CMD || op == INST_EVAL_STK ||
                 op == INST_EXPR_STK))
                next_event = q;
            int length = table[op].numBytes;
            q += length > 0 ? length : 1;
        }
        for (int child = owner[static_cast<size_t>(at)]; child >= 0;) {
            int outer = -1;
            for (int i = 0; i < map.size(); ++i) {
                if (i == child || map.code_start[i] > map.code_start[child] ||
                    map.code_end[i] < map.code_end[child])
                    continue;
                if (map.code_start[i] == map.code_start[child] &&
                    map.code_end[i] == map.code_end[child] && i > child)
                    continue;
                if (outer < 0 || map.code_end[i] - map.code_start[i] <=
                                     map.code_end[outer] - map.code_start[outer])
                    outer = i;
            }
            if (outer < 0 || invoked[static_cast<size_t>(outer)]) break;
            if (next_event < map.code_end[outer]) break; // something visible comes first
            int type = word_type_holding(codePtr, map, outer, child);
            if (type >= 0 && type != TCL_TOKEN_SIMPLE_WORD &&
                !in_expression(codePtr, map.source_offset[outer])) {
                for (int k = 0; k < locations->nuloc; ++k) {
                    if (locations->loc[k].srcOffset != map.source_offset[outer]) continue;
                    if (locations->loc[k].line && locations->loc[k].line[0] > 0) {
                        Tcl_Obj *description = describe_command(
                            iPtr, frame, locations->path, locations->loc[k].line[0],
                            codePtr->source + map.source_offset[outer], map.source_length[outer]);
                        int level = iPtr->numLevels + (from_trace ? 0 : 1) +
                                    level_adjust(iPtr, frame, outer);
                        // A step from this stop must not watch this call again.
                        const CmdFrame *outer_report = reported_return;
                        reported_return = frame;
                        consider_position(engine, interp, description, level);
                        reported_return = outer_report;
                        Tcl_DecrRefCount(description);
                    }
                    break;
                }
            }
            child = outer;
        }
        return result;
    });
}

bool older_bytecode(Interp *iPtr, const CmdFrame *f)
{
    return f && f->type == TCL_LOCATION_BC && frame_code(f)->compileEpoch != iPtr->compileEpoch;
}

// Whether a call in progress from frame f has after_call_returns already
// (from an earlier step of the session).
bool watched_already(Interp *iPtr, const CmdFrame *f)
{
    for (NRE_callback *r = TOP_CB(iPtr); r; r = r->nextPtr)
        if (r->procPtr == after_call_returns && r->data[1] == f) return true;
    return false;
}

// At the start of a step: every call in progress from older bytecode gets
// after_call_returns linked in just above its caller's bytecode record.
void watch_calls_in_progress(Interp *iPtr, debug_engine &engine)
{
    Tcl_Interp *interp = reinterpret_cast<Tcl_Interp *>(iPtr);
    CmdFrame *current = iPtr->cmdFramePtr;
    if (older_bytecode(iPtr, current) && current != reported_return &&
        !watched_already(iPtr, current))
        Tcl_NRAddCallback(interp, after_call_returns, &engine, current,
                          const_cast<char *>(current->data.tebc.pc), &engine);
    for (CmdFrame *f = current ? current->nextPtr : nullptr; f; f = f->nextPtr) {
        if (!older_bytecode(iPtr, f)) continue;
        void *record = reinterpret_cast<char *>(f) - offsetof(bytecode_run_head, cmdFrame);
        NRE_callback *previous = nullptr, *r = TOP_CB(iPtr);
        for (; r; previous = r, r = r->nextPtr)
            if (r->data[0] == record) break;
        if (!r || !previous) continue;
        if (watched_already(iPtr, f)) continue;
        Tcl_NRAddCallback(interp, after_call_returns, &engine, f,
                          const_cast<char *>(f->data.tebc.pc), nullptr);
        NRE_callback *mine = TOP_CB(iPtr);
        if (mine == previous) continue;
        TOP_CB(iPtr) = mine->nextPtr;
        mine->nextPtr = r;
        previous->nextPtr = mine;
    }
}

// The callback that resumes the bytecode of frame f, when it is waiting
// for a command it called.
NRE_callback *record_of(Interp *iPtr, const CmdFrame *f)
{
    const void *record = reinterpret_cast<const char *>(f) - offsetof(bytecode_run_head, cmdFrame);
    NRE_callback *r = TOP_CB(iPtr);
    while (r && r->data[0] != record)
        r = r->nextPtr;
    return r;
}

// Moves the newest callback to run just before the callback at (which
// stays where it is in the chain).
void link_above(Interp *iPtr, NRE_callback *at)
{
    NRE_callback *mine = TOP_CB(iPtr);
    if (mine == at || mine->nextPtr == at) return;
    TOP_CB(iPtr) = mine->nextPtr;
    NRE_callback *p = TOP_CB(iPtr);
    while (p && p->nextPtr != at)
        p = p->nextPtr;
    if (!p) { // at is the newest one left
        mine->nextPtr = TOP_CB(iPtr);
        TOP_CB(iPtr) = mine;
        return;
    }
    p->nextPtr = mine;
    mine->nextPtr = at;
}

// Whether code holding breakpoints runs bytecode that the fast path cannot
// take over yet: compiled while the full trace was installed (or any, when
// the compile epoch cannot be set back), it would run the rest of its
// commands as fragments of their own under the trace for breakpoint code,
// whose steps the full trace's levels do not follow. The fast path comes
// back when such frames have ended.
bool breakpoint_frames_need_full_trace(Interp *iPtr, const debug_engine &engine)
{
    if (!engine.breakpoint_code_runs()) return false;
    if (iPtr->compileEpoch != engine.fast_epoch + 1) return true;
    bool file_holds = false;
    for (const debug_engine::breakpoint_run &r : engine.breakpoint_runs)
        file_holds = file_holds || (!r.proc && r.holds);
    bool need = false;
    for_each_stack(iPtr, [&](const CallFrame *, const CmdFrame *commands) {
        for (const CmdFrame *f = commands; f && !need; f = f->nextPtr) {
            if (f->type != TCL_LOCATION_BC) continue;
            Proc *procPtr = f->framePtr ? f->framePtr->procPtr : nullptr;
            bool holds = procPtr ? body_holds_breakpoint(iPtr, engine, procPtr) : file_holds;
            need = holds && frame_code(f)->compileEpoch != engine.fast_epoch;
        }
    });
    return need;
}

enum class rescan_outcome { ready, later, not_now };

// Whether bytecode of the top level of file (normalised), or of a namespace
// body in it, runs in a stack.
bool top_level_bytecode_runs(Interp *iPtr, const std::string &file)
{
    Tcl_Interp *interp = reinterpret_cast<Tcl_Interp *>(iPtr);
    bool runs = false;
    for_each_stack(iPtr, [&](const CallFrame *, const CmdFrame *commands) {
        for (const CmdFrame *f = commands; f && !runs; f = f->nextPtr) {
            if (f->type != TCL_LOCATION_BC || (f->framePtr && f->framePtr->procPtr)) continue;
            Tcl_HashEntry *entry = Tcl_FindHashEntry(
                iPtr->lineBCPtr,
                static_cast<const char *>(static_cast<const void *>(frame_code(f))));
            if (!entry) continue;
            const ExtCmdLoc *where = static_cast<ExtCmdLoc *>(Tcl_GetHashValue(entry));
            if (where->type != TCL_LOCATION_SOURCE || !where->path) continue;
            Tcl_Obj *normal = Tcl_FSGetNormalizedPath(interp, where->path);
            runs = normal && file == Tcl_GetString(normal);
        }
    });
    return runs;
}

// After breakpoints changed, before the fast path follows them: the scans
// of their files (once per change: a breakpoint it cannot reach keeps the
// full trace until breakpoints change again; one in a file's top level
// waits while bytecode of that top level runs); every procedure
// holding one wrapped, the bodies compiled for the old ones recompiled at
// their next call, those holding none unwrapped. A procedure running now
// that holds one makes it wait until that frame ends, unless the call runs
// the body compiled for breakpoint lines that include every one it holds
// (it came through its wrapper, which traces it). Code running that holds
// none any more needs no trace.
rescan_outcome rescan_breakpoints(Interp *iPtr, debug_engine &engine)
{
    if (engine.rescanned_changes != engine.breakpoint_changes()) {
        engine.rescanned_changes = engine.breakpoint_changes();
        engine.file_scans.clear();
        engine.full_for_session = false;
        for (const breakpoint &b : engine.breakpoints())
            if (scan_file(engine, b.normalised_name) == SCAN_UNSAFE) engine.full_for_session = true;
        engine.rescan_blocked = engine.full_for_session;
    }
    if (engine.rescan_blocked) return rescan_outcome::not_now;
    // A file's top level that holds a breakpoint now runs traced from its
    // next command; a bytecode of it running now (a loop's body) was
    // compiled without that breakpoint's commands as invocations.
    for (const auto &[file, outcome] : engine.file_scans)
        if (outcome == SCAN_TOP_LEVEL && top_level_bytecode_runs(iPtr, file))
            return rescan_outcome::later;
    bool later = false;
    for_each_stack(iPtr, [&](const CallFrame *calls, const CmdFrame *commands) {
        for (const CallFrame *f = calls; f && !later; f = f->callerPtr)
            later = f->procPtr && body_holds_breakpoint(iPtr, engine, f->procPtr) &&
                    !runs_for_its_breakpoints(iPtr, engine, f, commands);
    });
    if (later) return rescan_outcome::later;
    Tcl_Interp *interp = reinterpret_cast<Tcl_Interp *>(iPtr);
    for_each_command(iPtr->globalNsPtr, [&](Command *c) {
        wrap_if_needed(interp, engine, reinterpret_cast<Tcl_Command>(c));
    });
    // Code running now that holds no breakpoint any more needs no trace.
    for (debug_engine::breakpoint_run &r : engine.breakpoint_runs) {
        auto scan = engine.file_scans.find(r.file);
        r.holds = r.proc ? body_holds_breakpoint(iPtr, engine,
                                                 static_cast<Proc *>(const_cast<void *>(r.proc)))
                         : scan != engine.file_scans.end() && scan->second == SCAN_TOP_LEVEL;
    }
    ++engine.own_generation;
    engine.scanned_changes = engine.breakpoint_changes();
    return rescan_outcome::ready;
}

} // namespace

void tclint_debug_install(Tcl_Interp *interp, debug_engine &engine, Tcl_CmdObjTraceProc *trace)
{
    engine.interp = interp;
    engine.trace_proc = trace;
    const char *forced = getenv("LUMO_DEBUG_FULL_TRACE");
    bool fast = tclint_usable() && !(forced && std::strcmp(forced, "1") == 0);
    for (const breakpoint &b : engine.breakpoints())
        if (fast && scan_file(engine, b.normalised_name) == SCAN_UNSAFE) fast = false;
    if (!fast) {
        engine.full_trace = Tcl_CreateObjTrace(interp, 256, 0, trace, &engine, nullptr);
        return;
    }
    engine.fast_session = true;
    engine.scanned_changes = engine.breakpoint_changes();
    Command *proc =
        reinterpret_cast<Command *>(Tcl_FindCommand(interp, "::proc", nullptr, TCL_GLOBAL_ONLY));
    Command *source =
        reinterpret_cast<Command *>(Tcl_FindCommand(interp, "::source", nullptr, TCL_GLOBAL_ONLY));
    Command *interp_cmd =
        reinterpret_cast<Command *>(Tcl_FindCommand(interp, "::interp", nullptr, TCL_GLOBAL_ONLY));
    if (!proc || !source || !source->nreProc || !interp_cmd || !interp_cmd->nreProc ||
        !watch_raised_errors(interp)) {
        engine.fast_session = false;
        engine.full_trace = Tcl_CreateObjTrace(interp, 256, 0, trace, &engine, nullptr);
        return;
    }
    tcl_proc_command = proc->objProc;
    proc->objProc = proc_command;
    tcl_source_nr = source->nreProc;
    source->nreProc = source_nr;
    source->objProc = source_command;
    tcl_interp_command = interp_cmd->objProc;
    tcl_interp_nr = interp_cmd->nreProc;
    interp_cmd->objProc = interp_command;
    interp_cmd->nreProc = interp_nr;

    learn_coroutine_command(interp);
    Tcl_LimitAddHandler(interp, TCL_LIMIT_COMMANDS, raise_command_limit, nullptr, nullptr);
    raise_command_limit(nullptr, interp);
    Tcl_LimitTypeSet(interp, TCL_LIMIT_COMMANDS);
    engine.pause_handler = Tcl_AsyncCreate(pause_handler, &engine);
    watch_link_async(engine.pause_handler);
    engine.error_trace_handler = Tcl_AsyncCreate(error_trace_handler, &engine);
    Tcl_TraceVar2(interp, "::errorInfo", nullptr, ERROR_TRACE_FLAGS, error_logged, &engine);
}

int tclint_debug_eval_file(Tcl_Interp *interp, debug_engine &engine, const char *path)
{
    Tcl_Obj *name = Tcl_NewStringObj(path, -1);
    Tcl_IncrRefCount(name);
    unsigned entered = prepare_file(interp, engine, name);
    int code = Tcl_FSEvalFileEx(interp, name, nullptr);
    if (entered) leave_breakpoint_code(interp, engine, entered);
    Tcl_DecrRefCount(name);
    return code;
}

void tclint_debug_go_full(Tcl_Interp *interp, debug_engine &engine, bool step)
{
    engine.fast_wanted = false;
    if (engine.full_trace) return;
    fragments_possible = true;
    stop_run_trace(interp, engine);
    engine.fast_epoch = internal(interp)->compileEpoch;
    engine.full_trace = Tcl_CreateObjTrace(interp, 256, 0, engine.trace_proc, &engine, nullptr);
    if (step) watch_calls_in_progress(internal(interp), engine);
    engine.check_stepping();
}

bool tclint_debug_go_fast(Tcl_Interp *interp, debug_engine &engine)
{
    engine.fast_wanted = false;
    if (!engine.fast_session || !engine.full_trace) return false;
    // A breakpoint the fast path cannot reach keeps the full trace until
    // breakpoints change.
    if (engine.full_for_session && engine.breakpoint_changes() == engine.rescanned_changes)
        return false;
    if (engine.breakpoint_changes() != engine.scanned_changes) {
        rescan_outcome outcome = rescan_breakpoints(internal(interp), engine);
        engine.fast_wanted = outcome == rescan_outcome::later;
        if (outcome != rescan_outcome::ready) return false;
    }
    Interp *iPtr = internal(interp);
    if (breakpoint_frames_need_full_trace(iPtr, engine)) {
        engine.fast_wanted = true;
        return false;
    }
    Tcl_DeleteTrace(interp, engine.full_trace);
    engine.full_trace = nullptr;
    // Installing and deleting the full trace each moved the compile epoch
    // on. When nothing else did, the bytecode compiled before it (inlined)
    // is valid again as it was: frames running it go on without fragments,
    // and nothing is compiled again. Bytecode compiled meanwhile (without
    // inlining) is then of a later epoch, recompiled where it runs again.
    if (iPtr->compileEpoch == engine.fast_epoch + 2) iPtr->compileEpoch = engine.fast_epoch;
    // Code with breakpoints still running goes on under the trace that
    // leaves inlining alone.
    if (engine.breakpoint_code_runs()) start_run_trace(interp, engine);
    engine.check_stepping();
    return true;
}

void tclint_debug_keep_full_trace(Tcl_Interp *interp, const debug_engine &engine)
{
    Interp *iPtr = internal(interp);
    if (!engine.full_trace || (iPtr->flags & DONT_COMPILE_CMDS_INLINE)) return;
    iPtr->flags |= DONT_COMPILE_CMDS_INLINE;
    ++iPtr->compileEpoch;
}

namespace
{

// Which commands of a bytecode are on lines of its file that hold no
// breakpoint; none when Tcl keeps no file for it.
std::vector<char> quiet_commands(Interp *iPtr, const debug_engine &engine, const ByteCode *codePtr,
                                 const command_map &map)
{
    std::vector<char> quiet(static_cast<size_t>(map.size()), 0);
    Tcl_HashEntry *entry = Tcl_FindHashEntry(
        iPtr->lineBCPtr, reinterpret_cast<char *>(const_cast<ByteCode *>(codePtr)));
    if (!entry) return quiet;
    const ExtCmdLoc *locations = static_cast<ExtCmdLoc *>(Tcl_GetHashValue(entry));
    if (locations->type != TCL_LOCATION_SOURCE || !locations->path) return quiet;
    std::string file = Tcl_GetString(locations->path);
    std::unordered_map<int, int> line_at; // source offset -> line
    for (int k = 0; k < locations->nuloc; ++k)
        if (locations->loc[k].line && locations->loc[k].line[0] > 0)
            line_at[locations->loc[k].srcOffset] = locations->loc[k].line[0];
    for (int i = 0; i < map.size(); ++i) {
        auto line = line_at.find(map.source_offset[i]);
        quiet[static_cast<size_t>(i)] =
            line != line_at.end() && !engine.has_breakpoint(file, line->second);
    }
    return quiet;
}

} // namespace

bool tclint_debug_quiet_command(Tcl_Interp *interp, const debug_engine &engine)
{
    Interp *iPtr = internal(interp);
    const CmdFrame *f = iPtr->cmdFramePtr;
    if (!f || f->type != TCL_LOCATION_BC) return false;
    const ByteCode *codePtr = frame_code(f);
    // Older bytecode runs its commands as fragments, which need the trace.
    if (codePtr->compileEpoch != iPtr->compileEpoch) return false;
    code_facts &facts = facts_of(codePtr);
    if (facts.quiet.empty() || facts.quiet_changes != engine.breakpoint_changes()) {
        facts.quiet = quiet_commands(iPtr, engine, codePtr, facts.map);
        facts.quiet_changes = engine.breakpoint_changes();
    }
    int pc = static_cast<int>(reinterpret_cast<const unsigned char *>(f->data.tebc.pc) -
                              codePtr->codeStart);
    int command = facts.at(pc);
    return command >= 0 && facts.quiet[static_cast<size_t>(command)];
}

void tclint_debug_compile_callee(Tcl_Interp *interp, debug_engine &engine, Tcl_Command token)
{
    Command *cmdPtr = reinterpret_cast<Command *>(token);
    // Deleted while stopped (Tcl holds the record until the call is over,
    // and looks the command up again).
    if (!engine.run_trace || !cmdPtr || (cmdPtr->flags & CMD_IS_DELETED) ||
        cmdPtr->objProc != TclObjInterpProc)
        return;
    Proc *procPtr = static_cast<Proc *>(cmdPtr->objClientData);
    Tcl_Obj *body = procPtr->bodyPtr;
    Interp *iPtr = internal(interp);
    if (body->typePtr == bytecode_type()) {
        const ByteCode *codePtr = static_cast<ByteCode *>(body->internalRep.twoPtrValue.ptr1);
        if (codePtr->compileEpoch == iPtr->compileEpoch && codePtr->nsPtr == cmdPtr->nsPtr &&
            codePtr->nsEpoch == cmdPtr->nsPtr->resolverEpoch && codePtr->procPtr == procPtr &&
            reinterpret_cast<Interp *>(*codePtr->interpHandle) == iPtr)
            return;
    }
    // One that holds a breakpoint and is not wrapped yet keeps every
    // command an invocation, which the trace sees.
    if (body_holds_breakpoint(iPtr, engine, procPtr)) return;
    Tcl_Obj *name = Tcl_NewObj();
    Tcl_IncrRefCount(name);
    Tcl_GetCommandFullName(interp, token, name);
    int saved = iPtr->flags & DONT_COMPILE_CMDS_INLINE;
    iPtr->flags &= ~DONT_COMPILE_CMDS_INLINE;
    if (TclProcCompileProc(interp, procPtr, body, cmdPtr->nsPtr, "body of proc",
                           Tcl_GetString(name)) != TCL_OK)
        Tcl_ResetResult(interp); // the call compiles it again and reports
    iPtr->flags |= saved;
    Tcl_DecrRefCount(name);
}

bool tclint_debug_in_fast_copy(Tcl_Interp *interp)
{
    if (fast_copies.empty()) return false;
    const CmdFrame *framePtr = internal(interp)->cmdFramePtr;
    if (!framePtr || framePtr->type != TCL_LOCATION_BC) return false;
    const ByteCode *codePtr = frame_code(framePtr);
    auto found = fast_copies.find(codePtr);
    if (found == fast_copies.end()) return false;
    long pc = static_cast<long>(reinterpret_cast<const unsigned char *>(framePtr->data.tebc.pc) -
                                codePtr->codeStart);
    return pc >= 0 && pc < static_cast<long>(found->second.size()) &&
           found->second[static_cast<size_t>(pc)];
}

bool tclint_debug_finish_fast(Tcl_Interp *interp, debug_engine &engine, Tcl_NRPostProc *done,
                              ClientData data0, ClientData data1)
{
    Interp *iPtr = internal(interp);
    CmdFrame *current = iPtr->cmdFramePtr;
    if (!current || current->type != TCL_LOCATION_BC) return false;
    const ByteCode *codePtr = frame_code(current);
    int pc = static_cast<int>(reinterpret_cast<const unsigned char *>(current->data.tebc.pc) -
                              codePtr->codeStart);
    // A command nested in braced words compiled in place ends its level
    // inside this bytecode, where nothing can be linked.
    if (braced_nesting(codePtr, pc, -1) != 0) return false;
    CmdFrame *caller = current->nextPtr;
    if (caller && caller->type != TCL_LOCATION_BC) {
        // A caller evaluating commands from text (a file's top level) calls
        // each through the trace: done runs as this bytecode ends.
        NRE_callback *own = record_of(iPtr, current);
        if (!own) return false;
        Tcl_NRAddCallback(interp, done, data0, data1, nullptr, nullptr);
        NRE_callback *mine = TOP_CB(iPtr);
        TOP_CB(iPtr) = mine->nextPtr;
        mine->nextPtr = own->nextPtr;
        own->nextPtr = mine;
        return true;
    }
    if (!caller) return false;
    NRE_callback *r = record_of(iPtr, caller);
    if (!r || r == TOP_CB(iPtr)) return false;
    // The report of the caller's commands that take the call's result, as a
    // step out watches it; done runs just before it.
    NRE_callback *watch = nullptr;
    for (NRE_callback *c = TOP_CB(iPtr); c != r && !watch; c = c->nextPtr)
        if (c->procPtr == after_call_returns && c->data[1] == caller) watch = c;
    if (!watch) {
        Tcl_NRAddCallback(interp, after_call_returns, &engine, caller,
                          const_cast<char *>(caller->data.tebc.pc), nullptr);
        watch = TOP_CB(iPtr);
        link_above(iPtr, r);
    }
    Tcl_NRAddCallback(interp, done, data0, data1, nullptr, nullptr);
    link_above(iPtr, watch);
    return true;
}

void tclint_debug_note_call(Tcl_Interp *interp, debug_engine &engine)
{
    Interp *iPtr = internal(interp);
    CmdFrame *f = iPtr->cmdFramePtr;
    if (!older_bytecode(iPtr, f)) return;
    Tcl_NRAddCallback(interp, after_call_returns, &engine, f, const_cast<char *>(f->data.tebc.pc),
                      &engine);
}

int tclint_debug_level_adjust(Tcl_Interp *interp)
{
    Interp *iPtr = internal(interp);
    return level_adjust(iPtr, iPtr->cmdFramePtr, -1);
}

void tclint_capture_return(Tcl_Interp *interp, debug_engine &engine)
{
    Interp *iPtr = internal(interp);
    CallFrame *var = iPtr->varFramePtr;
    Proc *procPtr = var ? var->procPtr : nullptr;
    if (!procPtr) return;
    // The frame of the procedure's body in this call: its bytecode record's
    // callback (Tcl's resumption of the body after the command it invoked)
    // sits just above the one that ends the call; while the body itself
    // runs (a pause, an error it logs), that one is the newest.
    auto is_body = [&](const CmdFrame *f) {
        return f && (f->type == TCL_LOCATION_BC || f->type == TCL_LOCATION_PREBC) &&
               f->framePtr == var && frame_code(f)->procPtr == procPtr;
    };
    CmdFrame *body = nullptr;
    for (CmdFrame *f = iPtr->cmdFramePtr; f; f = f->nextPtr)
        if (is_body(f)) body = f;
    CmdFrame *running = running_bytecode_frame(iPtr);
    if (!body && is_body(running)) body = running;
    if (!body) return;
    void *record = reinterpret_cast<char *>(body) - offsetof(bytecode_run_head, cmdFrame);
    NRE_callback *ending = nullptr;
    for (NRE_callback *r = TOP_CB(iPtr); r && !ending; r = r->nextPtr)
        if (r->data[0] == record) ending = r->nextPtr;
    if (!ending && body == running) ending = TOP_CB(iPtr);
    if (!ending) return;
    captured_frame = var;
    Tcl_NRAddCallback(interp, procedure_returned, &engine, var, nullptr, nullptr);
    NRE_callback *mine = TOP_CB(iPtr);
    TOP_CB(iPtr) = mine->nextPtr;
    mine->nextPtr = ending->nextPtr;
    ending->nextPtr = mine;
}
