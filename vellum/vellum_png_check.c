/* A whole-file check of PNG data with libpng, run before libharu sees the
 * data. libharu's libpng error callback returns instead of jumping, which
 * libpng answers with abort(): any malformed file would end the process.
 * Here libpng's errors jump back into this C function (no C++ frame lies
 * between the setjmp and the longjmp), so a bad file only yields a reason. */
#include "vellum_png_check.h"

#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    const unsigned char *data;
    size_t size;
    size_t pos;
    char *reason;
    size_t reasonSize;
    png_bytep row;
} PngCheck;

static void OnError(png_structp png, png_const_charp message)
{
    PngCheck *check = (PngCheck *)png_get_error_ptr(png);
    snprintf(check->reason, check->reasonSize, "%s", message);
    png_longjmp(png, 1);
}

/* Warnings leave the data usable; libharu treats them on its own. */
static void OnWarning(png_structp png, png_const_charp message)
{
    (void)png;
    (void)message;
}

static void ReadData(png_structp png, png_bytep out, size_t length)
{
    PngCheck *check = (PngCheck *)png_get_io_ptr(png);
    if (length > check->size - check->pos) {
        png_error(png, "file ends too early");
    }
    memcpy(out, check->data + check->pos, length);
    check->pos += length;
}

int hpdf_PngCheckMem(const unsigned char *data, size_t size, char *reason, size_t reasonSize,
                     hpdf_PngFacts *facts)
{
    /* libpng holds its address, so it lives in memory across the jump. */
    PngCheck check = {data, size, 0, reason, reasonSize, NULL};
    png_structp png = NULL;
    png_infop info = NULL;
    /* Written between setjmp and a possible longjmp: kept in memory. */
    volatile int failed = 1;

    reason[0] = '\0';
    memset(facts, 0, sizeof *facts);
    if (size < 8 || png_sig_cmp((png_const_bytep)data, 0, 8) != 0) {
        snprintf(reason, reasonSize, "not a PNG file");
        return 1;
    }
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &check, OnError, OnWarning);
    if (png == NULL) {
        snprintf(reason, reasonSize, "out of memory");
        return 1;
    }
    info = png_create_info_struct(png);
    if (info == NULL) {
        png_destroy_read_struct(&png, NULL, NULL);
        snprintf(reason, reasonSize, "out of memory");
        return 1;
    }
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &check, ReadData);
        png_read_info(png, info);
        facts->bitDepth = png_get_bit_depth(png, info);
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB &&
            png_get_valid(png, info, PNG_INFO_tRNS)) {
            png_color_16p key = NULL;
            if (png_get_tRNS(png, info, NULL, NULL, &key) != 0 && key != NULL) {
                facts->rgbColorKey = 1;
                facts->key[0] = key->red;
                facts->key[1] = key->green;
                facts->key[2] = key->blue;
            }
        }
        /* Every row of every pass, then the chunks up to IEND: all the data
         * libharu will decode, CRCs and the zlib stream included. */
        const int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        check.row = (png_bytep)malloc(png_get_rowbytes(png, info));
        if (check.row == NULL) {
            png_error(png, "out of memory");
        }
        for (int pass = 0; pass < passes; ++pass) {
            for (png_uint_32 y = 0; y < height; ++y) {
                png_read_row(png, check.row, NULL);
            }
        }
        png_read_end(png, NULL);
        failed = 0;
    }
    free(check.row);
    png_destroy_read_struct(&png, &info, NULL);
    return failed;
}
