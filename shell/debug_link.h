// The debugger's look at the IDE link while the script runs. Calling recv
// before every command would cost more than the command itself, so the link
// socket raises SIGIO when data arrives and the handler only sets a flag;
// poll_header runs when the flag says that something came.
#ifndef LUMO_SHELL_DEBUG_LINK_H
#define LUMO_SHELL_DEBUG_LINK_H

#include <tcl.h>

// The kind of a header that has fully arrived, or LINK_NO_HEADER. Never
// waits; a partly arrived header is kept by poll_header.
int poll_link(void);

// Makes the next poll_link read the link. The kernel raises no SIGIO for
// data that arrives while a blocking read waits on the socket, so after the
// stopped shell's blocking reads a pause may already be waiting unsignalled.
void recheck_link(void);

// Marks this asynchronous handler whenever the link's signal arrives (the
// fast debug path, where no trace polls the link while code without
// breakpoints runs); nullptr stops it.
void watch_link_async(Tcl_AsyncHandler handler);

// Forgets the signal set-up (for a link opened again, as tests do).
void reset_link_watch(void);

#endif
