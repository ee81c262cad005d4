// Project file: SOURCES, BREAKPOINTS and WATCHVARIABLE elements
// read with expat into the debugger engine's lists.
#include "project.h"

#include "alloc.h"
#include "boxes.h"
#include "debug_conditions.h"
#include "debug_errors.h"
#include "file_name.h"
#include "debug_engine.h"

#include <expat.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// Calls each(piece) for the pieces of value cut at every separator
// character, skipping empty pieces; pieces are not trimmed. The pieces live
// in one copy made with the shell's allocator. The callers are expat's
// callbacks, which an exception must never cross: they are noexcept, and
// only running out of memory could throw (which ends the shell either way).
template <typename Each>
static void for_each_piece(const char *value, const char *separators, Each each)
{
    char *copy = shell_strdup(value);
    for (char *piece = copy; *piece;) {
        size_t length = strcspn(piece, separators);
        char *next = piece + length;
        bool last = *next == '\0';
        *next = '\0';
        if (length > 0) each(piece);
        piece = last ? next : next + 1;
    }
    free(copy);
}

// Reads one of our own elements, which only an IDE that knows it writes: a
// failure there loses that element alone, said in a box (no exception may
// reach expat).
template <typename Read> static void read_own_element(Read read, const char *lost)
{
    try {
        read();
    } catch (...) {
        error_box(lost);
    }
}

static void XMLCALL start_element(void *data, const XML_Char *name,
                                  const XML_Char **attributes) noexcept
{
    // The elements read, in the order of names.
    enum { SOURCES, WATCHVARIABLE, BREAKPOINTS, CATCH, BREAKPOINT_OPTIONS };
    static const char *const names[] = {"SOURCES", "WATCHVARIABLE", "BREAKPOINTS", "CATCH",
                                        "BREAKPOINT_OPTIONS"};
    const int count = static_cast<int>(sizeof names / sizeof names[0]);
    int element = 0;
    while (element < count && strcmp(name, names[element]) != 0)
        ++element;
    if (element == count) return;
    debug_engine &engine = *static_cast<debug_engine *>(data);
    for (int i = 0; attributes[i]; i += 2) {
        if (strcmp(attributes[i], "value") != 0) continue;
        const char *value = attributes[i + 1];
        switch (element) {
        case SOURCES:
            for_each_piece(value, ";", [&engine](const char *file) {
                engine.add_source(engine.normaliser.normalise(file).c_str());
            });
            break;
        case WATCHVARIABLE:
            for_each_piece(value, ";",
                           [&engine](const char *variable) { engine.add_watch(variable); });
            break;
        case BREAKPOINTS: {
            // Pieces pair up as file, line; a file without its line is dropped.
            const char *file = nullptr;
            for_each_piece(value, ";,", [&file, &engine](const char *piece) {
                if (!file) {
                    file = piece;
                    return;
                }
                engine.add_breakpoint(file, static_cast<int>(strtol(piece, nullptr, 10)));
                file = nullptr;
            });
            break;
        }
        case CATCH:
            // The error stops (debug_errors.h), one Tcl list.
            read_own_element([&] { set_error_catches(engine, value); },
                             "Project file error.\nThe error stops could not be kept.\n");
            break;
        case BREAKPOINT_OPTIONS:
            // Conditions, hit conditions and log messages of the breakpoints
            // above (debug_conditions.h).
            read_own_element([&] { set_breakpoint_options(engine, value); },
                             "Project file error.\nThe breakpoint options could not be kept.\n");
            break;
        }
    }
}

static void XMLCALL end_element(void *, const XML_Char *) noexcept {}

// Refuses the project file with a box, as a parse error is refused.
static int refuse_project_file(const char *why)
{
    char message[512];
    snprintf(message, sizeof message, "Project file error.\n%s\n", why);
    error_box(message);
    return 0;
}

int load_project_file(debug_engine &engine, const char *path)
{
    // Opened without waiting (a FIFO with no writer would block), then only
    // a regular file of at most PROJECT_FILE_MAX_BYTES is read.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return refuse_project_file("It is not a regular file.");
    }
    if (info.st_size > PROJECT_FILE_MAX_BYTES) {
        close(fd);
        return refuse_project_file("It is larger than 64 MiB.");
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The file may grow while it is read: the text stops at the limit + 1,
    // which is refused as too large. A read error leaves the text as far as
    // it could be read.
    std::string text;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
        if (text.size() > static_cast<size_t>(PROJECT_FILE_MAX_BYTES)) {
            close(fd);
            return refuse_project_file("It is larger than 64 MiB.");
        }
    }
    close(fd);

    engine.clear_lists();
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &engine);
    XML_SetElementHandler(parser, start_element, end_element);
    engine.normaliser.interp(); // made here, not inside expat's callbacks

    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 0) == XML_STATUS_ERROR) {
        char message[512];
        snprintf(message, sizeof message, "Project file parse error.\nParse error at line %d %s\n",
                 static_cast<int>(XML_GetCurrentLineNumber(parser)),
                 XML_ErrorString(XML_GetErrorCode(parser)));
        XML_ParserFree(parser);
        error_box(message);
        return 0;
    }
    XML_ParserFree(parser);
    return 1;
}
