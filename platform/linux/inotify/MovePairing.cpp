#include "platform/linux/inotify/MovePairing.h"

#include <algorithm>

#include <sys/inotify.h>

namespace {

// How far past an old-name event its new-name partner is looked for; the kernel queues the two
// back to back, so anything farther means the entry left the tree.
constexpr std::size_t PartnerWindow = 32;

bool isMovedSelf(const InotifyEvent& e)
{
    return e.name.empty() && (e.mask & IN_MOVE_SELF);
}

} // namespace

void MovePairing::start(const std::vector<InotifyEvent>& batch)
{
    m_batch = &batch;
    m_taken.assign(batch.size(), false);
}

MovePairing::Match MovePairing::match(std::size_t from)
{
    const std::vector<InotifyEvent>& b = *m_batch;
    const InotifyEvent& a = b[from];
    const std::size_t end = std::min(b.size(), from + 1 + PartnerWindow);
    for (std::size_t j = from + 1; j < end; ++j) {
        if (m_taken[j] || !(b[j].mask & IN_MOVED_TO) || b[j].cookie != a.cookie)
            continue;
        m_taken[from] = true;
        m_taken[j] = true;
        return exchangeShape(a, j);
    }
    m_taken[from] = true;
    return Match{from + 1 == b.size() ? Kind::Pending : Kind::Alone, 0, 0};
}

void MovePairing::takeExchange(const Match& m)
{
    m_taken[m.back] = true;
    m_taken[m.back + 1] = true;
}

MovePairing::Match MovePairing::matchPending(const InotifyEvent& from)
{
    const std::vector<InotifyEvent>& b = *m_batch;
    for (std::size_t j = 0; j < b.size() && j < PartnerWindow; ++j) {
        if (!m_taken[j] && (b[j].mask & IN_MOVED_TO) && b[j].cookie == from.cookie) {
            m_taken[j] = true;
            return exchangeShape(from, j);
        }
    }
    return Match{};
}

std::optional<std::size_t> MovePairing::swappedOut(std::size_t to) const
{
    const std::vector<InotifyEvent>& b = *m_batch;
    std::size_t k = to + 1;
    while (k < b.size() && isMovedSelf(b[k]))
        ++k;
    if (k >= b.size() || m_taken[k])
        return std::nullopt;
    const InotifyEvent& n = b[to];
    const InotifyEvent& f = b[k];
    if (!(f.mask & IN_MOVED_FROM) || f.wd != n.wd || f.name != n.name || f.cookie == n.cookie)
        return std::nullopt;
    return k;
}

int MovePairing::movedSelf(std::size_t i) const
{
    const std::vector<InotifyEvent>& b = *m_batch;
    return i < b.size() && isMovedSelf(b[i]) ? b[i].wd : -1;
}

// The rename a -> b[to], and what follows it: the reverse rename right after (past the moved
// folder's own event) makes an exchange or a rename and its way back.
MovePairing::Match MovePairing::exchangeShape(const InotifyEvent& a, std::size_t to) const
{
    const std::vector<InotifyEvent>& b = *m_batch;
    std::size_t k = to + 1;
    while (k < b.size() && isMovedSelf(b[k]))
        ++k;
    if (k >= b.size())
        return Match{Kind::Rename, to, 0, true};
    return reverse(a, b[to], movedSelf(to + 1), k, to);
}

MovePairing::Match MovePairing::reverseAtStart(const InotifyEvent& a, const InotifyEvent& n, int firstSelf) const
{
    const std::vector<InotifyEvent>& b = *m_batch;
    std::size_t k = 0;
    const int first = firstSelf >= 0 ? firstSelf : movedSelf(0);
    while (k < b.size() && isMovedSelf(b[k]))
        ++k;
    return reverse(a, n, first, k, 0);
}

// Whether the rename a -> n and the one at k (first: the watch of the folder moved by a -> n, or
// -1) are an exchange.
MovePairing::Match MovePairing::reverse(const InotifyEvent& a, const InotifyEvent& n, int first, std::size_t k,
                                        std::size_t to) const
{
    const std::vector<InotifyEvent>& b = *m_batch;
    const Match rename{Kind::Rename, to, 0};
    if (k + 1 >= b.size() || m_taken[k] || m_taken[k + 1])
        return rename;
    const InotifyEvent& c = b[k];
    const InotifyEvent& d = b[k + 1];
    if (!(c.mask & IN_MOVED_FROM) || !(d.mask & IN_MOVED_TO) || c.cookie != d.cookie || c.cookie == a.cookie)
        return rename;
    if (c.wd != n.wd || d.wd != a.wd || c.name != n.name || d.name != a.name)
        return rename;
    const Match exchange{Kind::Exchange, to, k};
    // A folder and a file traded places: no rename and its way back does that.
    if ((a.mask ^ c.mask) & IN_ISDIR)
        return exchange;
    const int second = movedSelf(k + 2);
    if (first >= 0 && second >= 0)
        return first == second ? rename : exchange;
    // One watched folder moved, and something else moved back.
    if (first >= 0 || second >= 0)
        return exchange;
    return Match{Kind::MaybeExchange, to, k};
}
