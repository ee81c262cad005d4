// Named shared-memory objects: creation that is safe against the other side
// arriving mid-way, ownership checks, mappings and their views, removal.
#include <errno.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "layer_internal.h"

namespace injector
{

namespace
{

// Handle for a named mapping. It keeps the descriptor and the device and inode the object had when
// it was opened, plus its "/name" path, so that IsObjectNameCurrent can later check that the name
// still leads to the same object. Any wait on it fails with EINVAL and the last error set.
struct MappingObject : KernelObject {
    SharedObject shared;
    std::string path;
    ~MappingObject() override
    {
        // Closing the descriptor does not unmap views already made from it; those stay until
        // UnmapViewOfFile.
        if (shared.fd >= 0) close(shared.fd);
    }
    // A mapping is not something to wait for.
    DWORD TryTake() override { return FailWith(EINVAL, WAIT_FAILED); }
    DWORD TakeUntil(const Deadline &) override { return FailWith(EINVAL, WAIT_FAILED); }
    void GiveBack() override {}
};

// Views and their sizes, so that a view is unmapped by its base alone.
constexpr int kMaxViews = 64;
// One slot of the process-wide view table; a slot whose base is null is free.
struct View {
    const void *base;
    std::size_t size;
};
// Guards every read and write of `views`, since views may be mapped and unmapped from several
// threads.
pthread_mutex_t views_lock = PTHREAD_MUTEX_INITIALIZER;
View views[kMaxViews];

// Stores the view in the first free slot. It returns false when all 64 slots are in use, and
// MapViewOfFile then undoes its mapping.
bool RememberView(const void *base, std::size_t size)
{
    pthread_mutex_lock(&views_lock);
    bool stored = false;
    for (View &view : views) {
        if (view.base == nullptr) {
            view = View{base, size};
            stored = true;
            break;
        }
    }
    pthread_mutex_unlock(&views_lock);
    return stored;
}

// Frees the slot holding `base` and returns its size, or 0 when no slot holds it. A stored size is
// never 0, because a view covers at least the object's size or a nonzero byte count, so 0 safely
// means "unknown base".
std::size_t ForgetView(const void *base)
{
    pthread_mutex_lock(&views_lock);
    std::size_t size = 0;
    for (View &view : views) {
        if (view.base == base) {
            size = view.size;
            view = View{nullptr, 0};
            break;
        }
    }
    pthread_mutex_unlock(&views_lock);
    return size;
}

// Waits (bounded) until the creator has sized the object.
DWORD WaitForSize(int fd, struct stat *status)
{
    // Polls every millisecond for up to kCreationWaitMs (2000 ms). A creator that never sizes the
    // object makes this return ETIMEDOUT.
    Deadline give_up = Deadline::After(kCreationWaitMs);
    for (;;) {
        if (fstat(fd, status) != 0) return static_cast<DWORD>(errno);
        if (status->st_size > 0) return ERROR_SUCCESS;
        if (give_up.Passed()) return ETIMEDOUT;
        usleep(1000);
    }
}

} // namespace

// Accepts 1 to 200 characters with no '/'. For example, "box" gives "/box", while "a/b" or ""
// gives an empty string, which every caller treats as invalid.
std::string SharedObjectPath(const char *name)
{
    std::size_t length = std::strlen(name);
    if (length == 0 || length > 200 || std::strchr(name, '/') != nullptr) return std::string();
    return "/" + std::string(name);
}

// Switches only the filesystem IDs, so an object created while this is alive gets owner_uid and
// owner_gid as its owner. Without set_owner nothing changes and the destructor does nothing.
CreatorIdentity::CreatorIdentity(const SECURITY_ATTRIBUTES *security)
{
    if (security == nullptr || !security->set_owner) return;
    // setfsuid reports the previous value whether or not it changed anything.
    old_gid_ = static_cast<gid_t>(setfsgid(security->owner_gid));
    old_uid_ = static_cast<uid_t>(setfsuid(security->owner_uid));
    switched_ = true;
}

// Restores the IDs in the reverse order of the switch.
CreatorIdentity::~CreatorIdentity()
{
    if (!switched_) return;
    setfsuid(old_uid_);
    setfsgid(old_gid_);
}

// Exact ownership is required: for example, a file owned by the expected user with mode 0600
// passes, but one with mode 0640 or 0606 is refused, as is any non-regular file.
bool MayUseExistingObject(const struct stat &status, const SECURITY_ATTRIBUTES *security)
{
    // Root is no exception: a mailbox another user made in advance would let
    // that user type into a root console.
    const uid_t expected =
        security != nullptr && security->set_owner ? security->owner_uid : geteuid();
    return S_ISREG(status.st_mode) && status.st_uid == expected && (status.st_mode & 077) == 0;
}

DWORD OpenOrCreateSharedObject(const std::string &path, std::size_t create_size,
                               const SECURITY_ATTRIBUTES *security, SharedObject *object)
{
    // A single deadline shared by every retry of the loop, so create/open races cannot make it
    // spin forever.
    Deadline give_up = Deadline::After(kCreationWaitMs);
    for (;;) {
        int fd;
        {
            // The identity switch covers only the create attempt; it is undone before ftruncate
            // and before any open of an existing object.
            CreatorIdentity creator(security);
            fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        }
        if (fd >= 0) {
            // Grown straight to its full size: an opener never sees a part of it.
            struct stat status {
            };
            // On failure the name is unlinked, so no zero-size object is left for an opener to
            // wait on.
            if (ftruncate(fd, static_cast<off_t>(create_size)) != 0 || fstat(fd, &status) != 0) {
                DWORD error = static_cast<DWORD>(errno);
                shm_unlink(path.c_str());
                close(fd);
                return error;
            }
            *object = SharedObject{fd, true, create_size, status.st_dev, status.st_ino};
            return ERROR_SUCCESS;
        }
        if (errno != EEXIST) return static_cast<DWORD>(errno);
        // Opening without O_CREAT, so the mode argument is ignored.
        fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            // Removed between the two calls: create it after all.
            if (errno == ENOENT && !give_up.Passed()) continue;
            return static_cast<DWORD>(errno);
        }
        // Someone else's object is refused at once, before any wait for its size.
        struct stat status {
        };
        // Ownership and mode are checked before waiting for the size, so a foreign object costs no
        // wait.
        if (fstat(fd, &status) != 0 || !MayUseExistingObject(status, security)) {
            close(fd);
            return static_cast<DWORD>(EACCES);
        }
        DWORD sized = WaitForSize(fd, &status);
        if (sized != ERROR_SUCCESS) {
            close(fd);
            return sized;
        }
        *object = SharedObject{fd, false, static_cast<std::size_t>(status.st_size), status.st_dev,
                               status.st_ino};
        return ERROR_SUCCESS;
    }
}

