// The layer's own promises: named objects that report whether they existed,
// creation safe against the other side, access limited to their user, the
// maximum of a semaphore, abandoned mutexes, waits where the lowest index
// wins, threads that block signals, and the debugger output.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "layer/kernel_layer.h"
#include "layer/layer_internal.h"
#include "test_support.h"

using namespace injector;
using namespace injector_test;

namespace
{

// Removes the named objects a test made, however it ends.
class NamedObjects : public ::testing::Test
{
protected:
    // Each call makes a fresh name and keeps it, so TearDown can remove whatever the test created
    // under it even when a failed assertion ends the test early.
    std::string Name(const std::string &tag)
    {
        names_.push_back(UniqueMailboxName(tag));
        return names_.back();
    }
    // Every recorded name is tried as both a mapping and a semaphore, whichever of them the test
    // actually made.
    void TearDown() override
    {
        for (const std::string &name : names_) {
            RemoveNamedObject(NamedKind::Mapping, name.c_str());
            RemoveNamedObject(NamedKind::Semaphore, name.c_str());
        }
    }
    std::vector<std::string> names_;
};

TEST_F(NamedObjects, SecondCreationReportsThatTheObjectExisted)
{
    const std::string mutex_name = Name("mutex");
    const std::string semaphore_name = Name("semaphore");
    const std::string mapping_name = Name("mapping");

    // The first creation clears the last error to ERROR_SUCCESS. The second still returns a usable
    // handle but marks the last error as ERROR_ALREADY_EXISTS.
    HANDLE first_mutex = CreateMutexA(nullptr, FALSE, mutex_name.c_str());
    ASSERT_NE(first_mutex, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second_mutex = CreateMutexA(nullptr, FALSE, mutex_name.c_str());
    ASSERT_NE(second_mutex, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    HANDLE first_semaphore = CreateSemaphoreA(nullptr, 2, 5, semaphore_name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The initial count of 0 asked for here is not applied, because the object already exists with
    // a count of 2.
    HANDLE second_semaphore = CreateSemaphoreA(nullptr, 0, 5, semaphore_name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // One object: the second handle sees the first one's count.
    EXPECT_EQ(WaitForSingleObject(second_semaphore, 0), WAIT_OBJECT_0);
    // Trace: the count is 2. The take through the second handle leaves 1, this take through the
    // first leaves 0, so the next take times out.
    EXPECT_EQ(WaitForSingleObject(first_semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second_semaphore, 0), WAIT_TIMEOUT);

    HANDLE first_mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              4096, mapping_name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Opened at its real size, whatever size the opener asks for.
    HANDLE second_mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                               100, mapping_name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetMappingSize(second_mapping), 4096u);
    auto *a = static_cast<char *>(MapViewOfFile(first_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    auto *b = static_cast<char *>(MapViewOfFile(second_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Offset 4000 lies past the 100 bytes the second opener asked for. Reading it through b shows
    // that view covers the real 4096 bytes and shares them with a.
    std::strcpy(a + 4000, "shared");
    EXPECT_STREQ(b + 4000, "shared");
    EXPECT_TRUE(UnmapViewOfFile(a));
    EXPECT_TRUE(UnmapViewOfFile(b));
    // The view at b is already unmapped, so unmapping it again fails.
    EXPECT_FALSE(UnmapViewOfFile(b));

    // Created for the user alone.
    struct stat status {
    };
    // The mapping lives under /dev/shm by its name, and the semaphore under the "sem." prefix the
    // C library uses for named POSIX semaphores.
    ASSERT_EQ(stat(("/dev/shm/" + mapping_name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(("/dev/shm/sem." + semaphore_name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // All six handles close successfully, the second handle of each pair as well as the first.
    for (HANDLE h : {first_mutex, second_mutex, first_semaphore, second_semaphore, first_mapping,
                     second_mapping}) {
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST_F(NamedObjects, ObjectsOthersCanReachAreRefused)
{
    const std::string mapping_name = Name("open-mapping");
    // O_EXCL makes this side the creator, and widening to 0666 gives group and others access that
    // the layer must not accept.
    int fd = shm_open(("/" + mapping_name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    close(fd);
    // The refusal is a null handle, and the raw errno value is reported as the last error.
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                 mapping_name.c_str()),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EACCES));

    const std::string semaphore_name = Name("open-semaphore");
    HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1, semaphore_name.c_str());
    ASSERT_NE(semaphore, nullptr);
    // Mode 0622 lets group and others write to the semaphore, so a second creation must refuse it.
    ASSERT_EQ(chmod(("/dev/shm/sem." + semaphore_name).c_str(), 0622), 0);
    EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, semaphore_name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EACCES));
    CloseHandle(semaphore);
}

TEST_F(NamedObjects, AnOpenerWaitsForTheCreatorToSizeTheObject)
{
    const std::string mapping_name = Name("late-size");
    // The object exists at size 0, as if its creator had not yet sized it; the thread sizes it 50
    // ms later.
    int fd = shm_open(("/" + mapping_name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    std::thread creator([fd] {
        usleep(50 * 1000);
        EXPECT_EQ(ftruncate(fd, 8192), 0);
    });
    // A size of 8192 can only be seen if this call waited for the creator's ftruncate, rather than
    // using the size 0 it first found or the 4096 it asked for.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                        mapping_name.c_str());
    creator.join();
    close(fd);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetMappingSize(mapping), 8192u);
    CloseHandle(mapping);
}

TEST_F(NamedObjects, AMutexWhoseCreatorNeverFinishedIsNotUsed)
{
    const std::string mutex_name = Name("unfinished");
    int fd = shm_open(("/" + mutex_name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 64), 0); // sized, but never marked initialised
    close(fd);
    // The opener waits for an initialised mark that never comes and gives up with ETIMEDOUT
    // instead of using the bare memory.
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, mutex_name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ETIMEDOUT));
}

TEST_F(NamedObjects, AnAbandonedMutexPassesToTheNextWaiter)
{
    const std::string mutex_name = Name("abandoned");
    HANDLE mutex = CreateMutexA(nullptr, FALSE, mutex_name.c_str());
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    AddMutexHolder(mutex);
    AddMutexHolder(mutex);
    ASSERT_TRUE(ReleaseMutex(mutex));

    // The child opens the mutex by name, takes it and returns without releasing it, so it ends as
    // the owner.
    ASSERT_TRUE(RunInChild([&] {
        HANDLE own = CreateMutexA(nullptr, FALSE, mutex_name.c_str());
        return own != nullptr && WaitForSingleObject(own, INFINITE) == WAIT_OBJECT_0;
    }));

    // The take succeeds, but it reports that the previous owner died holding the mutex.
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_ABANDONED_0);
    EXPECT_EQ(GetMutexHolders(mutex), 1u); // the dead owner's share is given up
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    // Not taken twice by its owner, and not released twice.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EDEADLK));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST(Semaphores, TheMaximumCountIsKept)
{
    // The semaphore starts at 1 with a maximum of 2.
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 2, nullptr);
    ASSERT_NE(semaphore, nullptr);
    LONG previous = -1;
    // The count goes from 1 to 2, and previous receives the count before the release.
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(previous, 1);
    // A further release would make the count 3, above the maximum of 2, so it fails and the count
    // stays at 2.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EOVERFLOW));
    LONG count = 0;
    EXPECT_TRUE(QuerySemaphoreCount(semaphore, &count));
    EXPECT_EQ(count, 2);
    // An initial count larger than the maximum is refused at creation.
    EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(semaphore);
}

TEST(Waits, TheLowestSignalledIndexWinsAndWhatWasTakenGoesBack)
{
    // Auto-reset event, created unsignalled.
    HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pending = CreateSemaphoreA(nullptr, 1, 5, nullptr);
    HANDLE objects[2] = {stop, pending};

    // Only the semaphore is signalled, so index 1 wins, and its count drops from 1 to 0.
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, 0), WAIT_OBJECT_0 + 1);
    // Nothing is signalled now, so the wait ends after 30 ms.
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, 30), WAIT_TIMEOUT);

    ReleaseSemaphore(pending, 1, nullptr);
    SetEvent(stop);
    // Both objects are signalled and index 0 wins. The semaphore keeps the count of 1 it was
    // given.
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, INFINITE), WAIT_OBJECT_0);
    LONG count = 0;
    QuerySemaphoreCount(pending, &count);
    EXPECT_EQ(count, 1);
    // The event resets itself once taken.
    EXPECT_EQ(WaitForSingleObject(stop, 0), WAIT_TIMEOUT);

    // A stop signalled before a count arrives wins over it, however the
    // waiter happens to be placed when they come.
    EXPECT_EQ(WaitForSingleObject(pending, 0), WAIT_OBJECT_0);
    // After the take above the semaphore is at 0. The thread signals the stop first and then adds
    // a count.
    std::thread both([&] {
        usleep(30 * 1000);
        SetEvent(stop);
        ReleaseSemaphore(pending, 1, nullptr);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, INFINITE), WAIT_OBJECT_0);
    both.join();
    QuerySemaphoreCount(pending, &count);
    // The count added by the thread is still there, so the wait did not keep it.
    EXPECT_EQ(count, 1);
    // Waiting for all objects is answered with WAIT_FAILED, not a time-out.
    EXPECT_EQ(WaitForMultipleObjects(2, objects, TRUE, 0), WAIT_FAILED);
    HANDLE with_null[2] = {stop, nullptr};
    // A null handle anywhere in the array fails the whole wait.
    EXPECT_EQ(WaitForMultipleObjects(2, with_null, FALSE, 0), WAIT_FAILED);
    CloseHandle(stop);
    CloseHandle(pending);
}

// A count that signals the stop event in the moment it is taken: both are
// signalled then, between the waiter's look at the stop and its take.
struct CountThatRaisesTheStop : KernelObject {
    explicit CountThatRaisesTheStop(HANDLE stop_event) : stop(stop_event) {}
    // Each successful take decrements count and signals stop, so right after the take both objects
    // are signalled.
    DWORD TryTake() override
    {
        if (count == 0) return WAIT_TIMEOUT;
        --count;
        SetEvent(stop);
        return WAIT_OBJECT_0;
    }
    // The deadline is ignored, and the take is tried once without waiting.
    DWORD TakeUntil(const Deadline &) override { return TryTake(); }
    // GiveBack undoes one take; the test checks count to see whether it was called.
    void GiveBack() override { ++count; }
    HANDLE stop;
    int count = 1;
};

TEST(Waits, AStopThatComesWithTheCountWinsAndTheCountGoesBack)
{
    HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The stop is not signalled at first, so the waiter can only find it signalled after taking
    // from pending. A final count of 1 shows the take was given back.
    auto *pending = new CountThatRaisesTheStop(stop);
    HANDLE objects[2] = {stop, pending};
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(pending->count, 1);
    CloseHandle(pending);
    CloseHandle(stop);
}

TEST(Waits, AStopIsNoticedWhileWaitingForNothingElse)
{
    HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The semaphore starts at 0, so only the stop set by the thread can end the wait.
    HANDLE pending = CreateSemaphoreA(nullptr, 0, 5, nullptr);
    HANDLE objects[2] = {stop, pending};
    std::thread stopper([&] {
        usleep(40 * 1000);
        SetEvent(stop);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, INFINITE), WAIT_OBJECT_0);
    stopper.join();
    CloseHandle(stop);
    CloseHandle(pending);
}

std::atomic<bool> saw_all_signals_blocked{false};

// pthread_sigmask with a null new set only reads this thread's mask. The value argument points to
// is returned, which becomes the thread's exit code.
unsigned CheckSignalMask(void *argument)
{
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    saw_all_signals_blocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
                              sigismember(&mask, SIGQUIT) == 1;
    return *static_cast<unsigned *>(argument);
}

TEST(Threads, RunWithSignalsBlockedAndReportTheirExitCode)
{
    // The value comes back through GetExitCodeThread after CheckSignalMask returns it.
    unsigned code = 1638;
    unsigned id = 0;
    HANDLE thread = BeginThreadEx(nullptr, 0, CheckSignalMask, &code, 0, &id);
    ASSERT_NE(thread, nullptr);
    // The thread id is written through the last argument.
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0); // stays signalled
    DWORD exit_code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &exit_code));
    EXPECT_EQ(exit_code, 1638u);
    EXPECT_TRUE(saw_all_signals_blocked);
    // The creating thread's own mask is as it was.
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    // 0 means SIGINT is not in the creating thread's mask.
    EXPECT_EQ(sigismember(&mask, SIGINT), 0);
    CloseHandle(thread);
}

