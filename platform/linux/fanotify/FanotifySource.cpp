#include "platform/linux/fanotify/FanotifySource.h"

#include "platform/Diagnostics.h"
#include "platform/linux/FolderAccess.h"
#include "platform/linux/InputWait.h"
#include "platform/linux/OwnedFd.h"
#include "platform/linux/ReadSplits.h"
#include "platform/linux/fanotify/EventProgram.h"
#include "platform/linux/fanotify/FanotifyMarks.h"
#include "platform/linux/fanotify/FolderNames.h"
#include "platform/linux/fanotify/HandleFolders.h"
#include "platform/linux/helper/CallerView.h"
#include "platform/linux/ledger/FilterKinds.h"
#include "platform/linux/ledger/RenameBack.h"
#include "platform/linux/ledger/SetupFindings.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kinds the filter asks for (FilterKinds) and the fanotify events that stand for them.
std::uint64_t markMask(std::uint32_t mask)
{
    const FilterKinds kinds(mask);
    std::uint64_t m = FAN_ONDIR;
    if (kinds.anyNames())
        m |= FAN_CREATE | FAN_DELETE | FAN_RENAME;
    if (kinds.writes())
        m |= FAN_MODIFY;
    if (kinds.readsStatus())
        m |= FAN_ATTRIB;
    if (kinds.accesses())
        m |= FAN_ACCESS;
    return m;
}

// One event's information records, as the kernel laid them out after its metadata.
struct EventInfo {
    std::optional<FolderKey> folder; // the folder the named entry is in
    std::string name;
    std::optional<FolderKey> oldFolder; // a rename's two places
    std::string oldName;
    std::optional<FolderKey> newFolder;
    std::string newName;
    std::optional<FolderKey> target; // the entry itself
    int pidfd = FAN_NOPIDFD;
};

// `event` points at an event's metadata `m` in the read buffer (records there are aligned to 4 bytes
// only, so everything is copied out before it is read).
EventInfo parseInfo(const char* event, const fanotify_event_metadata& m)
{
    EventInfo info;
    const char* p = event + m.metadata_len;
    const char* end = event + m.event_len;
    while (p + sizeof(fanotify_event_info_header) <= end) {
        fanotify_event_info_header hdr;
        std::memcpy(&hdr, p, sizeof hdr);
        if (hdr.len < sizeof hdr || p + hdr.len > end)
            break;
        if (hdr.info_type == FAN_EVENT_INFO_TYPE_PIDFD) {
            fanotify_event_info_pidfd pf;
            std::memcpy(&pf, p, sizeof pf);
            info.pidfd = pf.pidfd;
        } else if (hdr.len >= sizeof(fanotify_event_info_fid) + sizeof(file_handle)) {
            const char* fsid = p + offsetof(fanotify_event_info_fid, fsid);
            const char* handle = p + sizeof(fanotify_event_info_fid);
            file_handle fh;
            std::memcpy(&fh, handle, sizeof fh);
            const char* after = handle + sizeof fh + fh.handle_bytes;
            if (after > p + hdr.len)
                break;
            FolderKey key = HandleFolders::keyFrom(fsid, handle);
            std::string name(after, strnlen(after, static_cast<std::size_t>(p + hdr.len - after)));
            switch (hdr.info_type) {
            case FAN_EVENT_INFO_TYPE_DFID_NAME:
            case FAN_EVENT_INFO_TYPE_DFID:
                info.folder = std::move(key);
                info.name = std::move(name);
                break;
            case FAN_EVENT_INFO_TYPE_OLD_DFID_NAME:
                info.oldFolder = std::move(key);
                info.oldName = std::move(name);
                break;
            case FAN_EVENT_INFO_TYPE_NEW_DFID_NAME:
                info.newFolder = std::move(key);
                info.newName = std::move(name);
                break;
            case FAN_EVENT_INFO_TYPE_FID:
                info.target = std::move(key);
                break;
            default:
                break;
            }
        }
        p += hdr.len;
    }
    return info;
}

// How long changes left out of a busy folder are summed before their line is sent anyway.
constexpr std::chrono::seconds NotShownAtMost{1};

// The folder `up` folders above the one at `at` (relative, "" or ending in "/"), without the "/".
std::string ancestorPath(std::string at, std::size_t up)
{
    if (!at.empty())
        at.pop_back();
    for (; up > 0 && !at.empty(); --up) {
        const std::size_t slash = at.rfind('/');
        at.erase(slash == std::string::npos ? 0 : slash);
    }
    return at;
}

class FanotifySource final : public ChangeSource {
public:
    FanotifySource(OwnedFd rootFd, std::string root, bool subTree, std::uint32_t mask, std::uint64_t generation,
                   FanotifyView view)
        : m_rootFd(std::move(rootFd))
        , m_root(std::move(root))
        , m_subTree(subTree)
        , m_mask(mask)
        , m_generation(generation)
    {
        if (view == FanotifyView::Caller)
            m_view.emplace(m_folders);
    }
    ~FanotifySource() override = default;

    // Sets up the group and its marks; on failure says why and leaves the source unusable.
    bool start(FanotifyStart& why, std::vector<ChangeRecord>& out);

    WaitHandle waitHandle() const override { return {m_fd.get()}; }
    void reconfigure(bool subTree, std::uint32_t mask, std::vector<ChangeRecord>& out) override;
    bool readOnce(std::vector<ChangeRecord>& out) override;
    // A rename is one event with both names. Held: the events from the first that names a folder
    // that cannot be placed yet on (see handleAll), or a rename that ended the reads while more
    // were queued, which may be an exchange's first half (see readOnce).
    bool holdsEvents() const override { return !m_held.empty(); }
    bool waitReadable(int timeoutMs) const override;
    // Handles the held events as they are: what still cannot be placed is dropped.
    void settleHeld(std::vector<ChangeRecord>& out) override;
    // Every event read has been handled by now: what was left out is told. The walk of the tree
    // goes on while nothing else is to be done (it adds no watch: no set-up, see ChangeSource.h);
    // true keeps the worker at it.
    bool queueDrained(std::vector<ChangeRecord>& out) override
    {
        // Events a test's read plan holds back are still queued: reading goes on.
        if (!m_queued.empty())
            return true;
        m_names.handling(m_eventsRead);
        m_renamedBefore.clear();
        const bool told = tellNotShown(out);
        return told || (!m_walk.empty() && !walkSome(std::chrono::milliseconds(20), 0));
    }
    // The first look at the tree may wait for this call (see FanotifyLook).
    bool setupDone() const override { return m_looked; }
    bool continueSetup(std::vector<ChangeRecord>&, const std::atomic<bool>&) override
    {
        lookFirst();
        return true;
    }
    // No folder is watched one by one: the watched folder stands for its whole tree.
    std::size_t foldersWatched() const override { return m_fd.get() >= 0 ? 1 : 0; }

