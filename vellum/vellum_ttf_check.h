// A check of TrueType font data before libharu reads it: libharu's loader
// trusts the file's offsets, lengths and counts, so a damaged or crafted
// font overflows its buffers, divides by zero or loops for a long time.
#ifndef VELLUM_TTF_CHECK_H
#define VELLUM_TTF_CHECK_H

#include <cstddef>
#include <string>

// The structure libharu relies on, for the font at the start of the data
// (collection false) or font `index` of a TrueType collection: every table
// of the directory inside the data; head, hhea, maxp, hmtx, cmap, loca,
// glyf and name present and as large as their counts say; a units-per-em
// of 16 to 16384; numberOfHMetrics from 1 to numGlyphs; glyph offsets in
// order and inside glyf; the Unicode character map's segments inside it;
// the name records' strings inside the name table. Empty when valid, else
// the reason.
std::string hpdf_TtfCheckMem(const unsigned char *data, std::size_t size, bool collection,
                             unsigned index);

#endif