std::atomic<int> late_thread_steps{0};

// Spins until the test sets 1, then sets 2 and returns 7. The 7 is never read, because the handle
// is already closed by then.
unsigned FinishLate(void *)
{
    while (late_thread_steps.load() == 0)
        usleep(1000);
    late_thread_steps = 2;
    return 7;
}

// The threads of this process.
int ThreadCount()
{
    // Each entry of /proc/self/task that does not start with '.' is one thread, so "." and ".."
    // are skipped. The count is 0 if the directory cannot be opened.
    int count = 0;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (dirent *entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

TEST(Threads, AHandleClosedWhileItsThreadRunsLeavesTheThreadAlone)
{
    const int threads_before = ThreadCount();
    HANDLE thread = BeginThreadEx(nullptr, 0, FinishLate, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The thread is still spinning, so its handle is not yet signalled.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(thread));
    late_thread_steps = 1; // the thread ends after its handle is gone
    // Step 2 means the thread has passed its last statement before returning.
    while (late_thread_steps.load() != 2)
        usleep(1000);
    // It finishes on its own and leaves nothing behind.
    for (int waited = 0; ThreadCount() != threads_before && waited < 10000; ++waited)
        usleep(1000);
    // The loop above gives the thread up to about 10000 polls of 1 ms to leave the task list.
    EXPECT_EQ(ThreadCount(), threads_before);
}

TEST(DebugOutput, TextsGoToTheLogFileOneLineEach)
{
    const std::string log = TemporaryPath("debug");
    // The variable points the debug output at the file only for these two calls.
    ASSERT_EQ(setenv("INJECTOR_DEBUG_LOG", log.c_str(), 1), 0);
    OutputDebugStringA("first text\n");
    OutputDebugStringA("second text");
    unsetenv("INJECTOR_DEBUG_LOG");
    // The second text, written without a newline, gets one added, while the first keeps its single
    // newline.
    EXPECT_EQ(ReadFile(log), "first text\nsecond text\n");
    struct stat status {
    };
    ASSERT_EQ(stat(log.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    unlink(log.c_str());
}

TEST(DebugOutput, MessageTexts)
{
    const DWORD flags =
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    char text[128];
    // The numbered codes get the layer's own texts, and the errno values get the C library's
    // texts, which have no final period.
    const std::pair<DWORD, const char *> codes[] = {
        {14, "Not enough memory to complete the operation."},
        {87, "The mailbox exists with other dimensions."},
        {183, "The named object already exists."},
        {ENOENT, "No such file or directory"},
        {EACCES, "Permission denied"},
    };
    for (const auto &code : codes) {
        // The length returned counts the characters without the terminator.
        DWORD length = FormatMessageA(flags, nullptr, code.first, 0, text, sizeof text, nullptr);
        EXPECT_STREQ(text, code.second);
        EXPECT_EQ(length, std::strlen(code.second));
    }
    // Cut to the buffer, always terminated.
    EXPECT_EQ(FormatMessageA(flags, nullptr, 87, 0, text, 8, nullptr), 7u);
    EXPECT_STREQ(text, "The mai");
    // A buffer of size 0 gets nothing, and 0 is returned.
    EXPECT_EQ(FormatMessageA(flags, nullptr, 87, 0, text, 0, nullptr), 0u);
}

TEST(Console, WithoutATerminalInputCannotBeWrittenButEventsCheckTheirCode)
{
    // Not every test runner has a controlling terminal; when it has none,
    // "CONIN$" cannot be opened and writes fail without harm.
    HANDLE console =
        CreateFileA("CONIN$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        DWORD written = 7;
        // The write through the invalid handle fails and still sets written from 7 to 0.
        EXPECT_FALSE(WriteConsoleInputA(console, nullptr, 0, &written));
        EXPECT_EQ(written, 0u);
    } else {
        CloseHandle(console);
    }
    // The output console cannot be opened by name here.
    EXPECT_EQ(CreateFileA("CONOUT$", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    // Code 2 is not an accepted event code, so the call fails with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(GenerateConsoleCtrlEvent(2, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace
