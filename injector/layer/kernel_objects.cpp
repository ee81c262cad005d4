// Handles, the last error, events, mutexes, semaphores and the waits on them.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "layer_internal.h"

namespace injector
{

namespace
{

// Each thread has its own last error, which starts at 0.
thread_local DWORD last_error = 0;

constexpr long kNanosPerSecond = 1000000000L;

// The monotonic clock keeps wall-clock changes from moving deadlines. It matches the clock given
// to the event condition, to pthread_mutex_clocklock and to sem_clockwait.
timespec Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

bool Before(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// A single carry is enough because tv_nsec starts below one second and the added part is below one
// second. For example, 900000000 ns plus 250 ms gives 1150000000 ns, which becomes one more second
// and 150000000 ns.
timespec AddMillis(timespec t, long long ms)
{
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000L;
    if (t.tv_nsec >= kNanosPerSecond) {
        t.tv_sec += 1;
        t.tv_nsec -= kNanosPerSecond;
    }
    return t;
}

// An event within the process: a flag under a lock, with a condition to wait on.
struct EventObject : KernelObject {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    // The condition is set to the monotonic clock in the constructor, so that
    // pthread_cond_timedwait compares against the same clock as the deadline.
    pthread_cond_t changed;
    bool manual_reset;
    bool signalled;

    EventObject(bool manual, bool initial) : manual_reset(manual), signalled(initial)
    {
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        pthread_cond_init(&changed, &attributes);
        pthread_condattr_destroy(&attributes);
    }
    ~EventObject() override
    {
        pthread_cond_destroy(&changed);
        pthread_mutex_destroy(&lock);
    }

    // Called with the lock held.
    bool TakeLocked()
    {
        // An auto-reset event is consumed by the waiter that takes it; a manual-reset event stays
        // signalled for every waiter.
        if (!signalled) return false;
        if (!manual_reset) signalled = false;
        return true;
    }
    DWORD TryTake() override
    {
        pthread_mutex_lock(&lock);
        bool taken = TakeLocked();
        pthread_mutex_unlock(&lock);
        return taken ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    DWORD TakeUntil(const Deadline &deadline) override
    {
        pthread_mutex_lock(&lock);
        bool taken = TakeLocked();
        // The loop covers spurious wakeups and a broadcast whose signal another waiter of an
        // auto-reset event took first.
        while (!taken) {
            int rc = deadline.infinite ? pthread_cond_wait(&changed, &lock)
                                       : pthread_cond_timedwait(&changed, &lock, &deadline.at);
            taken = TakeLocked();
            // The flag is checked before the timeout is honoured, so a signal that arrives
            // together with the timeout still counts as taken.
            if (rc == ETIMEDOUT) break;
        }
        pthread_mutex_unlock(&lock);
        return taken ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    // This returns the signal that a multi-object wait took but did not use. A manual-reset event
    // was never cleared, so nothing is returned for it.
    void GiveBack() override
    {
        if (!manual_reset) Set(true);
    }
    // Setting broadcasts to every waiter. For an auto-reset event only the first TakeLocked
    // succeeds, and the other waiters go back to waiting.
    void Set(bool state)
    {
        pthread_mutex_lock(&lock);
        signalled = state;
        if (state) pthread_cond_broadcast(&changed);
        pthread_mutex_unlock(&lock);
    }
};

// A mutex whose state lives in a MutexBlock: in a shared-memory object of its
// own when named, on the heap otherwise.
struct MutexObject : KernelObject {
    MutexBlock *block = nullptr;
    // This field picks the teardown path. A mapped block is only unmapped and keeps the shared
    // mutex alive for the other processes; a heap block is destroyed and freed.
    bool mapped = false;
    std::string path;    // named ones only
    SharedObject shared; // its identity; the descriptor is closed once mapped

    ~MutexObject() override
    {
        if (mapped) {
            munmap(block, kMutexObjectSize);
        } else if (block != nullptr) {
            pthread_mutex_destroy(&block->mutex);
            delete block;
        }
    }

    // This maps pthread results to wait results. EBUSY comes from trylock and ETIMEDOUT from
    // clocklock, and both become WAIT_TIMEOUT; any other error is kept as the last error.
    DWORD Result(int rc)
    {
        switch (rc) {
        case 0:
            return WAIT_OBJECT_0;
        case EOWNERDEAD:
            // The owner ended while holding the mutex; it was a holder of the
            // mailbox's objects, and it no longer is.
            if (block->holders > 0) block->holders--;
            // This marks the robust mutex consistent again. Without this step, unlocking it would
            // leave the mutex unrecoverable for every process.
            pthread_mutex_consistent(&block->mutex);
            return WAIT_ABANDONED_0;
        case EBUSY:
        case ETIMEDOUT:
            return WAIT_TIMEOUT;
        default:
            return FailWith(static_cast<DWORD>(rc), WAIT_FAILED);
        }
    }
    DWORD TryTake() override { return Result(pthread_mutex_trylock(&block->mutex)); }
    DWORD TakeUntil(const Deadline &deadline) override
    {
        if (deadline.infinite) return Result(pthread_mutex_lock(&block->mutex));
        return Result(pthread_mutex_clocklock(&block->mutex, CLOCK_MONOTONIC, &deadline.at));
    }
    // This is used when a multi-object wait gives back a mutex it took.
    void GiveBack() override { pthread_mutex_unlock(&block->mutex); }
};

// With error checking, an unlock by a thread that does not own the mutex returns an error instead
// of undefined behaviour, and ReleaseMutex reports that error. Robustness lets a waiter recover
// the mutex after its owner dies.
void InitialiseMutex(pthread_mutex_t *mutex, bool shared)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    if (shared) pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

// Maps a named mutex's object; the creator sets it up, an opener waits for
// the creator's mark.
DWORD MapMutexObject(const std::string &path, const SECURITY_ATTRIBUTES *security,
                     bool initial_owner, MutexObject *object)
{
    SharedObject shared;
    DWORD status = OpenOrCreateSharedObject(path, kMutexObjectSize, security, &shared);
    if (status != ERROR_SUCCESS) return status;
    // An object of any other size cannot hold a MutexBlock and is refused with EINVAL.
    if (shared.size != kMutexObjectSize) {
        close(shared.fd);
        return EINVAL;
    }
    void *base = mmap(nullptr, kMutexObjectSize, PROT_READ | PROT_WRITE, MAP_SHARED, shared.fd, 0);
    // errno is saved before close() can change it.
    int map_error = errno;
    close(shared.fd);
    shared.fd = -1;
    // The path and identity are recorded even when mmap fails. The handle is then deleted by the
    // caller.
    object->path = path;
    object->shared = shared;
    if (base == MAP_FAILED) return static_cast<DWORD>(map_error);
    object->block = static_cast<MutexBlock *>(base);
    object->mapped = true;
    MutexBlock *block = object->block;
    if (shared.created) {
        InitialiseMutex(&block->mutex, true);
        if (initial_owner) pthread_mutex_lock(&block->mutex);
        // The release store is made after the mutex is set up, so an opener's acquire load that
        // sees the mark also sees the initialised mutex.
        block->initialised.store(kMutexReadyMark, std::memory_order_release);
        return ERROR_SUCCESS;
    }
    // An opener polls every millisecond until the creator's mark appears. If the mark does not
    // appear within kCreationWaitMs it gives up with ETIMEDOUT.
    Deadline give_up = Deadline::After(kCreationWaitMs);
    while (block->initialised.load(std::memory_order_acquire) != kMutexReadyMark) {
        if (give_up.Passed()) return ETIMEDOUT;
        usleep(1000);
    }
    return ERROR_ALREADY_EXISTS;
}

// A counting semaphore: a POSIX named semaphore when named, unnamed otherwise.
struct SemaphoreObject : KernelObject {
    sem_t *semaphore = nullptr;
    bool named = false;
    // This is the maximum count for this handle only. ReleaseSemaphore checks it, while GiveBack
    // does not.
    LONG maximum = 0;

    ~SemaphoreObject() override
    {
        if (semaphore == nullptr) return;
        if (named) {
            // A named semaphore is closed but not unlinked, so its name remains for the other
            // holders.
            sem_close(semaphore);
        } else {
            sem_destroy(semaphore);
            delete semaphore;
        }
    }
    DWORD TryTake() override
    {
        // An interrupted try is repeated. EAGAIN means the count is zero.
        while (sem_trywait(semaphore) != 0) {
            if (errno == EAGAIN) return WAIT_TIMEOUT;
            if (errno != EINTR) return FailWith(static_cast<DWORD>(errno), WAIT_FAILED);
        }
        return WAIT_OBJECT_0;
    }
    DWORD TakeUntil(const Deadline &deadline) override
    {
        for (;;) {
            int rc = deadline.infinite ? sem_wait(semaphore)
                                       : sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline.at);
            if (rc == 0) return WAIT_OBJECT_0;
            if (errno == ETIMEDOUT) return WAIT_TIMEOUT;
            if (errno != EINTR) return FailWith(static_cast<DWORD>(errno), WAIT_FAILED);
        }
    }
    void GiveBack() override { sem_post(semaphore); }
};

// Exclusive creation is tried first, so that only the creator applies initial_count; an opener
// keeps the existing count.
DWORD OpenNamedSemaphore(const std::string &path, const SECURITY_ATTRIBUTES *security,
                         LONG initial_count, SemaphoreObject *object)
{
    Deadline give_up = Deadline::After(kCreationWaitMs);
    for (;;) {
        {
            CreatorIdentity creator(security);
            object->semaphore = sem_open(path.c_str(), O_CREAT | O_EXCL, 0600,
                                         static_cast<unsigned>(initial_count));
        }
        if (object->semaphore != SEM_FAILED) return ERROR_SUCCESS;
        if (errno != EEXIST) return static_cast<DWORD>(errno);
        object->semaphore = sem_open(path.c_str(), 0);
        if (object->semaphore != SEM_FAILED) break;
        // Removed between the two calls: create it after all.
        if (errno != ENOENT || give_up.Passed()) return static_cast<DWORD>(errno);
    }
    // Named semaphores are files "sem.<name>" in /dev/shm.
    std::string file = "/dev/shm/sem." + path.substr(1);
    struct stat status {
    };
    // For example, the path "/abc" is checked as "/dev/shm/sem.abc". An existing semaphore that
    // fails MayUseExistingObject is closed and refused with EACCES.
    if (stat(file.c_str(), &status) != 0 || !MayUseExistingObject(status, security)) {
        sem_close(object->semaphore);
        object->semaphore = nullptr;
        return EACCES;
    }
    return ERROR_ALREADY_EXISTS;
}

} // namespace

// For INFINITE the default-constructed deadline is returned as it is. Any other value, including
// 0, becomes now plus that many milliseconds.
Deadline Deadline::After(DWORD milliseconds)
{
    Deadline deadline;
    if (milliseconds == INFINITE) return deadline;
    deadline.infinite = false;
    deadline.at = AddMillis(Now(), milliseconds);
    return deadline;
}

// The result is the earlier of the deadline and now plus the slice. A deadline 5 ms away with a 20
// ms slice stays at 5 ms; an infinite deadline becomes now plus 20 ms.
Deadline Deadline::Sooner(const Deadline &a, int slice_ms)
{
    Deadline slice;
    slice.infinite = false;
    slice.at = AddMillis(Now(), slice_ms);
    if (!a.infinite && Before(a.at, slice.at)) slice.at = a.at;
    return slice;
}

// A deadline counts as passed from its instant onward. An infinite deadline never passes.
bool Deadline::Passed() const
{
    return !infinite && !Before(Now(), at);
}

HANDLE InvalidHandleValue()
{
    // The all-ones pointer differs from null, and both values are rejected by CloseHandle and by
    // the waits.
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
}

DWORD GetLastError()
{
    return last_error;
}
void SetLastError(DWORD code)
{
    last_error = code;
}
DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(getpid());
}

BOOL CloseHandle(HANDLE object)
{
    if (object == nullptr || object == INVALID_HANDLE_VALUE) return FailWith(EBADF, FALSE);
    // Deleting runs the object's own destructor. For named objects this closes or unmaps them, and
    // their names are left in place.
    delete object;
    return TRUE;
}

HANDLE CreateEventA(SECURITY_ATTRIBUTES *, BOOL manual_reset, BOOL initial_state, const char *name)
{
    // Events are only within the process, so a name is refused.
    if (name != nullptr) return FailWith<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    auto *event = new (std::nothrow) EventObject(manual_reset != FALSE, initial_state != FALSE);
    if (event == nullptr) return FailWith<HANDLE>(ERROR_OUTOFMEMORY, nullptr);
    SetLastError(ERROR_SUCCESS);
    return event;
}

BOOL SetEvent(HANDLE event)
{
    // A handle of another kind fails the cast and gives EBADF.
    auto *object = dynamic_cast<EventObject *>(event);
    if (object == nullptr) return FailWith(EBADF, FALSE);
    object->Set(true);
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    auto *object = dynamic_cast<EventObject *>(event);
    if (object == nullptr) return FailWith(EBADF, FALSE);
    object->Set(false);
    return TRUE;
}

HANDLE CreateMutexA(SECURITY_ATTRIBUTES *security, BOOL initial_owner, const char *name)
{
    auto *mutex = new (std::nothrow) MutexObject;
    if (mutex == nullptr) return FailWith<HANDLE>(ERROR_OUTOFMEMORY, nullptr);
    if (name == nullptr) {
        mutex->block = new (std::nothrow) MutexBlock{};
        if (mutex->block == nullptr) {
            delete mutex;
            return FailWith<HANDLE>(ERROR_OUTOFMEMORY, nullptr);
        }
        InitialiseMutex(&mutex->block->mutex, false);
        if (initial_owner) pthread_mutex_lock(&mutex->block->mutex);
        SetLastError(ERROR_SUCCESS);
        return mutex;
    }
    std::string path = SharedObjectPath(name);
    // An empty path means the name could not be turned into a shared-object path.
    DWORD status = path.empty() ? static_cast<DWORD>(EINVAL)
                                : MapMutexObject(path, security, initial_owner != FALSE, mutex);
    if (status != ERROR_SUCCESS && status != ERROR_ALREADY_EXISTS) {
        delete mutex;
        return FailWith<HANDLE>(status, nullptr);
    }
    // ERROR_ALREADY_EXISTS is left as the last error together with a valid handle. This is how a
    // caller tells opening an existing mutex from creating a new one.
    SetLastError(status);
    return mutex;
}

BOOL ReleaseMutex(HANDLE mutex)
{
    auto *object = dynamic_cast<MutexObject *>(mutex);
    if (object == nullptr) return FailWith(EBADF, FALSE);
    // Error checking makes an unlock by a non-owner fail here rather than succeed.
    int rc = pthread_mutex_unlock(&object->block->mutex);
    if (rc != 0) return FailWith(static_cast<DWORD>(rc), FALSE);
    return TRUE;
}

HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES *security, LONG initial_count, LONG maximum_count,
                        const char *name)
{
    // For example, an initial count of 3 with a maximum of 2 is rejected, as is any maximum below
    // 1.
    if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
        return FailWith<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    }
    auto *semaphore = new (std::nothrow) SemaphoreObject;
    if (semaphore == nullptr) return FailWith<HANDLE>(ERROR_OUTOFMEMORY, nullptr);
    semaphore->maximum = maximum_count;
    if (name == nullptr) {
        semaphore->semaphore = new (std::nothrow) sem_t;
        if (semaphore->semaphore == nullptr) {
            delete semaphore;
            return FailWith<HANDLE>(ERROR_OUTOFMEMORY, nullptr);
        }
        sem_init(semaphore->semaphore, 0, static_cast<unsigned>(initial_count));
        SetLastError(ERROR_SUCCESS);
        return semaphore;
    }
    semaphore->named = true;
    std::string path = SharedObjectPath(name);
    DWORD status = path.empty() ? static_cast<DWORD>(EINVAL)
                                : OpenNamedSemaphore(path, security, initial_count, semaphore);
    if (status != ERROR_SUCCESS && status != ERROR_ALREADY_EXISTS) {
        // The pointer is cleared so that the destructor does not close a failed or already closed
        // semaphore.
        semaphore->semaphore = nullptr;
        delete semaphore;
        return FailWith<HANDLE>(status, nullptr);
    }
    SetLastError(status);
    return semaphore;
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG *previous_count)
{
    auto *object = dynamic_cast<SemaphoreObject *>(semaphore);
    if (object == nullptr) return FailWith(EBADF, FALSE);
    if (release_count <= 0) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    int value = 0;
    sem_getvalue(object->semaphore, &value);
    // POSIX allows sem_getvalue to report waiters as a negative value, so the value is clamped to
    // 0.
    if (value < 0) value = 0;
    // The maximum holds whenever the releases of one semaphore follow takes,
    // as they do in the mailbox; a release beyond it is refused.
    if (static_cast<long long>(value) + release_count > object->maximum) {
        return FailWith(EOVERFLOW, FALSE);
    }
    for (LONG i = 0; i < release_count; ++i) {
        if (sem_post(object->semaphore) != 0) return FailWith(static_cast<DWORD>(errno), FALSE);
    }
    if (previous_count != nullptr) *previous_count = value;
    return TRUE;
}