    // The first look at the tree, before any event is handled: what it shows the events need not
    // tell. createFanotifySource takes it at once where it may (FanotifyLook::Now).
    void lookFirst()
    {
        if (m_looked)
            return;
        m_looked = true;
        if (m_subTree)
            walkSome(std::chrono::milliseconds(50), 256);
        else
            listRoot();
    }

private:
    // 0, or the errno of the failed mark of the file system that fd (a folder, open) is on.
    int mark(int fd, unsigned flags, std::uint64_t mask);
    // An exchange of two names comes as two renames, one after the other.
    enum class Exchange { No, First, Second };
    struct Event {
        std::uint64_t mask;
        EventInfo info;
        ChangeProgram program;
        // Held back once already: handled as it is the second time, whatever cannot be placed.
        bool held = false;
        Exchange exchange = Exchange::No;
        std::uint64_t number = 0; // in the order read
    };
    // False when the event names a folder that cannot be placed yet: nothing was reported or changed.
    bool handle(Event& e, std::vector<ChangeRecord>& out);
    void handleAll(std::vector<ChangeRecord>& out);
    void splitMergedRemoval(std::size_t i, std::size_t& tail);
    bool handleRename(Event& e, std::vector<ChangeRecord>& out);
    // Where an entry of `folder` is told, relative to the watched folder; nullopt when not watched.
    std::optional<std::string> watchedPath(const FolderKey& folder);
    bool tellsNames(bool isDir) const { return FilterKinds(m_mask).names(isDir); }
    // What the marks ask the kernel for: the kinds of change the filter asks for, and changes of
    // status wherever a folder's mode or owner decides what the user may see.
    std::uint64_t wantedMask(std::uint32_t mask) const { return markMask(mask) | (m_view ? FAN_ATTRIB : 0); }
    // The names of folders follow the creations, removals and renames, which come only while a
    // filter asks for names.
    bool keepsNames() const { return FilterKinds(m_mask).anyNames(); }
    void listRoot();
    // Whether `folder` is, or is inside, a folder in doubt (see FolderNames).
    bool inDoubt(const FolderKey& folder) const;
    // Whether the log holds the entry at `path` and every folder above it, as far as the names are
    // known. The names of a folder in doubt are what the log holds where it was listed.
    bool logHolds(const FolderKey& folder, const std::string& name, const std::string& path) const;
    // The number of the first event a listing taken now cannot show: those read so far and those
    // still queued in the kernel may all be in it.
    std::uint64_t horizon() const;
    // Whether the event's change to the entry is asked for (the names aside).
    bool tellsChange(const Event& e, const FolderKey& folder, const std::string& name, bool isDir) const;
    bool tellsAttrib(const FolderKey& folder, const std::string& name) const;
    // False when the picture already shows the event outside the watched folder: its program is
    // then not read (on a busy file system most events are elsewhere).
    bool mayBeWatched(const Event& e) const;
    // The kernel merges a rename into an earlier one of the same entry, the same names and the same
    // process still queued: an entry renamed away, back and away again comes as two renames. After
    // a rename back, where the entry went next tells whether the first one is to be told again.
    // True when the repeat was put in the read, after a later rename that makes an exchange with it.
    bool repeatMergedRename(std::size_t i, std::vector<ChangeRecord>& out);
    // Whether the entry `target` is `name` in `folder` now.
    bool isAt(const FolderKey& target, const FolderKey& folder, const std::string& name) const;
    // Two renames that swap two entries: each moves to where the other was. A rename away and back
    // again moves one entry twice.
    static bool isExchange(const Event& first, const Event& second);
    // An exchange comes as two renames, the first entry's move first. When that entry comes in from
    // outside (and so the other leaves), the leaving is told first: the name is free only after it.
    bool arrivesBeforeItsExchange(const Event& first);
    // An access to a folder made by this process's own listing of a folder moved in.
    static bool ownListing(std::int32_t pid, bool isDir) { return isDir && pid == getpid(); }
    // hiddenIn: a folder above that the user may not list, where what is found is summed.
    void reportContents(int fd, const std::string& path, int depth, std::optional<std::string> hiddenIn,
                        std::vector<ChangeRecord>& out);
    // The file systems mounted beneath the watched folder, and the start of the walk of its tree.
    void watchBeneath(std::vector<ChangeRecord>& out);
    bool walkSome(std::chrono::milliseconds slice, std::size_t atLeast);
    void emit(std::vector<ChangeRecord>& out, ChangeAction action, std::string name, const ChangeProgram& program)
    {
        m_renameBack.toldOther();
        out.push_back(ChangeRecord{action, m_generation, std::move(name), 0, program});
    }
    // Where the user may not look on the way down to `folder` (at `at`): the topmost such folder.
    std::optional<std::string> hiddenAt(const FolderKey& folder, const std::string& at);
    // Tells the entry `name` of `folder` (at `at`), or counts it where the user may not look.
    void tell(std::vector<ChangeRecord>& out, ChangeAction action, const FolderKey& folder, const std::string& at,
              const std::string& name, const ChangeProgram& program);
    void leaveOut(const std::string& folder);
    // The sums of what was left out, one record a folder; false when there were none.
    bool tellNotShown(std::vector<ChangeRecord>& out);

