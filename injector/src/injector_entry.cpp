// Load and unload of the library: start the worker when the library is
// loaded into a console program, stop it and release everything on unload.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "cmcl_kernel.h"
#include "injector_worker.h"

namespace injector
{
namespace
{

// Plain pointers only: the library's state must not depend on the order in
// which static destructors run at exit.
HANDLE console_input = nullptr;
HANDLE stop_event = nullptr;
InjectorWorker *worker = nullptr;
KernelThread *worker_thread = nullptr;
pid_t loaded_in = 0;

bool SamePath(const char *a, const char *b)
{
    char real_a[PATH_MAX];
    char real_b[PATH_MAX];
    return realpath(a, real_a) != nullptr && realpath(b, real_b) != nullptr &&
           std::strcmp(real_a, real_b) == 0;
}

// Takes this library out of LD_PRELOAD, so that the programs the console
// program starts do not get an injector (and a mailbox) of their own. This
// runs while the program is loaded (or at dlopen), before the worker starts.
void RemoveSelfFromPreload()
{
    const char *preload = getenv("LD_PRELOAD");
    Dl_info self{};
    if (preload == nullptr ||
        dladdr(reinterpret_cast<void *>(&RemoveSelfFromPreload), &self) == 0 ||
        self.dli_fname == nullptr) {
        return;
    }
    const char *self_base = std::strrchr(self.dli_fname, '/');
    self_base = self_base == nullptr ? self.dli_fname : self_base + 1;
    std::string kept;
    std::string list = preload;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find_first_of(" :", start);
        if (end == std::string::npos) end = list.size();
        std::string entry = list.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        bool is_self = entry.find('/') == std::string::npos
                           ? entry == self_base
                           : SamePath(entry.c_str(), self.dli_fname);
        if (is_self) continue;
        if (!kept.empty()) kept += ':';
        kept += entry;
    }
    if (kept.empty()) {
        unsetenv("LD_PRELOAD");
    } else {
        setenv("LD_PRELOAD", kept.c_str(), 1);
    }
}

void StartWorker()
{
    console_input =
        CreateFileA("CONIN$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    stop_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    worker = new (std::nothrow) InjectorWorker(console_input, stop_event);
    if (worker != nullptr) worker_thread = new (std::nothrow) KernelThread(worker);
}

// Stops the worker, which gives the mailbox back, and releases the rest.
// With a bounded wait, a worker that does not end in time is left as it is.
void StopWorker(DWORD wait_ms)
{
    // A child made by fork shares nothing of this with its parent: the worker
    // is not its thread and the mailbox is not its to release.
    if (getpid() != loaded_in) return;
    if (stop_event != nullptr) SetEvent(stop_event);
    if (worker_thread != nullptr && worker_thread->handle() != nullptr &&
        worker_thread->Wait(wait_ms) != WAIT_OBJECT_0) {
        return;
    }
    if (console_input != nullptr && console_input != INVALID_HANDLE_VALUE) {
        CloseHandle(console_input);
    }
    if (stop_event != nullptr) CloseHandle(stop_event);
    delete worker_thread;
    delete worker;
    console_input = stop_event = nullptr;
    worker_thread = nullptr;
    worker = nullptr;
}

__attribute__((constructor)) void InjectorAttach()
{
    loaded_in = getpid();
    RemoveSelfFromPreload();
    StartWorker();
}

__attribute__((destructor)) void InjectorDetach()
{
    StopWorker(INFINITE);
}

// Ending without exit handlers, or becoming another program, would otherwise
// keep this process's share of the mailbox until a later process with the
// same ID reclaims it. The program's own calls of these come here first.
constexpr DWORD kLeavingWaitMs = 500;

template <typename Function> Function Next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Runs `exec` with the share given back; a failed exec gets its worker again.
template <typename Exec> int ExecWithoutShare(Exec exec)
{
    const bool was_serving = worker_thread != nullptr && getpid() == loaded_in;
    if (was_serving) StopWorker(kLeavingWaitMs);
    const int result = exec();
    const int error = errno;
    if (was_serving && worker_thread == nullptr) StartWorker();
    errno = error;
    return result;
}

// The arguments of the execl family, up to the null pointer.
std::vector<char *> CollectArguments(const char *first, va_list *rest)
{
    std::vector<char *> arguments{const_cast<char *>(first)};
    while (arguments.back() != nullptr)
        arguments.push_back(va_arg(*rest, char *));
    return arguments;
}

} // namespace
} // namespace injector

using injector::CollectArguments;
using injector::ExecWithoutShare;
using injector::Next;

#define INJECTOR_EXPORT __attribute__((visibility("default")))

extern "C" {

INJECTOR_EXPORT void _exit(int status)
{
    injector::StopWorker(injector::kLeavingWaitMs);
    Next<void (*)(int)>("_exit")(status);
    __builtin_unreachable();
}

INJECTOR_EXPORT void _Exit(int status)
{
    _exit(status);
}

INJECTOR_EXPORT int execve(const char *path, char *const argv[], char *const envp[])
{
    static auto real = Next<int (*)(const char *, char *const[], char *const[])>("execve");
    return ExecWithoutShare([&] { return real(path, argv, envp); });
}

INJECTOR_EXPORT int execv(const char *path, char *const argv[])
{
    static auto real = Next<int (*)(const char *, char *const[])>("execv");
    return ExecWithoutShare([&] { return real(path, argv); });
}

INJECTOR_EXPORT int execvp(const char *file, char *const argv[])
{
    static auto real = Next<int (*)(const char *, char *const[])>("execvp");
    return ExecWithoutShare([&] { return real(file, argv); });
}

INJECTOR_EXPORT int execvpe(const char *file, char *const argv[], char *const envp[])
{
    static auto real = Next<int (*)(const char *, char *const[], char *const[])>("execvpe");
    return ExecWithoutShare([&] { return real(file, argv, envp); });
}

INJECTOR_EXPORT int fexecve(int fd, char *const argv[], char *const envp[])
{
    static auto real = Next<int (*)(int, char *const[], char *const[])>("fexecve");
    return ExecWithoutShare([&] { return real(fd, argv, envp); });
}

INJECTOR_EXPORT int execl(const char *path, const char *arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    std::vector<char *> arguments = CollectArguments(arg, &rest);
    va_end(rest);
    return execv(path, arguments.data());
}

INJECTOR_EXPORT int execlp(const char *file, const char *arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    std::vector<char *> arguments = CollectArguments(arg, &rest);
    va_end(rest);
    return execvp(file, arguments.data());
}

INJECTOR_EXPORT int execle(const char *path, const char *arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    std::vector<char *> arguments = CollectArguments(arg, &rest);
    char *const *envp = va_arg(rest, char *const *);
    va_end(rest);
    return execve(path, arguments.data(), envp);
}

} // extern "C"
