// The inotify source's folders: descriptors reached one name at a time and checked against each
// folder's identity, watches added through them, and nodes dropped or cut off.

#include "platform/linux/inotify/InotifySource.h"

#include <cerrno>

#include <sys/inotify.h>
#include <unistd.h>

// A descriptor of the folder watched as wd, or -1 (FolderReach); where the names known no longer
// lead to it, its place is in doubt.
int InotifySource::folderFd(int wd)
{
    return m_reach.open(wd, m_rootFd, m_doubts);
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
    ++m_listings;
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
        m_reach.forget(gone);
        m_marks.forget(gone);
        m_told.forget(gone);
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
    m_reach.clear();
    if (m_fd >= 0)
        close(m_fd);
    if (m_rootFd >= 0)
        close(m_rootFd);
    m_fd = -1;
    m_rootFd = -1;
    m_tree.clear();
    m_marks.clear();
    m_told.clear();
    m_doubts.clear();
    m_pendingIn.clear();
    m_pendingMove.reset();
    m_heldBack.clear();
}
