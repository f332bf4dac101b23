// Confines itself exactly as the privileged helper does once its marks are made (run as root, with
// PKEXEC_UID naming the user), then tries one thing and says how that went: "allowed", or
// "refused" and the error. What it tries is chosen so that the confined helper, whatever an attacker
// made of it, must not be able to do it (or, for the helper's own needs, must).
//
//   helper_confinement_probe FOLDER WHAT [ARGUMENT]
//
// FOLDER is the watched folder; WHAT is one of kill, tkill, tgkill, pidfd_send_signal,
// rt_sigqueueinfo, pidfd_open, pidfd_open_nonblock (ARGUMENT: a pid), read, list, write (ARGUMENT: a
// path), exec, socket.

#include "tools/fanotify-helper/Caller.h"
#include "tools/fanotify-helper/Confinement.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int say(long result)
{
    if (result >= 0)
        std::printf("allowed\n");
    else
        std::printf("refused %s\n", strerrorname_np(errno));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string what = argv[2];
    const std::string arg = argc > 3 ? argv[3] : "";
    const pid_t pid = static_cast<pid_t>(std::atoi(arg.c_str()));
    // What needs opening ahead is opened as the helper holds it: before it is confined.
    const int pidfd = what == "pidfd_send_signal" ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;

    std::string error;
    const std::optional<Caller> caller = callerFrom(std::getenv("PKEXEC_UID"), error);
    if (!caller || !becomeCaller(*caller, error)) {
        std::printf("cannot become the caller: %s\n", error.c_str());
        return 3;
    }
    const int folder = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string notice;
    if (folder < 0 || !confineForEvents(folder, error, notice)) {
        std::printf("cannot confine: %s\n", error.c_str());
        return 3;
    }
    if (!notice.empty())
        std::fprintf(stderr, "%s\n", notice.c_str());

    if (what == "kill")
        return say(::kill(pid, SIGTERM));
    if (what == "tkill")
        return say(::syscall(SYS_tkill, pid, SIGTERM));
    if (what == "tgkill")
        return say(::syscall(SYS_tgkill, pid, pid, SIGTERM));
    if (what == "pidfd_send_signal")
        return say(pidfd < 0 ? -1 : ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0));
    if (what == "pidfd_open")
        return say(::syscall(SYS_pidfd_open, pid, 0));
    if (what == "pidfd_open_nonblock")
        return say(::syscall(SYS_pidfd_open, pid, O_NONBLOCK));
    if (what == "rt_sigqueueinfo") {
        siginfo_t info{};
        info.si_signo = SIGTERM;
        info.si_code = SI_QUEUE;
        return say(::syscall(SYS_rt_sigqueueinfo, pid, SIGTERM, &info));
    }
    if (what == "read") {
        const int fd = ::open(arg.c_str(), O_RDONLY | O_CLOEXEC);
        char byte;
        return say(fd < 0 ? -1 : ::read(fd, &byte, 1));
    }
    if (what == "list") {
        const int fd = ::open(arg.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        char buffer[4096];
        return say(fd < 0 ? -1 : ::syscall(SYS_getdents64, fd, buffer, sizeof buffer));
    }
    if (what == "write")
        return say(::open(arg.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (what == "exec") {
        char* args[] = {const_cast<char*>("/bin/true"), nullptr};
        return say(::execve(args[0], args, environ));
    }
    if (what == "socket")
        return say(::socket(AF_UNIX, SOCK_STREAM, 0));
    return 2;
}
