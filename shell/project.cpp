// Project file: SOURCES, BREAKPOINTS and WATCHVARIABLE elements
// read with expat into the debugger's lists.
#include "project.h"

#include "error.h"
#include "lists.h"

#include <expat.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

Tcl_Interp *normalize_interp = NULL;

char *normalize_file_name(const char *name) {
    if (!normalize_interp) normalize_interp = Tcl_CreateInterp();
    Tcl_DString script;
    Tcl_DStringInit(&script);
    Tcl_DStringAppend(&script, "file normalize {", -1);
    Tcl_DStringAppend(&script, name, -1);
    Tcl_DStringAppend(&script, "}", -1);
    Tcl_Eval(normalize_interp, Tcl_DStringValue(&script));
    Tcl_DStringFree(&script);
    char *result = list_strdup(Tcl_GetStringResult(normalize_interp));
    Tcl_ResetResult(normalize_interp);
    return result;
}

// Cuts value at every separator character, skipping empty pieces; pieces are
// not trimmed.
static std::vector<std::string> split_value(const char *value, const char *separators) {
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

static void XMLCALL start_element(void *, const XML_Char *name, const XML_Char **attributes) {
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
            for (const std::string &variable : split_value(value, ";")) add_watch(variable.c_str());
            break;
        case BREAKPOINTS: {
            std::vector<std::string> pieces = split_value(value, ";,");
            for (size_t k = 0; k + 1 < pieces.size(); k += 2)
                add_breakpoint(pieces[k].c_str(), static_cast<int>(strtol(pieces[k + 1].c_str(), NULL, 10)));
            break;
        }
        }
    }
}

static void XMLCALL end_element(void *, const XML_Char *) {}

int load_project_file(const char *path) {
    FILE *file = fopen(path, "rb");
    if (!file) return 0;
    std::string text;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
    fclose(file);  // a read error leaves the text as far as it could be read

    clear_all_lists();
    XML_Parser parser = XML_ParserCreate(NULL);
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
