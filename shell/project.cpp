// Project file: SOURCES, BREAKPOINTS and WATCHVARIABLE elements
// read with expat into the debugger's lists.
#include "project.h"

#include "alloc.h"
#include "boxes.h"
#include "file_name.h"
#include "lists.h"

#include <expat.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

// Cuts value at every separator character, skipping empty pieces; pieces are
// not trimmed.
static std::vector<std::string> split_value(const char *value, const char *separators)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (const char *p = value;; ++p) {
        if (*p == '\0' || strchr(separators, *p)) {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
            if (*p == '\0') break;
        } else {
            piece += *p;
        }
    }
    return pieces;
}

static void XMLCALL start_element(void *, const XML_Char *name, const XML_Char **attributes)
{
    enum { SOURCES, WATCHVARIABLE, BREAKPOINTS } element;
    if (strcmp(name, "SOURCES") == 0)
        element = SOURCES;
    else if (strcmp(name, "WATCHVARIABLE") == 0)
        element = WATCHVARIABLE;
    else if (strcmp(name, "BREAKPOINTS") == 0)
        element = BREAKPOINTS;
    else
        return;
    for (int i = 0; attributes[i]; i += 2) {
        if (strcmp(attributes[i], "value") != 0) continue;
        const char *value = attributes[i + 1];
        switch (element) {
        case SOURCES:
            for (const std::string &file : split_value(value, ";")) {
                char *normalised = normalize_file_name(file.c_str());
                add_source(normalised);
                free(normalised);
            }
            break;
        case WATCHVARIABLE:
            for (const std::string &variable : split_value(value, ";"))
                add_watch(variable.c_str());
            break;
        case BREAKPOINTS: {
            std::vector<std::string> pieces = split_value(value, ";,");
            for (size_t k = 0; k + 1 < pieces.size(); k += 2)
                add_breakpoint(pieces[k].c_str(),
                               static_cast<int>(strtol(pieces[k + 1].c_str(), nullptr, 10)));
            break;
        }
        }
    }
}

static void XMLCALL end_element(void *, const XML_Char *) {}

// Refuses the project file with a box, as a parse error is refused.
static int refuse_project_file(const char *why)
{
    char message[512];
    snprintf(message, sizeof message, "Project file error.\n%s\n", why);
    error_box(message);
    return 0;
}

int load_project_file(const char *path)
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

    clear_all_lists();
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, start_element, end_element);
    if (!normalize_interp) normalize_interp = Tcl_CreateInterp();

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
