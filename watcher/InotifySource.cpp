#include "InotifySource.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The documented filter bits (FiltersToMask) and the inotify flags that stand for them:
//   0x001 file names, 0x002 folder names -> IN_CREATE, IN_DELETE, IN_MOVED_FROM, IN_MOVED_TO
//         (the event's IN_ISDIR flag decides which of the two filters a name change falls under)
//   0x008 size, 0x010 last write          -> IN_MODIFY (one "modified" per kernel event)
//   0x004 attributes, 0x040 creation time,
//   0x100 security                        -> IN_ATTRIB (mode, owner, times and extended attributes)
//   0x020 last access                     -> IN_ACCESS
constexpr std::uint32_t kNameBits = 0x001 | 0x002;
constexpr std::uint32_t kWriteBits = 0x008 | 0x010;
constexpr std::uint32_t kAttribBits = 0x004 | 0x040 | 0x100;
constexpr std::uint32_t kAccessBits = 0x020;
constexpr std::uint32_t kNameFlags = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// Large enough that a burst is read in few system calls.
constexpr std::size_t kBufferSize = 256 * 1024;
std::atomic<std::size_t> gReadLimit{0};
// How far past an old-name event its new-name partner is looked for; the kernel queues the two
// back to back, so anything farther means the entry left the tree.
constexpr std::size_t kPartnerWindow = 32;

bool isDirectoryEntry(int dirFd, const dirent* e)
{
    if (e->d_type == DT_DIR)
        return true;
    if (e->d_type != DT_UNKNOWN)
        return false;
    struct stat st;
    return fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

struct Entry {
    std::string name;
    bool isDir;
};

// Lists a folder without keeping it open while the caller recurses; with foldersOnly, only its
// subfolders (a large tree holds far more files, whose names would be copied for nothing).
// *gone tells that the path no longer names a folder.
std::vector<Entry> listFolder(const std::string& path, bool foldersOnly, bool* gone = nullptr)
{
    std::vector<Entry> entries;
    DIR* d = opendir(path.c_str());
    if (gone)
        *gone = !d && (errno == ENOENT || errno == ENOTDIR);
    if (!d)
        return entries;
    const int dfd = dirfd(d);
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        const bool isDir = isDirectoryEntry(dfd, e);
        if (isDir || !foldersOnly)
            entries.push_back({e->d_name, isDir});
    }
    closedir(d);
    return entries;
}

