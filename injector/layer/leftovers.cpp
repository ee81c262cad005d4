// Objects left behind by a process that ended without giving its share back
// (_exit, a fatal signal, SIGKILL): recognised by their age. A mailbox serves
// one process; an object made before that process started cannot be part of
// its mailbox, so it belongs to an earlier process with the same ID.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "layer_internal.h"

namespace injector
{

namespace
{

// Object times come from the coarse clock and process start times are in
// clock ticks; an object counts as older only when it is older by this much.
constexpr long kAgeMarginMs = 50;

timespec ToTimespec(long double seconds)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>((seconds - static_cast<long double>(t.tv_sec)) * 1e9L);
    return t;
}

long double Seconds(const timespec &t)
{
    return static_cast<long double>(t.tv_sec) + static_cast<long double>(t.tv_nsec) / 1e9L;
}

std::string ShmFile(NamedKind kind, const std::string &path)
{
    // Named semaphores are files "sem.<name>" in /dev/shm, the others "<name>".
    return (kind == NamedKind::Semaphore ? "/dev/shm/sem." : "/dev/shm/") + path.substr(1);
}

// Whether the object an existing file names was never finished by its
// creator: a mapping of size 0, or a mutex object without its ready mark.
bool Unfinished(NamedKind kind, const std::string &file, const struct stat &status)
{
    if (kind == NamedKind::Mapping) return status.st_size == 0;
    if (kind != NamedKind::Mutex) return false;
    if (status.st_size != static_cast<off_t>(kMutexObjectSize)) return true;
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    std::uint32_t mark = 0;
    const bool read_whole = pread(fd, &mark, sizeof mark, 0) == static_cast<ssize_t>(sizeof mark);
    close(fd);
    return read_whole && mark != kMutexReadyMark;
}

bool MadeBefore(const struct stat &status, const timespec &instant)
{
    return Seconds(status.st_ctim) + kAgeMarginMs / 1000.0L < Seconds(instant);
}

} // namespace

BOOL GetProcessStartTicks(DWORD process_id, unsigned long long *ticks)
{
    // Field 22 of /proc/PID/stat: the start in clock ticks since boot. The
    // command name (field 2) may hold blanks and parentheses; it ends at the
    // last ')'.
    std::ifstream stat_file("/proc/" + std::to_string(process_id) + "/stat");
    std::string line;
    if (!std::getline(stat_file, line)) return FailWith(ESRCH, FALSE);
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) return FailWith(EINVAL, FALSE);
    std::istringstream fields(line.substr(name_end + 1));
    std::string field;
    *ticks = 0;
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 22) *ticks = std::strtoull(field.c_str(), nullptr, 10);
    }
    return *ticks == 0 ? FailWith(EINVAL, FALSE) : TRUE;
}

BOOL GetProcessStartTime(DWORD process_id, timespec *start)
{
    unsigned long long ticks = 0;
    if (!GetProcessStartTicks(process_id, &ticks)) return FALSE;
    const long per_second = sysconf(_SC_CLK_TCK);
    if (per_second <= 0) return FailWith(EINVAL, FALSE);
    timespec now_real{}, now_boot{};
    clock_gettime(CLOCK_REALTIME, &now_real);
    clock_gettime(CLOCK_BOOTTIME, &now_boot);
    const long double since_boot = static_cast<long double>(ticks) / per_second;
    *start = ToTimespec(Seconds(now_real) - (Seconds(now_boot) - since_boot));
    return TRUE;
}

BOOL RemoveUnfinishedLeftover(NamedKind kind, const char *name, const timespec &made_before)
{
    const std::string path = SharedObjectPath(name);
    if (path.empty()) return FailWith(EINVAL, FALSE);
    const std::string file = ShmFile(kind, path);
    struct stat status {
    };
    if (lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return FALSE;
    if (!MadeBefore(status, made_before) || !Unfinished(kind, file, status)) return FALSE;
    return RemoveNamedObject(kind, name);
}

BOOL RemoveForeignLeftover(NamedKind kind, const char *name, uid_t owner,
                           const timespec &made_before)
{
    const std::string path = SharedObjectPath(name);
    if (path.empty()) return FailWith(EINVAL, FALSE);
    struct stat status {
    };
    if (lstat(ShmFile(kind, path).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return FALSE;
    if (status.st_uid == owner || !MadeBefore(status, made_before)) return FALSE;
    return RemoveNamedObject(kind, name);
}

BOOL IsNamedObjectOlderThan(HANDLE object, const timespec &instant)
{
    std::string path;
    SharedObject shared;
    if (!DescribeNamedMutex(object, &path, &shared)) return FALSE;
    struct stat status {
    };
    if (lstat(ShmFile(NamedKind::Mutex, path).c_str(), &status) != 0) return FALSE;
    // Only the object this handle maps: a newer one under the name is not it.
    if (status.st_dev != shared.device || status.st_ino != shared.inode) return FALSE;
    return MadeBefore(status, instant) ? TRUE : FALSE;
}

} // namespace injector
