// List storage of the debugger's process-wide state: the
// breakpoint, source and watch lists. Entries come from the C allocator;
// every list keeps the order of addition, searches run from the oldest entry,
// removal takes out the first match, duplicates are allowed.
#ifndef LUMO_SHELL_LISTS_H
#define LUMO_SHELL_LISTS_H

#include <stddef.h>

struct breakpoint_record {
    char *name;            // the file name as the project file or the IDE gave it
    char *normalised_name; // "file normalize {name}" in normalize_interp
    int line;
    struct breakpoint_record *next;
};

struct string_record {
    char *text;
    struct string_record *next;
};

struct breakpoint_list_type {
    struct breakpoint_record *first;
    struct breakpoint_record *last;
    int count;
};

struct string_list_type {
    struct string_record *first;
    struct string_record *last;
    int count;
};

// Iterate with: for (breakpoint_record *b = breakpoint_list.first; b; b = b->next)
extern struct breakpoint_list_type breakpoint_list;
extern struct string_list_type source_list; // normalised file names
extern struct string_list_type watch_list;  // variable names

// The list operations of the debugger and the project file.
void add_breakpoint(const char *name, int line);
void toggle_breakpoint(const char *name, int line);
void clear_breakpoints(void);
void add_watch(const char *name);
void remove_watch(const char *name);
void add_source(const char *normalised_name);

// Searches used by the stop decision: the first breakpoint whose normalised
// name and line match (nullptr if none); whether a string list holds the text.
struct breakpoint_record *find_breakpoint(const char *normalised_name, int line);
int string_list_contains(const struct string_list_type *list, const char *text);

// Empties all three lists (load_project_file starts from empty lists).
void clear_all_lists(void);

#endif
