#include "platform/linux/InotifySource.h"

#include "platform/Diagnostics.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

namespace {

// The documented filter bits (filtersToMask) and the inotify flags that stand for them:
//   0x001 file names, 0x002 folder names -> IN_CREATE, IN_DELETE, IN_MOVED_FROM, IN_MOVED_TO
//         (the event's IN_ISDIR flag decides which of the two filters a name change falls under)
//   0x008 size, 0x010 last write          -> IN_MODIFY (one "modified" per kernel event)
//   0x010 last write                      -> IN_ATTRIB too, reported only when the change set the
//         last-write time (touch) and the entry was not just made or written (whose report stands
//         for that time already); a mode or owner change leaves the last-write time alone
//   0x004 attributes, 0x040 creation time,
//   0x100 security                        -> IN_ATTRIB (mode, owner, times and extended attributes)
//   0x020 last access                     -> IN_ACCESS, except the accesses of our own listings
constexpr std::uint32_t NameBits = 0x001 | 0x002;
constexpr std::uint32_t WriteBits = 0x008 | 0x010;
constexpr std::uint32_t WriteTimeBit = 0x010;
constexpr std::uint32_t AttribBits = 0x004 | 0x040 | 0x100;
constexpr std::uint32_t AccessBits = 0x020;
constexpr std::uint32_t NameFlags = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// Large enough that a burst is read in few system calls.
constexpr std::size_t BufferSize = 256 * 1024;
std::atomic<std::size_t> gReadLimit{0};
// How far past an old-name event its new-name partner is looked for; the kernel queues the two
// back to back, so anything farther means the entry left the tree.
constexpr std::size_t PartnerWindow = 32;
// How many of the latest creations and writes are remembered for telling a touch from them.
constexpr std::size_t RecentWrites = 1024;

std::uint64_t entryKey(int wd, const inotify_event* ev)
{
    const std::string_view name(ev->name, strnlen(ev->name, ev->len));
    return std::hash<std::string_view>()(name) * 31 + static_cast<std::uint64_t>(wd);
}

std::string eventName(const inotify_event* ev)
{
    return std::string(ev->name, strnlen(ev->name, ev->len));
}

bool sameName(const inotify_event* ev, const std::string& name)
{
    return strnlen(ev->name, ev->len) == name.size() && std::memcmp(ev->name, name.data(), name.size()) == 0;
}

// rel followed by the event's name, in one allocation.
std::string joinedName(const std::string& rel, const inotify_event* ev)
{
    const std::size_t len = strnlen(ev->name, ev->len);
    std::string s;
    s.reserve(rel.size() + len);
    s += rel;
    s.append(ev->name, len);
    return s;
}

} // namespace

std::uint32_t InotifySource::userFlags(std::uint32_t mask)
{
    std::uint32_t flags = 0;
    if (mask & NameBits)
        flags |= NameFlags;
    if (mask & WriteBits)
        flags |= IN_MODIFY;
    if (mask & (AttribBits | WriteTimeBit))
        flags |= IN_ATTRIB;
    if (mask & AccessBits)
        flags |= IN_ACCESS;
    return flags;
}

void InotifySource::setReadLimitForTests(std::size_t bytes)
{
    gReadLimit.store(bytes);
}

InotifySource::InotifySource(std::string root, bool subTree, std::uint32_t mask, std::uint64_t generation,
                             std::vector<ChangeRecord>& out)
    : m_root(std::move(root))
    , m_subTree(subTree)
    , m_mask(mask)
    , m_generation(generation)
    , m_buffer(new char[BufferSize])
{
    openInstance(out);
}

void InotifySource::openInstance(std::vector<ChangeRecord>& out)
{
    m_setup.reset();
    // No filter, nothing to ask the kernel for.
    if (userFlags(m_mask) == 0)
        return;
    // Before the first watch: what the setup walk looks at again changed at or after this.
    clock_gettime(CLOCK_REALTIME_COARSE, &m_setupStart);
    // The root may be reached through a symbolic link; from here on it is held by its descriptor.
    FolderId id;
    m_rootFd = openFolderPath(m_root, &id);
    if (m_rootFd < 0) {
        diagnose("cannot watch " + m_root + ": " + errorText(errno));
        return;
    }
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        const int err = errno;
        // Out of inotify instances: nothing of this folder is recorded.
        if (err == EMFILE) {
            diagnose("cannot watch " + m_root +
                     ": this user is out of inotify instances "
                     "(fs.inotify.max_user_instances)");
            report(out, caOverflow, std::string());
        } else {
            diagnose("cannot watch " + m_root + ": " + errorText(err));
        }
        dropEverything();
        return;
    }
    m_rootWd = watchFolder(m_fd, m_rootFd, kernelMask());
    if (m_rootWd < 0) {
        const int err = errno;
        if (err == ENOSPC)
            reportOverflowOnce(out);
        else
            diagnose("cannot watch " + m_root + ": " + errorText(err));
        dropEverything();
        return;
    }
    registerNode(m_rootWd, -1, std::string(), id);
    if (m_subTree)
        startSetup(out);
}

