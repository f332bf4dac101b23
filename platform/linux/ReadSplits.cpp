#include "platform/linux/ReadSplits.h"

#include <atomic>

namespace {

// Set while no source reads (a test sets it before its source is made): the three are loaded
// one by one, never torn by a change in the middle of a read.
std::atomic<bool> g_on{false};
std::atomic<std::size_t> g_after{0};
std::atomic<std::size_t> g_each{0};
std::atomic<pid_t> g_onlyOf{0};
std::atomic<std::size_t> g_made{0};
std::atomic<std::size_t> g_counted{0};

} // namespace

void setReadSplitsForTests(const ReadSplits& plan)
{
    g_after.store(plan.after);
    g_each.store(plan.each);
    g_onlyOf.store(plan.onlyOf);
    g_made.store(0);
    g_counted.store(0);
    g_on.store(plan.after > 0 || plan.each > 0);
}

std::size_t readSplitsMade()
{
    return g_made.load();
}

std::size_t readSplitsCounted()
{
    return g_counted.load();
}

bool ReadCutter::on()
{
    return g_on.load(std::memory_order_relaxed);
}

std::size_t ReadCutter::handOver(std::size_t available, const std::function<pid_t(std::size_t)>& pidOf)
{
    const std::size_t after = g_after.load();
    const std::size_t each = g_each.load();
    const pid_t onlyOf = g_onlyOf.load();
    const std::size_t again = m_again;
    m_again = 0;
    std::size_t inRead = 0;
    for (std::size_t i = again; i < available; ++i) {
        if (onlyOf != 0 && pidOf(i) != onlyOf)
            continue;
        ++m_counted;
        ++inRead;
        g_counted.fetch_add(1);
        if ((m_counted == after || inRead == each) && i + 1 < available) {
            g_made.fetch_add(1);
            return i + 1;
        }
    }
    return available;
}
