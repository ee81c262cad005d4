// IDE link and message framing (module socket): the TCP connection to the IDE,
// the 12-byte link_header, signals and doubly acknowledged messages.
#ifndef LUMO_SHELL_SOCKET_H
#define LUMO_SHELL_SOCKET_H

#include <lumo/link_protocol.h>

#include <stddef.h>
#include <stdint.h>

// The kind codes, the header and the report tags are lumo::link's
// (lumo/link_protocol.h), under their one name.

// What poll_header returns when no complete header is waiting. No kind code
// of the protocol has this value.
#define LINK_NO_HEADER INT32_MIN

// The frame of every exchange: three native-endian signed 32-bit integers.
using link_header = lumo::link::Header;

// The link's state: the connection (a POSIX stream socket; -1 while
// closed), the IDE's port, and the bytes of a header that poll_header found
// only partly arrived (every header read starts with them).
struct ide_link_state {
    int socket = -1;
    uint16_t port = 0;
    unsigned char pending_header[sizeof(link_header)] = {};
    size_t pending_count = 0;
};
extern ide_link_state ide_link;

// Opens the connection to localhost:ide_link.port. 0 on success, -1 on failure
// (after writing its message to stderr). Ends the process with -1
// when "localhost" cannot be resolved.
int ide_connect(void);

// Sends the signal {kind, 0, 0}. Returns 1; a failed send ends the process.
int send_signal(int kind);

// Sends text (zero-terminated) as a message and waits for both
// acknowledgements, dropping every other header meanwhile. Returns 1.
int send_message(const char *text);

// send_message, but true when a BREAK (a pause) arrived while it waited for
// the acknowledgements (a message sent while the script runs).
bool send_message_noting_break(const char *text);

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
