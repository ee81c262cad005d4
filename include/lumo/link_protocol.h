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
    REMOVE_WATCH_VARIABLE = 71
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

// The reply to GETVAR and EVAL: [INFO]value[/INFO] or [ERROR]message[/ERROR].
inline constexpr char INFO[] = "[INFO]";
inline constexpr char INFO_END[] = "[/INFO]";
inline constexpr char ERROR[] = "[ERROR]";
inline constexpr char ERROR_END[] = "[/ERROR]";

} // namespace tag

} // namespace lumo::link

#endif // LUMO_LINK_PROTOCOL_H
