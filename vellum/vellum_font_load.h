// TrueType font loads that check the whole file before libharu reads it.
#ifndef VELLUM_FONT_LOAD_H
#define VELLUM_FONT_LOAD_H

#include "vellum_table.h"

// Document subcommands loadTTFontFromFile and loadTTFontFromFile2.
int hpdf_LoadTTFontCmd(hpdf_CallCtx &c);
int hpdf_LoadTTFontFromCollectionCmd(hpdf_CallCtx &c);

#endif
