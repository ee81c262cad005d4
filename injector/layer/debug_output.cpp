// Debugger output and the texts of status codes.
#include <errno.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "layer_internal.h"

namespace injector
{

// Nothing is written for a null text. When INJECTOR_DEBUG_LOG is unset or empty the text goes to
// syslog at debug priority; otherwise it is appended to that file, and a file that cannot be
// opened drops the text silently.
void OutputDebugStringA(const char *text)
{
    if (text == nullptr) return;
    const char *log_path = std::getenv("INJECTOR_DEBUG_LOG");
    if (log_path == nullptr || *log_path == '\0') {
        syslog(LOG_USER | LOG_DEBUG, "%s", text);
        return;
    }
    // One line per text, written in one piece so that appends never interleave.
    std::string line = text;
    // A missing newline is added so that each text ends as one line; an empty text becomes a
    // single blank line.
    if (line.empty() || line.back() != '\n') line += '\n';
    // O_APPEND makes each write land at the current end, and the file is created with mode 0600
    // when absent.
    int fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

namespace
{

// Three codes get fixed texts; any other code is treated as an errno.
std::string SystemText(DWORD code)
{
    switch (code) {
    case ERROR_OUTOFMEMORY:
        return "Not enough memory to complete the operation.";
    case ERROR_INVALID_PARAMETER:
        return "The mailbox exists with other dimensions.";
    case ERROR_ALREADY_EXISTS:
        return "The named object already exists.";
    default: {
        char buffer[256];
        // This strerror_r form returns a pointer that may be `buffer` or a static string, so it is
        // copied into the returned std::string before `buffer` goes out of scope.
        const char *text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
        return text;
    }
    }
}

} // namespace

DWORD FormatMessageA(DWORD flags, const void *, DWORD message_id, DWORD, char *buffer, DWORD size,
                     void *)
{
    // Only system messages are produced; a buffer that is null or has no room fails with
    // ERROR_INVALID_PARAMETER and returns 0.
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr || size == 0) {
        return FailWith(ERROR_INVALID_PARAMETER, 0u);
    }
    std::string text = SystemText(message_id);
    // Any nonzero width bits turn line breaks into spaces; no width limit is applied.
    if ((flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) != 0) {
        for (char &c : text) {
            if (c == '\n' || c == '\r') c = ' ';
        }
    }
    // The text is truncated to leave room for the terminator. With size 5 and a 10-character text,
    // 4 characters are copied, buffer[4] becomes '\0' and the call returns 4.
    std::size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return static_cast<DWORD>(length);
}

} // namespace injector
