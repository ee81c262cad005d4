// Image loads that check the whole file before libharu reads it.
#include "vellum_image_load.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vellum_png_check.h"

namespace
{

constexpr char noImage[] = "hpdf doc failed to load image";

// libharu takes sizes of 32 bits.
bool FitsLibharu(const std::vector<unsigned char> &data)
{
    return data.size() <= UINT32_MAX;
}

} // namespace

bool hpdf_ReadWholeFile(const char *path, std::vector<unsigned char> &out)
{
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    // A regular file is read in one go into a block of its size (fonts run
    // to megabytes); whatever else it holds, or another file, in pieces.
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        out.resize(static_cast<std::size_t>(info.st_size));
        out.resize(std::fread(out.data(), 1, out.size(), file));
    }
    unsigned char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        out.insert(out.end(), buffer, buffer + got);
    }
    const bool failed = std::ferror(file) != 0;
    const int err = errno;
    std::fclose(file);
    if (failed) {
        errno = err != 0 ? err : EIO;
        return false;
    }
    return true;
}

int hpdf_FileOpenError(hpdf_CallCtx &c, int err)
{
    Tcl_SetObjResult(c.interp, Tcl_NewStringObj(hpdf_GetErrorMessage(HPDF_FILE_OPEN_ERROR), -1));
    c.savedErrno = err;
    hpdf_SetFileErrorDetail(c, HPDF_FILE_OPEN_ERROR);
    return TCL_ERROR;
}

int hpdf_InvalidFileData(hpdf_CallCtx &c, Tcl_Obj *nameObj, HPDF_STATUS code,
                         const std::string &reason, const char *message)
{
    Tcl_SetObjResult(
        c.interp, Tcl_NewStringObj(message != nullptr ? message : hpdf_GetErrorMessage(code), -1));
    hpdf_ObjRef detail(Tcl_ObjPrintf("%s: %s", Tcl_GetString(nameObj), reason.c_str()));
    hpdf_SetErrorCode(c.interp, code, Tcl_GetString(detail.get()));
    return TCL_ERROR;
}

namespace
{

// Reads the file named by argument 0 (its system name left in name) and
// checks it as PNG data; the data stays in out. TCL_OK when valid.
int ReadCheckedPng(hpdf_CallCtx &c, hpdf_ArgFileName::Value &name, std::vector<unsigned char> &out,
                   hpdf_PngFacts &facts)
{
    if (hpdf_ArgFileName::get(c, c.arg(0), name) != TCL_OK) return TCL_ERROR;
    if (!hpdf_ReadWholeFile(name.ptr, out)) return hpdf_FileOpenError(c, errno);
    char reason[256];
    if (hpdf_PngCheckMem(out.data(), out.size(), reason, sizeof reason, &facts) != 0) {
        return hpdf_InvalidFileData(c, c.arg(0), HPDF_INVALID_PNG_IMAGE, reason);
    }
    return TCL_OK;
}

// The PNG data without its tRNS chunk (libpng checked the chunk lengths).
std::vector<unsigned char> WithoutColorKey(const std::vector<unsigned char> &png)
{
    std::vector<unsigned char> out(png.begin(), png.begin() + 8);
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        const std::size_t length = static_cast<std::size_t>(png[pos]) << 24 | png[pos + 1] << 16 |
                                   png[pos + 2] << 8 | png[pos + 3];
        const std::size_t end = pos + 12 + length;
        if (end > png.size()) break;
        if (std::memcmp(&png[pos + 4], "tRNS", 4) != 0) {
            out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(pos),
                       png.begin() + static_cast<std::ptrdiff_t>(end));
        }
        pos = end;
    }
    return out;
}

// Checked interlaced PNG data written again without interlacing.
int Deinterlaced(hpdf_CallCtx &c, Tcl_Obj *nameObj, const std::vector<unsigned char> &data,
                 std::vector<unsigned char> &out)
{
    unsigned char *bytes = nullptr;
    std::size_t size = 0;
    char reason[256];
    if (hpdf_PngDeinterlaceMem(data.data(), data.size(), &bytes, &size, reason, sizeof reason) !=
        0) {
        return hpdf_InvalidFileData(c, nameObj, HPDF_INVALID_PNG_IMAGE, reason);
    }
    out.assign(bytes, bytes + size);
    std::free(bytes);
    return TCL_OK;
}

