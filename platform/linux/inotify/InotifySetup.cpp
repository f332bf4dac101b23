// The inotify source's setup: the walk below the watched folder, split into a part within the
// constructor's budget and slices the worker runs; the time check of folders that changed before
// their watch; the pseudo file systems left out; and what a walk found, told once it ends.

#include "platform/linux/inotify/InotifySource.h"

#include "platform/Diagnostics.h"

#include <chrono>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The constructor runs on the caller's thread (the window's): it walks at least MinSyncFolders,
// so that a small tree is watched whole when it returns, whatever the machine's load, and stops
// after SyncTime or MaxSyncFolders. The worker then goes on in slices of SliceTime, reading the
// kernel's queue in between so that it does not overflow while a large tree is walked.
constexpr std::size_t MinSyncFolders = 256;
constexpr std::size_t MaxSyncFolders = 4000;
constexpr auto SyncTime = std::chrono::milliseconds(50);
constexpr auto SliceTime = std::chrono::milliseconds(20);

bool before(const timespec& t, const timespec& start)
{
    return t.tv_sec < start.tv_sec || (t.tv_sec == start.tv_sec && t.tv_nsec < start.tv_nsec);
}

bool before(const statx_timestamp& t, const timespec& start)
{
    return t.tv_sec < start.tv_sec || (t.tv_sec == start.tv_sec && static_cast<long>(t.tv_nsec) < start.tv_nsec);
}

constexpr unsigned StatxFields = STATX_INO | STATX_MTIME | STATX_CTIME | STATX_BTIME;

// Whether an entry came into its folder at or after start: made then (its birth time, where the
// file system keeps one), or moved in (a rename sets the change time and leaves the last-write
// time alone). An entry only written to meanwhile is no new entry; without a birth time it cannot
// be told from a new one and counts as one.
bool cameAfter(const struct statx& st, const timespec& start)
{
    if (before(st.stx_ctime, start))
        return false;
    if (!(st.stx_mask & STATX_BTIME))
        return true;
    return !before(st.stx_btime, start) || before(st.stx_mtime, start);
}

// The relative name of a folder without the separator its node's rel ends in.
std::string folderName(const std::string& rel)
{
    return rel.empty() ? rel : rel.substr(0, rel.size() - 1);
}

} // namespace

void InotifySource::beginWalk(Walk& walk, int wd, int fd)
{
    walk.enter(wd, fd, false, subfoldersOf(wd, fd, false));
}

// Watches the next subfolder of the walk. False when none is left.
bool InotifySource::walkStep(Walk& walk, std::vector<ChangeRecord>& out)
{
    const std::optional<Walk::Next> next = walk.next(m_tree);
    if (!next)
        return false;
    const std::optional<Watched> w = watchChild(next->parent, next->parentFd, next->name, out);
    if (!w)
        return true;
    if (!w->isNew) {
        // Known already: reached again through a bind mount, or it is somewhere else in the
        // picture, which the events still on their way will set right.
        close(w->fd);
        return true;
    }
    std::vector<FolderEntry> subfolders =
        walk.checksTimes ? checkTimes(walk, w->wd, w->fd, out) : subfoldersOf(w->wd, w->fd, true);
    walk.enter(w->wd, w->fd, true, std::move(subfolders));
    return true;
}

// Refusals went to stderr one by one as they were met; the log gets one record for all of them, and
// one for the pseudo file systems left out.
void InotifySource::endWalk(Walk& walk, std::vector<ChangeRecord>& out)
{
    walk.findings.tell(m_generation, out);
}

// Starts the walk below the root: as much as the budget allows now, the rest in continueSetup.
void InotifySource::startSetup(std::vector<ChangeRecord>& out)
{
    m_setup = std::make_unique<Walk>();
    beginWalk(*m_setup, m_tree.root(), m_rootFd);
    const Clock::time_point until = Clock::now() + SyncTime;
    Walk* const outer = std::exchange(m_walk, m_setup.get());
    bool more = true;
    for (std::size_t steps = 0; more; ++steps) {
        if (steps >= MinSyncFolders && (steps >= MaxSyncFolders || Clock::now() >= until))
            break;
        more = walkStep(*m_setup, out);
    }
    m_walk = outer;
    if (!more) {
        endWalk(*m_setup, out);
        m_setup.reset();
    }
}

