// The link between a shell (lumocon, lumowin) and an IDE (the peer library in
// shell/ide, hence lumodbg and lumodap): the kind codes of its headers, the
// header itself and the tags of the report texts. Both sides use these
// definitions, so a code or a tag is written down once.
//
// Every exchange starts with a header of three native-endian signed 32-bit
// integers. A MESSAGE header announces a payload of `length` bytes,
// each part acknowledged by the receiver; every other header is a signal.
#ifndef LUMO_LINK_PROTOCOL_H
#define LUMO_LINK_PROTOCOL_H

#include <stdint.h>

namespace lumo::link
{

enum Kind : int32_t {
    ERROR_MESSAGE = 10, // the shell reports a script error; a message follows
    MESSAGE = 11,       // a payload follows
    ACK = 13,
    EVAL = 20,
    RUN = 30,
    STEP_OUT = 31,
    STEP_INTO = 32, // also the shell's "stopped" signal, before the stop report
    STEP_OVER = 33,
    TOGGLE_BREAKPOINT = 34,
    CLEAR_ALL_BREAKPOINTS = 35,
    RUN_TO_CURSOR = 36,
    GETVAR = 37,
    BREAK = 38,
    ADD_WATCH_VARIABLE = 70,
    REMOVE_WATCH_VARIABLE = 71,
    // Ours, beyond the original link: a shell only acts on them when an IDE
    // sends them, so an IDE that never does sees no change.
    //
    // WATCHPOINT, while stopped, with a message: the Tcl list
    // "add ID MODE LEVEL NAME" (MODE write, read or access; LEVEL the
    // `info level` of the frame NAME is read in) or "delete ID". The reply
    // is [INFO]global[/INFO] or [INFO]local LEVEL[/INFO] (a local is deleted
    // when its frame returns), or [ERROR]why[/ERROR].
    WATCHPOINT = 72,
    // CATCH_ERRORS, while stopped, with a message: the whole list of error
    // stops, each "ID MODE PATTERN" (MODE uncaught or raised; PATTERN "" for
    // every error, else an errorCode prefix or a glob on the message). The
    // project file's CATCH element gives the first list. Reply as WATCHPOINT.
    CATCH_ERRORS = 73,
    // CAPTURE_RETURN, a signal while stopped: the next stop report carries
    // the result of the stopped frame's procedure if it returns before then.
    CAPTURE_RETURN = 74,
    // BREAKPOINT_OPTIONS, while stopped, with a message: the Tcl list
    // "FILE LINE ID CONDITION HITS LOG" for the breakpoint FILE LINE (named
    // as TOGGLE_BREAKPOINT names it), so that the shell decides its hits
    // without asking the IDE. Each pass over the line (its commands at one
    // level, until the first of them runs again) is decided once:
    // CONDITION, an expression evaluated in the frame of the hit, must be
    // true (a value that is not a boolean counts as true; one that fails to
    // evaluate stops, and the report's HIT section says why); the pass then
    // counts as a hit, and HITS says whether that hit stops ("N" or "== N"
    // the Nth, ">= N", "> N", "% N" every Nth); LOG, text in which {EXPR}
    // is replaced by the expression's value, is sent as a LOG_MESSAGE in
    // place of the stop. "" leaves out any of the three; all three "" make
    // every pass stop again. ID is the IDE's number for the breakpoint: a
    // new ID counts hits from 0, the same ID keeps its count. The project
    // file's BREAKPOINT_OPTIONS element (a list of such lists, possibly
    // empty) gives the first ones. The reply is [INFO]ID[/INFO], or
    // [ERROR]why[/ERROR] for no such breakpoint, a condition that is not an
    // expression, a HITS that is none of the forms, or an unmatched brace
    // in LOG.
    BREAKPOINT_OPTIONS = 75,
    // LOG_MESSAGE, from the shell while the script runs, then a message:
    // the Tcl list "ID FILE LINE TEXT", breakpoint ID's log text at FILE LINE.
    LOG_MESSAGE = 76
};

struct Header {
    int32_t kind = 0;
    int32_t length = 0;   // payload bytes for a MESSAGE header, else 0
    int32_t reserved = 0; // 0 when sent, ignored when received
};
static_assert(sizeof(Header) == 12, "the header is three 32-bit integers, no padding");

// The tags of the report texts.
namespace tag
{

// The stop report: [WHERE]frame[/WHERE][WATCH]...[/WATCH][LOCALS]...
// [/LOCALS][GLOBALS]...[/GLOBALS]; the error report: [WHERE]frame[/WHERE]
// [MESSAGE]<ERROR_HEADING>errorInfo<CODE_HEADING>errorCode\n[/MESSAGE].
inline constexpr char WHERE[] = "[WHERE]";
inline constexpr char WHERE_END[] = "[/WHERE]";
inline constexpr char WATCH[] = "[WATCH]";
inline constexpr char WATCH_END[] = "[/WATCH]";
inline constexpr char LOCALS[] = "[LOCALS]";
inline constexpr char LOCALS_END[] = "[/LOCALS]";
inline constexpr char GLOBALS[] = "[GLOBALS]";
inline constexpr char GLOBALS_END[] = "[/GLOBALS]";
inline constexpr char MESSAGE[] = "[MESSAGE]";
inline constexpr char MESSAGE_END[] = "[/MESSAGE]";
inline constexpr char ERROR_HEADING[] = "----- Error Message -----\n";
inline constexpr char CODE_HEADING[] = "\n\n----- Error Code -----\n";

// Optional sections after GLOBALS, only in stops the IDE asked for with the
// messages above, each as the length of its text in decimal, a space and the
// text (so no text can end a section early):
//   [STOP]N list[/STOP] why the script stopped, a Tcl list:
//       watch ID OPERATION NAME OLD NEW  (OPERATION write, read or unset)
//       scope ID NAME                    (a local's frame returned; deleted)
//       error ID MODE MESSAGE ERRORCODE ERRORINFO
//   [RETURN]N list[/RETURN] "PROC CODE VALUE": what the procedure of a
//       CAPTURE_RETURN returned (CODE is Tcl's completion code, 0 for ok).
inline constexpr char STOP[] = "[STOP]";
inline constexpr char STOP_END[] = "[/STOP]";
inline constexpr char RETURN[] = "[RETURN]";
inline constexpr char RETURN_END[] = "[/RETURN]";
// After RETURN, in every stop report once the IDE gave breakpoint options
// (the project file's BREAKPOINT_OPTIONS element, or the message):
//   [HIT]N list[/HIT] what the options decided at the stopped command:
//       none         (no breakpoint with options there)
//       stop ID      (the hit stops)
//       pass ID      (no hit, or a hit that does not stop: the stop has
//                     another cause, a step or a pause)
//       error ID MESSAGE  (the condition failed to evaluate)
inline constexpr char HIT[] = "[HIT]";
inline constexpr char HIT_END[] = "[/HIT]";

// The reply to GETVAR and EVAL: [INFO]value[/INFO] or [ERROR]message[/ERROR].
inline constexpr char INFO[] = "[INFO]";
inline constexpr char INFO_END[] = "[/INFO]";
inline constexpr char ERROR[] = "[ERROR]";
inline constexpr char ERROR_END[] = "[/ERROR]";

} // namespace tag

} // namespace lumo::link

#endif // LUMO_LINK_PROTOCOL_H
