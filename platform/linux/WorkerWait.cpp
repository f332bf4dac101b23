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

TWorkerWait::TWorkerWait()
    : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_wakeFd < 0)
        throw std::runtime_error("Thread creation error: " + std::system_category().message(errno));
}

TWorkerWait::~TWorkerWait()
{
    ::close(m_wakeFd);
}

void TWorkerWait::wake()
{
    const std::uint64_t one = 1;
    ssize_t r;
    do
        r = ::write(m_wakeFd, &one, sizeof one);
    while (r < 0 && errno == EINTR);
}

TWorkerWait::Outcome TWorkerWait::wait(int sourceHandle)
{
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {sourceHandle, POLLIN, 0}};
    const nfds_t count = sourceHandle >= 0 ? 2 : 1;
    if (::poll(fds, count, -1) < 0)
        return errno == EINTR ? Outcome::Interrupted : Outcome::Failed;
    if (fds[0].revents) {
        std::uint64_t value;
        while (::read(m_wakeFd, &value, sizeof value) < 0 && errno == EINTR) { }
    }
    return count == 2 && (fds[1].revents & POLLIN) ? Outcome::SourceReady : Outcome::Woken;
}

void NameCurrentThread(const char* name)
{
    ::pthread_setname_np(::pthread_self(), name);
}
