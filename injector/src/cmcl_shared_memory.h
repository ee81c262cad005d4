// A named shared-memory object mapped whole into this process.
#ifndef INJECTOR_CMCL_SHARED_MEMORY_H
#define INJECTOR_CMCL_SHARED_MEMORY_H

#include "../layer/kernel_layer.h"

namespace injector
{

class CMclSharedMemory
{
public:
    // Creates the object at `size` bytes or opens the existing one, mapped at
    // its real size. status() is 0 (created), 183 (opened) or the error.
    CMclSharedMemory(SIZE_T size, const char *name, SECURITY_ATTRIBUTES *security = nullptr);
    virtual ~CMclSharedMemory();
    CMclSharedMemory(const CMclSharedMemory &) = delete;
    CMclSharedMemory &operator=(const CMclSharedMemory &) = delete;

    void *base() const { return base_; }
    HANDLE mapping() const { return mapping_; }
    bool created() const { return created_; }
    DWORD status() const { return status_; }
    SIZE_T size() const { return size_; }

private:
    void *base_ = nullptr;
    HANDLE mapping_ = nullptr;
    bool created_ = false;
    DWORD status_ = 0;
    SIZE_T size_ = 0;
};

} // namespace injector

#endif // INJECTOR_CMCL_SHARED_MEMORY_H
