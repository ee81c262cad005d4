// IDE link and message framing (module socket): the TCP connection to the IDE,
// the 12-byte link_header, signals and doubly acknowledged messages.
#ifndef LUMO_SHELL_SOCKET_H
#define LUMO_SHELL_SOCKET_H

#include <stdint.h>

// Kind codes of the link protocol.
enum {
    DEBUG_ERROR_MESSAGE = 10,
    DEBUG_MESSAGE = 11,
    DEBUG_ACK = 13,
    DEBUG_EVAL = 20,
    DEBUG_RUN = 30,
    DEBUG_STEP_OUT = 31,
    DEBUG_STEP_INTO = 32,
    DEBUG_STEP_OVER = 33,
    DEBUG_TOGGLE_BREAKPOINT = 34,
    DEBUG_CLEAR_ALL_BREAKPOINTS = 35,
    DEBUG_RUN_TO_CURSOR = 36,
    DEBUG_GETVAR = 37,
    DEBUG_BREAK = 38,
    DEBUG_ADD_WATCH_VARIABLE = 70,
    DEBUG_REMOVE_WATCH_VARIABLE = 71
};

// What poll_header returns when no complete header is waiting. No kind code
// of the protocol has this value.
#define LINK_NO_HEADER INT32_MIN

// The frame of every exchange: three native-endian signed 32-bit integers.
struct link_header {
    int32_t kind;
    int32_t length;   // payload bytes for a DEBUG_MESSAGE header, else 0
    int32_t reserved; // 0 when sent, ignored when received
};

// The connection (a POSIX stream socket; -1 while closed) and the IDE's port.
extern int ide_socket;
extern uint16_t ide_port;

// Opens the connection to localhost:ide_port. 0 on success, -1 on failure
// (after writing its message to stderr). Ends the process with -1
// when "localhost" cannot be resolved.
int ide_connect(void);

// Sends the signal {kind, 0, 0}. Returns 1; a failed send ends the process.
int send_signal(int kind);

// Sends text (zero-terminated) as a message and waits for both
// acknowledgements, dropping every other header meanwhile. Returns 1.
int send_message(const char *text);

// Receives one message: *buffer gets a new malloc'd block of n + 1 bytes
// holding the n payload bytes; the caller stores buffer[n] = 0 and frees it
// with free(). Returns n.
int receive_message(char **buffer);

// Waits for one complete header and returns its kind.
int receive_kind(void);

// Reads a header only if one is waiting; never waits. Returns its kind, or
// LINK_NO_HEADER. A part of a header is kept for the next read.
int poll_header(void);

// error_box with the text, close_link, Tcl_Exit(-1). Does not return.
void link_fatal(const char *text);

// Closes the connection (does nothing when it is not open).
void close_link(void);

// Test hook: the number of header bytes held over by poll_header.
int link_pending_bytes(void);

#endif
