/* A whole-file check of PNG data with libpng, run before libharu sees the
 * data. libharu's libpng error callback returns instead of jumping, which
 * libpng answers with abort(): any malformed file would end the process.
 * Here libpng's errors jump back into this C function (no C++ frame lies
 * between the setjmp and the longjmp), so a bad file only yields a reason. */
#include "vellum_png_check.h"

#include <png.h>
#include <setjmp.h>
#include <stdint.h>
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
    png_bytep image; /* the rows of a deinterlaced image, in one block */
    png_bytepp rows;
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
    PngCheck check = {data, size, 0, reason, reasonSize, NULL, NULL, NULL};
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
        facts->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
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

typedef struct {
    unsigned char *data;
    size_t size;
    size_t capacity;
} PngOut;

static void WriteData(png_structp png, png_bytep in, size_t length)
{
    PngOut *out = (PngOut *)png_get_io_ptr(png);
    if (length > out->capacity - out->size) {
        size_t capacity = out->capacity != 0 ? out->capacity : 65536;
        while (length > capacity - out->size) {
            if (capacity > SIZE_MAX / 2) {
                png_error(png, "out of memory");
            }
            capacity *= 2;
        }
        unsigned char *grown = (unsigned char *)realloc(out->data, capacity);
        if (grown == NULL) {
            png_error(png, "out of memory");
        }
        out->data = grown;
        out->capacity = capacity;
    }
    memcpy(out->data + out->size, in, length);
    out->size += length;
}

static void FlushData(png_structp png)
{
    (void)png;
}

/* Reads the whole image, interlacing undone, into rows of one block (kept
 * in check, so that they are freed after a jump). */
static void ReadImage(png_structp png, png_infop info, PngCheck *check)
{
    png_set_read_fn(png, check, ReadData);
    png_read_info(png, info);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (height == 0 || rowBytes > SIZE_MAX / height) {
        png_error(png, "image too large");
    }
    check->image = (png_bytep)malloc(rowBytes * height);
    check->rows = (png_bytepp)malloc(sizeof(png_bytep) * height);
    if (check->image == NULL || check->rows == NULL) {
        png_error(png, "out of memory");
    }
    for (png_uint_32 y = 0; y < height; ++y) {
        check->rows[y] = check->image + rowBytes * y;
    }
    png_read_image(png, check->rows);
    png_read_end(png, NULL);
}

/* Writes the rows read with the header, palette and transparency of the
 * image read, without interlacing. */
static void WriteImage(png_structp in, png_infop inInfo, png_bytepp rows, png_structp png,
                       png_infop info, PngOut *out)
{
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0;
    png_get_IHDR(in, inInfo, &width, &height, &depth, &colorType, NULL, NULL, NULL);
    png_set_write_fn(png, out, WriteData, FlushData);
    png_set_IHDR(png, info, width, height, depth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_colorp palette = NULL;
    int paletteSize = 0;
    if (png_get_PLTE(in, inInfo, &palette, &paletteSize) != 0) {
        png_set_PLTE(png, info, palette, paletteSize);
    }
    png_bytep transAlpha = NULL;
    int transCount = 0;
    png_color_16p transColor = NULL;
    if (png_get_tRNS(in, inInfo, &transAlpha, &transCount, &transColor) != 0) {
        png_set_tRNS(png, info, transAlpha, transCount, transColor);
    }
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, NULL);
}

int hpdf_PngDeinterlaceMem(const unsigned char *data, size_t size, unsigned char **out,
                           size_t *outSize, char *reason, size_t reasonSize)
{
    /* libpng holds the addresses of both, so they live in memory across a
     * jump. */
    PngCheck check = {data, size, 0, reason, reasonSize, NULL, NULL, NULL};
    PngOut written = {NULL, 0, 0};
    png_structp png = NULL, writer = NULL;
    png_infop info = NULL, writerInfo = NULL;
    /* Written between setjmp and a possible longjmp: kept in memory. */
    volatile int failed = 1;

    reason[0] = '\0';
    *out = NULL;
    *outSize = 0;
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &check, OnError, OnWarning);
    info = png != NULL ? png_create_info_struct(png) : NULL;
    writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, &check, OnError, OnWarning);
    writerInfo = writer != NULL ? png_create_info_struct(writer) : NULL;
    if (info == NULL || writerInfo == NULL) {
        snprintf(reason, reasonSize, "out of memory");
    } else if (setjmp(png_jmpbuf(png)) == 0) {
        ReadImage(png, info, &check);
        if (setjmp(png_jmpbuf(writer)) == 0) {
            WriteImage(png, info, check.rows, writer, writerInfo, &written);
            failed = 0;
        }
    }
    free(check.rows);
    free(check.image);
    png_destroy_read_struct(&png, &info, NULL);
    png_destroy_write_struct(&writer, &writerInfo);
    if (failed) {
        free(written.data);
        return 1;
    }
    *out = written.data;
    *outSize = written.size;
    return 0;
}
