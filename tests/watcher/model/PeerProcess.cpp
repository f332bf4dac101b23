/*
 * Starts a watching program with its stdout and stderr on pipes and buffers what it prints in
 * m_out and m_err. pump is the one place that reads the pipes, and start, waitForLine,
 * waitForQuiet and stop all call it while they wait. freeze stops or continues the process by
 * signal and checks its state in /proc. stop ends the process and reads what is left, after which
 * lines splits the collected stdout.
 */
#include "tests/watcher/model/PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace model {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // Never negative, so a timeout passed on to poll never becomes -1, which would mean waiting
    // forever.
    return left > 0 ? static_cast<int>(left) : 0;
}

// The fields of /proc/PID/stat after the command's name: [0] is the state.
std::vector<std::string> statFields(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may contain spaces or ')', so the fields start after the last ')'. A
    // vanished process gives an empty string and an empty result.
    const std::size_t close = s.rfind(')');
    std::vector<std::string> out;
    if (close == std::string::npos)
        return out;
    std::istringstream words(s.substr(close + 1));
    for (std::string w; words >> w;)
        out.push_back(w);
    return out;
}

} // namespace

bool PeerProcess::start(const std::vector<std::string>& argv, const std::string& readyWord, int timeoutMs)
{
    int out[2];
    int err[2];
    // O_CLOEXEC keeps the parent's ends out of the child; dup2 gives the child plain copies as 1
    // and 2.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawnp searches PATH for args[0]; the pointers stay valid because argv outlives the
    // call.
    const int rc = ::posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    m_outFd = out[0];
    m_errFd = err[0];
    if (rc != 0) {
        m_pid = -1;
        return false;
    }
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The ready word may arrive split across reads, so the whole of m_err is searched each time. A
    // timeout or a pump that gets nothing ends the wait.
    while (m_err.find(readyWord) == std::string::npos) {
        if (msLeft(until) == 0 || !pump(msLeft(until)))
            return m_err.find(readyWord) != std::string::npos;
    }
    return true;
}

bool PeerProcess::pump(int timeoutMs)
{
    // One poll over both pipes, then at most one 64 KiB read from each ready pipe; true when any
    // bytes were added.
    pollfd fds[2] = {{m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0)
        return false;
    bool got = false;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
        // POLLHUP is included so bytes written just before the child exited are still read.
        if (!(fds[i].revents & (POLLIN | POLLHUP)))
            continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
            (i == 0 ? m_out : m_err).append(buf, static_cast<std::size_t>(n));
            got = true;
        }
    }
    if (!got) // both ends closed: the process is gone; do not spin on POLLHUP
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 10)));
    return got;
}

bool PeerProcess::freeze(bool stopIt, int timeoutMs)
{
    if (m_pid <= 0 || ::kill(m_pid, stopIt ? SIGSTOP : SIGCONT) != 0)
        return false;
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto f = statFields(m_pid);
        // State "T" is stopped. For a thaw, any other state is enough.
        if (!f.empty() && (f[0] == "T") == stopIt)
            return true;
        if (msLeft(until) == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool PeerProcess::waitForLine(const std::string& line, int timeoutMs)
{
    // The line must stand whole in m_out, preceded by a newline or the buffer start and followed
    // by a newline, so "CREATE\t/w/.mark-1" does not match inside "CREATE\t/w/.mark-10".
    const std::string whole = line + "\n";
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t at = m_out.find(whole);
        if (at != std::string::npos && (at == 0 || m_out[at - 1] == '\n'))
            return true;
        if (msLeft(until) == 0)
            return false;
        pump(msLeft(until));
    }
}

void PeerProcess::waitForQuiet(int quietMs, int timeoutMs)
{
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Ends when one pump brings nothing within quietMs, or when timeoutMs is used up.
    while (msLeft(until) > 0 && pump(std::min(quietMs, msLeft(until)))) { }
}

void PeerProcess::stop()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGCONT);
        ::kill(m_pid, SIGTERM);
        int status = 0;
        const auto until = Clock::now() + std::chrono::seconds(1);
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (msLeft(until) == 0) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            // The pipes are read while waiting, so a child blocked on a full pipe can still exit;
            // after one second it is killed.
            pump(5);
        }
        m_pid = -1;
        // Reads whatever is still buffered in the pipes, without waiting.
        while (pump(0)) { }
    }
    if (m_outFd >= 0)
        ::close(m_outFd);
    if (m_errFd >= 0)
        ::close(m_errFd);
    m_outFd = m_errFd = -1;
}

std::vector<std::string> PeerProcess::lines() const
{
    std::vector<std::string> out;
    std::size_t from = 0;
    // Only lines ending in a newline are returned; a partial last line is left out.
    for (std::size_t nl = m_out.find('\n'); nl != std::string::npos; nl = m_out.find('\n', from)) {
        out.push_back(m_out.substr(from, nl - from));
        from = nl + 1;
    }
    return out;
}

long PeerProcess::cpuTicks() const
{
    // -1 when the process's stat cannot be read or is too short.
    const auto f = statFields(m_pid);
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
    return f.size() > 12 ? std::stol(f[11]) + std::stol(f[12]) : -1;
}

} // namespace model