    OwnedFd m_rootFd;
    std::string m_root; // for the mount table and messages only: the folder is what m_rootFd is
    bool m_subTree;
    std::uint32_t m_mask;
    std::uint64_t m_generation;
    OwnedFd m_fd{-1};
    // Where the file systems are marked: the watched folder, and mount points beneath it (open).
    std::vector<OwnedFd> m_marked;
    std::uint64_t m_markMask = 0;
    HandleFolders m_folders;
    // Set when the records go to a user who may not look everywhere the source can.
    std::optional<CallerView> m_view;
    // Changes left out per folder (relative), in the order first met, and since when.
    std::unordered_map<std::string, std::uint32_t> m_notShown;
    std::vector<std::string> m_notShownOrder;
    std::chrono::steady_clock::time_point m_notShownSince;
    bool m_looked = false; // the first look at the tree (walk or listing) is done
    FolderNames m_names;
    std::uint64_t m_eventsRead = 0;
    // For the read being handled: each entry's renames not handled yet, and the index of its latest
    // event handled (the events before the one handled never move).
    std::unordered_map<FolderKey, std::size_t> m_renamesLeft;
    std::unordered_map<FolderKey, std::size_t> m_lastOf;
    // Each entry whose latest event handled in an earlier read is a rename, with that rename: a
    // repeat merged into it may come in a later read. Forgotten once the queue is found empty, when
    // nothing queued is left to merge into.
    std::unordered_map<FolderKey, Event> m_renamedBefore;
    std::vector<Event> m_events; // those of one readOnce
    std::vector<Event> m_held;   // from the first that could not be placed on, in the kernel's order
    // A test's read plan (ReadSplits.h): the events read that it keeps back as still queued. Their
    // programs were read with them, and their pidfds closed.
    std::vector<Event> m_queued;
    ReadCutter m_cutter;
    bool m_unplaced = false; // set by watchedPath
    RenameBack<FolderKey> m_renameBack;
    std::vector<FolderKey> m_walk; // folders whose subfolders are still to be learnt
    bool m_settling = false;       // the held events are handled as they are: what cannot be placed is dropped
};

int FanotifySource::mark(int fd, unsigned flags, std::uint64_t mask)
{
    // Through the descriptor: the folder marked is the one opened, whatever its name points at now.
    return fanotify_mark(m_fd.get(), flags | FAN_MARK_FILESYSTEM, mask, fd, nullptr) == 0 ? 0 : errno;
}

bool FanotifySource::start(FanotifyStart& why, std::vector<ChangeRecord>& out)
{
    const unsigned flags =
        FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME_TARGET | FAN_REPORT_PIDFD;
    m_fd.reset(fanotify_init(flags, O_RDONLY | O_LARGEFILE | O_CLOEXEC));
    if (m_fd.get() < 0) {
        const int err = errno;
        why.reason = ProgramsUnnamed::Unsupported;
        why.detail = err == EPERM
            ? "fanotify needs CAP_SYS_ADMIN"
            : "fanotify_init: " + errorText(err) + (err == EINVAL ? " (the kernel predates Linux 5.17)" : "");
        return false;
    }
    OwnedFd rootFd(fcntl(m_rootFd.get(), F_DUPFD_CLOEXEC, 0));
    if (rootFd.get() < 0) {
        why.reason = ProgramsUnnamed::Failed;
        why.detail = m_root + ": " + errorText(errno);
        return false;
    }
    const std::optional<FolderKey> rootKey = HandleFolders::keyOf(rootFd.get());
    m_markMask = wantedMask(m_mask);
    const int error = rootKey ? mark(rootFd.get(), FAN_MARK_ADD, m_markMask) : EOPNOTSUPP;
    if (error) {
        // These say that the file system cannot report file handles (or its id); others that marks
        // are not to be had here.
        const bool fileSystem = error == EXDEV || error == ENODEV || error == EOPNOTSUPP;
        why.reason = fileSystem ? ProgramsUnnamed::FileSystem : ProgramsUnnamed::Unsupported;
        why.detail = m_root + ": " +
            (rootKey ? "fanotify_mark: " + errorText(error) : std::string("the file system gives no file handles"));
        return false;
    }
    m_folders.setRoot(*rootKey);
    if (m_view)
        m_view->learn(*rootKey, m_rootFd.get());
    m_marked.emplace_back(fcntl(rootFd.get(), F_DUPFD_CLOEXEC, 0));
    m_folders.addFileSystem(rootFd.release());
    if (m_subTree)
        watchBeneath(out);
    return true;
}