InotifySource::~InotifySource()
{
    dropEverything();
}

std::uint32_t InotifySource::kernelMask() const
{
    std::uint32_t m = userFlags(m_mask) | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
    // Subfolders come and go and move: the tree is kept even when their names are not reported.
    if (m_subTree)
        m |= NameFlags;
    return m;
}

bool InotifySource::reportsNames(bool isDir) const
{
    return m_mask & (isDir ? 0x002u : 0x001u);
}

void InotifySource::report(std::vector<ChangeRecord>& out, ChangeAction action, std::string name) const
{
    out.push_back(ChangeRecord{action, m_generation, std::move(name)});
}

void InotifySource::reportOverflowOnce(std::vector<ChangeRecord>& out)
{
    // Out of watches: parts of the tree go unwatched, so the log is incomplete. Said once.
    if (m_limitReported)
        return;
    m_limitReported = true;
    diagnose("out of inotify watches (fs.inotify.max_user_watches): changes in some folders of " + m_root +
             " are not recorded");
    report(out, caOverflow, std::string());
}

// A subfolder that exists but cannot be watched (no right to read it, out of descriptors): its
// changes go unrecorded, which is said once, naming it.
void InotifySource::refuse(int parent, const std::string& name, int error, std::vector<ChangeRecord>& out)
{
    Node& p = m_nodes[parent];
    if (p.mark().refused.insert(name).second) {
        std::string folder = m_root;
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        diagnose("cannot watch " + folder + p.rel + name + ": " + errorText(error));
        // A walk sums its refusals up in one record when it ends.
        if (m_walk) {
            if (m_walk->refused++ == 0)
                m_walk->firstRefused = p.rel + name;
        } else {
            report(out, caOverflow, p.rel + name);
        }
    }
}

// --- options -------------------------------------------------------------------------------------

void InotifySource::reconfigure(bool subTree, std::uint32_t mask, std::vector<ChangeRecord>& out)
{
    const bool wasSubTree = m_subTree;
    m_subTree = subTree;
    m_mask = mask;
    if (!watching()) {
        // Nothing was watched (no filter, or the folder was unusable or gone): start afresh.
        dropEverything();
        openInstance(out);
        return;
    }
    if (wasSubTree && !m_subTree) {
        m_setup.reset();
        std::vector<int> children;
        for (const auto& [name, child] : m_nodes[m_rootWd].children)
            children.push_back(child);
        for (int child : children)
            removeSubtree(child, true);
    }
    // Adding a watch for an inode already watched replaces its mask.
    std::vector<int> all;
    for (const auto& [wd, node] : m_nodes)
        all.push_back(wd);
    for (int wd : all) {
        trimFdCache();
        const int fd = folderFd(wd);
        if (fd >= 0)
            watchFolder(m_fd, fd, kernelMask());
    }
    if (m_subTree && !wasSubTree) {
        clock_gettime(CLOCK_REALTIME_COARSE, &m_setupStart);
        startSetup(out);
    }
}

// --- reading -----------------------------------------------------------------------------------

bool InotifySource::readOnce(std::vector<ChangeRecord>& out)
{
    if (m_fd < 0)
        return false;
    const std::size_t limit = gReadLimit.load();
    const std::size_t size = limit > 0 && limit < BufferSize ? limit : BufferSize;
    ssize_t n;
    do
        n = read(m_fd, m_buffer.get(), size);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;

    m_batch.clear();
    for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(m_buffer.get() + off);
        m_batch.push_back(ev);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
    m_consumed.assign(m_batch.size(), false);

    if (m_pending.valid) {
        // The old-name half ended the previous read; its partner, if any, opens this one.
        const PendingMove p = std::exchange(m_pending, PendingMove());
        const inotify_event* to = nullptr;
        for (std::size_t j = 0; j < m_batch.size() && j < PartnerWindow; ++j) {
            if ((m_batch[j]->mask & IN_MOVED_TO) && m_batch[j]->cookie == p.cookie) {
                to = m_batch[j];
                m_consumed[j] = true;
                break;
            }
        }
        trimFdCache();
        moveFrom(p.wd, p.name, p.isDir, to, out);
    }
    for (std::size_t i = 0; i < m_batch.size(); ++i) {
        if (!m_consumed[i])
            handle(i, out);
    }
    return true;
}

