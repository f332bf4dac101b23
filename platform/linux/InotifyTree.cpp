// The inotify source's tree of watched folders: each node a folder known by its identity, reached
// through descriptors one name at a time.

#include "platform/linux/InotifySource.h"

#include <cerrno>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Folder descriptors kept between events; a burst in a few folders then opens each once.
constexpr std::size_t FdCacheSize = 64;

} // namespace

// --- descriptors and identity ---------------------------------------------------------------

// A descriptor of the folder watched as wd, reached from the root one name at a time and checked
// against the folder's identity at each step; -1 when the names known here no longer lead to it
// (events about that are still on their way, or were lost): the folder is then in doubt.
int InotifySource::folderFd(int wd)
{
    if (wd == m_rootWd)
        return m_rootFd;
    auto cached = m_fds.find(wd);
    if (cached != m_fds.end())
        return cached->second;
    auto it = m_nodes.find(wd);
    if (it == m_nodes.end() || !it->second.placed)
        return -1;
    const int parentFd = folderFd(it->second.parent);
    if (parentFd < 0)
        return -1;
    FolderId id;
    const int fd = openSubfolder(parentFd, it->second.name, &id);
    if (fd < 0 || !(id == it->second.id)) {
        if (fd >= 0)
            close(fd);
        doubt(it->second.parent);
        doubt(wd);
        return -1;
    }
    m_fds[wd] = fd;
    return fd;
}

// Called only between events, when no caller holds a descriptor from the cache.
void InotifySource::trimFdCache()
{
    if (m_fds.size() <= FdCacheSize)
        return;
    for (const auto& [wd, fd] : m_fds)
        close(fd);
    m_fds.clear();
}

void InotifySource::forgetFd(int wd)
{
    auto it = m_fds.find(wd);
    if (it != m_fds.end()) {
        close(it->second);
        m_fds.erase(it);
    }
}

// Opens the subfolder `name` of parent and watches it through its descriptor. Returns its watch,
// with *isNew false when the folder was known already (it is then followed to this place), or -1
// (errno set) when it could not be watched. *childFd is the subfolder's descriptor, the caller's
// to close or keep. A pseudo file system is left out: -1 with EXDEV (InotifySetup.cpp).
int InotifySource::watchChild(int parent, int parentFd, const std::string& name, int* childFd, bool* isNew,
                              std::vector<ChangeRecord>& out)
{
    *isNew = false;
    FolderId id;
    const int fd = openSubfolder(parentFd, name, &id);
    if (fd < 0) {
        const int err = errno;
        if (!isNoFolder(err))
            refuse(parent, name, err, out);
        errno = err;
        return -1;
    }
    if (leavesOut(parent, name, fd, id, out)) {
        close(fd);
        errno = EXDEV;
        return -1;
    }
    const int wd = watchFolder(m_fd, fd, kernelMask());
    if (wd < 0) {
        const int err = errno;
        close(fd);
        if (err == ENOSPC)
            reportOverflowOnce(out);
        else if (!isNoFolder(err))
            refuse(parent, name, err, out);
        errno = err;
        return -1;
    }
    *isNew = registerNode(wd, parent, name, id) >= 0;
    *childFd = fd;
    return wd;
}

// Lists the folder wd (open as fd, fresh when never read); the kernel's access events of that
// listing are remembered as our own.
std::vector<FolderEntry> InotifySource::listOwn(int wd, int fd, bool fresh, bool foldersOnly, bool* gone)
{
    if (kernelMask() & IN_ACCESS) {
        auto it = m_nodes.find(wd);
        if (it != m_nodes.end() && it->second.parent >= 0) {
            auto pit = m_nodes.find(it->second.parent);
            if (pit != m_nodes.end()) {
                pit->second.mark().ownReads.insert(it->second.name);
                markTransient(pit->first);
            }
        }
    }
    return listFolder(fd, fresh, foldersOnly, gone);
}

void InotifySource::markTransient(int wd)
{
    m_transient.push_back(wd);
}

void InotifySource::doubt(int wd)
{
    if (wd >= 0)
        m_doubts.push_back(wd);
}

// --- the tree of nodes ------------------------------------------------------------------------

bool InotifySource::isSelfOrAncestor(int wd, int of) const
{
    for (int p = of; p >= 0;) {
        if (p == wd)
            return true;
        auto it = m_nodes.find(p);
        p = it == m_nodes.end() ? -1 : it->second.parent;
    }
    return false;
}

