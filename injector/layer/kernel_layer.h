// The kernel and console interfaces that the injector is written against,
// realised on Linux. Everything the rest of the injector needs from the
// operating system goes through here, under the names and with the results
// the mailbox logic expects: handles, a per-thread last error, named objects
// that report 183 when they already existed, and waits that return an index.
//
// Named objects live in /dev/shm (see PROTOCOL.md beside the sources): a
// mapping is POSIX shared memory, a semaphore a POSIX named semaphore, a
// mutex a process-shared robust mutex in a shared-memory object of its own.
#ifndef INJECTOR_KERNEL_LAYER_H
#define INJECTOR_KERNEL_LAYER_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <time.h>

namespace injector
{

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using LONG = std::int32_t;
using BOOL = int;
using WCHAR = char16_t;
using SIZE_T = std::size_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Status codes with a meaning of their own; any other nonzero status is an errno.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Longest time a wait on several objects blocks on one of them before it
// looks at the others again; the reason a stop is seen within 50 ms.
constexpr int kWaitSliceMs = 20;

// A handle is an object of the layer; null means "no object".
struct KernelObject;
using HANDLE = KernelObject *;
HANDLE InvalidHandleValue();
#define INVALID_HANDLE_VALUE (::injector::InvalidHandleValue())

// Who the named objects are for. The default (null) is the calling user
// alone: objects are created with mode 0600, and an existing object is only
// opened when it belongs to the caller (or the caller is root) and no one
// else may access it.
struct SECURITY_ATTRIBUTES {
    bool set_owner = false; // create the objects for another user (root only)
    uid_t owner_uid = 0;
    gid_t owner_gid = 0;
};

DWORD GetLastError();
void SetLastError(DWORD code);
DWORD GetCurrentProcessId();
BOOL CloseHandle(HANDLE object);

// Events: unnamed, within the process.
HANDLE CreateEventA(SECURITY_ATTRIBUTES *security, BOOL manual_reset, BOOL initial_state,
                    const char *name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Mutexes: named ones are shared between processes and robust (a wait that
// finds the owner gone returns WAIT_ABANDONED_0 and owns the mutex).
HANDLE CreateMutexA(SECURITY_ATTRIBUTES *security, BOOL initial_owner, const char *name);
BOOL ReleaseMutex(HANDLE mutex);

// Semaphores: the maximum count is kept by the layer and enforced on release.
HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES *security, LONG initial_count, LONG maximum_count,
                        const char *name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG *previous_count);
// The current count, for a sender that waits until its messages are taken.
BOOL QuerySemaphoreCount(HANDLE semaphore, LONG *count);

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// Wait-any only (wait_all must be FALSE): the lowest signalled index wins.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *objects, BOOL wait_all, DWORD milliseconds);

// Named shared memory. `file` must be INVALID_HANDLE_VALUE (no backing file).
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0xF001F;
HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES *security, DWORD protect,
                          DWORD size_high, DWORD size_low, const char *name);
// Maps the whole object at its real size (bytes == 0) or the first `bytes`.
void *MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                    SIZE_T bytes);
BOOL UnmapViewOfFile(const void *base);
// Size of the object behind a mapping handle, as it was when it was opened.
SIZE_T GetMappingSize(HANDLE mapping);

// Threads. Every thread started here blocks all signals, so that signals
// meant for the program reach the program's own threads.
using ThreadProc = unsigned (*)(void *argument);
HANDLE BeginThreadEx(SECURITY_ATTRIBUTES *security, unsigned stack_size, ThreadProc proc,
                     void *argument, unsigned flags, unsigned *thread_id);
BOOL GetExitCodeThread(HANDLE thread, DWORD *exit_code);

// Mailbox lifetime support: named objects stay until the last holder on any
// side lets them go. The holder count lives in a named mutex's object; these
// calls are made while owning that mutex.
void AddMutexHolder(HANDLE mutex);
DWORD DropMutexHolder(HANDLE mutex); // returns the holders left
DWORD GetMutexHolders(HANDLE mutex);
void MarkMutexRemoved(HANDLE mutex); // the names are going away
BOOL IsMutexRemoved(HANDLE mutex);
// True while a named mapping or mutex is still the object its name refers to.
BOOL IsObjectNameCurrent(HANDLE object);
enum class NamedKind { Mapping, Mutex, Semaphore };
BOOL RemoveNamedObject(NamedKind kind, const char *name);

// Leftovers of ended processes. A process's start on the wall clock:
BOOL GetProcessStartTime(DWORD process_id, timespec *start);
// ... and in clock ticks since boot, as /proc/PID/stat gives it.
BOOL GetProcessStartTicks(DWORD process_id, unsigned long long *ticks);
// Removes the named object when it was made before `made_before` and is
// not owned by `owner` (root only: the sticky /dev/shm keeps others' files
// from anyone else). Another user's object, made for a process ID before
// the process existed, would otherwise take that process's name.
BOOL RemoveForeignLeftover(NamedKind kind, const char *name, uid_t owner,
                           const timespec &made_before);
// Removes the named object when it was made before `made_before` and its
// creator never finished it (a mapping of size 0, a mutex without its ready
// mark): no one can use such an object, and an opener would wait for it.
BOOL RemoveUnfinishedLeftover(NamedKind kind, const char *name, const timespec &made_before);
// Whether a named mutex's object was made before `instant`.
BOOL IsNamedObjectOlderThan(HANDLE object, const timespec &instant);

// Console.
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD OPEN_EXISTING = 3;
HANDLE CreateFileA(const char *name, DWORD access, DWORD share_mode, SECURITY_ATTRIBUTES *security,
                   DWORD disposition, DWORD flags, HANDLE template_file);

struct INPUT_RECORD;
BOOL WriteConsoleInputA(HANDLE console_input, const INPUT_RECORD *records, DWORD length,
                        DWORD *written);
constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
BOOL GenerateConsoleCtrlEvent(DWORD ctrl_event, DWORD process_group_id);

// Debugger output and system message texts.
void OutputDebugStringA(const char *text);
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0xFF;
DWORD FormatMessageA(DWORD flags, const void *source, DWORD message_id, DWORD language_id,
                     char *buffer, DWORD size, void *arguments);

} // namespace injector

#endif // INJECTOR_KERNEL_LAYER_H
