/* The C baseline of the oxbow benchmark: the same store, fetch and delete
 * loops as the Tcl script runs, written directly against gdbm.
 *
 *   oxbow_direct FILE COUNT KEYSIZE VALUESIZE
 *
 * Keys are "k" and the key's number, zero-padded to KEYSIZE characters;
 * every value is VALUESIZE 'v's; both with their terminating NUL, as oxbow
 * stores them. The misses look up as many absent keys, "m" and the number.
 * The keys are made before the clock starts, as the Tcl and Python loops get
 * them ready-made too. Prints one line per phase: "<phase> <seconds>". */
#include <gdbm.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* CPU time of this thread: on a busy machine, time spent waiting for a
 * processor would otherwise swamp the differences measured. */
static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s FILE COUNT KEYSIZE VALUESIZE\n", argv[0]);
        return 2;
    }
    long count = strtol(argv[2], NULL, 10);
    int keySize = (int)strtol(argv[3], NULL, 10);
    int valueSize = (int)strtol(argv[4], NULL, 10);
    if (count <= 0 || keySize < 2 || keySize > 1000 || valueSize < 0) {
        fprintf(stderr, "%s: bad sizes\n", argv[0]);
        return 2;
    }
    char *keyText = malloc((size_t)count * (size_t)(keySize + 1));
    datum *keys = malloc((size_t)count * sizeof *keys);
    char *missText = malloc((size_t)count * (size_t)(keySize + 1));
    datum *misses = malloc((size_t)count * sizeof *misses);
    char *valueText = malloc((size_t)valueSize + 1);
    if (keyText == NULL || keys == NULL || missText == NULL || misses == NULL ||
        valueText == NULL) {
        fprintf(stderr, "%s: out of memory\n", argv[0]);
        return 1;
    }
    for (long i = 0; i < count; i++) {
        char *k = keyText + i * (keySize + 1);
        snprintf(k, (size_t)keySize + 1, "k%0*ld", keySize - 1, i);
        keys[i].dptr = k;
        keys[i].dsize = keySize + 1;
        char *m = missText + i * (keySize + 1);
        snprintf(m, (size_t)keySize + 1, "m%0*ld", keySize - 1, i);
        misses[i].dptr = m;
        misses[i].dsize = keySize + 1;
    }
    memset(valueText, 'v', (size_t)valueSize);
    valueText[valueSize] = '\0';
    datum value = {valueText, valueSize + 1};

    GDBM_FILE dbf = gdbm_open(argv[1], 0, GDBM_NEWDB | GDBM_NOLOCK, 0644, NULL);
    if (dbf == NULL) {
        fprintf(stderr, "gdbm_open: %s\n", gdbm_strerror(gdbm_errno));
        return 1;
    }
    long failures = 0;

    double start = now();
    for (long i = 0; i < count; i++) {
        failures += gdbm_store(dbf, keys[i], value, GDBM_REPLACE) != 0;
    }
    printf("store %.6f\n", now() - start);

    start = now();
    for (long i = 0; i < count; i++) {
        datum found = gdbm_fetch(dbf, keys[i]);
        failures += found.dptr == NULL;
        free(found.dptr);
    }
    printf("fetch %.6f\n", now() - start);

    start = now();
    for (long i = 0; i < count; i++) {
        datum found = gdbm_fetch(dbf, misses[i]);
        failures += found.dptr != NULL || gdbm_errno != GDBM_ITEM_NOT_FOUND;
        free(found.dptr);
    }
    printf("miss %.6f\n", now() - start);

    start = now();
    for (long i = 0; i < count; i++) {
        failures += gdbm_delete(dbf, keys[i]) != 0;
    }
    printf("delete %.6f\n", now() - start);

    gdbm_close(dbf);
    free(keys);
    free(keyText);
    free(misses);
    free(missText);
    free(valueText);
    if (failures != 0) {
        fprintf(stderr, "%ld operations failed\n", failures);
        return 1;
    }
    return 0;
}
