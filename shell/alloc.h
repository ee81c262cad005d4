// The C allocator with the shell's out-of-memory exit, for every module that
// keeps C strings or buffers (lists, the link, file names): on failure it
// flushes stdout, writes "\nout of memory allocating %lu bytes\n" to stderr
// and exits with status 1. Blocks are freed with free().
#ifndef LUMO_SHELL_ALLOC_H
#define LUMO_SHELL_ALLOC_H

#include <stddef.h>

void *shell_alloc(size_t size);
void *shell_realloc(void *block, size_t size);
char *shell_strdup(const char *text);

#endif
