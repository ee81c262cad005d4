// List storage, in the C allocator.
#include "lists.h"

#include "alloc.h"
#include "file_name.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The three lists start empty, with first and last both null and count zero; clear_all_lists
// brings them back to this state.
struct breakpoint_list_type breakpoint_list = {nullptr, nullptr, 0};
struct string_list_type source_list = {nullptr, nullptr, 0};
struct string_list_type watch_list = {nullptr, nullptr, 0};

// ---------------------------------------------------------------- string lists

static void string_list_append(struct string_list_type *list, const char *text)
{
    // New records go on the tail, so a list keeps the order of addition and searches from first
    // meet the oldest entry.
    struct string_record *record =
        static_cast<struct string_record *>(shell_alloc(sizeof(struct string_record)));
    record->text = shell_strdup(text);
    record->next = nullptr;
    // An empty list has no last record, so the new record becomes the first one as well.
    if (list->last)
        list->last->next = record;
    else
        list->first = record;
    list->last = record;
    list->count++;
}

// Only the first record with equal text is removed, and later duplicates stay; when nothing
// matches, the list is left unchanged.
static void string_list_remove_first(struct string_list_type *list, const char *text)
{
    struct string_record *previous = nullptr;
    for (struct string_record *r = list->first; r; previous = r, r = r->next) {
        if (strcmp(r->text, text) != 0) continue;
        if (previous)
            previous->next = r->next;
        else
            list->first = r->next;
        // If the removed record was the tail, its predecessor becomes the tail; for a sole record
        // that predecessor is null, so both ends are emptied.
        if (list->last == r) list->last = previous;
        list->count--;
        free(r->text);
        free(r);
        return;
    }
}

static void string_list_clear(struct string_list_type *list)
{
    struct string_record *r = list->first;
    // The next pointer is read before the record is freed, because freeing would make it
    // unreadable.
    while (r) {
        struct string_record *next = r->next;
        free(r->text);
        free(r);
        r = next;
    }
    list->first = list->last = nullptr;
    list->count = 0;
}

int string_list_contains(const struct string_list_type *list, const char *text)
{
    for (const struct string_record *r = list->first; r; r = r->next)
        if (strcmp(r->text, text) == 0) return 1;
    return 0;
}

void add_watch(const char *name)
{
    string_list_append(&watch_list, name);
}

void remove_watch(const char *name)
{
    string_list_remove_first(&watch_list, name);
}

void add_source(const char *normalised_name)
{
    string_list_append(&source_list, normalised_name);
}

// ---------------------------------------------------------------- breakpoints

static void breakpoint_delete(struct breakpoint_record *b)
{
    free(b->name);
    free(b->normalised_name);
    free(b);
}

void add_breakpoint(const char *name, int line)
{
    struct breakpoint_record *b =
        static_cast<struct breakpoint_record *>(shell_alloc(sizeof(struct breakpoint_record)));
    b->name = shell_strdup(name);
    // The normalised name is stored once here, and find_breakpoint compares it with a plain
    // strcmp.
    b->normalised_name = normalize_file_name(name);
    b->line = line;
    b->next = nullptr;
    if (breakpoint_list.last)
        breakpoint_list.last->next = b;
    else
        breakpoint_list.first = b;
    breakpoint_list.last = b;
    breakpoint_list.count++;
}

// Matching uses the name as given, not the normalised one. Toggling ("a.tcl", 10) twice adds and
// then removes the breakpoint, but a second spelling of the same file adds another entry.
void toggle_breakpoint(const char *name, int line)
{
    struct breakpoint_record *previous = nullptr;
    for (struct breakpoint_record *b = breakpoint_list.first; b; previous = b, b = b->next) {
        if (b->line != line || strcmp(b->name, name) != 0) continue;
        if (previous)
            previous->next = b->next;
        else
            breakpoint_list.first = b->next;
        if (breakpoint_list.last == b) breakpoint_list.last = previous;
        breakpoint_list.count--;
        breakpoint_delete(b);
        return;
    }
    // When no breakpoint matches, the toggle appends a new one at the tail.
    add_breakpoint(name, line);
}

void clear_breakpoints(void)
{
    struct breakpoint_record *b = breakpoint_list.first;
    while (b) {
        struct breakpoint_record *next = b->next;
        breakpoint_delete(b);
        b = next;
    }
    breakpoint_list.first = breakpoint_list.last = nullptr;
    breakpoint_list.count = 0;
}

// The comparison uses normalised names, so entries added under different spellings of one file all
// match, and the oldest of them is returned.
struct breakpoint_record *find_breakpoint(const char *normalised_name, int line)
{
    for (struct breakpoint_record *b = breakpoint_list.first; b; b = b->next)
        if (b->line == line && strcmp(b->normalised_name, normalised_name) == 0) return b;
    return nullptr;
}

void clear_all_lists(void)
{
    clear_breakpoints();
    string_list_clear(&source_list);
    string_list_clear(&watch_list);
}
