// The inotify source's listings: the silent walk of folders whose entries are not new, the scan of
// new folders, and the second look at folders in doubt.

#include "platform/linux/InotifySource.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// --- walks and scans --------------------------------------------------------------------------

// Watches every folder below wd (open as fd) without reporting anything: its entries are not new.
// Only the descriptors of the folders on the current path are open at a time. What it finds that
// cannot be watched, or is left out, is told once it ends (InotifySetup.cpp).
void InotifySource::walkSilently(int wd, int fd, std::vector<ChangeRecord>& out)
{
    Walk walk;
    beginWalk(walk, wd, fd);
    Walk* const outer = std::exchange(m_walk, &walk);
    while (walkStep(walk, out)) { }
    m_walk = outer;
    endWalk(walk, out);
}

// A folder created while watching: its watch is in place, so whatever it holds now was made after
// the creation we are reporting. Report each entry once; the creation events of the new watch that
// name the same entries are dropped when they arrive. fd stays the caller's.
bool InotifySource::scanNewFolder(int wd, int fd, bool fresh, std::vector<ChangeRecord>& out)
{
    bool gone = false;
    const std::vector<FolderEntry> entries = listOwn(wd, fd, fresh, false, &gone);
    if (gone)
        return false;
    if (entries.empty())
        return true;
    markTransient(wd);
    for (const FolderEntry& e : entries) {
        auto it = m_nodes.find(wd);
        if (it == m_nodes.end())
            return true;
        it->second.mark().scanned[e.name] = e.ino;
        if (e.isDir && m_subTree)
            newFolderIn(wd, fd, e.name, out);
        else if (reportsNames(e.isDir))
            report(out, caAdded, it->second.rel + e.name);
    }
    return true;
}

void InotifySource::newFolder(int parent, const std::string& name, std::vector<ChangeRecord>& out)
{
    const int parentFd = folderFd(parent);
    if (parentFd < 0) {
        // Its parent is no longer where the names lead: the listing once the queue is empty finds it.
        doubt(parent);
        if (reportsNames(true))
            report(out, caAdded, m_nodes[parent].rel + name);
        return;
    }
    newFolderIn(parent, parentFd, name, out);
}

void InotifySource::newFolderIn(int parent, int parentFd, const std::string& name, std::vector<ChangeRecord>& out)
{
    if (reportsNames(true))
        report(out, caAdded, m_nodes[parent].rel + name);
    int fd = -1;
    bool isNew = false;
    const int wd = watchChild(parent, parentFd, name, &fd, &isNew, out);
    if (wd < 0) {
        // Gone again, or renamed already: a rename of it, still to come, scans it at its new place.
        if (isNoFolder(errno))
            rememberUnwatched(parent, name);
        return;
    }
    if (!isNew) {
        close(fd);
        return;
    }
    // Renamed between its watch and its scan: the same.
    if (!scanNewFolder(wd, fd, true, out))
        rememberUnwatched(parent, name);
    close(fd);
}

void InotifySource::rememberUnwatched(int parent, const std::string& name)
{
    auto it = m_nodes.find(parent);
    if (it == m_nodes.end())
        return;
    it->second.mark().unwatchedNew.insert(name);
    markTransient(parent);
}

// Whether the entry `name` that an event brings into wd is the one its scan reported already. A
// creation of a scanned name is always that entry's own (a later one would follow its removal);
// an entry moved onto a scanned name is that entry only when its inode is the one the scan saw
// (moved: the inode of a known folder; otherwise the entry there now is looked at).
bool InotifySource::scannedAs(int wd, const std::string& name, const ino_t* moved)
{
    auto it = m_nodes.find(wd);
    if (it == m_nodes.end())
        return false;
    if (!it->second.marks)
        return false;
    auto& scanned = it->second.marks->scanned;
    auto s = scanned.find(name);
    if (s == scanned.end())
        return false;
    const ino_t seen = s->second;
    scanned.erase(s);
    if (moved)
        return *moved == seen;
    const int fd = folderFd(wd);
    struct stat st;
    return fd >= 0 && fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == seen;
}

// --- the picture checked again ---------------------------------------------------------------

// Lists every folder in doubt and brings the tree in line with what is there. Runs when the queue
// is empty, so the names known here are as current as the kernel's events make them.
void InotifySource::reconcile(std::vector<ChangeRecord>& out)
{
    // Every known folder by its identity, to recognise one found at another name. Made here, not
    // kept along: a second look is rare, and the start-up walk should not pay for it.
    IdMap known;
    known.reserve(m_nodes.size());
    for (const auto& [wd, node] : m_nodes)
        known.emplace(node.id, wd);
    std::unordered_set<int> done;
    while (!m_doubts.empty()) {
        const int wd = m_doubts.back();
        m_doubts.pop_back();
        if (!done.insert(wd).second)
            continue;
        trimFdCache();
        reconcileFolder(wd, known, out);
    }
    // Folders that no listing found again are outside the tree now, or gone.
    std::vector<int> lost(m_displaced.begin(), m_displaced.end());
    for (int wd : lost)
        removeSubtree(wd, true);
}

void InotifySource::reconcileFolder(int wd, const IdMap& known, std::vector<ChangeRecord>& out)
{
    auto it = m_nodes.find(wd);
    if (it == m_nodes.end() || !it->second.placed)
        return;
    const int fd = folderFd(wd);
    if (fd < 0) {
        if (wd != m_rootWd)
            displace(wd);
        return;
    }
    const dev_t dev = it->second.id.dev;
    bool gone = false;
    const std::vector<FolderEntry> real = listOwn(wd, fd, false, true, &gone);
    std::unordered_set<std::string> names;
    for (const FolderEntry& e : real) {
        names.insert(e.name);
        Node& node = m_nodes[wd];
        auto c = node.children.find(e.name);
        if (c != node.children.end() && m_nodes[c->second].id.ino == e.ino)
            continue;
        auto k = known.find(FolderId{dev, e.ino});
        if (k != known.end() && m_nodes.count(k->second) && !isSelfOrAncestor(k->second, wd)) {
            placeNode(k->second, wd, e.name);
            continue;
        }
        // A folder never seen: what it holds was never reported.
        int childFd = -1;
        bool isNew = false;
        const int child = watchChild(wd, fd, e.name, &childFd, &isNew, out);
        if (child < 0)
            continue;
        if (isNew)
            scanNewFolder(child, childFd, true, out);
        close(childFd);
    }
    if (gone)
        return;
    std::vector<int> stale;
    for (const auto& [name, child] : m_nodes[wd].children) {
        if (!names.count(name))
            stale.push_back(child);
    }
    for (int child : stale)
        displace(child);
}
