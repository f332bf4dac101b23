#pragma once
// A watching program run as a child process: its output collected, the process frozen and thawed
// (SIGSTOP, SIGCONT), every wait bounded so that a watcher that never answers fails a run instead
// of hanging it.

#include <string>
#include <sys/types.h>
#include <vector>

namespace model {

class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess() { stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts argv and waits up to timeoutMs for readyWord on its stderr.
    bool start(const std::vector<std::string>& argv, const std::string& readyWord, int timeoutMs);
    // Stopped (every thread of it) or running again, as /proc tells; false if that did not happen
    // within timeoutMs.
    bool freeze(bool stop, int timeoutMs);
    // Reads stdout until it holds line as a whole line, up to timeoutMs.
    bool waitForLine(const std::string& line, int timeoutMs);
    // Reads stdout until nothing came for quietMs, up to timeoutMs in all.
    void waitForQuiet(int quietMs, int timeoutMs);
    // Continues, terminates and reaps the process (killed if it does not end within a second).
    void stop();

    // Every complete line of stdout so far.
    std::vector<std::string> lines() const;
    const std::string& errors() const { return m_err; }
    // Processor time the process used so far, in clock ticks (a worker spinning shows here).
    long cpuTicks() const;

private:
    // Reads what is there, waiting up to timeoutMs for something; false when nothing came.
    bool pump(int timeoutMs);

    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    std::string m_out;
    std::string m_err;
};

} // namespace model
