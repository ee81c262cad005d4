/* Whole-file check of PNG data before libharu reads it. */
#ifndef VELLUM_PNG_CHECK_H
#define VELLUM_PNG_CHECK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the caller must know of a valid PNG: an RGB image with a colour key
 * (a tRNS chunk) makes libharu 2.3's loader crash, so such an image needs
 * the key taken out and applied as a colour mask. */
typedef struct {
    int rgbColorKey; /* 1 for an RGB image with a tRNS colour key */
    unsigned key[3]; /* the key's red, green and blue samples */
    int bitDepth;
    int interlaced; /* 1 for Adam7 interlacing, which libharu 2.3 cannot read */
} hpdf_PngFacts;

/* 0 when libpng reads the whole data (header, every row, the chunks up to
 * IEND) without an error, facts filled; 1 otherwise, with libpng's reason
 * in reason. */
int hpdf_PngCheckMem(const unsigned char *data, size_t size, char *reason, size_t reasonSize,
                     hpdf_PngFacts *facts);

/* Valid interlaced PNG data written again without interlacing: the same
 * size, colour type, bit depth, palette and transparency. 0 with the new
 * data in *out (to be released with free()) and its size in *outSize; 1
 * otherwise, with the reason. */
int hpdf_PngDeinterlaceMem(const unsigned char *data, size_t size, unsigned char **out,
                           size_t *outSize, char *reason, size_t reasonSize);

#ifdef __cplusplus
}
#endif

#endif
