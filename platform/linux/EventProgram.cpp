#include "platform/linux/EventProgram.h"

#include "platform/linux/FolderAccess.h"
#include "platform/linux/OwnedFd.h"

#include <cerrno>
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
    if (!samePidStill(pidfd))
        return p;
    p.name = std::move(name);
    p.path = std::move(path);
    return p;
}