bool InotifySource::continueSetup(std::vector<ChangeRecord>& out, const std::atomic<bool>& cancel)
{
    if (!m_setup)
        return true;
    if (!watching()) {
        // The watched folder went away meanwhile: nothing is left to set up.
        m_setup.reset();
        return true;
    }
    m_setup->checksTimes = true;
    const Clock::time_point until = Clock::now() + SliceTime;
    Walk* const outer = std::exchange(m_walk, m_setup.get());
    bool more = true;
    while (more && !cancel.load(std::memory_order_relaxed) && Clock::now() < until)
        more = walkStep(*m_setup, out);
    m_walk = outer;
    if (more)
        return false;
    endWalk(*m_setup, out);
    m_setup.reset();
    return true;
}

// A folder the setup walk watches after the constructor returned: what changed in it between the
// start of watching and its watch came as no event. A change of an entry sets the folder's own
// modification and change times, so a folder whose times are older than the start is as it was
// and only its subfolders are listed. In one that changed, each entry that came in at or after the
// start (cameAfter) is reported as added; the creation event that may follow for it, if it came
// after the watch, is dropped by the scanned mark. A folder that changed with no such entry lost
// something (a removal, a move out) that can no longer be named: that is an overflow for the
// folder, unless the folder is new itself and merely empty. The times are compared with the coarse
// clock as the kernel keeps them, so an entry changed within one clock tick before the start may
// be reported too: better once too often than lost.
std::vector<FolderEntry> InotifySource::checkTimes(Walk& walk, int wd, int fd, std::vector<ChangeRecord>& out)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || (before(st.st_mtim, m_setupStart) && before(st.st_ctim, m_setupStart)))
        return subfoldersOf(wd, fd, true);
    FolderListing listing = listOwn(wd, fd, true, false);
    std::vector<FolderEntry>& entries = listing.entries;
    const bool gone = listing.gone;
    std::vector<FolderEntry> subfolders;
    bool found = false;
    for (FolderEntry& e : entries) {
        struct statx es;
        if (statx(fd, e.name.c_str(), AT_SYMLINK_NOFOLLOW, StatxFields, &es) == 0 && cameAfter(es, m_setupStart)) {
            found = true;
            marks(wd).scanned[e.name] = es.stx_ino;
            if (e.isDir)
                walk.newFolders.insert(FolderId{makedev(es.stx_dev_major, es.stx_dev_minor), es.stx_ino});
            gain(out, wd, e.name, e.isDir);
        } else {
            enter(wd, e.name, e.isDir);
        }
        if (e.isDir)
            subfolders.push_back(std::move(e));
    }
    const WatchTree::Node* node = m_tree.find(wd);
    if (!found && !gone && node && !walk.newFolders.count(node->id))
        report(out, caOverflow, folderName(node->rel));
    return subfolders;
}

// A subfolder on another device whose file system is one of the kernel's pseudo ones is not
// watched nor walked; said once, on stderr and in one record (the walk's, at its end). The watched
// folder itself is opened elsewhere and never left out: the user asked for it.
bool InotifySource::leavesOut(int parent, const std::string& name, int fd, const FolderId& id,
                              std::vector<ChangeRecord>& out)
{
    const WatchTree::Node* p = m_tree.find(parent);
    if (!p || p->id.dev == id.dev)
        return false;
    const char* kind = pseudoFileSystemName(fd);
    if (!kind)
        return false;
    const std::string rel = p->rel + name;
    if (marks(parent).refused.insert(name).second) {
        std::string folder = m_root;
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        diagnose("not watching " + folder + rel + ": a " + kind + " file system");
        if (m_walk)
            m_walk->findings.leftOut(rel);
        else
            report(out, caLeftOut, rel);
    }
    return true;
}
