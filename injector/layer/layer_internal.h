// The objects behind handles, shared by the layer's sources only.
#ifndef INJECTOR_LAYER_INTERNAL_H
#define INJECTOR_LAYER_INTERNAL_H

#include <pthread.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "kernel_layer.h"

namespace injector
{

// A point on the monotonic clock, or never.
struct Deadline {
    bool infinite = true;
    timespec at{};

    static Deadline After(DWORD milliseconds);
    static Deadline Sooner(const Deadline &a, int slice_ms);
    bool Passed() const;
};

// Every handle points at one of these. A wait "takes" an object: consumes a
// count, owns a mutex, resets an auto-reset event, or sees a thread ended.
struct KernelObject {
    virtual ~KernelObject() = default;
    // Takes the object if it is signalled now: WAIT_OBJECT_0, WAIT_ABANDONED_0,
    // WAIT_TIMEOUT when it is not signalled, WAIT_FAILED with the last error set.
    virtual DWORD TryTake() = 0;
    // Blocks until the object is taken or the deadline passes.
    virtual DWORD TakeUntil(const Deadline &deadline) = 0;
    // Undoes a take, for a wait-any that found a lower index signalled.
    virtual void GiveBack() = 0;
};

// Sets the last error to `code` and returns `result`.
template <typename T> T FailWith(DWORD code, T result)
{
    SetLastError(code);
    return result;
}

// The "/name" form of a named object, or empty when the name cannot be one.
std::string SharedObjectPath(const char *name);

// Creates objects as another user for a moment (SECURITY_ATTRIBUTES with an
// owner), so they are born with the right owner; restores the caller after.
class CreatorIdentity
{
public:
    explicit CreatorIdentity(const SECURITY_ATTRIBUTES *security);
    ~CreatorIdentity();
    CreatorIdentity(const CreatorIdentity &) = delete;
    CreatorIdentity &operator=(const CreatorIdentity &) = delete;

private:
    bool switched_ = false;
    uid_t old_uid_ = 0;
    gid_t old_gid_ = 0;
};

// Whether an existing named object may be used by the caller: it belongs to
// the user the caller creates objects as (its own effective user, root
// included, or the owner `security` names) and no one else has access to it.
bool MayUseExistingObject(const struct stat &status, const SECURITY_ATTRIBUTES *security);

// A named shared-memory object, created at `create_size` or opened at its
// real size. Opening waits (bounded) for a creator that has not sized it yet.
struct SharedObject {
    int fd = -1;
    bool created = false;
    std::size_t size = 0;
    dev_t device = 0;
    ino_t inode = 0;
};
DWORD OpenOrCreateSharedObject(const std::string &path, std::size_t create_size,
                               const SECURITY_ATTRIBUTES *security, SharedObject *object);

// Whether the name of a shared-memory object still refers to it.
bool IsSharedObjectCurrent(const std::string &path, const SharedObject &object);
// The name and identity of a named mutex's object; false for other handles.
bool DescribeNamedMutex(HANDLE mutex, std::string *path, SharedObject *object);

// How long an opener waits for the other side to finish creating an object.
constexpr int kCreationWaitMs = 2000;

// The shared part of a named mutex: its own shared-memory object.
constexpr std::uint32_t kMutexReadyMark = 0x5244594Du; // set last by the creator
struct MutexBlock {
    std::atomic<std::uint32_t> initialised;
    std::uint32_t holders;
    std::uint32_t removed;
    std::uint32_t reserved;
    pthread_mutex_t mutex;
};
constexpr std::size_t kMutexObjectSize = 64;
static_assert(sizeof(MutexBlock) <= kMutexObjectSize, "mutex block fits its object");
static_assert(offsetof(MutexBlock, mutex) == 16, "mutex at offset 16");

} // namespace injector

#endif // INJECTOR_LAYER_INTERNAL_H
