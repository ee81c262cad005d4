// The platform layer: command line, executable directory, message boxes,
// console title and sockets, as the shell needs them on Linux.
#ifndef LUMO_SHELL_PLATFORM_H
#define LUMO_SHELL_PLATFORM_H

#include <stddef.h>
#include <sys/types.h>

struct sockaddr_in;

// GetCommandLineA: the process gets its words already split, so main hands
// them over once and the layer rebuilds one command line from them.
void platform_set_arguments(int argc, char *const argv[]);
const char *platform_command_line(void);

// Rebuilds one command line from words, quoting each one so that
// split_command_line_text gives the same words back (empty words included).
// The result is malloc'd; free it with free().
char *join_command_line(int argc, char *const argv[]);

// split_command_line applied to a given command line. Words and their texts are
// allocated in one block with the Tcl allocator (free it with Tcl_Free).
char **split_command_line_text(const char *line, int *count);

// split_command_line: splits platform_command_line().
char **split_command_line(int *count);

// GetModuleFileNameA + _splitpath: the directory of the running executable
// (/proc/self/exe, at most 1024 characters), ending with a slash. The buffer
// must hold EXE_DIRECTORY_SIZE bytes; it is empty when the name is unknown.
#define EXE_DIRECTORY_SIZE 1026
void exe_directory(char *buffer);

// MessageBoxA: written to stderr as title, a colon, a blank and the text (a
// newline is added when the text does not end with one); returns at once.
void message_box(const char *title, const char *text);

// SetConsoleTitleA: the terminal title escape, written and flushed at once,
// only when standard output is a terminal.
void set_console_title(const char *title);

// Sockets. All calls retry when interrupted by a signal.
// Resolves host to its first IPv4 address. Returns 0, or the resolver's
// own error code (getaddrinfo's EAI_* value).
int platform_resolve_ipv4(const char *host, struct sockaddr_in *address);
// An AF_INET stream socket, close-on-exec. -1 and errno on failure.
int platform_stream_socket(void);
// 0, or -1 with errno.
int platform_connect(int fd, const struct sockaddr_in *address);
// One send without SIGPIPE (MSG_NOSIGNAL), retried on EINTR; a send that a
// signal cut short goes on with the rest. Returns the byte count sent, or -1
// when the first call failed.
ssize_t platform_send(int fd, const void *data, size_t size);
// One recv, retried on EINTR; on a TCP socket what arrived is acknowledged
// at once (TCP_QUICKACK). Returns what recv returns.
ssize_t platform_recv(int fd, void *data, size_t size);
// FIONBIO: 1 puts the socket in non-blocking mode, 0 in blocking mode.
void platform_set_nonblocking(int fd, int on);
void platform_close_socket(int fd);

#endif
