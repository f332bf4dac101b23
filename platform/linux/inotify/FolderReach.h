#pragma once
// Descriptors of the watched folders, each reached from the watched folder one name at a time along
// the picture (WatchTree) and checked against the folder's identity at every step, so that a name
// that leads elsewhere now is never taken for the folder. A few are kept between events: a burst in
// a few folders then opens each once.

#include "platform/linux/inotify/WatchTree.h"

#include <unordered_map>
#include <vector>

class FolderReach {
public:
    explicit FolderReach(const WatchTree& tree)
        : m_tree(tree)
    {
    }
    ~FolderReach() { clear(); }
    FolderReach(const FolderReach&) = delete;
    FolderReach& operator=(const FolderReach&) = delete;

    // The folder watched as wd (rootFd for the watched folder itself), or -1 when the names known
    // no longer lead to it: events about that are still on their way, or were lost, and the
    // folders whose place is then in doubt are added to inDoubt (errno ENOENT); -1 with errno
    // EACCES, and no doubt, when a folder on the way may not be searched. The descriptor stays
    // this cache's, valid until trim(), forget(wd) or clear().
    int open(int wd, int rootFd, std::vector<int>& inDoubt);
    // Called only between events, when no caller holds a descriptor from here.
    void trim();
    void forget(int wd);
    void clear();

private:
    const WatchTree& m_tree;
    std::unordered_map<int, int> m_fds; // by watch
};
