/*
 * Blocks a worker until another thread wakes it or an optional source descriptor becomes readable,
 * using an eventfd counter as the wake signal. `wake` adds one to the counter, and `wait` polls it
 * alongside the source and then empties it, so several wakes before one wait end that wait only
 * once.
 */
#include "platform/WorkerWait.h"

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

WorkerWait::WorkerWait()
    : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_wake < 0)
        throw std::runtime_error("Wake-up event creation error: " + std::system_category().message(errno));
}

WorkerWait::~WorkerWait()
{
    ::close(static_cast<int>(m_wake));
}

void WorkerWait::wake()
{
    const std::uint64_t one = 1;
    ssize_t r;
    do
        r = ::write(static_cast<int>(m_wake), &one, sizeof one);
    while (r < 0 && errno == EINTR);
}

WorkerWait::Outcome WorkerWait::wait(WaitHandle sourceHandle)
{
    const int wakeFd = static_cast<int>(m_wake);
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {static_cast<int>(sourceHandle.value), POLLIN, 0}};
    const nfds_t count = sourceHandle.valid() ? 2 : 1;
    if (::poll(fds, count, -1) < 0) {
        if (errno == EINTR)
            return Outcome::Interrupted;
        m_failure = std::system_category().message(errno);
        return Outcome::Failed;
    }
    if (fds[0].revents) {
        std::uint64_t value;
        // A single read returns the whole counter and resets it to zero. EINTR is retried.
        while (::read(wakeFd, &value, sizeof value) < 0 && errno == EINTR) { }
    }
    // A readable source wins over a wake seen in the same poll.
    return count == 2 && (fds[1].revents & POLLIN) ? Outcome::SourceReady : Outcome::Woken;
}

void nameCurrentThread(const char* name)
{
    ::pthread_setname_np(::pthread_self(), name);
}
