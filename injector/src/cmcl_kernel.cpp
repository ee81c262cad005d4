// The owners of kernel handles: each keeps the status of its creation (0,
// 183 when a named object already existed, or the system's error code) and
// closes its handle when it goes.
#include "cmcl_kernel.h"

#include <errno.h>

namespace injector
{

CMclKernel::~CMclKernel() = default;

void CMclKernel::Created(HANDLE handle, bool named)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        handle_ = nullptr;
        status_ = GetLastError();
        if (status_ == ERROR_SUCCESS) status_ = EIO; // a failure always has a cause
        return;
    }
    handle_ = handle;
    // For a named object the last error tells whether it already existed.
    status_ = named ? GetLastError() : ERROR_SUCCESS;
}

void CMclKernel::CloseOwnedHandle()
{
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
}

KernelEvent::KernelEvent(BOOL manual_reset, BOOL initial_state, const char *name,
                         SECURITY_ATTRIBUTES *security)
{
    Created(CreateEventA(security, manual_reset, initial_state, name), name != nullptr);
}
KernelEvent::~KernelEvent()
{
    CloseOwnedHandle();
}
BOOL KernelEvent::Set()
{
    return SetEvent(handle_);
}
DWORD KernelEvent::Wait(DWORD milliseconds)
{
    return WaitForSingleObject(handle_, milliseconds);
}

KernelMutex::KernelMutex(BOOL initial_owner, const char *name, SECURITY_ATTRIBUTES *security)
{
    Created(CreateMutexA(security, initial_owner, name), name != nullptr);
}
KernelMutex::~KernelMutex()
{
    CloseOwnedHandle();
}
DWORD KernelMutex::Wait(DWORD milliseconds)
{
    return WaitForSingleObject(handle_, milliseconds);
}
BOOL KernelMutex::Release()
{
    return ReleaseMutex(handle_);
}

KernelSemaphore::KernelSemaphore(LONG initial_count, LONG maximum_count, const char *name,
                                 SECURITY_ATTRIBUTES *security)
{
    Created(CreateSemaphoreA(security, initial_count, maximum_count, name), name != nullptr);
}
KernelSemaphore::~KernelSemaphore()
{
    CloseOwnedHandle();
}
DWORD KernelSemaphore::Wait(DWORD milliseconds)
{
    return WaitForSingleObject(handle_, milliseconds);
}
BOOL KernelSemaphore::Release(LONG count, LONG *previous_count)
{
    return ReleaseSemaphore(handle_, count, previous_count);
}

KernelThread::KernelThread(ThreadHandler *handler, unsigned stack_size,
                           SECURITY_ATTRIBUTES *security)
    : handler_(handler)
{
    Created(BeginThreadEx(security, stack_size, &KernelThread::ThreadProcedure, handler_, 0,
                          &thread_id_),
            false);
}
KernelThread::~KernelThread()
{
    CloseOwnedHandle();
}
DWORD KernelThread::Wait(DWORD milliseconds)
{
    return WaitForSingleObject(handle_, milliseconds);
}

unsigned KernelThread::ThreadProcedure(void *handler)
{
    return static_cast<ThreadHandler *>(handler)->run();
}

} // namespace injector
