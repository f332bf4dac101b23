/*
 * Waits on one descriptor with poll, resuming after a signal with what remains of a deadline fixed
 * at the start.
 */
#include "platform/linux/InputWait.h"

#include <cerrno>
#include <chrono>

#include <poll.h>

short waitForInput(int fd, int timeoutMs)
{
    if (fd < 0)
        return 0;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    pollfd p{fd, POLLIN, 0};
    int left = timeoutMs;
    for (;;) {
        const int n = ::poll(&p, 1, left);
        if (n > 0)
            return p.revents;
        if (n == 0 || errno != EINTR)
            return 0;
        if (timeoutMs >= 0) {
            // Rounding up turns 0.4 ms left into 1, not 0; a negative timeout skips this and stays
            // unlimited.
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = rest > 0 ? int(rest) : 0;
        }
    }
}
