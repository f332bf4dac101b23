#include "platform/linux/fanotify/EventProgram.h"

#include "platform/linux/FolderAccess.h"
#include "platform/linux/OwnedFd.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::string readSmallFile(const std::string& path)
{
    OwnedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return {};
    char buf[256];
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n <= 0)
        return {};
    std::string s(buf, static_cast<std::size_t>(n));
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// The pid still stands for the process the pidfd was opened on (running, or ended but not yet
// reaped, when its pid cannot be given to another). EPERM: it exists, we may not signal it.
bool samePidStill(int pidfd)
{
    return syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 || errno == EPERM;
}

// The parent's pid, the fourth field of /proc/PID/stat: the name before it is in parentheses and may
// hold any byte, but only numbers follow its closing one. 0 when it cannot be read.
std::int32_t parentPidOf(const std::string& proc)
{
    const std::string stat = readSmallFile(proc + "/stat");
    const std::size_t nameEnd = stat.rfind(')');
    int ppid = 0;
    if (nameEnd == std::string::npos || std::sscanf(stat.c_str() + nameEnd + 1, " %*c %d", &ppid) != 1)
        return 0;
    return ppid > 0 ? ppid : 0;
}

struct Parent {
    std::int32_t pid = 0;
    std::string name;
};

// The parent of the process /proc/PID stands for, or 0 and empty. The caller confirms afterwards
// that /proc/PID was that process all along. The parent's pid may be freed and given to another
// process between the reads, so it is held by a pidfd opened before its name is read; the child is
// then seen once more to have that pid as its parent, and only after that is the pidfd asked
// whether its process still lives. If it does, it held the pid throughout: it was the process
// whose name was read, and the child's parent when it was seen again. A parent that ended has already
// handed its children to a reaper (init, or the nearest subreaper above), which is then the parent
// read; a parent that ends while it is read leaves 0 and empty, never its pid with another's name.
Parent parentOf(const std::string& proc)
{
    const std::int32_t ppid = parentPidOf(proc);
    if (ppid == 0)
        return {};
    const OwnedFd parent(static_cast<int>(syscall(SYS_pidfd_open, ppid, 0)));
    if (parent.get() < 0)
        return {};
    std::string name = readSmallFile("/proc/" + std::to_string(ppid) + "/comm");
    if (name.empty() || parentPidOf(proc) != ppid || !samePidStill(parent.get()))
        return {};
    return {ppid, std::move(name)};
}

} // namespace

ChangeProgram programOfEvent(std::int32_t pid, int pidfd)
{
    ChangeProgram p;
    p.pid = pid > 0 ? pid : 0;
    if (pidfd < 0)
        return p;
    OwnedFd owned(pidfd);
    if (p.pid == 0)
        return p;
    const std::string proc = "/proc/" + std::to_string(p.pid);
    std::string name = readSmallFile(proc + "/comm");
    std::string path = linkTarget(proc + "/exe");
    Parent parent = parentOf(proc);
    if (!samePidStill(pidfd))
        return p;
    p.name = std::move(name);
    p.path = std::move(path);
    p.parentPid = parent.pid;
    p.parentName = std::move(parent.name);
    return p;
}
