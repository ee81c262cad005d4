// IDE link and message framing over a POSIX stream socket.
#include "socket.h"

#include "alloc.h"
#include "boxes.h"
#include "platform.h"

#include <lumo/check.h>

#include <tcl.h>

#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>

ide_link_state ide_link;

static const size_t HEADER_SIZE = sizeof(link_header);

int link_pending_bytes(void)
{
    return static_cast<int>(ide_link.pending_count);
}

int ide_connect(void)
{
    // Library start-up (WSAStartup) has nothing to do here.
    struct sockaddr_in address;
    const char *host = "localhost";
    int rc = platform_resolve_ipv4(host, &address);
    if (rc != 0) {
        fprintf(stderr, "cannot resolve address \"%s\": Error %d\n", host, rc);
        fflush(stderr);
        Tcl_Exit(-1);
    }
    address.sin_port = htons(ide_link.port);
    int fd = platform_stream_socket();
    if (fd < 0) {
        fprintf(stderr, "error opening socket: Error %d\n", errno);
        fflush(stderr);
        return -1;
    }
    if (platform_connect(fd, &address) != 0) {
        int error = errno;
        platform_close_socket(fd);
        fprintf(stderr, "connect() failed: %d\n", error);
        fflush(stderr);
        return -1;
    }
    ide_link.socket = fd;
    ide_link.pending_count = 0;
    return 0;
}

void close_link(void)
{
    if (ide_link.socket >= 0) {
        platform_close_socket(ide_link.socket);
        ide_link.socket = -1;
    }
    ide_link.pending_count = 0;
}

void link_fatal(const char *text)
{
    error_box(text);
    close_link();
    Tcl_Exit(-1);
}

// The decision for a link that the IDE closed, a receive that failed, or a
// header that breaks the protocol: one line on stderr, then exit -1.
static void link_lost(const char *while_doing, ssize_t result, int error)
{
    if (result == 0)
        fprintf(stderr, "lumocon: the IDE closed the link while %s\n", while_doing);
    else
        fprintf(stderr, "lumocon: receive failed while %s: error %d\n", while_doing, error);
    fflush(stderr);
    close_link();
    Tcl_Exit(-1);
}

// Reads exactly size bytes (blocking mode).
static void read_exact(void *buffer, size_t size, const char *while_doing)
{
    unsigned char *p = static_cast<unsigned char *>(buffer);
    size_t got = 0;
    while (got < size) {
        ssize_t r = platform_recv(ide_link.socket, p + got, size - got);
        if (r <= 0) link_lost(while_doing, r, errno);
        got += static_cast<size_t>(r);
    }
}

// Reads one complete header (blocking mode), starting with any bytes that
// poll_header held over.
static link_header read_header(const char *while_doing)
{
    // A header held over is always partial: a whole one is taken at once.
    LUMO_ASSERT(ide_link.pending_count < HEADER_SIZE);
    unsigned char bytes[sizeof(link_header)];
    memcpy(bytes, ide_link.pending_header, ide_link.pending_count);
    size_t have = ide_link.pending_count;
    ide_link.pending_count = 0;
    read_exact(bytes + have, HEADER_SIZE - have, while_doing);
    link_header header;
    memcpy(&header, bytes, HEADER_SIZE);
    return header;
}

static void send_header(int kind, int length, const char *format, int line)
{
    link_header header = {kind, length, 0};
    ssize_t sent = platform_send(ide_link.socket, &header, HEADER_SIZE);
    if (sent < static_cast<ssize_t>(HEADER_SIZE)) {
        char text[128];
        snprintf(text, sizeof text, format, static_cast<int>(sent), static_cast<int>(HEADER_SIZE),
                 "socket", line);
        link_fatal(text);
    }
}

// Other headers are dropped; a BREAK among them is noted in *break_seen.
static void wait_for_ack(bool *break_seen)
{
    for (;;) {
        link_header header = read_header("waiting for an acknowledgement");
        if (header.kind == lumo::link::ACK) return;
        if (header.kind == lumo::link::BREAK && break_seen) *break_seen = true;
    }
}