// Loads checked PNG data from memory. libharu 2.3 fails on interlaced data
// and then leaves freed objects in the document (those of an image with an
// alpha channel): it gets the image without interlacing. It crashes on an
// RGB image with a colour key: it gets the image without the key, which is
// then applied as the colour mask it stands for. libharu takes colour masks
// of 8-bit images only: a 16-bit image loses its key (it is drawn opaque).
int LoadPngData(hpdf_CallCtx &c, Tcl_Obj *nameObj, const std::vector<unsigned char> &checked,
                const hpdf_PngFacts &facts)
{
    std::vector<unsigned char> progressive;
    if (facts.interlaced && Deinterlaced(c, nameObj, checked, progressive) != TCL_OK) {
        return TCL_ERROR;
    }
    const std::vector<unsigned char> &data = facts.interlaced ? progressive : checked;
    if (!FitsLibharu(data))
        return hpdf_InvalidFileData(c, nameObj, HPDF_INVALID_PNG_IMAGE, "file too large");
    const std::vector<unsigned char> keyless =
        facts.rgbColorKey ? WithoutColorKey(data) : std::vector<unsigned char>();
    const std::vector<unsigned char> &bytes = facts.rgbColorKey ? keyless : data;
    HPDF_Image image =
        HPDF_LoadPngImageFromMem(c.doc(), bytes.data(), static_cast<HPDF_UINT>(bytes.size()));
    if (hpdf_CheckCallError(c) != TCL_OK) return TCL_ERROR;
    if (image != nullptr && facts.rgbColorKey && facts.bitDepth == 8) {
        const HPDF_UINT r = facts.key[0], g = facts.key[1], b = facts.key[2];
        HPDF_Image_SetColorMask(image, r, r, g, g, b, b);
        if (hpdf_CheckCallError(c) != TCL_OK) return TCL_ERROR;
    }
    return hpdf_SetNewObjResult(c, HPDF_OBJ_IMAGE, image, noImage);
}

unsigned Be16(const unsigned char *p)
{
    return static_cast<unsigned>(p[0]) << 8 | p[1];
}

} // namespace

std::string hpdf_JpegCheckMem(const unsigned char *data, std::size_t size, bool *unsupported)
{
    *unsupported = false;
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return "not a JPEG file";
    std::size_t pos = 2;
    bool frame = false;
    bool scan = false;
    while (true) {
        // A marker: 0xFF, any fill bytes 0xFF, then the code.
        if (pos >= size || data[pos] != 0xFF) {
            return pos >= size ? "file ends before the end of image" : "marker expected";
        }
        while (pos < size && data[pos] == 0xFF)
            ++pos;
        if (pos >= size) return "file ends before the end of image";
        const unsigned marker = data[pos++];
        if (marker == 0xD9) {
            if (!frame) return "no frame header";
            if (!scan) return "no image data";
            return "";
        }
        if (marker == 0xD8 || marker == 0x00) return "misplaced marker";
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue; // no length
        if (size - pos < 2) return "file ends inside a segment";
        const unsigned length = Be16(data + pos);
        if (length < 2 || length > size - pos) return "segment runs past the end of the file";
        const unsigned char *seg = data + pos + 2;
        const unsigned segLength = length - 2;
        pos += length;
        const bool isFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            if (frame) return "more than one frame header";
            if (marker > 0xC2) {
                *unsupported = true;
                return "lossless, hierarchical or arithmetic-coded JPEG";
            }
            if (segLength < 6) return "frame header too short";
            const unsigned precision = seg[0];
            const unsigned height = Be16(seg + 1);
            const unsigned width = Be16(seg + 3);
            const unsigned components = seg[5];
            if (height == 0 || width == 0) return "frame header gives no size";
            if (components != 1 && components != 3 && components != 4) {
                *unsupported = components != 0;
                return "frame header has " + std::to_string(components) +
                       " components, not 1, 3 or 4";
            }
            if (segLength != 6 + 3 * components)
                return "frame header length does not match its components";
            if (precision != 8) {
                *unsupported = true;
                return "precision of " + std::to_string(precision) + " bits, not 8";
            }
            for (unsigned i = 0; i < components; ++i) {
                const unsigned sampling = seg[6 + 3 * i + 1];
                const unsigned h = sampling >> 4, v = sampling & 0x0F;
                if (h < 1 || h > 4 || v < 1 || v > 4 || seg[6 + 3 * i + 2] > 3) {
                    return "frame header has a bad component";
                }
            }
            frame = true;
        } else if (marker == 0xDA) {
            if (!frame) return "scan before the frame header";
            if (segLength < 1) return "scan header too short";
            const unsigned count = seg[0];
            if (count < 1 || count > 4 || segLength != 4 + 2 * count) return "bad scan header";
            // Entropy-coded data up to the next marker that is neither a
            // stuffed zero nor a restart marker.
            while (true) {
                while (pos < size && data[pos] != 0xFF)
                    ++pos;
                if (pos + 1 >= size) return "file ends inside the image data";
                const unsigned next = data[pos + 1];
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                    pos += next == 0xFF ? 1 : 2;
                    continue;
                }
                break;
            }
            scan = true;
        }
    }
}

int hpdf_LoadPngCmd(hpdf_CallCtx &c)
{
    hpdf_ArgFileName::Value name;
    std::vector<unsigned char> data;
    hpdf_PngFacts facts;
    if (ReadCheckedPng(c, name, data, facts) != TCL_OK) return TCL_ERROR;
    // From the data checked, so a file changed meanwhile cannot reach libharu.
    return LoadPngData(c, c.arg(0), data, facts);
}