bool InotifySource::waitReadable(int timeoutMs) const
{
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    int r;
    do
        r = poll(&p, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & POLLIN);
}

void InotifySource::concludePendingMove(std::vector<ChangeRecord>& out)
{
    if (!m_pending.valid)
        return;
    const PendingMove p = std::exchange(m_pending, PendingMove());
    moveFrom(p.wd, p.name, p.isDir, nullptr, out);
}

bool InotifySource::queueDrained(std::vector<ChangeRecord>& out)
{
    for (int wd : m_transient) {
        auto it = m_nodes.find(wd);
        if (it != m_nodes.end() && it->second.marks) {
            Node::Marks& marks = *it->second.marks;
            marks.scanned.clear();
            marks.unwatchedNew.clear();
            marks.ownReads.clear();
            if (marks.refused.empty())
                it->second.marks.reset();
        }
    }
    m_transient.clear();
    trimFdCache();
    if (m_doubts.empty() && m_displaced.empty())
        return false;
    // Listing again queues access events of its own, and new watches may bring events.
    const std::size_t before = out.size();
    reconcile(out);
    return out.size() != before || (kernelMask() & IN_ACCESS);
}

// --- events ------------------------------------------------------------------------------------

void InotifySource::handle(std::size_t index, std::vector<ChangeRecord>& out)
{
    trimFdCache();
    const inotify_event* ev = m_batch[index];
    const std::uint32_t m = ev->mask;
    if (m & IN_Q_OVERFLOW) {
        report(out, caOverflow, std::string());
        // Folders made while events were lost are not watched yet: every folder is listed again
        // once the queue is empty, and what new folders hold is reported then.
        if (m_subTree && m_rootWd >= 0) {
            for (const auto& [wd, node] : m_nodes)
                doubt(wd);
        }
        return;
    }
    auto it = m_nodes.find(ev->wd);
    if (it == m_nodes.end())
        return; // a watch we have dropped
    if (m & IN_IGNORED) {
        if (ev->wd == m_rootWd)
            dropEverything();
        else
            removeSubtree(ev->wd, false);
        return;
    }
    if (m & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        // Below the root these are followed by the parent's own event. The watched folder deleted
        // means nothing is left to report; moved, it is still the folder that was set, and its
        // changes go on being reported under that folder's name, as when an ancestor is renamed.
        if (ev->wd == m_rootWd && !(m & IN_MOVE_SELF))
            dropEverything();
        return;
    }
    if (ev->len == 0)
        return; // a change of a watched folder itself, not of an entry in it
    Node& node = it->second;
    if (!node.placed)
        return; // its place is unknown; the listing once the queue is empty finds it

    const bool isDir = m & IN_ISDIR;
    if (!(m & NameFlags)) {
        attributeChange(ev->wd, node, ev, out);
        return;
    }
    if ((m & (IN_CREATE | IN_MOVED_TO)) && tellsTouches())
        noteWrite(ev->wd, ev);

    std::string name = eventName(ev);
    if (m & IN_MOVED_FROM) {
        const std::size_t end = std::min(m_batch.size(), index + 1 + PartnerWindow);
        for (std::size_t j = index + 1; j < end; ++j) {
            if (!m_consumed[j] && (m_batch[j]->mask & IN_MOVED_TO) && m_batch[j]->cookie == ev->cookie) {
                m_consumed[j] = true;
                const std::size_t back = exchangeHalf(index, j);
                if (back != 0)
                    exchange(index, j, back, out);
                else
                    moveFrom(ev->wd, name, isDir, m_batch[j], out);
                return;
            }
        }
        if (index + 1 == m_batch.size()) {
            m_pending = PendingMove{true, ev->wd, ev->cookie, isDir, std::move(name)};
            return;
        }
        moveFrom(ev->wd, name, isDir, nullptr, out);
        return;
    }
    if (m & IN_MOVED_TO) {
        movedIn(ev->wd, name, isDir, out);
        return;
    }
    if (m & IN_CREATE) {
        if (node.dropScanned(name))
            return;
        if (m_subTree && isDir)
            newFolder(ev->wd, name, out);
        else if (reportsNames(isDir))
            report(out, caAdded, node.rel + name);
        return;
    }
    // The last name flag left: IN_DELETE.
    node.dropScanned(name);
    node.dropRefused(name);
    if (isDir) {
        // A new folder that could not be watched is gone now; no rename of it is still to come,
        // and a later folder of the same name is not to be scanned again when it is renamed.
        node.dropUnwatchedNew(name);
        auto c = node.children.find(name);
        if (c != node.children.end())
            removeSubtree(c->second, false);
    }
    if (reportsNames(isDir))
        report(out, caRemoved, node.rel + name);
}