int send_signal(int kind)
{
    platform_set_nonblocking(ide_link.socket, 0);
    // kept: the message names a fixed source position, [socket:196]
    send_header(kind, 0, "Error in signal send. (%d/%d), [%s:%d]\n", 196);
    platform_set_nonblocking(ide_link.socket, 1);
    return 1;
}

static bool send_acknowledged(const char *text)
{
    bool break_seen = false;
    size_t n = strlen(text);
    platform_set_nonblocking(ide_link.socket, 0);
    // kept: the failure messages name fixed source positions, [socket:103]
    // and [socket:136], whatever line this code is on
    send_header(lumo::link::MESSAGE, static_cast<int>(n),
                "Error in header send. (%d/%d), [%s:%d]\n", 103);
    wait_for_ack(&break_seen);
    ssize_t sent = platform_send(ide_link.socket, text, n);
    if (sent < static_cast<ssize_t>(n)) {
        char message[128];
        snprintf(message, sizeof message, "Error in message send. (%d/%d), [%s:%d]\n",
                 static_cast<int>(sent), static_cast<int>(n), "socket", 136);
        link_fatal(message);
    }
    wait_for_ack(&break_seen);
    platform_set_nonblocking(ide_link.socket, 1);
    return break_seen;
}

int send_message(const char *text)
{
    send_acknowledged(text);
    return 1;
}

bool send_message_noting_break(const char *text)
{
    return send_acknowledged(text);
}

int receive_message(char **buffer)
{
    platform_set_nonblocking(ide_link.socket, 0);
    link_header header = read_header("reading a message header");
    if (header.length < 0) {
        fprintf(stderr, "lumocon: protocol error: message header with negative length %d\n",
                static_cast<int>(header.length));
        fflush(stderr);
        close_link();
        Tcl_Exit(-1);
    }
    send_header(lumo::link::ACK, 0, "Error in header send. (%d/%d), [%s:%d]\n", 281);
    // The buffer grows with what arrives, a bounded chunk at a time: a length
    // that the IDE announces but never sends costs no memory.
    size_t n = static_cast<size_t>(header.length);
    const size_t chunk = 1 << 20;
    size_t capacity = n < chunk ? n : chunk;
    char *data = static_cast<char *>(shell_alloc(capacity + 1));
    for (size_t got = 0; got < n;) {
        size_t part = n - got < chunk ? n - got : chunk;
        if (got + part > capacity) {
            capacity = got + part;
            data = static_cast<char *>(shell_realloc(data, capacity + 1));
        }
        read_exact(data + got, part, "reading a message payload");
        got += part;
    }
    send_header(lumo::link::ACK, 0, "Error in header send. (%d/%d), [%s:%d]\n", 312);
    platform_set_nonblocking(ide_link.socket, 1);
    *buffer = data;
    return header.length;
}

int receive_kind(void)
{
    platform_set_nonblocking(ide_link.socket, 0);
    link_header header = read_header("reading a header");
    platform_set_nonblocking(ide_link.socket, 1);
    return header.kind;
}

int poll_header(void)
{
    int kind = LINK_NO_HEADER;
    LUMO_ASSERT(ide_link.pending_count < HEADER_SIZE);
    platform_set_nonblocking(ide_link.socket, 1);
    ssize_t r = platform_recv(ide_link.socket, ide_link.pending_header + ide_link.pending_count,
                              HEADER_SIZE - ide_link.pending_count);
    if (r > 0) {
        ide_link.pending_count += static_cast<size_t>(r);
        LUMO_ASSERT(ide_link.pending_count <= HEADER_SIZE);
        if (ide_link.pending_count == HEADER_SIZE) {
            link_header header;
            memcpy(&header, ide_link.pending_header, HEADER_SIZE);
            ide_link.pending_count = 0;
            kind = header.kind;
        }
    } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        link_lost("polling for a header", r, errno);
    }
    platform_set_nonblocking(ide_link.socket, 0);
    return kind;
}
