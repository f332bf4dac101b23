// The inotify source's listings: the silent walk of folders whose entries are not new, the scan of
// new folders, the folders a read brought in, and the second look at folders in doubt.

#include "platform/linux/inotify/InotifySource.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::size_t depth(const std::string& rel)
{
    return static_cast<std::size_t>(std::count(rel.begin(), rel.end(), '/'));
}

} // namespace

// --- walks and scans --------------------------------------------------------------------------

// A folder created while watching: its watch is in place, so whatever it holds now was made after
// the creation we are reporting. Report each entry once; the creation events of the new watch that
// name the same entries are dropped when they arrive. fd stays the caller's.
bool InotifySource::scanNewFolder(int wd, int fd, bool fresh, std::vector<ChangeRecord>& out)
{
    const FolderListing listing = listOwn(wd, fd, fresh, false);
    if (listing.gone)
        return false;
    for (const FolderEntry& e : listing.entries) {
        if (!m_tree.contains(wd))
            return true;
        marks(wd).scanned[e.name] = e.ino;
        if (!e.isDir || !m_subTree) {
            gain(out, wd, e.name, e.isDir);
            continue;
        }
        const std::optional<Watched> w = watchChild(wd, fd, e.name, out);
        if (w && !w->isNew) {
            close(w->fd);
            // Known at another place: the events that brought it here are still on their way, or
            // the picture is behind. It is looked at again once they are handled.
            if (m_tree.child(wd, e.name) != w->wd && !m_tree.isWithin(wd, w->wd)) {
                setPending(wd, e.name, PendingFolder{false});
                doubt(wd);
            }
            continue;
        }
        gain(out, wd, e.name, true);
        if (!w) {
            // Gone again, or renamed already: a rename of it, still to come, carries it along.
            if (isNoFolder(errno))
                setPending(wd, e.name, PendingFolder{true});
            continue;
        }
        if (!scanNewFolder(w->wd, w->fd, true, out)) {
            // Renamed between its watch and its scan: looked at again at the place it went to.
            dropFolder(w->wd, true);
            setPending(wd, e.name, PendingFolder{true});
        }
        close(w->fd);
    }
    return true;
}

// Watches the folders that events brought in and that are not watched yet. After a read, one that
// cannot be looked at yet (its name leads nowhere or to a folder known elsewhere) waits for the
// events still to come; once the queue is empty, whatever is still pending is settled, and its
// folder is listed again where it is in doubt.
void InotifySource::resolvePending(bool drained, std::vector<ChangeRecord>& out)
{
    std::vector<int> parents;
    std::vector<int> later; // parents of folders that wait for an event still queued
    if (drained) {
        parents = m_marks.withPending();
        m_pendingIn.clear();
    } else {
        parents.swap(m_pendingIn);
    }
    while (!parents.empty()) {
        std::sort(parents.begin(), parents.end());
        parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
        for (int parent : parents) {
            Marks* mk = marksIf(parent);
            if (!mk || mk->pending.empty())
                continue;
            std::vector<std::pair<std::string, PendingFolder>> items(mk->pending.begin(), mk->pending.end());
            mk->pending.clear();
            for (const auto& [name, p] : items) {
                // An event still queued may rename, replace or exchange it: its name may lead to
                // another folder by now.
                if (!drained && mentionedQueued(parent, name)) {
                    marks(parent).pending.emplace(name, p);
                    later.push_back(parent);
                    continue;
                }
                if (!resolveOne(parent, name, p, drained, out) && m_tree.contains(parent))
                    marks(parent).pending.emplace(name, p);
            }
        }
        // Scans of the folders just watched may have found more.
        parents.clear();
        parents.swap(m_pendingIn);
    }
    m_pendingIn.insert(m_pendingIn.end(), later.begin(), later.end());
}

// True when the pending folder is settled: watched, refused or given up.
bool InotifySource::resolveOne(int parent, const std::string& name, const PendingFolder& p, bool drained,
                               std::vector<ChangeRecord>& out)
{
    if (!m_tree.isPlaced(parent))
        return drained;
    if (m_tree.child(parent, name) >= 0)
        return true;
    const int parentFd = folderFd(parent);
    if (parentFd < 0)
        return drained;
    const std::optional<Watched> w = watchChild(parent, parentFd, name, out);
    if (!w) {
        if (!isNoFolder(errno)) {
            // Refused, and said so.
            if (!p.announced)
                gain(out, parent, name, true);
            return true;
        }
        // Nothing of that name now: the events that took it away are still to come.
        if (drained)
            doubt(parent);
        return drained;
    }
    if (!w->isNew) {
        close(w->fd);
        if (m_tree.isWithin(parent, w->wd))
            return true;
        doubt(parent);
        return drained;
    }
    if (!p.announced)
        gain(out, parent, name, true);
    bool settled = true;
    if (!scanNewFolder(w->wd, w->fd, true, out)) {
        dropFolder(w->wd, true);
        settled = drained;
    }
    close(w->fd);
    return settled;
}

// Whether the entry `name` that an event brings into wd is the one its scan reported already. A
// creation of a scanned name is always that entry's own (a later one would follow its removal);
// an entry moved onto a scanned name is that entry only when its inode is the one the scan saw
// (moved: the inode of a known folder; otherwise the entry there now is looked at).
bool InotifySource::scannedAs(int wd, const std::string& name, const ino_t* moved)
{
    Marks* mk = marksIf(wd);
    if (!mk)
        return false;
    auto s = mk->scanned.find(name);
    if (s == mk->scanned.end())
        return false;
    const ino_t seen = s->second;
    mk->scanned.erase(s);
    if (moved)
        return *moved == seen;
    const int fd = folderFd(wd);
    struct stat st;
    return fd >= 0 && fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == seen;
}

