// The platform layer on Linux: command line, executable directory, message
// boxes, console title and POSIX sockets.
#include "platform.h"

#include <tcl.h>

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

// ---------------------------------------------------------------- command line

static char *command_line = nullptr; // reachable until the process ends

void platform_set_arguments(int argc, char *const argv[])
{
    free(command_line);
    command_line = join_command_line(argc, argv);
}

const char *platform_command_line(void)
{
    return command_line ? command_line : "";
}

// Appends one word so that the split gives it back unchanged. Backslashes are
// literal unless a run of them ends at a double quote: such runs are doubled
// and the quote is escaped with one more backslash. A word that is empty or
// holds a blank or a tab is enclosed in quotes, and the backslashes that end
// it are doubled before the closing quote.
static void append_word(std::string &out, const char *word)
{
    bool quote = word[0] == '\0' || strpbrk(word, " \t") != nullptr;
    if (quote) out += '"';
    size_t backslashes = 0;
    for (const char *p = word; *p; ++p) {
        if (*p == '\\') {
            ++backslashes;
            continue;
        }
        if (*p == '"') {
            out.append(2 * backslashes + 1, '\\');
            out += '"';
        } else {
            out.append(backslashes, '\\');
            out += *p;
        }
        backslashes = 0;
    }
    if (quote) {
        out.append(2 * backslashes, '\\');
        out += '"';
    } else {
        out.append(backslashes, '\\');
    }
}

char *join_command_line(int argc, char *const argv[])
{
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line += ' ';
        append_word(line, argv[i]);
    }
    char *result = static_cast<char *>(malloc(line.size() + 1));
    if (!result) {
        fprintf(stderr, "\nout of memory allocating %lu bytes\n", (unsigned long)(line.size() + 1));
        exit(1);
    }
    memcpy(result, line.c_str(), line.size() + 1);
    return result;
}

char **split_command_line_text(const char *line, int *count)
{
    std::vector<std::string> words;
    const char *p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '\0') break;
        std::string word;
        bool quoted = false;
        while (*p != '\0') {
            if (!quoted && (*p == ' ' || *p == '\t')) break;
            if (*p == '\\') {
                size_t n = 0;
                while (*p == '\\') {
                    ++n;
                    ++p;
                }
                if (*p == '"') {
                    word.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        word += '"'; // escaped: the quote itself
                        ++p;
                    }
                    // even: the quote is handled as a quote on the next round
                } else {
                    word.append(n, '\\');
                }
                continue;
            }
            if (*p == '"') {
                if (quoted && p[1] == '"') {
                    word += '"'; // a doubled quote inside quotes
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
                continue;
            }
            word += *p++;
        }
        words.push_back(word);
    }

    size_t size = (words.size() + 1) * sizeof(char *);
    for (const std::string &w : words)
        size += w.size() + 1;
    char *block = Tcl_Alloc(static_cast<unsigned int>(size));
    char **vector = reinterpret_cast<char **>(block);
    char *text = block + (words.size() + 1) * sizeof(char *);
    for (size_t i = 0; i < words.size(); ++i) {
        vector[i] = text;
        memcpy(text, words[i].c_str(), words[i].size() + 1);
        text += words[i].size() + 1;
    }
    vector[words.size()] = nullptr;
    *count = static_cast<int>(words.size());
    return vector;
}

char **split_command_line(int *count)
{
    return split_command_line_text(platform_command_line(), count);
}

// ---------------------------------------------------------------- executable

void exe_directory(char *buffer)
{
    char path[1025];
    ssize_t n = readlink("/proc/self/exe", path, 1024);
    buffer[0] = '\0';
    if (n <= 0 || n >= 1024) return; // unknown, or cut short
    path[n] = '\0';
    char *slash = strrchr(path, '/');
    if (!slash) return;
    slash[1] = '\0';
    memcpy(buffer, path, strlen(path) + 1);
}

// ---------------------------------------------------------------- user interface

void message_box(const char *title, const char *text)
{
    size_t n = strlen(text);
    fprintf(stderr, "%s: %s%s", title, text, (n == 0 || text[n - 1] != '\n') ? "\n" : "");
    fflush(stderr);
}

void set_console_title(const char *title)
{
    // A dumb terminal (an editor's debug console fed through a
    // pseudo-terminal) shows escape sequences as text.
    const char *term = getenv("TERM");
    if (!isatty(STDOUT_FILENO) || (term && strcmp(term, "dumb") == 0)) return;
    std::string escape = std::string("\033]0;") + title + "\007";
    fflush(stdout);
    const char *p = escape.data();
    size_t left = escape.size();
    while (left > 0) {
        ssize_t r = write(STDOUT_FILENO, p, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        p += r;
        left -= static_cast<size_t>(r);
    }
}

// ---------------------------------------------------------------- sockets

int platform_resolve_ipv4(const char *host, struct sockaddr_in *address)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    int rc;
    do {
        rc = getaddrinfo(host, nullptr, &hints, &found);
    } while (rc == EAI_SYSTEM && errno == EINTR);
    if (rc != 0) return rc;
    if (!found) return EAI_NONAME;
    memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_addr = reinterpret_cast<struct sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 0;
}

int platform_stream_socket(void)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Every exchange is a few small writes answered at once (a header, then
    // its payload): Nagle's algorithm would hold the second for ~40 ms.
    if (fd >= 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

int platform_connect(int fd, const struct sockaddr_in *address)
{
    if (connect(fd, reinterpret_cast<const struct sockaddr *>(address), sizeof *address) == 0)
        return 0;
    if (errno != EINTR) return -1;
    // Interrupted: the connection goes on in the background; wait for it.
    struct pollfd p = {fd, POLLOUT, 0};
    for (;;) {
        int r = poll(&p, 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        break;
    }
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0) return -1;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

ssize_t platform_send(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    size_t sent = 0;
    while (sent < size) {
        ssize_t r = send(fd, p + sent, size - sent, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return sent > 0 ? static_cast<ssize_t>(sent) : -1;
        if (r == 0) break;
        sent += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(sent);
}

ssize_t platform_recv(int fd, void *data, size_t size)
{
    ssize_t r;
    do {
        r = recv(fd, data, size, 0);
    } while (r < 0 && errno == EINTR);
    // Acknowledge what arrived at once: an IDE that leaves Nagle's algorithm
    // on holds its next small write until our acknowledgement, which Linux
    // would otherwise delay by ~40 ms whenever no reply carries it. The mode
    // does not last, so it is set after every read (a no-op on other sockets).
    if (r > 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }
    return r;
}

void platform_set_nonblocking(int fd, int on)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return;
    int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags) fcntl(fd, F_SETFL, wanted);
}

void platform_close_socket(int fd)
{
    if (fd >= 0) close(fd);
}
