// Image loads that check the whole file before libharu reads it: libharu's
// PNG reader aborts the process on malformed data, and its JPEG reader takes
// files that are no JPEG as empty images. The file helpers serve the font
// loads too.
#ifndef VELLUM_IMAGE_LOAD_H
#define VELLUM_IMAGE_LOAD_H

#include <cstddef>
#include <string>
#include <vector>

#include "vellum_table.h"

// The frame header and segment structure of JPEG data: SOI, segments whose
// lengths stay inside the data, one baseline, extended or progressive frame
// of 8-bit precision with non-zero dimensions and 1, 3 or 4 components, at
// least one scan, and EOI. Empty when valid, else the reason. unsupported
// is set when the data is a JPEG of a kind a PDF cannot hold.
std::string hpdf_JpegCheckMem(const unsigned char *data, std::size_t size, bool *unsupported);

// The whole file; false with errno set when it cannot be read.
bool hpdf_ReadWholeFile(const char *path, std::vector<unsigned char> &out);

// A file that cannot be read: libharu's own message for it; the error code
// names the file and the system's reason.
int hpdf_FileOpenError(hpdf_CallCtx &c, int err);

// Data refused by a check: libharu's message for the code (unchanged:
// scripts may match it, as for the files libharu itself refused), or the
// given one; the error code and the error information carry {file: reason}.
int hpdf_InvalidFileData(hpdf_CallCtx &c, Tcl_Obj *nameObj, HPDF_STATUS code,
                         const std::string &reason, const char *message = nullptr);

// Document subcommands loadPngImageFromFile, loadPngImageFromFile2 and
// loadJpegImageFromFile.
int hpdf_LoadPngCmd(hpdf_CallCtx &c);
int hpdf_LoadPngDelayedCmd(hpdf_CallCtx &c);
int hpdf_LoadJpegCmd(hpdf_CallCtx &c);

// libharu reads the file of a loadPngImageFromFile2 image only when the
// document is written: check each such file again first. TCL_OK when all
// are valid, else TCL_ERROR with the reason.
int hpdf_CheckDelayedImages(hpdf_CallCtx &c);

#endif
