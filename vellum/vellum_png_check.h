/* Whole-file check of PNG data before libharu reads it. */
#ifndef VELLUM_PNG_CHECK_H
#define VELLUM_PNG_CHECK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when libpng reads the whole data (header, every row, the chunks up to
 * IEND) without an error; 1 otherwise, with libpng's reason in reason. */
int hpdf_PngCheckMem(const unsigned char *data, size_t size, char *reason, size_t reasonSize);

#ifdef __cplusplus
}
#endif

#endif
