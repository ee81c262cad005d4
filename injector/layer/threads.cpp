// Threads as handles: started with every signal blocked, waited for by join.
#include <errno.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <new>

#include "layer_internal.h"

namespace injector
{

namespace
{

constexpr DWORD STILL_ACTIVE = 259;

// What the thread itself uses: shared by the handle and the thread, so that
// closing the handle while the thread still runs leaves the thread what it
// needs. (A counted record of its own: library-wide template statics would
// keep the library from ever being unloaded.)
struct ThreadState {
    ThreadProc proc = nullptr;
    void *argument = nullptr;
    std::atomic<DWORD> exit_code{STILL_ACTIVE};
    std::atomic<int> users{1};

    ThreadState *Share()
    {
        users.fetch_add(1);
        return this;
    }
    void Drop()
    {
        if (users.fetch_sub(1) == 1) delete this;
    }
};

struct ThreadObject : KernelObject {
    pthread_t thread{};
    ThreadState *state = nullptr;
    pthread_mutex_t join_lock = PTHREAD_MUTEX_INITIALIZER;
    bool joined = false;

    ~ThreadObject() override
    {
        // A handle closed before its thread ended lets the thread run on alone.
        if (!joined) pthread_detach(thread);
        pthread_mutex_destroy(&join_lock);
        if (state != nullptr) state->Drop();
    }

    DWORD Join(const Deadline *deadline)
    {
        pthread_mutex_lock(&join_lock);
        int rc = 0;
        if (!joined) {
            if (deadline == nullptr) {
                rc = pthread_tryjoin_np(thread, nullptr);
            } else if (deadline->infinite) {
                rc = pthread_join(thread, nullptr);
            } else {
                rc = pthread_clockjoin_np(thread, nullptr, CLOCK_MONOTONIC, &deadline->at);
            }
            if (rc == 0) joined = true;
        }
        pthread_mutex_unlock(&join_lock);
        if (rc == 0) return WAIT_OBJECT_0;
        if (rc == EBUSY || rc == ETIMEDOUT) return WAIT_TIMEOUT;
        return FailWith(static_cast<DWORD>(rc), WAIT_FAILED);
    }
    DWORD TryTake() override { return Join(nullptr); }
    DWORD TakeUntil(const Deadline &deadline) override { return Join(&deadline); }
    void GiveBack() override {} // an ended thread stays signalled
};

void *ThreadStart(void *argument)
{
    auto *state = static_cast<ThreadState *>(argument);
    state->exit_code.store(state->proc(state->argument));
    state->Drop();
    return nullptr;
}

std::atomic<unsigned> next_thread_id{1};

} // namespace

HANDLE BeginThreadEx(SECURITY_ATTRIBUTES *, unsigned stack_size, ThreadProc proc, void *argument,
                     unsigned flags, unsigned *thread_id)
{
    if (proc == nullptr || flags != 0) return FailWith<HANDLE>(EINVAL, nullptr);
    auto *object = new (std::nothrow) ThreadObject;
    if (object != nullptr) object->state = new (std::nothrow) ThreadState;
    if (object == nullptr || object->state == nullptr) {
        if (object != nullptr) object->joined = true; // no thread to detach
        delete object;
        return FailWith<HANDLE>(ENOMEM, nullptr);
    }
    object->state->proc = proc;
    object->state->argument = argument;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stack_size != 0) pthread_attr_setstacksize(&attributes, stack_size);
    // The new thread inherits the mask in force while it is created.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    int rc = pthread_create(&object->thread, &attributes, ThreadStart, object->state->Share());
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        object->state->Drop(); // the thread's share
        object->joined = true; // nothing to detach
        delete object;
        return FailWith<HANDLE>(static_cast<DWORD>(rc), nullptr);
    }
    if (thread_id != nullptr) *thread_id = next_thread_id.fetch_add(1);
    SetLastError(ERROR_SUCCESS);
    return object;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD *exit_code)
{
    auto *object = dynamic_cast<ThreadObject *>(thread);
    if (object == nullptr || exit_code == nullptr) return FailWith(EBADF, FALSE);
    *exit_code = object->state->exit_code.load();
    return TRUE;
}

} // namespace injector
