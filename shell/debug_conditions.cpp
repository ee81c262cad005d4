// Breakpoint options: see debug_conditions.h.
#include "debug_conditions.h"

#include "debug_engine.h"
#include "debug_error_vars.h"
#include "shell_tclint.h"
#include "socket.h"

#include <lumo/link_protocol.h>
#include <lumo/log_message.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tag = lumo::link::tag;

namespace
{

held new_held(const std::string &text)
{
    // Passes the size explicitly, so the whole string is kept, NULs included.
    return held(Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
}

// Whether text parses as an expression; the parser's message otherwise.
bool is_expression(Tcl_Interp *interp, const std::string &text, std::string &error)
{
    // Only parses; nothing is evaluated. The parser's message is taken from the result, which is
    // then reset.
    Tcl_Parse parse;
    int code = Tcl_ParseExpr(interp, text.data(), static_cast<int>(text.size()), &parse);
    if (code == TCL_OK) {
        Tcl_FreeParse(&parse);
        return true;
    }
    error = Tcl_GetStringResult(interp);
    Tcl_ResetResult(interp);
    return false;
}

// "N" or "== N" (also "= N"), ">= N", "> N", "% N" (N above 0), spaces
// anywhere between.
bool parse_hit_condition(const std::string &text, char &op, long &n)
{
    // op is '=' for equality, 'g' for >=, '>' for greater and '%' for modulo. ">=" is tested
    // before the one-character operators so that ">= 3" is not read as ">" followed by "= 3". For
    // " % 4 ", op is '%' and n is 4.
    size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
    };
    skip();
    op = '=';
    if (text.compare(i, 2, ">=") == 0) {
        op = 'g';
        i += 2;
    } else if (text.compare(i, 2, "==") == 0) {
        i += 2;
    } else if (i < text.size() && std::strchr("=>%", text[i])) {
        op = text[i] == '=' ? '=' : text[i];
        ++i;
    }
    skip();
    size_t digits = i;
    // Digits only, so a sign such as "-1" is refused.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    if (i == digits) return false;
    errno = 0;
    n = std::strtol(text.c_str() + digits, nullptr, 10);
    // An overflowing count is clamped to LONG_MAX.
    if (errno == ERANGE) n = LONG_MAX;
    skip();
    // Trailing text is refused, and so is "% 0", which hit_condition_met would otherwise divide
    // by.
    return i == text.size() && !(op == '%' && n == 0);
}

// Splits a log message into text and {expressions} (lumo/log_message.h).
// False for a brace that is never closed.
bool parse_log(const std::string &message, std::vector<breakpoint_condition::log_piece> &pieces)
{
    std::vector<lumo::log_message_piece> split;
    if (!lumo::split_log_message(message, split)) return false;
    for (const lumo::log_message_piece &p : split)
        pieces.push_back({p.text, p.expression ? new_held(*p.expression) : held()});
    return true;
}

// Reads "FILE LINE ID CONDITION HITS LOG" into b; interp only parses.
bool parse_options(Tcl_Interp *interp, const std::vector<std::string> &words,
                   breakpoint_condition &b, std::string &error)
{
    // The caller has checked FILE and LINE; here an empty CONDITION, HITS or LOG means that option
    // is absent.
    const std::string &condition = words[3], &hits = words[4], &log = words[5];
    if (!condition.empty()) {
        std::string why;
        if (!is_expression(interp, condition, why)) {
            error = "bad condition \"" + condition + "\": " + why;
            return false;
        }
        b.condition = new_held(condition);
    }
    if (!hits.empty() && !parse_hit_condition(hits, b.hit_operator, b.hit_count)) {
        error = "hit condition \"" + hits + "\" is not N, == N, >= N, > N or % N";
        return false;
    }
    if (!log.empty() && !parse_log(log, b.log)) {
        error = "log message \"" + log + "\" has a { without its }";
        return false;
    }
    b.has_log = !log.empty();
    b.id = words[2];
    return true;
}

// Sets the options of a breakpoint the engine has; the reply.
std::string set_options(debug_engine &engine, Tcl_Interp *interp, const std::string &payload)
{
    std::vector<std::string> words;
    // The payload must be a Tcl list of exactly six words.
    if (!list_words(payload, words) || words.size() != 6)
        return tag::ERROR + std::string("not \"FILE LINE ID CONDITION HITS LOG\": ") + payload +
               tag::ERROR_END;
    char *end = nullptr;
    long line = std::strtol(words[1].c_str(), &end, 10);
    // The line must be a whole positive int; "12a" and "0" are refused.
    if (words[1].empty() || *end || line <= 0 || line > INT_MAX)
        return tag::ERROR + std::string("bad line \"") + words[1] + "\"" + tag::ERROR_END;
    // The file is normalised so that it matches the engine's breakpoint keys.
    std::string file = engine.normaliser.normalise(words[0].c_str());
    if (!engine.has_breakpoint(file, static_cast<int>(line)))
        return tag::ERROR + std::string("no breakpoint at ") + words[0] + ":" + words[1] +
               tag::ERROR_END;
    breakpoint_condition b;
    std::string error;
    if (!parse_options(interp, words, b, error)) return tag::ERROR + error + tag::ERROR_END;
    breakpoint_condition_state &state = engine.conditions;
    // asked makes take_hit_section report a section from now on.
    state.asked = true;
    std::map<int, breakpoint_condition> &lines = state.by_file[file];
    auto old = lines.find(static_cast<int>(line));
    std::string old_condition = old != lines.end() ? old->second.condition.text() : "";
    // A condition that was added, removed or changed in text is reported to the engine.
    if (old_condition != b.condition.text()) engine.note_condition_change();
    // A zero hit_operator counts as no hit condition. With every option empty the entry goes, as
    // does the file's map once it is empty; the reply still carries the id.
    if (!b.condition.present() && !b.hit_operator && !b.has_log) {
        if (old != lines.end()) lines.erase(old);
        if (lines.empty()) state.by_file.erase(file);
        return tag::INFO + b.id + tag::INFO_END;
    }
    // The hit count carries over only for the same id; another id starts from the default count.
    if (old != lines.end() && old->second.id == b.id) b.hits = old->second.hits;
    lines[static_cast<int>(line)] = b;
    return tag::INFO + b.id + tag::INFO_END;
}

// An expression evaluated where the command about to run is, out of the
// debugger's sight, leaving the interpreter as it was.
int evaluate(debug_engine &engine, Tcl_Interp *interp, Tcl_Obj *expression, std::string &text)
{
    // The trace is suspended so that evaluation is never traced or stopped, and error_vars_kept
    // keeps the error variables across it. text gets the value, or the error message.
    trace_suspension suspended(interp);
    error_vars_kept kept(interp, engine.conditions.error_vars);
    Tcl_Obj *value = nullptr;
    int code = Tcl_ExprObj(interp, expression, &value);
    if (code == TCL_OK) {
        text = Tcl_GetString(value);
        Tcl_DecrRefCount(value);
    } else {
        text = Tcl_GetStringResult(interp);
    }
    return code;
}

// Whether the condition holds: true also for a value that is not a boolean.
// An error leaves its message in error.
bool condition_holds(debug_engine &engine, Tcl_Interp *interp, Tcl_Obj *condition, bool &failed,
                     std::string &error)
{
    trace_suspension suspended(interp);
    error_vars_kept kept(interp, engine.conditions.error_vars);
    Tcl_Obj *value = nullptr;
    // A failed condition returns true with failed set; decide_pass then gives the error verdict
    // without counting a hit.
    failed = Tcl_ExprObj(interp, condition, &value) != TCL_OK;
    if (failed) {
        error = Tcl_GetStringResult(interp);
        return true;
    }
    int truth = 0;
    // A non-boolean value such as "abc" counts as true.
    if (Tcl_GetBooleanFromObj(nullptr, value, &truth) != TCL_OK) truth = 1;
    Tcl_DecrRefCount(value);
    return truth != 0;
}

bool hit_condition_met(const breakpoint_condition &b)
{
    // With % 3, hits 3, 6 and 9 meet the condition. No operator (default) is always met.
    switch (b.hit_operator) {
    case '=':
        return b.hits == b.hit_count;
    case 'g':
        return b.hits >= b.hit_count;
    case '>':
        return b.hits > b.hit_count;
    case '%':
        return b.hits % b.hit_count == 0;
    default:
        return true;
    }
}

// Sends the log message of b, its expressions evaluated where the script is.
void send_log(Tcl_Interp *interp, debug_engine &engine, const breakpoint_condition &b,
              const char *file, int line)
{
    std::string text;
    // Each piece is its text, then its expression's value or "<error: message>".
    for (const breakpoint_condition::log_piece &piece : b.log) {
        text += piece.text;
        if (!piece.expression.present()) continue;
        std::string value;
        int code = evaluate(engine, interp, piece.expression.get(), value);
        text += code == TCL_OK ? value : "<error: " + value + ">";
    }
    send_signal(lumo::link::LOG_MESSAGE);
    // A true return means a pause arrived while the message was sent; it is kept as pause_pending.
    if (send_message_noting_break(list_text({b.id, file, std::to_string(line), text}).c_str()))
        engine.pause_pending = true; // a pause that crossed the message
}

// The condition is tested first, so hits count only where it is true. For condition "$i > 2" with
// hits ">= 2", i=3 makes hits 1 and passes, and i=4 makes hits 2 and stops. A log point sends its
// message and passes instead of stopping.
hit_verdict decide_pass(debug_engine &engine, Tcl_Interp *interp, breakpoint_condition &b,
                        const char *file, int line)
{
    b.pass.error.clear();
    if (b.condition.present()) {
        bool failed = false;
        if (!condition_holds(engine, interp, b.condition.get(), failed, b.pass.error))
            return hit_verdict::pass;
        if (failed) return hit_verdict::error;
    }
    ++b.hits;
    if (!hit_condition_met(b)) return hit_verdict::pass;
    if (b.has_log) {
        send_log(interp, engine, b, file, line);
        return hit_verdict::pass;
    }
    return hit_verdict::stop;
}

} // namespace