// --- the picture checked again ---------------------------------------------------------------

// Lists every folder in doubt and brings the picture in line with what is there, reporting each
// difference. Runs when the queue is empty, so the names known here are as current as the
// kernel's events make them. Parents go before their children, so that a child is looked for
// where its parent really is.
void InotifySource::reconcile(std::vector<ChangeRecord>& out)
{
    // Every known folder by its identity, to recognise one found at another name. Made here, not
    // kept along: a second look is rare, and the start-up walk should not pay for it.
    IdMap ids;
    ids.reserve(m_tree.size());
    for (int wd : m_tree.all())
        ids.emplace(m_tree.find(wd)->id, wd);
    std::unordered_set<int> done;
    while (!m_doubts.empty()) {
        std::vector<int> round;
        round.swap(m_doubts);
        std::stable_sort(round.begin(), round.end(),
                         [this](int a, int b) { return depth(m_tree.rel(a)) < depth(m_tree.rel(b)); });
        for (int wd : round) {
            if (!done.insert(wd).second)
                continue;
            m_reach.trim();
            reconcileFolder(wd, ids, out);
        }
    }
    // Folders that no listing found again are outside the tree now, or gone; their removal has
    // been said.
    const std::vector<int> lost(m_tree.displaced().begin(), m_tree.displaced().end());
    for (int wd : lost)
        dropFolder(wd, true);
}

void InotifySource::reconcileFolder(int wd, const IdMap& ids, std::vector<ChangeRecord>& out)
{
    if (!m_tree.isPlaced(wd))
        return;
    const int fd = folderFd(wd);
    if (fd < 0) {
        if (wd != m_tree.root() && errno != EACCES)
            displaceReported(wd, out);
        return;
    }
    const dev_t dev = m_tree.find(wd)->id.dev;
    const FolderListing listing = listOwn(wd, fd, false, false);
    // A folder locked since it was watched still tells its changes through its watch; the listing
    // would say it holds nothing.
    if (listing.gone || listing.unreadable)
        return;
    std::unordered_set<std::string> folders;
    std::unordered_set<std::string> present;
    // An entry the log never named is told of now. The listing may be newer than the queue (the
    // queue was empty a moment ago, not now): its creation or arrival event, if still on its way,
    // is then this entry's own and is dropped as a new folder's scanned entries are.
    auto tellListed = [&](const FolderEntry& e) {
        if (!known(wd, e.name))
            marks(wd).scanned[e.name] = e.ino;
        gain(out, wd, e.name, e.isDir);
    };
    for (const FolderEntry& e : listing.entries) {
        present.insert(e.name);
        const int c = m_tree.child(wd, e.name);
        if (c >= 0) {
            if (e.isDir && m_tree.find(c)->id.ino == e.ino) {
                folders.insert(e.name);
                continue;
            }
            // Another entry stands where the picture has this folder.
            displaceReported(c, out);
        }
        if (!e.isDir) {
            tellListed(e);
            continue;
        }
        folders.insert(e.name);
        const Marks* mk = marksIf(wd);
        if (mk && mk->refused.count(e.name))
            continue;
        auto k = ids.find(FolderId{dev, e.ino});
        if (k != ids.end() && m_tree.contains(k->second) && m_tree.find(k->second)->id == k->first) {
            const int kw = k->second;
            if (m_tree.isWithin(wd, kw))
                continue; // a folder beneath itself: a bind mount, not followed
            if (m_tree.isPlaced(kw)) {
                const WatchTree::Node* from = m_tree.find(kw);
                const int fromParent = from->parent;
                const std::string fromName = from->name;
                // A file the log names at the new name is replaced by it.
                if (known(wd, e.name) && m_tree.child(wd, e.name) < 0)
                    lose(out, wd, e.name);
                if (m_tree.move(kw, wd, e.name).done && !renameEntry(out, fromParent, fromName, wd, e.name, true)) {
                    // Told as arriving: what it holds is reported again with it.
                    dropFolder(kw, true);
                    setPending(wd, e.name, PendingFolder{true});
                }
                doubt(kw);
                continue;
            }
            // Cut off earlier and said gone: here it is new, with all it holds.
            dropFolder(kw, true);
        }
        // A folder never seen, or one the log names but whose watch was lost: watched, and what it
        // holds is told of.
        tellListed(e);
        const std::optional<Watched> w = watchChild(wd, fd, e.name, out);
        if (!w)
            continue;
        if (w->isNew)
            scanNewFolder(w->wd, w->fd, true, out);
        close(w->fd);
    }
    std::vector<int> stale;
    if (const WatchTree::Node* n = m_tree.find(wd)) {
        for (const auto& [name, child] : n->children) {
            if (!folders.count(name))
                stale.push_back(child);
        }
    }
    for (int child : stale)
        displaceReported(child, out);
    // Entries the log names that are there no more (their events were lost).
    std::vector<std::string> gone;
    m_told.forEach(wd, [&](std::string_view held, bool) {
        std::string name(held);
        if (!present.count(name) && m_tree.child(wd, name) < 0)
            gone.push_back(std::move(name));
    });
    for (const std::string& name : gone)
        lose(out, wd, name);
}