void FanotifySource::listRoot()
{
    if (!keepsNames())
        return;
    OwnedFd fd(m_folders.open(m_folders.root(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return;
    const std::uint64_t before = horizon();
    m_names.listed(m_folders.root(), listFolder(fd.get(), true, false).entries, FolderNames::Listing::Walked, before);
}

std::uint64_t FanotifySource::horizon() const
{
    // The kernel counts each queued event as a bare metadata record here. Taken before the listing:
    // an event queued while it is read may be in it too, and is then told once more (as a
    // replacement), never lost.
    int queued = 0;
    if (ioctl(m_fd.get(), FIONREAD, &queued) != 0 || queued < 0)
        queued = 0;
    return m_eventsRead + static_cast<std::uint64_t>(queued) / FAN_EVENT_METADATA_LEN;
}

void FanotifySource::watchBeneath(std::vector<ChangeRecord>& out)
{
    // Each file system mounted beneath is marked too; pseudo file systems are left out, as the
    // inotify source leaves them out, and one that cannot be marked is told as not watched.
    SetupFindings findings;
    for (const MountBeneath& mnt : mountsBeneath(m_root)) {
        OwnedFd fd(open(mnt.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0)
            continue; // hidden by a later mount, or gone
        const std::string relative = mnt.path.substr(m_root.size());
        if (pseudoFileSystemName(fd.get())) {
            findings.leftOut(relative);
            continue;
        }
        if (!HandleFolders::keyOf(fd.get()) || mark(fd.get(), FAN_MARK_ADD, m_markMask) != 0) {
            diagnose("cannot watch " + mnt.path + ": its file system gives fanotify no file handles");
            findings.refused(relative);
            continue;
        }
        m_marked.emplace_back(fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
        m_folders.addFileSystem(fd.release());
    }
    findings.tell(m_generation, out);
    // A small tree is known whole before the first change (continueSetup makes the first slice);
    // a large one is walked on while the queue is empty, its changes reported meanwhile.
    m_walk.push_back(m_folders.root());
    if (m_looked)
        walkSome(std::chrono::milliseconds(50), 256);
}

// Learns where the folders beneath the watched one are, for a slice of time (but at least `atLeast`
// folders): an event that names a folder known this way needs no look at the disk, which shows
// where the folder is when the event is handled, not where it was when the event happened.
bool FanotifySource::walkSome(std::chrono::milliseconds slice, std::size_t atLeast)
{
    const auto until = std::chrono::steady_clock::now() + slice;
    for (std::size_t done = 0; !m_walk.empty(); ++done) {
        if (done >= atLeast && std::chrono::steady_clock::now() >= until)
            break;
        const FolderKey key = std::move(m_walk.back());
        m_walk.pop_back();
        // Folders of file systems not marked (pseudo file systems among them) cannot be opened here.
        OwnedFd fd(m_folders.open(key, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0)
            continue;
        // Asked now, while the folder surely is there: one removed with its contents later is then
        // known by the time its contents' removals are told.
        if (m_view)
            m_view->learn(key, fd.get());
        const std::uint64_t before = horizon();
        const FolderListing listing = listFolder(fd.get(), true, !keepsNames());
        // A folder whose names the events have kept since it was made knows them better.
        if (keepsNames() && !m_names.has(key))
            m_names.listed(key, listing.entries, FolderNames::Listing::Walked, before);
        for (const FolderEntry& e : listing.entries) {
            if (!e.isDir)
                continue;
            const OpenedFolder sub = openSubfolder(fd.get(), e.name);
            if (sub.fd < 0)
                continue;
            OwnedFd owned(sub.fd);
            const std::optional<FolderKey> subKey = HandleFolders::keyOf(sub.fd);
            if (subKey && m_folders.learnPlace(*subKey, key, e.name))
                m_walk.push_back(*subKey);
        }
    }
    return m_walk.empty();
}

void FanotifySource::reconfigure(bool subTree, std::uint32_t mask, std::vector<ChangeRecord>& out)
{
    const bool addsSubfolders = subTree && !m_subTree;
    const bool keptNames = keepsNames();
    m_subTree = subTree;
    m_mask = mask;
    const std::uint64_t wanted = wantedMask(mask);
    // Added first, then what is no longer asked for taken away: no gap in which a kind goes unseen.
    for (const OwnedFd& fd : m_marked) {
        mark(fd.get(), FAN_MARK_ADD, wanted);
        if (const std::uint64_t dropped = m_markMask & ~wanted & ~std::uint64_t(FAN_ONDIR))
            mark(fd.get(), FAN_MARK_REMOVE, dropped);
    }
    m_markMask = wanted;
    // Names kept while no filter asked for them were not followed: listed anew where that is cheap.
    if (keepsNames() != keptNames) {
        m_names.clear();
        if (!m_subTree)
            listRoot();
    }
    // The file systems beneath were not marked while subfolders were left out.
    if (addsSubfolders)
        watchBeneath(out);
}

bool FanotifySource::waitReadable(int timeoutMs) const
{
    return !m_queued.empty() || (waitForInput(m_fd.get(), timeoutMs) & POLLIN);
}

bool FanotifySource::readOnce(std::vector<ChangeRecord>& out)
{
    lookFirst();
    // Small reads: the kernel opens a pidfd for every event a read returns, and they must not
    // exhaust the descriptors. Several of them are handled together, so that a folder removed with
    // its contents is found by the removal events that follow its entries'.
    char buf[16 * 1024];
    m_events.clear();
    // What a test's read plan held back comes first, as the kernel would hand it over.
    m_events.swap(m_queued);
    constexpr int MaxReads = 16;
    int reads = 0;
    for (; reads < MaxReads; ++reads) {
        ssize_t n;
        do
            n = read(m_fd.get(), buf, sizeof buf);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            break;
        const auto size = static_cast<std::size_t>(n);
        // Within one read, events of one pid that came with a pidfd are of one process: two processes
        // of that number cannot both have been alive when the kernel opened the pidfds. It is read
        // once.
        std::unordered_map<std::int32_t, ChangeProgram> readNow;
        for (std::size_t at = 0; at + sizeof(fanotify_event_metadata) <= size;) {
            fanotify_event_metadata m;
            std::memcpy(&m, buf + at, sizeof m);
            if (m.event_len < sizeof m || m.metadata_len < sizeof m || at + m.event_len > size)
                break;
            if (m.vers == FANOTIFY_METADATA_VERSION) {
                Event e{m.mask, parseInfo(buf + at, m), {}};
                e.number = m_eventsRead++;
                // Read at once, whatever the event turns out to be: the pidfd is closed here.
                const auto known = e.info.pidfd >= 0 ? readNow.find(m.pid) : readNow.end();
                if (known != readNow.end()) {
                    close(e.info.pidfd);
                    e.program = known->second;
                } else if (mayBeWatched(e)) {
                    const bool withPidfd = e.info.pidfd >= 0;
                    e.program = programOfEvent(m.pid, e.info.pidfd);
                    if (withPidfd)
                        readNow.emplace(m.pid, e.program);
                } else {
                    if (e.info.pidfd >= 0)
                        close(e.info.pidfd);
                    e.program.pid = m.pid;
                }
                m_events.push_back(std::move(e));
            }
            at += m.event_len;
        }
    }
    bool cut = false;
    if (ReadCutter::on() && !m_events.empty()) {
        const std::size_t keep =
            m_cutter.handOver(m_events.size(), [this](std::size_t i) { return pid_t{m_events[i].program.pid}; });
        cut = keep < m_events.size();
        for (auto it = m_events.begin() + static_cast<std::ptrdiff_t>(keep); it != m_events.end(); ++it) {
            it->info.pidfd = FAN_NOPIDFD;
            m_queued.push_back(std::move(*it));
        }
        m_events.erase(m_events.begin() + static_cast<std::ptrdiff_t>(keep), m_events.end());
    }
    if (m_events.empty())
        return false;
    // Held events come first: they happened before anything read now.
    if (!m_held.empty()) {
        m_events.insert(m_events.begin(), std::make_move_iterator(m_held.begin()),
                        std::make_move_iterator(m_held.end()));
        m_held.clear();
    }
    // Renames that end the reads while more are queued wait for the next read: the last may be an
    // exchange's first half, whose partner would be there, and those before it tell with it what
    // happened (an exchange's halves are never parted). A read of renames only keeps all but the
    // last, or its last exchange, so that a burst of them is not held whole.
    std::vector<Event> last;
    if (reads == MaxReads || cut) {
        std::size_t from = m_events.size();
        while (from > 0 && (m_events[from - 1].mask & FAN_RENAME))
            --from;
        if (from == 0 && m_events.size() > 1)
            from =
                isExchange(m_events[m_events.size() - 2], m_events.back()) ? m_events.size() - 2 : m_events.size() - 1;
        last.assign(std::make_move_iterator(m_events.begin() + static_cast<std::ptrdiff_t>(from)),
                    std::make_move_iterator(m_events.end()));
        m_events.erase(m_events.begin() + static_cast<std::ptrdiff_t>(from), m_events.end());
    }
    handleAll(out);
    m_held.insert(m_held.end(), std::make_move_iterator(last.begin()), std::make_move_iterator(last.end()));
    // A file system that stays busy never lets the queue drain: what was left out is told anyway.
    if (!m_notShown.empty() && std::chrono::steady_clock::now() - m_notShownSince >= NotShownAtMost)
        tellNotShown(out);
    return true;
}

// A folder that was there before watching began and is removed (or moved away) before its first
// event is handled cannot be found on the disk; the event that removes it tells where it was. When
// that event is not read yet, the events from the first that names such a folder on are held for
// the next read (the worker waits briefly for it, as for a rename's second half).
void FanotifySource::handleAll(std::vector<ChangeRecord>& out)
{
    for (const Event& e : m_events) {
        if (!(e.mask & FAN_ONDIR) || !e.info.target)
            continue;
        if ((e.mask & FAN_DELETE) && e.info.folder)
            m_folders.hint(*e.info.target, *e.info.folder, e.info.name);
        else if ((e.mask & FAN_RENAME) && e.info.oldFolder)
            m_folders.hint(*e.info.target, *e.info.oldFolder, e.info.oldName);
    }
    m_renamesLeft.clear();
    m_lastOf.clear();
    for (const Event& e : m_events) {
        if ((e.mask & FAN_RENAME) && e.info.target)
            ++m_renamesLeft[*e.info.target];
    }
    std::size_t tail = m_events.size(); // where removals moved to the end of the read begin
    for (std::size_t i = 0; i < m_events.size(); ++i) {
        if (i + 1 < m_events.size() && m_events[i].exchange == Exchange::No &&
            isExchange(m_events[i], m_events[i + 1])) {
            if (arrivesBeforeItsExchange(m_events[i]))
                std::swap(m_events[i], m_events[i + 1]);
            m_events[i].exchange = Exchange::First;
            m_events[i + 1].exchange = Exchange::Second;
        }
        splitMergedRemoval(i, tail);
        m_names.handling(m_events[i].number);
        if (!handle(m_events[i], out)) {
            m_held.assign(std::make_move_iterator(m_events.begin() + static_cast<std::ptrdiff_t>(i)),
                          std::make_move_iterator(m_events.end()));
            m_held.front().held = true;
            break;
        }
        if ((m_events[i].mask & FAN_RENAME) && m_events[i].info.target)
            --m_renamesLeft[*m_events[i].info.target];
        // (An event put in the read moves those after it along, removals moved to the end too.)
        if (repeatMergedRename(i, out))
            ++tail;
        if (m_events[i].info.target)
            m_lastOf[*m_events[i].info.target] = i;
    }
    for (const auto& [entry, at] : m_lastOf) {
        if (m_events[at].mask & FAN_RENAME)
            m_renamedBefore.insert_or_assign(entry, m_events[at]);
        else
            m_renamedBefore.erase(entry);
    }
    m_folders.clearHints();
    m_events.clear();
}

// The kernel merges the queued events of one entry made by one process: an entry made (and filled)
// and removed again before the read comes as one event made-and-removed, ahead of the events of
// what it held and of its own renames in between. Its removal is told after the rest of the read
// and after the entry's own last rename, but before a new entry of the same name or the removal of
// its own folder, and after the removals of folders it held. (A rename of its folder moves it
// along in the log, too.)
void FanotifySource::splitMergedRemoval(std::size_t i, std::size_t& tail)
{
    Event& e = m_events[i];
    if (!(e.mask & FAN_CREATE) || !(e.mask & FAN_DELETE) || !e.info.folder)
        return;
    // A file holds nothing: its removal needs moving only past renames of its own, which are rare
    // (files made and removed at once are not: compilers and package managers make thousands).
    if (!(e.mask & FAN_ONDIR)) {
        const auto renames = e.info.target ? m_renamesLeft.find(*e.info.target) : m_renamesLeft.end();
        if (renames == m_renamesLeft.end() || renames->second == 0)
            return;
    }
    Event removal{FAN_DELETE | (e.mask & FAN_ONDIR), e.info, e.program, e.held, Exchange::No, e.number};
    e.mask &= ~std::uint64_t(FAN_DELETE);
    // After the entry's own renames (the status changes that follow come with its removal).
    std::size_t from = i + 1;
    if (e.info.target) {
        for (std::size_t j = i + 1; j < tail; ++j) {
            if ((m_events[j].mask & FAN_RENAME) && m_events[j].info.target == e.info.target)
                from = j + 1;
        }
        // Not between the two halves of an exchange, which are told as a pair.
        if (from > i + 1 && from < tail && isExchange(m_events[from - 1], m_events[from]))
            ++from;
    }
    std::size_t at = tail;
    for (std::size_t j = from; j < tail; ++j) {
        const Event& later = m_events[j];
        const bool takesName =
            ((later.mask & FAN_CREATE) && later.info.folder == e.info.folder && later.info.name == e.info.name) ||
            ((later.mask & FAN_RENAME) && later.info.newFolder == e.info.folder && later.info.newName == e.info.name);
        // Nor after its folder is removed.
        const bool takesFolder = (later.mask & FAN_DELETE) && later.info.target == e.info.folder;
        if (takesName || takesFolder) {
            at = j > from && isExchange(m_events[j - 1], later) ? j - 1 : j;
            break;
        }
    }
    m_events.insert(m_events.begin() + static_cast<std::ptrdiff_t>(at), std::move(removal));
    if (at < tail)
        ++tail;
}

void FanotifySource::settleHeld(std::vector<ChangeRecord>& out)
{
    m_events.swap(m_held);
    m_held.clear();
    m_settling = true;
    handleAll(out);
    m_settling = false;
}

std::optional<std::string> FanotifySource::watchedPath(const FolderKey& folder)
{
    if (!m_subTree)
        return folder == m_folders.root() ? std::optional<std::string>(std::string()) : std::nullopt;
    HandleFolders::Place p = m_folders.place(folder);
    if (p.where == HandleFolders::Where::Unknown)
        m_unplaced = true;
    if (p.where != HandleFolders::Where::Inside)
        return std::nullopt;
    return std::move(p.path);
}

bool FanotifySource::handle(Event& e, std::vector<ChangeRecord>& out)
{
    m_unplaced = false;
    const Event* m = &e;
    EventInfo& info = e.info;
    const ChangeProgram& program = e.program;
    if (m->mask & FAN_Q_OVERFLOW) {
        m_names.clear();
        emit(out, caOverflow, {}, {});
        return true;
    }
    const bool isDir = m->mask & FAN_ONDIR;
    // A folder's mode, owner or access list may have changed what the user may see in it.
    if (m_view && isDir && (m->mask & (FAN_ATTRIB | FAN_DELETE))) {
        if (info.target)
            m_view->forget(*info.target);
        if (info.folder && info.name == ".")
            m_view->forget(*info.folder);
    }
    if (m->mask & FAN_RENAME)
        return handleRename(e, out);
    if (!info.folder)
        return true;
    // An event on a folder itself names it "." in itself: it is told as an entry of its parent, and
    // only under the attribute filters: the kernel also reports a folder's own link count, which
    // changes with every subfolder made or removed and with a folder renamed over it.
    if (info.name == ".") {
        if (!FilterKinds(m_mask).statusChanges())
            return true;
        const auto parent = m_folders.parentOf(*info.folder);
        if (!parent)
            return true; // the watched folder's own, or one no longer to be found
        info.folder = parent->first;
        info.name = parent->second;
    }
    // The picture follows every folder that is made, wherever; a folder made outside may be moved in.
    if (isDir && (m->mask & FAN_CREATE) && info.target)
        m_folders.setPlace(*info.target, *info.folder, info.name);
    const std::optional<std::string> at = watchedPath(*info.folder);
    if (m_unplaced && !m_settling && !e.held)
        return false;
    if (isDir && (m->mask & FAN_DELETE) && info.target)
        m_folders.forget(*info.target);
    if (inDoubt(*info.folder)) {
        // Its listing shows the names this event gives or takes; a change to an entry the log holds
        // is told, since no listing shows it.
        if (at && !(m->mask & (FAN_CREATE | FAN_DELETE)) && logHolds(*info.folder, info.name, *at) &&
            tellsChange(e, *info.folder, info.name, isDir))
            tell(out, caModified, *info.folder, *at, info.name, program);
        return true;
    }
    // Merged events of one entry: made, then changed, then removed (the kernel merges only the
    // events of one and the same file, which cannot be made after it was removed). The names the
    // log holds follow them, wherever the folder is: it may be moved in later.
    const FolderNames::Told before = m_names.told(*info.folder, info.name);
    const bool replaced = (m->mask & FAN_CREATE) && before == FolderNames::Told::Yes;
    // An entry the log does not hold was gone by a listing already (which the kernel can show a
    // moment before it queues the event): nothing is told of it.
    const bool inLog = (m->mask & FAN_CREATE) || before != FolderNames::Told::No;
    if (m->mask & FAN_CREATE) {
        m_names.add(*info.folder, info.name, isDir);
        if (isDir && info.target)
            m_names.made(*info.target);
    }
    if (m->mask & FAN_DELETE) {
        m_names.remove(*info.folder, info.name);
        if (isDir && info.target)
            m_names.forget(*info.target);
    }
    if (!at)
        return true;
    // A folder made where the user may look is asked about at once, while it surely is there.
    if (m_view && isDir && (m->mask & FAN_CREATE) && !(m->mask & FAN_DELETE) && info.target) {
        OwnedFd made(m_folders.open(*info.target, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (made.get() >= 0)
            m_view->learn(*info.target, made.get());
    }
    if ((m->mask & FAN_CREATE) && tellsNames(isDir)) {
        // An entry of that name was replaced unseen (by a link or rename from outside, whose
        // removal of the old one the kernel does not report).
        if (replaced)
            tell(out, caRemoved, *info.folder, *at, info.name, program);
        tell(out, caAdded, *info.folder, *at, info.name, program);
    }
    if (inLog && tellsChange(e, *info.folder, info.name, isDir))
        tell(out, caModified, *info.folder, *at, info.name, program);
    if (inLog && (m->mask & FAN_DELETE) && tellsNames(isDir))
        tell(out, caRemoved, *info.folder, *at, info.name, program);
    return true;
}

bool FanotifySource::tellsChange(const Event& e, const FolderKey& folder, const std::string& name, bool isDir) const
{
    const FilterKinds kinds(m_mask);
    return ((e.mask & FAN_MODIFY) && kinds.writes()) || ((e.mask & FAN_ATTRIB) && tellsAttrib(folder, name)) ||
        ((e.mask & FAN_ACCESS) && kinds.accesses() && !ownListing(e.program.pid, isDir));
}

bool FanotifySource::inDoubt(const FolderKey& folder) const
{
    if (!m_names.anyInDoubt())
        return false;
    if (m_names.inDoubt(folder))
        return true;
    return !m_folders.walkUp(folder, [this](const FolderKey&, const FolderKey& parent, const std::string&) {
        return !m_names.inDoubt(parent);
    });
}

bool FanotifySource::logHolds(const FolderKey& folder, const std::string& name, const std::string& path) const
{
    if (const std::string* toldAt = m_names.toldAt(folder))
        return *toldAt == path && m_names.told(folder, name) == FolderNames::Told::Yes;
    if (m_names.told(folder, name) == FolderNames::Told::No)
        return false;
    return m_folders.walkUp(folder, [this](const FolderKey&, const FolderKey& parent, const std::string& link) {
        return m_names.told(parent, link) != FolderNames::Told::No;
    });
}

bool FanotifySource::repeatMergedRename(std::size_t i, std::vector<ChangeRecord>& out)
{
    const Event& back = m_events[i];
    if (!(back.mask & FAN_RENAME) || back.exchange == Exchange::First || !back.info.target || !back.info.oldFolder ||
        !back.info.newFolder)
        return false;
    const FolderKey& entry = *back.info.target;
    // The entry's event before this one must be the rename this one undoes, in this read or an
    // earlier one.
    const auto before = m_lastOf.find(entry);
    const auto earlier = before == m_lastOf.end() ? m_renamedBefore.find(entry) : m_renamedBefore.end();
    if (before == m_lastOf.end() && earlier == m_renamedBefore.end())
        return false;
    // (That one may be half of an exchange; the repeat merged into it was a rename of its own.)
    const Event& first = before != m_lastOf.end() ? m_events[before->second] : earlier->second;
    if (!(first.mask & FAN_RENAME) || first.info.oldFolder != back.info.newFolder ||
        first.info.oldName != back.info.newName || first.info.newFolder != back.info.oldFolder ||
        first.info.newName != back.info.oldName)
        return false;
    // Where the entry is at its next event of this read, or else on the disk now.
    std::optional<bool> again;
    for (std::size_t k = i + 1; k < m_events.size() && !again; ++k) {
        const Event& next = m_events[k];
        if (!next.info.target || *next.info.target != entry)
            continue;
        const bool renamed = next.mask & FAN_RENAME;
        const std::optional<FolderKey>& folder = renamed ? next.info.oldFolder : next.info.folder;
        const std::string& name = renamed ? next.info.oldName : next.info.name;
        again = folder == first.info.newFolder && name == first.info.newName;
    }
    if (!again)
        again = isAt(entry, *first.info.newFolder, first.info.newName) &&
            !isAt(entry, *back.info.newFolder, back.info.newName);
    if (!*again)
        return false;
    Event repeat{first.mask, first.info, first.program, true, Exchange::No, back.number};
    repeat.info.pidfd = FAN_NOPIDFD;
    if (back.exchange == Exchange::Second) {
        // Undone by an exchange, the repeat may have been an exchange's half too, whose other half
        // is a rename of its own later in the read: the two are told as the exchange they were.
        const EventInfo& r = repeat.info;
        for (std::size_t j = i + 1; j < m_events.size(); ++j) {
            Event& other = m_events[j];
            if (!(other.mask & FAN_RENAME) || other.exchange != Exchange::No || !other.info.target ||
                *other.info.target == entry || other.info.oldFolder != r.newFolder || other.info.oldName != r.newName ||
                other.info.newFolder != r.oldFolder || other.info.newName != r.oldName)
                continue;
            other.exchange = Exchange::First;
            repeat.exchange = Exchange::Second;
            ++m_renamesLeft[entry];
            m_events.insert(m_events.begin() + static_cast<std::ptrdiff_t>(j) + 1, std::move(repeat));
            return true;
        }
    }
    handle(repeat, out);
    return false;
}

bool FanotifySource::isAt(const FolderKey& target, const FolderKey& folder, const std::string& name) const
{
    OwnedFd entry(m_folders.open(target, O_PATH | O_CLOEXEC));
    OwnedFd dir(m_folders.open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat is;
    struct stat there;
    return entry.get() >= 0 && dir.get() >= 0 && fstat(entry.get(), &is) == 0 &&
        fstatat(dir.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && is.st_dev == there.st_dev &&
        is.st_ino == there.st_ino;
}

bool FanotifySource::isExchange(const Event& first, const Event& second)
{
    const EventInfo& a = first.info;
    const EventInfo& b = second.info;
    if (!(first.mask & FAN_RENAME) || !(second.mask & FAN_RENAME) || !a.oldFolder || !a.newFolder || !b.oldFolder ||
        !b.newFolder)
        return false;
    if (*a.oldFolder != *b.newFolder || a.oldName != b.newName || *a.newFolder != *b.oldFolder ||
        a.newName != b.oldName)
        return false;
    return !a.target || !b.target || *a.target != *b.target;
}

bool FanotifySource::arrivesBeforeItsExchange(const Event& first)
{
    const EventInfo& a = first.info;
    const bool savedUnplaced = m_unplaced;
    const bool arrives = !watchedPath(*a.oldFolder) && watchedPath(*a.newFolder);
    m_unplaced = savedUnplaced;
    return arrives;
}

bool FanotifySource::mayBeWatched(const Event& e) const
{
    const auto outside = [this](const std::optional<FolderKey>& folder) {
        if (!folder)
            return true;
        if (!m_subTree)
            return *folder != m_folders.root();
        return m_folders.knownWhere(*folder) == HandleFolders::Where::Outside;
    };
    if (e.mask & FAN_Q_OVERFLOW)
        return false;
    // A change of status the filter does not ask for is read only for what the user may see.
    if ((e.mask & ~std::uint64_t(FAN_ONDIR)) == FAN_ATTRIB && !FilterKinds(m_mask).readsStatus())
        return false;
    if (e.mask & FAN_RENAME)
        return !outside(e.info.oldFolder) || !outside(e.info.newFolder);
    // A folder's own event is about an entry of its parent.
    return e.info.name == "." || !outside(e.info.folder);
}

// A status change is a "last write" only when it set the last-write time: a mode or owner change
// leaves that time older than the change time.
bool FanotifySource::tellsAttrib(const FolderKey& folder, const std::string& name) const
{
    const FilterKinds kinds(m_mask);
    if (kinds.statusChanges())
        return true;
    if (!kinds.touchesOnly())
        return false;
    OwnedFd fd(m_folders.open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd.get() >= 0 && writeTimeIsLatestChange(fd.get(), name.c_str());
}

void FanotifySource::reportContents(int fd, const std::string& path, int depth, std::optional<std::string> hiddenIn,
                                    std::vector<ChangeRecord>& out)
{
    // Deeper than any real tree: this only bounds the work.
    if (depth > 256)
        return;
    // The user sees what a folder holds by listing it.
    if (m_view && !hiddenIn && !CallerView::mayList(fd))
        hiddenIn = ancestorPath(path, 0);
    const std::uint64_t before = horizon();
    const FolderListing listing = listFolder(fd, true, false);
    // Events read or queued by now may have made these entries: they are not told again.
    if (const std::optional<FolderKey> key = HandleFolders::keyOf(fd); key && keepsNames())
        m_names.listed(*key, listing.entries, FolderNames::Listing::Told, before, path);
    for (const FolderEntry& e : listing.entries) {
        if (tellsNames(e.isDir)) {
            if (hiddenIn)
                leaveOut(*hiddenIn);
            else
                emit(out, caAdded, path + e.name, {});
        }
        if (e.isDir) {
            const OpenedFolder sub = openSubfolder(fd, e.name);
            if (sub.fd >= 0) {
                OwnedFd owned(sub.fd);
                reportContents(sub.fd, path + e.name + "/", depth + 1, hiddenIn, out);
            }
        }
    }
}

std::optional<std::string> FanotifySource::hiddenAt(const FolderKey& folder, const std::string& at)
{
    if (!m_view)
        return std::nullopt;
    const std::optional<std::size_t> up = m_view->topmostHidden(folder);
    if (!up)
        return std::nullopt;
    return ancestorPath(at, *up);
}

void FanotifySource::tell(std::vector<ChangeRecord>& out, ChangeAction action, const FolderKey& folder,
                          const std::string& at, const std::string& name, const ChangeProgram& program)
{
    if (const std::optional<std::string> hidden = hiddenAt(folder, at)) {
        m_renameBack.toldOther();
        leaveOut(*hidden);
        return;
    }
    emit(out, action, at + name, program);
}

void FanotifySource::leaveOut(const std::string& folder)
{
    if (m_notShown.empty())
        m_notShownSince = std::chrono::steady_clock::now();
    const auto [it, first] = m_notShown.try_emplace(folder, 0);
    if (first)
        m_notShownOrder.push_back(folder);
    if (it->second < UINT32_MAX)
        ++it->second;
}

bool FanotifySource::tellNotShown(std::vector<ChangeRecord>& out)
{
    if (m_notShownOrder.empty())
        return false;
    for (std::string& folder : m_notShownOrder) {
        const std::uint32_t count = m_notShown[folder];
        out.push_back(ChangeRecord{caNotShown, m_generation, std::move(folder), count, {}});
    }
    m_notShown.clear();
    m_notShownOrder.clear();
    return true;
}

bool FanotifySource::handleRename(Event& e, std::vector<ChangeRecord>& out)
{
    EventInfo& info = e.info;
    const ChangeProgram& program = e.program;
    const bool isDir = e.mask & FAN_ONDIR;
    if (!info.oldFolder || !info.newFolder)
        return true;
    // Both places as they were before the move: the moved folder is in neither path.
    const std::optional<std::string> from = watchedPath(*info.oldFolder);
    const std::optional<std::string> to = watchedPath(*info.newFolder);
    if (m_unplaced && !m_settling && !e.held)
        return false;
    if (isDir && info.target)
        m_folders.setPlace(*info.target, *info.newFolder, info.newName);
    // A side in a folder in doubt is in that folder's listing already.
    const bool fromDoubt = from && inDoubt(*info.oldFolder);
    const bool toDoubt = to && inDoubt(*info.newFolder);
    if ((fromDoubt || !from) && (toDoubt || !to))
        return true;
    const bool fromInLog = from && !fromDoubt && m_names.told(*info.oldFolder, info.oldName) != FolderNames::Told::No;
    const bool toInLog = to && !toDoubt && m_names.told(*info.newFolder, info.newName) == FolderNames::Told::Yes;
    // An exchange's second half leaves its old name to the first half's entry.
    if (!fromDoubt && e.exchange != Exchange::Second)
        m_names.remove(*info.oldFolder, info.oldName);
    if (!toDoubt)
        m_names.add(*info.newFolder, info.newName, isDir);
    if (!tellsNames(isDir))
        return true;
    if (fromInLog && to && !toDoubt) {
        // Between a place the user may look and one the user may not, the entry leaves or comes.
        const std::optional<std::string> fromHidden = hiddenAt(*info.oldFolder, *from);
        const std::optional<std::string> toHidden = hiddenAt(*info.newFolder, *to);
        if (fromHidden || toHidden) {
            tell(out, caRemoved, *info.oldFolder, *from, info.oldName, program);
            if (!toHidden || toHidden != fromHidden)
                tell(out, caAdded, *info.newFolder, *to, info.newName, program);
            return true;
        }
        std::string oldPath = *from + info.oldName;
        std::string newPath = *to + info.newName;
        // The same entry straight back after a rename the other way: the two would read as an
        // exchange.
        if (e.exchange == Exchange::No && info.target && m_renameBack.reverses(oldPath, newPath, *info.target)) {
            emit(out, caRemoved, std::move(oldPath), program);
            emit(out, caAdded, newPath, program);
            // Told as arriving, a folder is told with what it holds.
            if (isDir && m_subTree) {
                OwnedFd fd(m_folders.open(*info.target, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (fd.get() >= 0)
                    reportContents(fd.get(), newPath + "/", 0, hiddenAt(*info.newFolder, *to), out);
            }
            return true;
        }
        // Over an entry the log holds, too: a rename says that one is gone.
        emit(out, caOldName, oldPath, program);
        emit(out, caNewName, newPath, program);
        if (info.target)
            m_renameBack.renamed(std::move(oldPath), std::move(newPath), *info.target, e.exchange != Exchange::No);
        else
            m_renameBack.toldOther();
    } else if (fromInLog) {
        // An exchange's second half leaves nothing behind: its old name holds the first's entry.
        if (e.exchange != Exchange::Second)
            tell(out, caRemoved, *info.oldFolder, *from, info.oldName, program);
    } else if (to && !toDoubt) {
        if (toInLog) // replaced unseen: the kernel reports only the entry that came
            tell(out, caRemoved, *info.newFolder, *to, info.newName, program);
        tell(out, caAdded, *info.newFolder, *to, info.newName, program);
        // None of what a folder brings in was in the tree before: the log names it all.
        if (isDir && m_subTree && info.target) {
            OwnedFd fd(m_folders.open(*info.target, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (fd.get() >= 0)
                reportContents(fd.get(), *to + info.newName + "/", 0, hiddenAt(*info.newFolder, *to), out);
            else if (keepsNames()) // gone already: what its events tell is of nothing the log holds
                m_names.listed(*info.target, {}, FolderNames::Listing::Told, horizon(), *to + info.newName + "/");
        }
    }
    return true;
}

} // namespace

FanotifyStart createFanotifySource(int rootFd, bool subTree, std::uint32_t mask, std::uint64_t generation,
                                   FanotifyView view, FanotifyLook look, std::vector<ChangeRecord>& out)
{
    FanotifyStart start;
    OwnedFd fd(rootFd);
    // Where the descriptor is, for the mount table and messages: not what a name points at now.
    std::string root = linkTarget("/proc/self/fd/" + std::to_string(fd.get()));
    if (root.empty() || root.front() != '/') {
        start.reason = ProgramsUnnamed::Failed;
        start.detail = "cannot tell where the watched folder is";
        return start;
    }
    if (root.back() != '/')
        root += '/';
    auto source = std::make_unique<FanotifySource>(std::move(fd), std::move(root), subTree, mask, generation, view);
    std::vector<ChangeRecord> found;
    if (!source->start(start, found))
        return start;
    if (look == FanotifyLook::Now)
        source->lookFirst();
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    start.source = std::move(source);
    return start;
}

FanotifyStart createFanotifySource(const std::string& root, bool subTree, std::uint32_t mask, std::uint64_t generation,
                                   std::vector<ChangeRecord>& out)
{
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        FanotifyStart start;
        start.reason = ProgramsUnnamed::Failed;
        start.detail = root + ": " + errorText(errno);
        return start;
    }
    return createFanotifySource(fd, subTree, mask, generation, FanotifyView::Everything, FanotifyLook::Now, out);
}