// Gives the reply the IDE gets for one breakpoint's options.
std::string serve_breakpoint_options(debug_engine &engine, Tcl_Interp *interp,
                                     const std::string &payload)
{
    return set_options(engine, interp, payload);
}

void set_breakpoint_options(debug_engine &engine, const char *list)
{
    // Each item is a six-word option list. Replies are discarded, so a bad item is simply skipped;
    // parsing uses the normaliser's interpreter.
    engine.conditions.asked = true;
    std::vector<std::string> items;
    list_words(list, items);
    for (const std::string &item : items)
        set_options(engine, engine.normaliser.interp(), item);
}

void prune_breakpoint_options(debug_engine &engine)
{
    auto &by_file = engine.conditions.by_file;
    // Drops the options of breakpoints the engine no longer has, and then any file left without
    // any.
    for (auto file = by_file.begin(); file != by_file.end();) {
        for (auto line = file->second.begin(); line != file->second.end();) {
            if (engine.has_breakpoint(file->first, line->first))
                ++line;
            else
                line = file->second.erase(line);
        }
        if (file->second.empty())
            file = by_file.erase(file);
        else
            ++file;
    }
}

bool breakpoint_hit_stops(debug_engine &engine, Tcl_Interp *interp, const char *file, int line,
                          int level)
{
    breakpoint_condition_state &state = engine.conditions;
    auto lines = state.by_file.find(std::string_view(file));
    // Without options a breakpoint stops as a plain one.
    if (lines == state.by_file.end()) return true;
    auto found = lines->second.find(line);
    if (found == lines->second.end()) return true;
    breakpoint_condition &b = found->second;
    // The commands of one line at one level are one pass, until its first
    // command runs again (the next round of a loop) or another execution of
    // the line starts (another frame).
    // The commands of a fragment of an older frame (after a switch to the
    // full trace) are placed in that frame, since each round runs a new one.
    command_key key;
    // The offset stays -1 unless the fast path's own placement gives one.
    long offset = -1;
    if (tclint_usable())
        tclint_pass_place(interp, &key.frame, &key.place, &offset);
    else
        key = current_command_key(interp);
    // Take a line "a; b": a starts a pass and b reuses its verdict. In the next loop round, a
    // comes back at the same place and offset, so a new pass is decided.
    bool same_pass = b.pass.started && b.pass.level == level && b.pass.first.frame == key.frame &&
                     !(b.pass.first.place == key.place && b.pass.first_offset == offset);
    if (!same_pass) {
        b.pass.started = true;
        b.pass.level = level;
        b.pass.first = key;
        b.pass.first_offset = offset;
        b.pass.verdict = decide_pass(engine, interp, b, file, line);
    }
    // Kept for take_hit_section. An error verdict stops as well.
    state.decided = &b;
    return b.pass.verdict != hit_verdict::pass;
}

std::string take_hit_section(debug_engine &engine)
{
    breakpoint_condition_state &state = engine.conditions;
    const breakpoint_condition *b = state.decided;
    state.decided = nullptr;
    if (!state.asked) return "";
    if (!b) return "none";
    switch (b->pass.verdict) {
    case hit_verdict::stop:
        return list_text({"stop", b->id});
    case hit_verdict::error:
        return list_text({"error", b->id, b->pass.error});
    default:
        return list_text({"pass", b->id});
    }
}
