#include "platform/linux/helper/HelperLaunch.h"

#include "platform/Diagnostics.h"
#include "platform/linux/helper/ProgramSource.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr char HelperName[] = "quiverel-fanotify-helper";
constexpr char Pkexec[] = "/usr/bin/pkexec";

std::mutex g_testPlanLock;
HelperPlan g_testPlan;
bool g_testPlanSet = false;

// The folder of the running program, ending in '/'.
std::string programFolder()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    std::string s(path, std::size_t(n));
    return s.substr(0, s.rfind('/') + 1);
}

bool executable(const std::string& path)
{
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// pkexec finds the helper's own polkit action by the path it is given, which must therefore be the
// installed path itself, not one through "..".
std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The first line with something on it: pkexec says what went wrong there, more follows below it.
std::string firstLine(const std::string& text)
{
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        if (end > from)
            return text.substr(from, end - from);
        from = end + 1;
    }
    return {};
}

} // namespace

void setHelperLaunchForTests(std::string launcher, std::string helper)
{
    std::lock_guard<std::mutex> g(g_testPlanLock);
    g_testPlanSet = !helper.empty();
    g_testPlan = HelperPlan{std::move(launcher), std::move(helper), {}};
}

HelperPlan helperPlan()
{
    {
        std::lock_guard<std::mutex> g(g_testPlanLock);
        if (g_testPlanSet) {
            HelperPlan plan = g_testPlan;
            if (!executable(plan.helper))
                plan.missing = "the helper " + plan.helper + " is not there";
            else if (!plan.launcher.empty() && !executable(plan.launcher))
                plan.missing = plan.launcher + " is not there";
            return plan;
        }
    }
    HelperPlan plan;
    // Beside the program in a build, else where the package installs it.
    const std::string folder = programFolder();
    const std::string beside = folder + HelperName;
    const std::string installed = folder + QUIVEREL_HELPER_DIR_FROM_PROGRAM "/" + HelperName;
    if (executable(beside))
        plan.helper = beside;
    else if (executable(installed))
        plan.helper = canonical(installed);
    else
        plan.missing = std::string("the helper ") + HelperName + " is installed neither at " + canonical(installed) +
            " nor beside the program";
    if (plan.missing.empty() && ::geteuid() != 0) {
        plan.launcher = Pkexec;
        if (!executable(plan.launcher))
            plan.missing = std::string("pkexec is not installed (") + Pkexec + ": " + errorText(errno) + ")";
    }
    return plan;
}

bool launchHelper(const HelperPlan& plan, HelperProcess& process, HelperProtocol::Refusal& refusal)
{
    int pair[2];
    int err[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        refusal = {ProgramsUnnamed::Failed, "cannot make the helper's channel: " + errorText(errno)};
        return false;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        refusal = {ProgramsUnnamed::Failed, "cannot make the helper's error pipe: " + errorText(errno)};
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The caller's thread may block signals (watch-probe blocks SIGINT and SIGTERM): the helper
    // starts with none blocked and every one at its default.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The helper is told who its parent is: one whose parent is someone else (the window gone
    // before it started) ends at once.
    std::string launcher = plan.launcher;
    std::string helper = plan.helper;
    std::string window = std::to_string(::getpid());
    char* argv[4] = {};
    std::vector<std::string> env;
    std::vector<char*> envp;
    if (launcher.empty()) {
        argv[0] = helper.data();
        argv[1] = window.data();
        // Started directly, it acts for this process's user, as pkexec would tell it.
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "PKEXEC_UID=", 11) != 0)
                env.emplace_back(*e);
        }
        env.push_back("PKEXEC_UID=" + std::to_string(::getuid()));
    } else {
        argv[0] = launcher.data();
        argv[1] = helper.data();
        argv[2] = window.data();
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
    }
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pair[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(pair[0]);
        ::close(err[0]);
        refusal = {rc == ENOENT ? ProgramsUnnamed::NoHelper : ProgramsUnnamed::Failed,
                   std::string("cannot start ") + argv[0] + ": " + errorText(rc)};
        return false;
    }
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, ::fcntl(err[0], F_GETFL) | O_NONBLOCK);
    process.pid = pid;
    process.channel = pair[0];
    process.errors = err[0];
    // Not reaped yet, so the pid is surely this child's.
    process.pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return true;
}

HelperProtocol::Refusal judgeEnd(int status, bool throughLauncher, const std::string& words)
{
    const std::string said = firstLine(words);
    const std::string theirs = said.empty() ? std::string() : " (" + said + ")";
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        // pkexec's own exit codes: 126 for a dismissed dialog, 127 for no authorisation (refused,
        // or no authentication agent to ask with).
        if (throughLauncher && code == 126)
            return {ProgramsUnnamed::Refused, "the administrator's authorisation was dismissed" + theirs};
        if (throughLauncher && code == 127)
            return {ProgramsUnnamed::Refused, "the administrator's authorisation was not obtained" + theirs};
        return {ProgramsUnnamed::Failed, "the helper ended with exit status " + std::to_string(code) + theirs};
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = ::sigabbrev_np(sig);
        return {ProgramsUnnamed::Failed,
                "the helper was ended by signal " + std::to_string(sig) +
                    (name ? std::string(" (SIG") + name + ")" : std::string()) + theirs};
    }
    return {ProgramsUnnamed::Failed, "the helper ended" + theirs};
}

bool reapWithin(HelperProcess& process, int timeoutMs, int& status)
{
    if (process.pid <= 0)
        return false;
    if (process.pidFd >= 0) {
        pollfd p{process.pidFd, POLLIN, 0};
        while (::poll(&p, 1, timeoutMs) < 0 && errno == EINTR) { }
    }
    for (int waited = 0;; waited += 5) {
        const pid_t r = ::waitpid(process.pid, &status, WNOHANG);
        if (r == process.pid || (r < 0 && errno == ECHILD)) {
            if (r < 0)
                status = 0;
            process.pid = -1;
            closeFd(process.pidFd);
            return true;
        }
        // Without a pidfd the wait is a few short sleeps.
        if (process.pidFd >= 0 || waited >= timeoutMs)
            return false;
        ::usleep(5000);
    }
}

void letGo(HelperProcess& process)
{
    closeFd(process.channel);
    closeFd(process.errors);
    int status = 0;
    if (process.pid > 0 && !reapWithin(process, 0, status)) {
        const pid_t pid = process.pid;
        try {
            std::thread([pid] {
                int ignored = 0;
                while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) { }
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: a zombie until the program ends, which is all it costs.
        }
    }
    process.pid = -1;
    closeFd(process.pidFd);
}