// Content, attributes or access: the kind that comes in floods, so its path is built in one go.
void InotifySource::attributeChange(int wd, Node& node, const inotify_event* ev, std::vector<ChangeRecord>& out)
{
    const std::uint32_t m = ev->mask;
    bool reported = false;
    if (m & IN_MODIFY) {
        reported = m_mask & WriteBits;
        if (tellsTouches())
            noteWrite(wd, ev);
    } else if (m & IN_ACCESS) {
        // Our own listing of a subfolder reaches its parent's watch as an access.
        reported =
            (m_mask & AccessBits) && !((m & IN_ISDIR) && node.marks && node.marks->ownReads.count(eventName(ev)));
    } else if (m & IN_ATTRIB) {
        if (m_mask & AttribBits) {
            reported = true;
        } else if (m_mask & WriteTimeBit) {
            // Times are kept to the clock's tick, so a mode change right after a write looks
            // like a touch; the write's own report stands for it.
            const std::uint64_t key = entryKey(wd, ev);
            const bool justWritten =
                std::find(m_recentWrites.begin(), m_recentWrites.end(), key) != m_recentWrites.end();
            const int fd = justWritten ? -1 : folderFd(wd);
            reported = fd >= 0 && writeTimeIsLatestChange(fd, eventName(ev).c_str());
        }
    }
    if (reported)
        report(out, caModified, joinedName(node.rel, ev));
}

bool InotifySource::tellsTouches() const
{
    return (m_mask & WriteTimeBit) && !(m_mask & AttribBits);
}

void InotifySource::noteWrite(int wd, const inotify_event* ev)
{
    if (m_recentWrites.size() < RecentWrites) {
        m_recentWrites.push_back(entryKey(wd, ev));
        return;
    }
    m_recentWrites[m_nextWrite] = entryKey(wd, ev);
    m_nextWrite = (m_nextWrite + 1) % RecentWrites;
}

// RENAME_EXCHANGE swaps two entries in one step; the kernel reports it as two renames back to
// back, the second the first one reversed. Returns the index of the second one's old-name half
// when the rename m_batch[from] -> m_batch[to] is the first one of such a pair, else 0.
std::size_t InotifySource::exchangeHalf(std::size_t from, std::size_t to) const
{
    const inotify_event* a = m_batch[from];
    const inotify_event* b = m_batch[to];
    std::size_t k = to + 1;
    // The moved folder's own "moved" event may come in between.
    while (k < m_batch.size() && m_batch[k]->len == 0 && (m_batch[k]->mask & IN_MOVE_SELF))
        ++k;
    if (k + 1 >= m_batch.size())
        return 0;
    const inotify_event* c = m_batch[k];
    const inotify_event* d = m_batch[k + 1];
    if (!(c->mask & IN_MOVED_FROM) || !(d->mask & IN_MOVED_TO) || c->cookie != d->cookie || c->cookie == a->cookie)
        return 0;
    if (c->wd != b->wd || d->wd != a->wd)
        return 0;
    auto target = m_nodes.find(b->wd);
    if (target == m_nodes.end() || !target->second.placed)
        return 0;
    if (!sameName(c, eventName(b)) || !sameName(d, eventName(a)))
        return 0;
    return k;
}

void InotifySource::exchange(std::size_t from, std::size_t to, std::size_t back, std::vector<ChangeRecord>& out)
{
    const inotify_event* a = m_batch[from];
    const inotify_event* b = m_batch[to];
    m_consumed[back] = true;
    m_consumed[back + 1] = true;
    const std::string nameA = eventName(a);
    const std::string nameB = eventName(b);
    Node& pa = m_nodes[a->wd];
    Node& pb = m_nodes[b->wd];
    pa.dropScanned(nameA);
    pb.dropScanned(nameB);
    const bool dirA = a->mask & IN_ISDIR;
    const bool dirB = m_batch[back]->mask & IN_ISDIR;
    if (reportsNames(dirA)) {
        report(out, caOldName, pa.rel + nameA);
        report(out, caNewName, pb.rel + nameB);
    }
    if (reportsNames(dirB)) {
        report(out, caOldName, pb.rel + nameB);
        report(out, caNewName, pa.rel + nameA);
    }
    auto ca = pa.children.find(nameA);
    auto cb = pb.children.find(nameB);
    const int wdA = ca == pa.children.end() ? -1 : ca->second;
    const int wdB = cb == pb.children.end() ? -1 : cb->second;
    if (wdA >= 0)
        detach(wdA);
    if (wdB >= 0)
        detach(wdB);
    if (wdA >= 0)
        placeNode(wdA, b->wd, nameB);
    if (wdB >= 0)
        placeNode(wdB, a->wd, nameA);
}

