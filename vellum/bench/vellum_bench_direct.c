/* The benchmark's reference: the same document as vellum_bench.tcl, written
 * by calling libharu directly. Usage: vellum_bench_direct pages repeats out.pdf
 * Prints the median time of the repeats in seconds. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <hpdf.h>

/* The image is 32 by 32 RGB pixels at 3 bytes each, so 3072 bytes. */
enum { IMAGE_SIDE = 32 };

/* Installed through HPDF_New: any libharu error ends the process with status 1, which is why
   write_document checks no return values. */
static void on_error(HPDF_STATUS error_no, HPDF_STATUS detail_no, void *user_data)
{
    (void)user_data;
    fprintf(stderr, "libharu error 0x%04lX (detail %lu)\n", (unsigned long)error_no,
            (unsigned long)detail_no);
    exit(1);
}

/* The monotonic clock is unaffected by changes to the wall clock, so differences between two calls
   are elapsed seconds. */
static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void write_document(int pages, const HPDF_BYTE *pixels, const char *path)
{
    HPDF_Doc doc = HPDF_New(on_error, NULL);
    HPDF_Font font = HPDF_GetFont(doc, "Helvetica", NULL);
    /* The font and image are loaded once per document and shared by every page. */
    HPDF_Image image =
        HPDF_LoadRawImageFromMem(doc, pixels, IMAGE_SIDE, IMAGE_SIDE, HPDF_CS_DEVICE_RGB, 8);
    char line[64];
    for (int i = 0; i < pages; ++i) {
        HPDF_Page page = HPDF_AddPage(doc);
        HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
        HPDF_Page_SetFontAndSize(page, font, 12);
        HPDF_Page_BeginText(page);
        for (int j = 0; j < 3; ++j) {
            snprintf(line, sizeof(line), "Page %d, line %d of the benchmark", i + 1, j + 1);
            /* The three lines go at heights 780, 760 and 740. */
            HPDF_Page_TextOut(page, 50, (HPDF_REAL)(780 - 20 * j), line);
        }
        HPDF_Page_EndText(page);
        HPDF_Page_SetLineWidth(page, 1);
        for (int j = 0; j < 10; ++j) {
            HPDF_Page_MoveTo(page, 50, (HPDF_REAL)(100 + 10 * j));
            /* Ten horizontal lines, at heights 100 to 190, make up one path, stroked once by
               HPDF_Page_Stroke. */
            HPDF_Page_LineTo(page, 500, (HPDF_REAL)(100 + 10 * j));
        }
        HPDF_Page_Stroke(page);
        /* The 32-pixel image is scaled into a 100 by 100 box at (300, 500). */
        HPDF_Page_DrawImage(page, image, 300, 500, 100, 100);
    }
    /* Every repeat overwrites the same file. */
    HPDF_SaveToFile(doc, path);
    HPDF_Free(doc);
}

static int compare_doubles(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    /* Yields -1, 0 or 1 from two comparisons. A subtraction would give a double that qsort cannot
       take. */
    return (x > y) - (x < y);
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s pages repeats out.pdf\n", argv[0]);
        return 2;
    }
    int pages = atoi(argv[1]);
    int repeats = atoi(argv[2]);
    static HPDF_BYTE pixels[IMAGE_SIDE * IMAGE_SIDE * 3];
    for (int i = 0; i < IMAGE_SIDE * IMAGE_SIDE * 3; ++i) {
        /* A fixed pattern, so every run writes the same bytes: for example i = 7 gives 259 % 256 =
           3. */
        pixels[i] = (HPDF_BYTE)((i * 37) % 256);
    }
    /* At least one slot is allocated, so with 0 repeats times is still a pointer to free. */
    double *times = calloc((size_t)(repeats > 0 ? repeats : 1), sizeof(double));
    for (int r = 0; r < repeats; ++r) {
        double start = now();
        write_document(pages, pixels, argv[3]);
        times[r] = now() - start;
    }
    qsort(times, (size_t)repeats, sizeof(double), compare_doubles);
    /* Takes the middle of the sorted times, the upper middle for even counts: with 4 repeats it is
       index 2, the third fastest. With 0 repeats it prints 0. */
    printf("%.6f\n", repeats > 0 ? times[repeats / 2] : 0.0);
    free(times);
    return 0;
}
