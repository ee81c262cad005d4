/* The baseline of the oxbow benchmark: the same store, fetch and delete
 * loops as the Tcl script runs, written directly against gdbm.
 *
 *   oxbow_direct FILE COUNT
 *
 * Prints one line per phase: "<phase> <seconds>". Keys and values are
 * "key<i>" and "value<i>" with their terminating NUL, as oxbow stores them. */
#include <gdbm.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static datum text(char *buffer, size_t size, const char *prefix, long i) {
    int length = snprintf(buffer, size, "%s%ld", prefix, i);
    datum d = {buffer, length + 1};
    return d;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s FILE COUNT\n", argv[0]);
        return 2;
    }
    long count = strtol(argv[2], NULL, 10);
    GDBM_FILE dbf = gdbm_open(argv[1], 0, GDBM_NEWDB | GDBM_NOLOCK, 0644, NULL);
    if (dbf == NULL) {
        fprintf(stderr, "gdbm_open: %s\n", gdbm_strerror(gdbm_errno));
        return 1;
    }
    char keyText[32], valueText[32];
    long failures = 0;

    double start = now();
    for (long i = 0; i < count; i++) {
        datum key = text(keyText, sizeof keyText, "key", i);
        datum value = text(valueText, sizeof valueText, "value", i);
        failures += gdbm_store(dbf, key, value, GDBM_INSERT) != 0;
    }
    printf("store %.6f\n", now() - start);

    start = now();
    for (long i = 0; i < count; i++) {
        datum key = text(keyText, sizeof keyText, "key", i);
        datum value = gdbm_fetch(dbf, key);
        failures += value.dptr == NULL;
        free(value.dptr);
    }
    printf("fetch %.6f\n", now() - start);

    start = now();
    for (long i = 0; i < count; i++) {
        datum key = text(keyText, sizeof keyText, "key", i);
        failures += gdbm_delete(dbf, key) != 0;
    }
    printf("delete %.6f\n", now() - start);

    gdbm_close(dbf);
    if (failures != 0) {
        fprintf(stderr, "%ld operations failed\n", failures);
        return 1;
    }
    return 0;
}