void InotifySource::moveFrom(int wd, const std::string& name, bool isDir, const inotify_event* to,
                             std::vector<ChangeRecord>& out)
{
    auto fit = m_nodes.find(wd);
    if (fit == m_nodes.end() || !fit->second.placed) {
        // Its folder is no longer watched, or its place is unknown; what arrived is all that is known.
        if (to) {
            auto tit = m_nodes.find(to->wd);
            if (tit != m_nodes.end() && tit->second.placed)
                movedIn(to->wd, eventName(to), to->mask & IN_ISDIR, out);
        }
        return;
    }
    Node& from = fit->second;
    from.dropScanned(name);
    from.dropRefused(name);
    const bool unwatchedNew = isDir && from.dropUnwatchedNew(name);
    const std::string oldRel = from.rel + name;
    int childWd = -1;
    if (isDir) {
        auto c = from.children.find(name);
        if (c != from.children.end())
            childWd = c->second;
    }
    Node* target = nullptr;
    std::string newName;
    if (to) {
        auto tit = m_nodes.find(to->wd);
        if (tit != m_nodes.end() && tit->second.placed) {
            newName = eventName(to);
            // Already reported by the scan of a new folder: only the removal is left to say.
            const ino_t* moved = childWd >= 0 ? &m_nodes[childWd].id.ino : nullptr;
            if (!scannedAs(to->wd, newName, moved))
                target = &m_nodes[to->wd];
        }
    }
    if (!target) {
        if (childWd >= 0)
            removeSubtree(childWd, true);
        if (reportsNames(isDir))
            report(out, caRemoved, oldRel);
        return;
    }
    const std::string newRel = target->rel + newName;
    if (reportsNames(isDir)) {
        report(out, caOldName, oldRel);
        report(out, caNewName, newRel);
    }
    if (!m_subTree || !isDir)
        return;
    if (childWd >= 0) {
        placeNode(childWd, to->wd, newName);
        if (unwatchedNew) {
            const int fd = folderFd(childWd);
            if (fd < 0)
                doubt(childWd);
            else if (!scanNewFolder(childWd, fd, false, out))
                rememberUnwatched(to->wd, newName);
        }
        return;
    }
    // A folder made a moment ago and renamed before it could be watched: what it holds is as new
    // as the folder itself.
    const int parentFd = folderFd(to->wd);
    if (parentFd < 0) {
        doubt(to->wd);
        return;
    }
    int fd = -1;
    bool isNew = false;
    const int w = watchChild(to->wd, parentFd, newName, &fd, &isNew, out);
    if (w < 0) {
        if (isNoFolder(errno) && unwatchedNew)
            rememberUnwatched(to->wd, newName);
        return;
    }
    if (!isNew) {
        close(fd);
    } else if (!unwatchedNew) {
        walkSilently(w, fd, out);
        close(fd);
    } else {
        if (!scanNewFolder(w, fd, true, out))
            rememberUnwatched(to->wd, newName);
        close(fd);
    }
}

// An entry came into the watched folder wd from outside the tree.
void InotifySource::movedIn(int wd, const std::string& name, bool isDir, std::vector<ChangeRecord>& out)
{
    if (scannedAs(wd, name, nullptr))
        return;
    Node& node = m_nodes[wd];
    if (reportsNames(isDir))
        report(out, caAdded, node.rel + name);
    if (!m_subTree || !isDir)
        return;
    // Watch it and what it holds; its contents are not new.
    const int parentFd = folderFd(wd);
    if (parentFd < 0) {
        doubt(wd);
        return;
    }
    int fd = -1;
    bool isNew = false;
    const int child = watchChild(wd, parentFd, name, &fd, &isNew, out);
    if (child < 0)
        return;
    if (isNew)
        walkSilently(child, fd, out);
    close(fd);
}

std::unique_ptr<ChangeSource> createChangeSource(std::string root, bool subTree, std::uint32_t mask,
                                                 std::uint64_t generation, std::vector<ChangeRecord>& out)
{
    return std::make_unique<InotifySource>(std::move(root), subTree, mask, generation, out);
}
