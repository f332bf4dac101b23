// The inotify source's folders: descriptors reached one name at a time and checked against each
// folder's identity, watches added through them, and nodes dropped or cut off.

#include "platform/linux/inotify/InotifySource.h"

#include <cerrno>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Folder descriptors kept between events; a burst in a few folders then opens each once.
constexpr std::size_t FdCacheSize = 64;

} // namespace

// A descriptor of the folder watched as wd, reached from the root one name at a time and checked
// against the folder's identity at each step; -1 when the names known here no longer lead to it
// (events about that are still on their way, or were lost): the folder is then in doubt. -1 with
// errno EACCES when a folder on the way may not be searched.
int InotifySource::folderFd(int wd)
{
    if (wd == m_tree.root())
        return m_rootFd;
    auto cached = m_fds.find(wd);
    if (cached != m_fds.end())
        return cached->second;
    const WatchTree::Node* n = m_tree.find(wd);
    if (!n || !n->placed)
        return -1;
    const int parent = n->parent;
    const std::string name = n->name;
    const FolderId id = n->id;
    const int parentFd = folderFd(parent);
    if (parentFd < 0)
        return -1;
    const OpenedFolder f = openSubfolder(parentFd, name);
    // A folder above locked from us since: its watch still tells what changes, a listing cannot.
    if (f.fd < 0 && errno == EACCES)
        return -1;
    if (f.fd < 0 || !(f.id == id)) {
        if (f.fd >= 0)
            close(f.fd);
        doubt(parent);
        doubt(wd);
        errno = ENOENT;
        return -1;
    }
    m_fds[wd] = f.fd;
    return f.fd;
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

// Opens the subfolder `name` of parent and watches it through its descriptor. A folder new to the
// picture is added to it beneath parent; one the kernel knows already (the watch it hands back is
// known) is left where the picture has it. None (errno set) when it could not be watched; a pseudo
// file system is left out (EXDEV, InotifySetup.cpp).
std::optional<InotifySource::Watched> InotifySource::watchChild(int parent, int parentFd, const std::string& name,
                                                                std::vector<ChangeRecord>& out)
{
    const OpenedFolder f = openSubfolder(parentFd, name);
    if (f.fd < 0) {
        const int err = errno;
        if (!isNoFolder(err))
            refuse(parent, name, err, out);
        errno = err;
        return std::nullopt;
    }
    if (leavesOut(parent, name, f.fd, f.id, out)) {
        close(f.fd);
        errno = EXDEV;
        return std::nullopt;
    }
    const int wd = watchFolder(m_fd, f.fd, kernelMask());
    if (wd < 0) {
        const int err = errno;
        close(f.fd);
        if (err == ENOSPC)
            reportOverflowOnce(out);
        else if (!isNoFolder(err))
            refuse(parent, name, err, out);
        errno = err;
        return std::nullopt;
    }
    const bool isNew = m_tree.add(wd, parent, name, f.id).done;
    if (isNew) {
        if (Marks* m = marksIf(parent))
            m->refused.erase(name);
    }
    return Watched{wd, f.fd, isNew};
}

// Lists the folder wd (open as fd, fresh when never read); the kernel's access events of that
// listing are remembered as our own.
FolderListing InotifySource::listOwn(int wd, int fd, bool fresh, bool foldersOnly)
{
    if (kernelMask() & IN_ACCESS) {
        const WatchTree::Node* n = m_tree.find(wd);
        if (n && m_tree.contains(n->parent))
            marks(n->parent).ownReads.insert(n->name);
    }
    return listFolder(fd, fresh, foldersOnly);
}

void InotifySource::doubt(int wd)
{
    if (wd >= 0)
        m_doubts.push_back(wd);
}

void InotifySource::dropFolder(int wd, bool unwatch)
{
    for (int gone : m_tree.remove(wd)) {
        // A removed watch's IN_IGNORED finds the wd unknown and is passed over.
        if (unwatch && m_fd >= 0)
            inotify_rm_watch(m_fd, gone);
        forgetFd(gone);
        m_marks.erase(gone);
        m_entries.erase(gone);
    }
}

void InotifySource::displaceReported(int wd, std::vector<ChangeRecord>& out)
{
    if (!m_tree.isPlaced(wd))
        return;
    const int parent = m_tree.find(wd)->parent;
    const std::string name = m_tree.find(wd)->name;
    m_tree.displace(wd);
    lose(out, parent, name);
    doubt(parent);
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
    m_tree.clear();
    m_marks.clear();
    m_entries.clear();
    m_doubts.clear();
    m_pendingIn.clear();
    m_pendingMove.reset();
    m_heldBack.clear();
}