// Records wd as the folder `name` in `parent`. Returns the wd when it is new, -1 when the kernel
// handed back a watch already known (the same folder reached again): the caller must not descend.
int InotifySource::registerNode(int wd, int parent, const std::string& name, const FolderId& id)
{
    auto it = m_nodes.find(wd);
    if (it != m_nodes.end()) {
        Node& n = it->second;
        if (parent >= 0 && (n.parent != parent || n.name != name || !n.placed)) {
            // Seen at another place: it moved without our noticing. Follow it, unless that would
            // hang it below itself (a bind mount of an ancestor). Both places are listed again
            // once the queue is empty, since whatever stands at the old one is unknown.
            if (isSelfOrAncestor(wd, parent))
                return -1;
            doubt(n.parent);
            doubt(parent);
            placeNode(wd, parent, name);
        }
        return -1;
    }
    Node& n = m_nodes[wd];
    n.parent = parent;
    n.name = name;
    n.id = id;
    if (parent >= 0) {
        Node& p = m_nodes[parent];
        n.rel = p.rel + name + '/';
        n.placed = p.placed;
        auto old = p.children.find(name);
        if (old != p.children.end() && old->second != wd)
            displace(old->second); // the name now stands for another folder
        p.children[name] = wd;
    }
    return wd;
}

// Moves the node wd to `newName` in newParent; a folder known under that name is displaced.
void InotifySource::placeNode(int wd, int newParent, const std::string& newName)
{
    detach(wd);
    m_displaced.erase(wd);
    Node& p = m_nodes[newParent];
    auto old = p.children.find(newName);
    if (old != p.children.end() && old->second != wd)
        displace(old->second);
    Node& n = m_nodes[wd];
    n.parent = newParent;
    n.name = newName;
    p.children[newName] = wd;
    updateRel(wd);
}

void InotifySource::detach(int wd)
{
    Node& n = m_nodes[wd];
    auto op = m_nodes.find(n.parent);
    if (op == m_nodes.end())
        return;
    auto c = op->second.children.find(n.name);
    if (c != op->second.children.end() && c->second == wd)
        op->second.children.erase(c);
}

// Another folder took this one's name. It may have been replaced (its removal follows), swapped,
// or moved on: its place is unknown until a listing finds it again.
void InotifySource::displace(int wd)
{
    doubt(m_nodes[wd].parent);
    detach(wd);
    setPlaced(wd, false);
    m_displaced.insert(wd);
}

void InotifySource::setPlaced(int wd, bool placed)
{
    std::vector<int> stack{wd};
    while (!stack.empty()) {
        Node& n = m_nodes[stack.back()];
        stack.pop_back();
        n.placed = placed;
        for (const auto& [name, child] : n.children)
            stack.push_back(child);
    }
}

void InotifySource::removeSubtree(int wd, bool removeWatch)
{
    std::vector<int> stack{wd};
    while (!stack.empty()) {
        const int cur = stack.back();
        stack.pop_back();
        auto it = m_nodes.find(cur);
        if (it == m_nodes.end())
            continue;
        for (const auto& [name, child] : it->second.children)
            stack.push_back(child);
        if (removeWatch && m_fd >= 0)
            inotify_rm_watch(m_fd, cur); // its IN_IGNORED finds the wd unknown and is passed over
        if (it->second.parent >= 0) {
            auto pit = m_nodes.find(it->second.parent);
            if (pit != m_nodes.end()) {
                auto c = pit->second.children.find(it->second.name);
                if (c != pit->second.children.end() && c->second == cur)
                    pit->second.children.erase(c);
            }
        }
        forgetFd(cur);
        m_displaced.erase(cur);
        if (cur == m_rootWd)
            m_rootWd = -1;
        m_nodes.erase(it);
    }
}

void InotifySource::updateRel(int wd)
{
    std::vector<int> stack{wd};
    while (!stack.empty()) {
        const int cur = stack.back();
        stack.pop_back();
        Node& n = m_nodes[cur];
        const Node& p = m_nodes[n.parent];
        n.rel = p.rel + n.name + '/';
        n.placed = p.placed;
        for (const auto& [name, child] : n.children)
            stack.push_back(child);
    }
}

void InotifySource::dropEverything()
{
    // The watched folder itself went away: nothing left to report, and nothing to wait for.
    for (const auto& [wd, fd] : m_fds)
        close(fd);
    m_fds.clear();
    if (m_fd >= 0)
        close(m_fd);
    if (m_rootFd >= 0)
        close(m_rootFd);
    m_fd = -1;
    m_rootFd = -1;
    m_rootWd = -1;
    m_nodes.clear();
    m_transient.clear();
    m_doubts.clear();
    m_displaced.clear();
    m_pending = PendingMove();
}