BOOL QuerySemaphoreCount(HANDLE semaphore, LONG *count)
{
    auto *object = dynamic_cast<SemaphoreObject *>(semaphore);
    // A null count pointer is also reported as EBADF.
    if (object == nullptr || count == nullptr) return FailWith(EBADF, FALSE);
    int value = 0;
    sem_getvalue(object->semaphore, &value);
    *count = value < 0 ? 0 : value;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    if (object == nullptr || object == INVALID_HANDLE_VALUE) return FailWith(EBADF, WAIT_FAILED);
    // A timeout of 0 only tries to take the object and never blocks.
    if (milliseconds == 0) return object->TryTake();
    return object->TakeUntil(Deadline::After(milliseconds));
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE *objects, BOOL wait_all, DWORD milliseconds)
{
    if (wait_all || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        return FailWith(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    }
    for (DWORD i = 0; i < count; ++i) {
        if (objects[i] == nullptr || objects[i] == INVALID_HANDLE_VALUE) {
            return FailWith(EBADF, WAIT_FAILED);
        }
    }
    auto indexed = [](DWORD result, DWORD index) {
        // Abandonment keeps its offset, so an abandoned mutex at index 2 returns 0x82.
        return result == WAIT_ABANDONED_0 ? WAIT_ABANDONED_0 + index : WAIT_OBJECT_0 + index;
    };
    // Object i was taken. A lower index signalled by now wins (the stop event
    // over a count that arrived with it); what was taken goes back.
    auto settle = [&](DWORD taken, DWORD i) {
        // For example, with objects {stop, count}: if count was taken at index 1 and stop can now
        // be taken too, count is given back and 0 is returned.
        for (DWORD lower = 0; lower < i; ++lower) {
            DWORD result = objects[lower]->TryTake();
            if (result == WAIT_TIMEOUT) continue;
            objects[i]->GiveBack();
            return result == WAIT_FAILED ? WAIT_FAILED : indexed(result, lower);
        }
        return indexed(taken, i);
    };
    Deadline deadline = Deadline::After(milliseconds);
    const DWORD last = count - 1;
    for (;;) {
        for (DWORD i = 0; i < count; ++i) {
            DWORD result = objects[i]->TryTake();
            if (result == WAIT_FAILED) return WAIT_FAILED;
            if (result != WAIT_TIMEOUT) return settle(result, i);
        }
        // The objects are tried in index order before each block. With a timeout of 0 a wait is a
        // single pass over them.
        if (milliseconds == 0 || deadline.Passed()) return WAIT_TIMEOUT;
        // Block on the last object for a slice, then look at all of them again.
        DWORD result = objects[last]->TakeUntil(Deadline::Sooner(deadline, kWaitSliceMs));
        if (result == WAIT_FAILED) return WAIT_FAILED;
        if (result != WAIT_TIMEOUT) return settle(result, last);
    }
}

// Only mapped, that is named, mutexes have a path and identity to describe. For any other handle
// the call returns false and leaves the outputs untouched.
bool DescribeNamedMutex(HANDLE mutex, std::string *path, SharedObject *shared)
{
    auto *object = dynamic_cast<MutexObject *>(mutex);
    if (object == nullptr || !object->mapped) return false;
    *path = object->path;
    *shared = object->shared;
    return true;
}

// The holder count and removal mark of a named mutex's object.
static MutexBlock *BlockOf(HANDLE mutex)
{
    // A handle that is not a mutex gives null. The holder calls then do nothing or report 0, and
    // they work on an unnamed mutex's heap block as well.
    auto *object = dynamic_cast<MutexObject *>(mutex);
    return object == nullptr ? nullptr : object->block;
}

void AddMutexHolder(HANDLE mutex)
{
    if (MutexBlock *block = BlockOf(mutex)) block->holders++;
}

DWORD DropMutexHolder(HANDLE mutex)
{
    MutexBlock *block = BlockOf(mutex);
    if (block == nullptr) return 0;
    // The count never goes below zero. The count after the drop is returned.
    if (block->holders > 0) block->holders--;
    return block->holders;
}

DWORD GetMutexHolders(HANDLE mutex)
{
    MutexBlock *block = BlockOf(mutex);
    return block == nullptr ? 0 : block->holders;
}

void MarkMutexRemoved(HANDLE mutex)
{
    // The mark is in the shared block, so every process holding the mutex sees it through
    // IsMutexRemoved.
    if (MutexBlock *block = BlockOf(mutex)) block->removed = 1;
}

BOOL IsMutexRemoved(HANDLE mutex)
{
    MutexBlock *block = BlockOf(mutex);
    return block != nullptr && block->removed != 0 ? TRUE : FALSE;
}

} // namespace injector
