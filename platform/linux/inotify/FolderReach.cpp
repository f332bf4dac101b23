#include "platform/linux/inotify/FolderReach.h"

#include "platform/linux/FolderAccess.h"

#include <cerrno>
#include <string>

#include <unistd.h>

namespace {

// Enough for the folders of a burst; more are closed between events.
constexpr std::size_t CacheSize = 64;

} // namespace

int FolderReach::open(int wd, int rootFd, std::vector<int>& inDoubt)
{
    if (wd == m_tree.root())
        return rootFd;
    auto cached = m_fds.find(wd);
    if (cached != m_fds.end())
        return cached->second;
    const WatchTree::Node* n = m_tree.find(wd);
    if (!n || !n->placed)
        return -1;
    const int parent = n->parent;
    const std::string name = n->name;
    const FolderId id = n->id;
    const int parentFd = open(parent, rootFd, inDoubt);
    if (parentFd < 0)
        return -1;
    const OpenedFolder f = openSubfolder(parentFd, name);
    // A folder above locked from us since: its watch still tells what changes, a listing cannot.
    if (f.fd < 0 && errno == EACCES)
        return -1;
    if (f.fd < 0 || !(f.id == id)) {
        if (f.fd >= 0)
            close(f.fd);
        inDoubt.push_back(parent);
        inDoubt.push_back(wd);
        errno = ENOENT;
        return -1;
    }
    m_fds[wd] = f.fd;
    return f.fd;
}

void FolderReach::trim()
{
    if (m_fds.size() > CacheSize)
        clear();
}

void FolderReach::forget(int wd)
{
    auto it = m_fds.find(wd);
    if (it != m_fds.end()) {
        close(it->second);
        m_fds.erase(it);
    }
}

void FolderReach::clear()
{
    for (const auto& [wd, fd] : m_fds)
        close(fd);
    m_fds.clear();
}