std::string eventName(const inotify_event* ev)
{
    return std::string(ev->name, strnlen(ev->name, ev->len));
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

std::uint32_t TInotifySource::userFlags(std::uint32_t mask)
{
    std::uint32_t flags = 0;
    if (mask & kNameBits)
        flags |= kNameFlags;
    if (mask & kWriteBits)
        flags |= IN_MODIFY;
    if (mask & kAttribBits)
        flags |= IN_ATTRIB;
    if (mask & kAccessBits)
        flags |= IN_ACCESS;
    return flags;
}

void TInotifySource::setReadLimitForTests(std::size_t bytes)
{
    gReadLimit.store(bytes);
}

TInotifySource::TInotifySource(std::string root, bool subTree, std::uint32_t mask, std::uint64_t generation,
                               std::vector<TChangeRecord>& out)
    : root_(std::move(root)), subTree_(subTree), mask_(mask), generation_(generation),
      buffer_(new char[kBufferSize])
{
    openInstance(out);
}

void TInotifySource::openInstance(std::vector<TChangeRecord>& out)
{
    // No filter, nothing to ask the kernel for.
    if (userFlags(mask_) == 0)
        return;
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return;
    // The root may be reached through a symbolic link; IN_ONLYDIR refuses a file.
    rootWd_ = inotify_add_watch(fd_, root_.c_str(), kernelMask());
    if (rootWd_ < 0) {
        if (errno == ENOSPC)
            reportOverflowOnce(out);
        close(fd_);
        fd_ = -1;
        return;
    }
    registerNode(rootWd_, -1, std::string());
    if (subTree_)
        walkSilently(rootWd_, out);
}

TInotifySource::~TInotifySource()
{
    if (fd_ >= 0)
        close(fd_); // drops every watch with it
}

std::uint32_t TInotifySource::kernelMask() const
{
    std::uint32_t m = userFlags(mask_) | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
    // Subfolders come and go and move: the tree is kept even when their names are not reported.
    if (subTree_)
        m |= kNameFlags;
    return m;
}

bool TInotifySource::reportsNames(bool isDir) const
{
    return mask_ & (isDir ? 0x002u : 0x001u);
}

void TInotifySource::report(std::vector<TChangeRecord>& out, TChangeAction action, std::string name) const
{
    out.push_back(TChangeRecord{action, generation_, std::move(name)});
}

void TInotifySource::reportOverflowOnce(std::vector<TChangeRecord>& out)
{
    // Out of watches: parts of the tree go unwatched, so the log is incomplete. Said once.
    if (limitReported_)
        return;
    limitReported_ = true;
    report(out, caOverflow, std::string());
}

int TInotifySource::addWatch(const std::string& rel, std::vector<TChangeRecord>& out)
{
    const std::string path = root_ + rel;
    const int wd = inotify_add_watch(fd_, path.c_str(), kernelMask() | IN_DONT_FOLLOW);
    if (wd < 0 && errno == ENOSPC)
        reportOverflowOnce(out);
    return wd;
}

// Records wd as the folder `name` in `parent`. Returns the wd when it is new, -1 when the kernel
// handed back a watch already known (the same folder reached again): the caller must not descend.
int TInotifySource::registerNode(int wd, int parent, const std::string& name)
{
    auto it = nodes_.find(wd);
    if (it != nodes_.end()) {
        Node& n = it->second;
        if (n.parent != parent || n.name != name) {
            // Seen at another place: it moved without our noticing. Follow it, unless that would
            // hang it below itself (a bind mount of an ancestor).
            for (int p = parent; p >= 0;) {
                if (p == wd)
                    return -1;
                auto pit = nodes_.find(p);
                p = pit == nodes_.end() ? -1 : pit->second.parent;
            }
            if (parent >= 0)
                moveNode(wd, parent, name);
        }
        return -1;
    }
    Node& n = nodes_[wd];
    n.parent = parent;
    n.name = name;
    if (parent >= 0) {
        Node& p = nodes_[parent];
        n.rel = p.rel + name + '/';
        auto old = p.children.find(name);
        if (old != p.children.end() && old->second != wd)
            removeSubtree(old->second, true); // the name now stands for another folder
        p.children[name] = wd;
    }
    return wd;
}

// Watches every folder below wd without reporting anything: its entries are not new.
void TInotifySource::walkSilently(int wd, std::vector<TChangeRecord>& out)
{
    std::vector<int> stack{wd};
    while (!stack.empty()) {
        const int cur = stack.back();
        stack.pop_back();
        auto it = nodes_.find(cur);
        if (it == nodes_.end())
            continue;
        const std::string rel = it->second.rel;
        for (const Entry& e : listFolder(root_ + rel, true)) {
            const int child = addWatch(rel + e.name, out);
            if (child < 0)
                continue;
            if (registerNode(child, cur, e.name) >= 0)
                stack.push_back(child);
        }
    }
}

// A folder created while watching: its watch is in place, so whatever it holds now was made after
// the creation we are reporting. Report each entry once; the creation events of the new watch that
// name the same entries are dropped when they arrive.
bool TInotifySource::scanNewFolder(int wd, std::vector<TChangeRecord>& out)
{
    const std::string rel = nodes_[wd].rel;
    bool gone = false;
    std::vector<Entry> entries = listFolder(root_ + rel, false, &gone);
    if (gone)
        return false;
    if (entries.empty())
        return true;
    scannedNodes_.push_back(wd);
    for (Entry& e : entries) {
        auto it = nodes_.find(wd);
        if (it == nodes_.end())
            return true;
        it->second.scanned.insert(e.name);
        if (e.isDir && subTree_)
            newFolder(wd, e.name, out);
        else if (reportsNames(e.isDir))
            report(out, caAdded, rel + e.name);
    }
    return true;
}

void TInotifySource::newFolder(int parent, const std::string& name, std::vector<TChangeRecord>& out)
{
    const std::string rel = nodes_[parent].rel + name;
    if (reportsNames(true))
        report(out, caAdded, rel);
    const int wd = addWatch(rel, out);
    if (wd < 0) {
        // Gone again, or renamed already: a rename of it, still to come, scans it at its new place.
        if (errno == ENOENT)
            rememberUnwatched(parent, name);
        return;
    }
    // Renamed between its watch and its scan: the same.
    if (registerNode(wd, parent, name) >= 0 && !scanNewFolder(wd, out))
        rememberUnwatched(parent, name);
}

void TInotifySource::rememberUnwatched(int parent, const std::string& name)
{
    auto it = nodes_.find(parent);
    if (it == nodes_.end())
        return;
    it->second.unwatchedNew.insert(name);
    scannedNodes_.push_back(parent);
}

void TInotifySource::removeSubtree(int wd, bool removeWatch)
{
    std::vector<int> stack{wd};
    while (!stack.empty()) {
        const int cur = stack.back();
        stack.pop_back();
        auto it = nodes_.find(cur);
        if (it == nodes_.end())
            continue;
        for (const auto& [name, child] : it->second.children)
            stack.push_back(child);
        if (removeWatch && fd_ >= 0)
            inotify_rm_watch(fd_, cur); // its IN_IGNORED finds the wd unknown and is passed over
        if (it->second.parent >= 0) {
            auto pit = nodes_.find(it->second.parent);
            if (pit != nodes_.end()) {
                auto c = pit->second.children.find(it->second.name);
                if (c != pit->second.children.end() && c->second == cur)
                    pit->second.children.erase(c);
            }
        }
        if (cur == rootWd_)
            rootWd_ = -1;
        nodes_.erase(it);
    }
}

void TInotifySource::moveNode(int wd, int newParent, const std::string& newName)
{
    Node& n = nodes_[wd];
    auto op = nodes_.find(n.parent);
    if (op != nodes_.end()) {
        auto c = op->second.children.find(n.name);
        if (c != op->second.children.end() && c->second == wd)
            op->second.children.erase(c);
    }
    Node& p = nodes_[newParent];
    auto old = p.children.find(newName);
    if (old != p.children.end() && old->second != wd)
        removeSubtree(old->second, true); // renamed over an empty folder
    n.parent = newParent;
    n.name = newName;
    p.children[newName] = wd;
    updateRel(wd);
}

void TInotifySource::updateRel(int wd)
{
    std::vector<int> stack{wd};
    while (!stack.empty()) {
        const int cur = stack.back();
        stack.pop_back();
        Node& n = nodes_[cur];
        n.rel = nodes_[n.parent].rel + n.name + '/';
        for (const auto& [name, child] : n.children)
            stack.push_back(child);
    }
}

void TInotifySource::dropEverything()
{
    // The watched folder itself went away: nothing left to report, and nothing to wait for.
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    rootWd_ = -1;
    nodes_.clear();
    scannedNodes_.clear();
    pending_ = PendingMove();
}

void TInotifySource::reconfigure(bool subTree, std::uint32_t mask, std::vector<TChangeRecord>& out)
{
    const bool wasSubTree = subTree_;
    subTree_ = subTree;
    mask_ = mask;
    if (!watching()) {
        // Nothing was watched (no filter, or the folder was unusable or gone): start afresh.
        dropEverything();
        openInstance(out);
        return;
    }
    if (wasSubTree && !subTree_) {
        std::vector<int> children;
        for (const auto& [name, child] : nodes_[rootWd_].children)
            children.push_back(child);
        for (int child : children)
            removeSubtree(child, true);
    }
    // Adding a watch for an inode already watched replaces its mask.
    for (const auto& [wd, node] : nodes_) {
        const std::string path = root_ + node.rel;
        const std::uint32_t m = kernelMask() | (wd == rootWd_ ? 0u : std::uint32_t(IN_DONT_FOLLOW));
        const int got = inotify_add_watch(fd_, path.c_str(), m);
        if (got >= 0 && got != wd && !nodes_.count(got))
            inotify_rm_watch(fd_, got); // the path now names another folder; its own events tell
    }
    if (subTree_ && !wasSubTree)
        walkSilently(rootWd_, out);
}

bool TInotifySource::readOnce(std::vector<TChangeRecord>& out)
{
    if (fd_ < 0)
        return false;
    const std::size_t limit = gReadLimit.load();
    const std::size_t size = limit > 0 && limit < kBufferSize ? limit : kBufferSize;
    ssize_t n;
    do
        n = read(fd_, buffer_.get(), size);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;

    batch_.clear();
    for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer_.get() + off);
        batch_.push_back(ev);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
    consumed_.assign(batch_.size(), false);

    if (pending_.valid) {
        // The old-name half ended the previous read; its partner, if any, opens this one.
        const PendingMove p = std::exchange(pending_, PendingMove());
        const inotify_event* to = nullptr;
        for (std::size_t j = 0; j < batch_.size() && j < kPartnerWindow; ++j) {
            if ((batch_[j]->mask & IN_MOVED_TO) && batch_[j]->cookie == p.cookie) {
                to = batch_[j];
                consumed_[j] = true;
                break;
            }
        }
        moveFrom(p.wd, p.name, p.isDir, to, out);
    }
    for (std::size_t i = 0; i < batch_.size(); ++i) {
        if (!consumed_[i])
            handle(i, out);
    }
    return true;
}