// Supports only named, page-file-backed, read-write mappings of nonzero size. The size is
// high:low, so high 1 and low 0 gives 4 GiB. An existing object keeps its own size, not the one
// asked for here.
HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES *security, DWORD protect,
                          DWORD size_high, DWORD size_low, const char *name)
{
    std::uint64_t size = (static_cast<std::uint64_t>(size_high) << 32) | size_low;
    if (file != INVALID_HANDLE_VALUE || protect != PAGE_READWRITE || size == 0 || name == nullptr) {
        return FailWith<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    }
    std::string path = SharedObjectPath(name);
    if (path.empty()) return FailWith<HANDLE>(EINVAL, nullptr);
    auto *mapping = new (std::nothrow) MappingObject;
    if (mapping == nullptr) return FailWith<HANDLE>(ERROR_OUTOFMEMORY, nullptr);
    mapping->path = path;
    DWORD status = OpenOrCreateSharedObject(path, size, security, &mapping->shared);
    if (status != ERROR_SUCCESS) {
        delete mapping;
        return FailWith<HANDLE>(status, nullptr);
    }
    // On success the last error tells the caller whether the object was created (ERROR_SUCCESS) or
    // opened (ERROR_ALREADY_EXISTS).
    SetLastError(mapping->shared.created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return mapping;
}

void *MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes)
{
    auto *object = dynamic_cast<MappingObject *>(mapping);
    if (object == nullptr) return FailWith<void *>(EBADF, nullptr);
    // Only a full-access view from offset 0 is allowed. A byte count of 0 maps the whole object,
    // and a count above its size is refused.
    if (access != FILE_MAP_ALL_ACCESS || offset_high != 0 || offset_low != 0 ||
        bytes > object->shared.size) {
        return FailWith<void *>(ERROR_INVALID_PARAMETER, nullptr);
    }
    std::size_t size = bytes == 0 ? object->shared.size : bytes;
    void *base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, object->shared.fd, 0);
    if (base == MAP_FAILED) return FailWith<void *>(static_cast<DWORD>(errno), nullptr);
    // When the table is full, the fresh mapping is undone so that nothing untracked stays mapped.
    if (!RememberView(base, size)) {
        munmap(base, size);
        return FailWith<void *>(ERROR_OUTOFMEMORY, nullptr);
    }
    return base;
}

BOOL UnmapViewOfFile(const void *base)
{
    // The size comes from the table, so only bases returned by MapViewOfFile can be unmapped.
    std::size_t size = ForgetView(base);
    if (size == 0) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    munmap(const_cast<void *>(base), size);
    return TRUE;
}

SIZE_T GetMappingSize(HANDLE mapping)
{
    auto *object = dynamic_cast<MappingObject *>(mapping);
    // Returns 0 for any handle that is not a mapping.
    return object == nullptr ? 0 : object->shared.size;
}

bool IsSharedObjectCurrent(const std::string &path, const SharedObject &object)
{
    // Reopens by name and compares device and inode. The result is false if the name is gone or
    // now names a newer object.
    int fd = shm_open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat status {
    };
    bool same =
        fstat(fd, &status) == 0 && status.st_dev == object.device && status.st_ino == object.inode;
    close(fd);
    return same;
}

// Handles mappings and named mutexes; any other handle gives FALSE.
BOOL IsObjectNameCurrent(HANDLE object)
{
    if (auto *mapping = dynamic_cast<MappingObject *>(object)) {
        return IsSharedObjectCurrent(mapping->path, mapping->shared) ? TRUE : FALSE;
    }
    std::string path;
    SharedObject shared;
    if (DescribeNamedMutex(object, &path, &shared)) {
        return IsSharedObjectCurrent(path, shared) ? TRUE : FALSE;
    }
    return FALSE;
}

BOOL RemoveNamedObject(NamedKind kind, const char *name)
{
    std::string path = SharedObjectPath(name);
    if (path.empty()) return FailWith(EINVAL, FALSE);
    // Named semaphores live under their own naming scheme, so they need sem_unlink. Only the name
    // goes away; handles already open keep their object.
    int rc = kind == NamedKind::Semaphore ? sem_unlink(path.c_str()) : shm_unlink(path.c_str());
    if (rc != 0) return FailWith(static_cast<DWORD>(errno), FALSE);
    return TRUE;
}

} // namespace injector
