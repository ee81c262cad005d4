// The C allocator with the out-of-memory exit.
#include "alloc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

[[noreturn]] void out_of_memory(size_t size)
{
    // Flushing stdout first keeps the program's pending output ahead of the error message on a
    // shared terminal.
    fflush(stdout);
    fprintf(stderr, "\nout of memory allocating %lu bytes\n", static_cast<unsigned long>(size));
    exit(1);
}

} // namespace

void *shell_alloc(size_t size)
{
    // A zero size asks for one byte, so a null pointer can only mean failure, never malloc(0)'s
    // permitted null.
    void *p = malloc(size ? size : 1);
    if (!p) out_of_memory(size);
    return p;
}

void *shell_realloc(void *block, size_t size)
{
    // A zero size would let realloc free the block and return null, which here would read as out
    // of memory.
    void *p = realloc(block, size ? size : 1);
    if (!p) out_of_memory(size);
    return p;
}

char *shell_strdup(const char *text)
{
    // n counts the closing NUL, so the copy is terminated.
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(shell_alloc(n));
    memcpy(copy, text, n);
    return copy;
}