bool TInotifySource::waitReadable(int timeoutMs) const
{
    if (fd_ < 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    int r;
    do
        r = poll(&p, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & POLLIN);
}

void TInotifySource::concludePendingMove(std::vector<TChangeRecord>& out)
{
    if (!pending_.valid)
        return;
    const PendingMove p = std::exchange(pending_, PendingMove());
    moveFrom(p.wd, p.name, p.isDir, nullptr, out);
}

void TInotifySource::queueDrained()
{
    for (int wd : scannedNodes_) {
        auto it = nodes_.find(wd);
        if (it != nodes_.end()) {
            it->second.scanned.clear();
            it->second.unwatchedNew.clear();
        }
    }
    scannedNodes_.clear();
}

void TInotifySource::handle(std::size_t index, std::vector<TChangeRecord>& out)
{
    const inotify_event* ev = batch_[index];
    const std::uint32_t m = ev->mask;
    if (m & IN_Q_OVERFLOW) {
        report(out, caOverflow, std::string());
        // Folders made while events were lost are not watched yet.
        if (subTree_ && rootWd_ >= 0) {
            std::vector<int> all;
            for (const auto& [wd, node] : nodes_)
                all.push_back(wd);
            for (int wd : all)
                if (nodes_.count(wd))
                    walkSilently(wd, out);
        }
        return;
    }
    auto it = nodes_.find(ev->wd);
    if (it == nodes_.end())
        return; // a watch we have dropped
    if (m & IN_IGNORED) {
        if (ev->wd == rootWd_)
            dropEverything();
        else
            removeSubtree(ev->wd, false);
        return;
    }
    if (m & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        // Below the root these are followed by the parent's own event; the root leaving means
        // the watched folder is gone from its path.
        if (ev->wd == rootWd_)
            dropEverything();
        return;
    }
    if (ev->len == 0)
        return; // a change of a watched folder itself, not of an entry in it

    const bool isDir = m & IN_ISDIR;
    Node& node = it->second;
    if (!(m & kNameFlags)) {
        // Content or attributes: the kind that comes in floods, so its path is built in one go.
        if (((m & IN_MODIFY) && (mask_ & kWriteBits)) || ((m & IN_ATTRIB) && (mask_ & kAttribBits)) ||
            ((m & IN_ACCESS) && (mask_ & kAccessBits)))
            report(out, caModified, joinedName(node.rel, ev));
        return;
    }

    std::string name = eventName(ev);
    if (m & IN_MOVED_FROM) {
        const std::size_t end = std::min(batch_.size(), index + 1 + kPartnerWindow);
        for (std::size_t j = index + 1; j < end; ++j) {
            if (!consumed_[j] && (batch_[j]->mask & IN_MOVED_TO) && batch_[j]->cookie == ev->cookie) {
                consumed_[j] = true;
                moveFrom(ev->wd, name, isDir, batch_[j], out);
                return;
            }
        }
        if (index + 1 == batch_.size()) {
            pending_ = PendingMove{true, ev->wd, ev->cookie, isDir, std::move(name)};
            return;
        }
        moveFrom(ev->wd, name, isDir, nullptr, out);
        return;
    }
    if (m & IN_MOVED_TO) {
        movedIn(ev->wd, node, name, isDir, out);
        return;
    }
    if (m & IN_CREATE) {
        if (node.scanned.erase(name))
            return;
        if (subTree_ && isDir)
            newFolder(ev->wd, name, out);
        else if (reportsNames(isDir))
            report(out, caAdded, node.rel + name);
        return;
    }
    // The last name flag left: IN_DELETE.
    node.scanned.erase(name);
    if (isDir) {
        // A new folder that could not be watched is gone now; no rename of it is still to come,
        // and a later folder of the same name is not to be scanned again when it is renamed.
        node.unwatchedNew.erase(name);
        auto c = node.children.find(name);
        if (c != node.children.end())
            removeSubtree(c->second, false);
    }
    if (reportsNames(isDir))
        report(out, caRemoved, node.rel + name);
}

void TInotifySource::moveFrom(int wd, const std::string& name, bool isDir, const inotify_event* to,
                              std::vector<TChangeRecord>& out)
{
    auto fit = nodes_.find(wd);
    if (fit == nodes_.end()) {
        // Its folder is no longer watched; what arrived is all that is known.
        if (to) {
            auto tit = nodes_.find(to->wd);
            if (tit != nodes_.end())
                movedIn(to->wd, tit->second, eventName(to), to->mask & IN_ISDIR, out);
        }
        return;
    }
    Node& from = fit->second;
    from.scanned.erase(name);
    const bool unwatchedNew = isDir && from.unwatchedNew.erase(name) > 0;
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
        auto tit = nodes_.find(to->wd);
        if (tit != nodes_.end()) {
            newName = eventName(to);
            // Already reported by the scan of a new folder: only the removal is left to say.
            if (!tit->second.scanned.erase(newName))
                target = &tit->second;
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
    if (subTree_ && isDir) {
        if (childWd >= 0) {
            moveNode(childWd, to->wd, newName);
            if (unwatchedNew && !scanNewFolder(childWd, out))
                rememberUnwatched(to->wd, newName);
        } else {
            // A folder made a moment ago and renamed before it could be watched: what it holds is
            // as new as the folder itself.
            const int w = addWatch(newRel, out);
            if (w < 0 && errno == ENOENT && unwatchedNew)
                rememberUnwatched(to->wd, newName);
            if (w >= 0 && registerNode(w, to->wd, newName) >= 0) {
                if (!unwatchedNew)
                    walkSilently(w, out);
                else if (!scanNewFolder(w, out))
                    rememberUnwatched(to->wd, newName);
            }
        }
    }
}

// An entry came into the watched folder wd (held in node) from outside the tree.
void TInotifySource::movedIn(int wd, Node& node, const std::string& name, bool isDir,
                             std::vector<TChangeRecord>& out)
{
    if (node.scanned.erase(name))
        return;
    if (reportsNames(isDir))
        report(out, caAdded, node.rel + name);
    if (subTree_ && isDir) {
        // Watch it and what it holds; its contents are not new.
        const int child = addWatch(node.rel + name, out);
        if (child >= 0 && registerNode(child, wd, name) >= 0)
            walkSilently(child, out);
    }
}
