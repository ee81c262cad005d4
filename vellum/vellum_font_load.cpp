// TrueType font loads that check the whole file before libharu reads it.
// libharu reads the font from a file, and an embedded font once more when
// the document is written: it is given a private copy of the data checked,
// so that a file changed meanwhile cannot reach it.
#include "vellum_font_load.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "vellum_image_load.h"
#include "vellum_ttf_check.h"

namespace
{

// An anonymous file holding data, named through /proc for libharu's file
// reader, which opens a description of its own. Without either, the name
// is empty and the file itself is read again.
class PrivateCopy
{
public:
    explicit PrivateCopy(const std::vector<unsigned char> &data)
    {
        fd_ = memfd_create("vellum-font", MFD_CLOEXEC);
        if (fd_ < 0) return;
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t wrote = write(fd_, data.data() + done, data.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return;
            done += static_cast<std::size_t>(wrote);
        }
        const std::string path = "/proc/self/fd/" + std::to_string(fd_);
        if (access(path.c_str(), R_OK) == 0) path_ = path;
    }
    ~PrivateCopy()
    {
        if (fd_ >= 0) close(fd_);
    }
    PrivateCopy(const PrivateCopy &) = delete;
    PrivateCopy &operator=(const PrivateCopy &) = delete;

    const char *path(const char *fallback) const
    {
        return path_.empty() ? fallback : path_.c_str();
    }

private:
    int fd_ = -1;
    std::string path_;
};

// Reads and checks the font file named by argument 0, then loads it; a
// collection's font index comes before the embedding flag.
int LoadChecked(hpdf_CallCtx &c, bool collection)
{
    hpdf_ArgFileName::Value name;
    int index = 0;
    int embedding = 0;
    if (hpdf_ArgFileName::get(c, c.arg(0), name) != TCL_OK) return TCL_ERROR;
    if (collection && hpdf_ArgInt::get(c, c.arg(1), index) != TCL_OK) return TCL_ERROR;
    if (hpdf_ArgBool::get(c, c.arg(collection ? 2 : 1), embedding) != TCL_OK) return TCL_ERROR;
    std::vector<unsigned char> data;
    if (!hpdf_ReadWholeFile(name.ptr, data)) return hpdf_FileOpenError(c, errno);
    if (collection && index < 0) {
        return hpdf_InvalidFileData(c, c.arg(0), HPDF_INVALID_TTC_INDEX, "negative font index");
    }
    const std::string reason =
        hpdf_TtfCheckMem(data.data(), data.size(), collection, static_cast<unsigned>(index));
    if (!reason.empty()) {
        const bool notCollection =
            collection && (data.size() < 4 || std::memcmp(data.data(), "ttcf", 4) != 0);
        const bool badIndex = collection && !notCollection && reason.rfind("no font ", 0) == 0;
        const HPDF_STATUS code = notCollection ? HPDF_INVALID_TTC_FILE
                                 : badIndex    ? HPDF_INVALID_TTC_INDEX
                                               : HPDF_TTF_INVALID_FOMAT;
        return hpdf_InvalidFileData(c, c.arg(0), code, reason);
    }
    const PrivateCopy copy(data);
    const HPDF_BOOL embed = embedding ? HPDF_TRUE : HPDF_FALSE;
    errno = 0;
    const char *loaded = collection ? HPDF_LoadTTFontFromFile2(c.doc(), copy.path(name.ptr),
                                                               static_cast<HPDF_UINT>(index), embed)
                                    : HPDF_LoadTTFontFromFile(c.doc(), copy.path(name.ptr), embed);
    c.savedErrno = errno;
    if (hpdf_CheckCallError(c) != TCL_OK) return TCL_ERROR;
    return hpdf_ResSysText::set(c, loaded);
}

} // namespace

int hpdf_LoadTTFontCmd(hpdf_CallCtx &c)
{
    return LoadChecked(c, false);
}

int hpdf_LoadTTFontFromCollectionCmd(hpdf_CallCtx &c)
{
    return LoadChecked(c, true);
}
