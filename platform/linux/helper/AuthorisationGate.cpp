/*
 * Serialises authorisation across sources with one mutex-guarded busy flag, a settlement counter,
 * and the last refusal stamped with that counter. A source draws a ticket, then calls `take` until
 * it gets Taken or Refused, calling `waitBriefly` on Busy. The taker must call `settle`, which
 * frees the gate and wakes the waiters.
 */
#include "platform/linux/helper/AuthorisationGate.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace AuthorisationGate {

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
bool g_busy = false;
// Counts settlements; the last refusal carries the count it was settled with.
std::uint64_t g_settled = 0;
std::uint64_t g_refusedAt = 0;
HelperProtocol::Refusal g_refusal;

} // namespace

std::uint64_t ticket()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_settled;
}

Turn take(std::uint64_t ticket, HelperProtocol::Refusal& refusal)
{
    std::lock_guard<std::mutex> g(g_lock);
    // With ticket 3 and a refusal stamped 4, the refusal was settled after the ticket was drawn,
    // so it is shared.
    if (g_refusedAt > ticket) {
        refusal = g_refusal;
        return Turn::Refused;
    }
    if (g_busy)
        return Turn::Busy;
    g_busy = true;
    return Turn::Taken;
}

void waitBriefly(int timeoutMs)
{
    std::unique_lock<std::mutex> lk(g_lock);
    const std::uint64_t seen = g_settled;
    g_changed.wait_for(lk, std::chrono::milliseconds(timeoutMs), [seen] { return g_settled != seen; });
}

void settle(const HelperProtocol::Refusal* refusal)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_busy = false;
        ++g_settled;
        if (refusal) {
            g_refusal = *refusal;
            g_refusedAt = g_settled;
        }
    }
    g_changed.notify_all();
}

} // namespace AuthorisationGate
