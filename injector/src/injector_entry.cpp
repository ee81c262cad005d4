// Load and unload of the library: start the worker when the library is
// loaded into a console program, stop it and release everything on unload.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "cmcl_kernel.h"
#include "injector_worker.h"

namespace injector {
namespace {

// Plain pointers only: the library's state must not depend on the order in
// which static destructors run at exit.
HANDLE console_input = nullptr;
HANDLE stop_event = nullptr;
InjectorWorker* worker = nullptr;
KernelThread* worker_thread = nullptr;
pid_t loaded_in = 0;

bool SamePath(const char* a, const char* b) {
  char real_a[PATH_MAX];
  char real_b[PATH_MAX];
  return realpath(a, real_a) != nullptr && realpath(b, real_b) != nullptr &&
         std::strcmp(real_a, real_b) == 0;
}

// Takes this library out of LD_PRELOAD, so that the programs the console
// program starts do not get an injector (and a mailbox) of their own. This
// runs while the program is loaded (or at dlopen), before the worker starts.
void RemoveSelfFromPreload() {
  const char* preload = getenv("LD_PRELOAD");
  Dl_info self{};
  if (preload == nullptr || dladdr(reinterpret_cast<void*>(&RemoveSelfFromPreload), &self) == 0 ||
      self.dli_fname == nullptr) {
    return;
  }
  const char* self_base = std::strrchr(self.dli_fname, '/');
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
    bool is_self = entry.find('/') == std::string::npos ? entry == self_base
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

__attribute__((constructor)) void InjectorAttach() {
  loaded_in = getpid();
  RemoveSelfFromPreload();
  console_input = CreateFileA("CONIN$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  stop_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  worker = new (std::nothrow) InjectorWorker(console_input, stop_event);
  if (worker != nullptr) worker_thread = new (std::nothrow) KernelThread(worker);
}

__attribute__((destructor)) void InjectorDetach() {
  // A child made by fork shares nothing of this with its parent: the worker
  // is not its thread and the mailbox is not its to release.
  if (getpid() != loaded_in) return;
  if (stop_event != nullptr) SetEvent(stop_event);
  if (worker_thread != nullptr && worker_thread->handle() != nullptr) {
    worker_thread->Wait(INFINITE);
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

}  // namespace
}  // namespace injector