int hpdf_LoadPngDelayedCmd(hpdf_CallCtx &c)
{
    hpdf_ArgFileName::Value name;
    std::vector<unsigned char> data;
    hpdf_PngFacts facts;
    if (ReadCheckedPng(c, name, data, facts) != TCL_OK) return TCL_ERROR;
    // libharu cannot read such files itself (see LoadPngData): they are
    // loaded at once instead of when the document is written.
    if (facts.rgbColorKey || facts.interlaced) return LoadPngData(c, c.arg(0), data, facts);
    errno = 0;
    HPDF_Image image = HPDF_LoadPngImageFromFile2(c.doc(), name.ptr);
    c.savedErrno = errno;
    if (hpdf_CheckCallError(c) != TCL_OK) return TCL_ERROR;
    return hpdf_SetNewObjResult(c, HPDF_OBJ_IMAGE, image, noImage);
}

int hpdf_LoadJpegCmd(hpdf_CallCtx &c)
{
    hpdf_ArgFileName::Value name;
    if (hpdf_ArgFileName::get(c, c.arg(0), name) != TCL_OK) return TCL_ERROR;
    std::vector<unsigned char> data;
    if (!hpdf_ReadWholeFile(name.ptr, data)) return hpdf_FileOpenError(c, errno);
    bool unsupported = false;
    const std::string reason = hpdf_JpegCheckMem(data.data(), data.size(), &unsupported);
    if (!reason.empty()) {
        // libharu gave no image, and no error, for a file without the JPEG
        // start marker: keep that message.
        const bool noJpeg = data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8;
        return hpdf_InvalidFileData(
            c, c.arg(0), unsupported ? HPDF_UNSUPPORTED_JPEG_FORMAT : HPDF_INVALID_JPEG_DATA,
            reason, noJpeg ? noImage : nullptr);
    }
    if (!FitsLibharu(data))
        return hpdf_InvalidFileData(c, c.arg(0), HPDF_INVALID_JPEG_DATA, "file too large");
    HPDF_Image image =
        HPDF_LoadJpegImageFromMem(c.doc(), data.data(), static_cast<HPDF_UINT>(data.size()));
    if (hpdf_CheckCallError(c) != TCL_OK) return TCL_ERROR;
    return hpdf_SetNewObjResult(c, HPDF_OBJ_IMAGE, image, noImage);
}

int hpdf_CheckDelayedImages(hpdf_CallCtx &c)
{
    HPDF_Doc doc = c.doc();
    if (doc == nullptr || doc->xref == nullptr || doc->xref->entries == nullptr) return TCL_OK;
    // Looking for an entry that a dictionary lacks may leave an error code
    // in the document; whatever this walk ends with, none of it stays.
    struct ClearErrors {
        HPDF_Doc doc;
        ~ClearErrors() { HPDF_ResetError(doc); }
    } clearErrors{doc};
    HPDF_List entries = doc->xref->entries;
    for (HPDF_UINT i = 0; i < entries->count; ++i) {
        HPDF_XrefEntry entry = static_cast<HPDF_XrefEntry>(HPDF_List_ItemAt(entries, i));
        if (entry == nullptr || entry->obj == nullptr) continue;
        const HPDF_Obj_Header *header = static_cast<const HPDF_Obj_Header *>(entry->obj);
        if ((header->obj_class & HPDF_OCLASS_ANY) != HPDF_OCLASS_DICT) continue;
        HPDF_Dict dict = static_cast<HPDF_Dict>(entry->obj);
        // A delayed PNG keeps its file name in a hidden entry and reads the
        // file just before it is written.
        if (dict->before_write_fn == nullptr) continue;
        HPDF_String file =
            static_cast<HPDF_String>(HPDF_Dict_GetItem(dict, "_FILE_NAME", HPDF_OCLASS_STRING));
        if (file == nullptr || file->value == nullptr) continue;
        const char *path = reinterpret_cast<const char *>(file->value);
        hpdf_ObjRef nameObj(hpdf_SystemTextToTclObj(path));
        std::vector<unsigned char> data;
        if (!hpdf_ReadWholeFile(path, data)) {
            const int err = errno;
            c.files[0] = nameObj.get();
            c.files[1] = nullptr;
            const int code = hpdf_FileOpenError(c, err);
            c.files[0] = nullptr;
            return code;
        }
        char reason[256];
        hpdf_PngFacts facts;
        if (hpdf_PngCheckMem(data.data(), data.size(), reason, sizeof reason, &facts) != 0) {
            return hpdf_InvalidFileData(c, nameObj.get(), HPDF_INVALID_PNG_IMAGE, reason);
        }
        // A file that became one libharu cannot read.
        if (facts.rgbColorKey) {
            return hpdf_InvalidFileData(
                c, nameObj.get(), HPDF_INVALID_PNG_IMAGE,
                "RGB image with a colour key (tRNS), which libharu cannot read delayed");
        }
        if (facts.interlaced) {
            return hpdf_InvalidFileData(c, nameObj.get(), HPDF_INVALID_PNG_IMAGE,
                                        "interlaced image, which libharu cannot read delayed");
        }
    }
    return TCL_OK;
}
