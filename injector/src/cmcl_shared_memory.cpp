// A named shared-memory object mapped whole: creation or opening through
// the layer, the view, and its release.
#include "cmcl_shared_memory.h"

#include <errno.h>

namespace injector
{

CMclSharedMemory::CMclSharedMemory(SIZE_T size, const char *name, SECURITY_ATTRIBUTES *security)
{
    const auto wide = static_cast<unsigned long long>(size);
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, security, PAGE_READWRITE,
                                  static_cast<DWORD>(wide >> 32), static_cast<DWORD>(wide), name);
    status_ = GetLastError();
    if (mapping_ == nullptr) {
        if (status_ == ERROR_SUCCESS) status_ = EIO;
        return;
    }
    created_ = status_ == ERROR_SUCCESS;
    base_ = MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (base_ == nullptr) {
        status_ = GetLastError();
        return;
    }
    size_ = GetMappingSize(mapping_);
}

CMclSharedMemory::~CMclSharedMemory()
{
    if (base_ != nullptr) UnmapViewOfFile(base_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
}

} // namespace injector
