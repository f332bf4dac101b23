#pragma once
// The Linux change source behind one worker: an inotify instance with one watch per watched folder,
// turning the kernel's events into change records (relative names, renames paired by cookie).
//
// Each watch is anchored to its folder's identity (device and inode): a subfolder is opened by name
// relative to its parent's descriptor, never by path, and watched through that descriptor. Paths
// are derived from the picture of the watched folders (WatchTree) when an event is reported, and
// every change of that picture is reported too, so that the changes reported since watching began,
// replayed onto the tree as it was, give the tree as it is.
//
// What the disk shows is the state of now, while the events being handled tell of the past: a
// folder that events bring into the tree is therefore looked at once the whole read is handled
// (a pending folder), not at its own event, when later events of the same read (or still queued,
// which are read ahead to see) may rename, replace or exchange it. Where a read ends is the
// kernel's choice: a read that ends with renames waits for what follows them. Where the picture is
// in doubt (a known folder seen at an unexpected place, a failed open, an overflow), the folder is
// listed again once the kernel queue is empty, and the difference is reported.
//
// Not thread-safe: the worker makes every call under its own lock, from either thread (a re-configure
// on the main thread also reads what the kernel holds before it changes the watches).

#include "platform/ChangeSource.h"
#include "platform/linux/FolderAccess.h"
#include "platform/linux/ReadSplits.h"
#include "platform/linux/inotify/FolderMarks.h"
#include "platform/linux/inotify/FolderReach.h"
#include "platform/linux/inotify/MovePairing.h"
#include "platform/linux/inotify/RecentWrites.h"
#include "platform/linux/inotify/SetupWalk.h"
#include "platform/linux/inotify/WatchTree.h"
#include "platform/linux/ledger/RenameBack.h"
#include "platform/linux/ledger/SetupFindings.h"
#include "platform/linux/ledger/ToldNames.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class InotifySource : public ChangeSource {
public:
    // Root ends in "/". Mask is the documented filter mask (filtersToMask). A folder that cannot be
    // watched leaves the source idle (waitHandle() not valid); nothing is thrown for file-system
    // failures.
    InotifySource(std::string root, bool subTree, std::uint32_t mask, std::uint64_t generation,
                  std::vector<ChangeRecord>& out);
    ~InotifySource() override;
    InotifySource(const InotifySource&) = delete;
    InotifySource& operator=(const InotifySource&) = delete;

    // The descriptor to wait on, or -1 while nothing is watched.
    WaitHandle waitHandle() const override { return {m_fd}; }
    bool watching() const { return m_fd >= 0 && m_tree.root() >= 0; }

    // New options for the same folder; pending kernel events are kept.
    void reconfigure(bool subTree, std::uint32_t mask, std::vector<ChangeRecord>& out) override;

    // One read of what the kernel has queued, translated into out. False when nothing was queued.
    bool readOnce(std::vector<ChangeRecord>& out) override;
    // Held: a rename's old-name half that ended the last read, whose new-name half may still be on
    // its way (or a whole rename that did: the reverse rename of an exchange may open the next read).
    bool holdsEvents() const override { return m_pendingMove.has_value(); }
    // Waits up to timeoutMs for more events; true when some are ready.
    bool waitReadable(int timeoutMs) const override;
    // The partner never came: the entry left the watched tree.
    void settleHeld(std::vector<ChangeRecord>& out) override;
    // The kernel queue was found empty: every event older than the last scan has been seen, and the
    // folders in doubt are listed again. True when that added records or may have queued events.
    bool queueDrained(std::vector<ChangeRecord>& out) override;

    // Setting up (InotifySetup.cpp): the walk below the root that the constructor (or a reconfigure
    // that adds the subfolders) leaves unfinished once its budget is spent.
    bool setupDone() const override { return !m_setup; }
    bool continueSetup(std::vector<ChangeRecord>& out, const std::atomic<bool>& cancel) override;
    std::size_t foldersWatched() const override { return m_tree.size(); }

    // Translation of the documented filter mask into inotify flags (only the reported kinds).
    static std::uint32_t userFlags(std::uint32_t mask);

    // Caps how many bytes one read may take, so that tests can make the kernel split a burst at
    // every event. 0 restores the normal size.
    static void setReadLimitForTests(std::size_t bytes);

private:
    using PendingFolder = FolderMarks::PendingFolder;
    using Marks = FolderMarks::Marks;
    using Walk = SetupWalk;
    // An old-name half that ended a read, or a whole rename that did (the reverse rename of an
    // exchange may open the next read).
    struct PendingMove {
        int wd = -1;
        std::uint32_t cookie = 0;
        bool isDir = false;
        std::string name;
        struct NewName {
            int wd = -1;
            std::uint32_t mask = 0;
            std::string name;
            int movedSelf = -1; // the watch of the moved folder's own event after it
        };
        std::optional<NewName> to;
    };
    // A subfolder opened and watched.
    struct Watched {
        int wd = -1;
        int fd = -1;        // the caller's to close
        bool isNew = false; // false: the kernel handed back a watch already known
    };

    // rel followed by name, in one allocation.
    static std::string joined(const std::string& rel, std::string_view name);
    void openInstance(std::vector<ChangeRecord>& out);
    std::uint32_t kernelMask() const;
    bool reportsNames(bool isDir) const;
    void report(std::vector<ChangeRecord>& out, ChangeAction action, std::string name);
    bool reportRename(std::vector<ChangeRecord>& out, std::string from, std::string to, bool exchanged);
    void reportOverflowOnce(std::vector<ChangeRecord>& out);
    void refuse(int parent, const std::string& name, int error, std::vector<ChangeRecord>& out);

    // The entries the reports have told of (InotifyEntries.cpp).
    bool known(int wd, std::string_view name) const;
    void enter(int wd, std::string_view name, bool isDir);
    std::optional<bool> leave(int wd, std::string_view name); // whether it was a folder; none: unknown
    void gain(std::vector<ChangeRecord>& out, int wd, std::string_view name, bool isDir);
    void lose(std::vector<ChangeRecord>& out, int wd, std::string_view name);
    void arrive(std::vector<ChangeRecord>& out, int wd, std::string_view name, bool isDir);
    bool renameEntry(std::vector<ChangeRecord>& out, int fromWd, std::string_view from, int toWd, std::string_view to,
                     bool isDir);
    // The names of the folder wd listed as fd, entered as told of without a report; its subfolders.
    std::vector<FolderEntry> subfoldersOf(int wd, int fd, bool fresh);

    // Marks.
    Marks& marks(int wd);
    Marks* marksIf(int wd);
    bool dropScanned(int wd, const std::string& name);
    std::optional<PendingFolder> takePending(int wd, const std::string& name);
    void setPending(int wd, const std::string& name, PendingFolder p);
    // A folder came into the picture by the event being handled: looked at now, unless a later
    // event of this read names it again (it may be renamed, replaced or exchanged meanwhile).
    void arrived(int wd, const std::string& name, PendingFolder p, std::vector<ChangeRecord>& out);
    bool mentionedLater(int wd, const std::string& name);
    bool moreQueued() const;
    bool mentionedQueued(int wd, const std::string& name);

    // Descriptors and identity.
    int folderFd(int wd);
    std::optional<Watched> watchChild(int parent, int parentFd, const std::string& name,
                                      std::vector<ChangeRecord>& out);
    FolderListing listOwn(int wd, int fd, bool fresh, bool foldersOnly);
    void doubt(int wd);
    // Drops the node and everything beneath it; with unwatch their kernel watches too.
    void dropFolder(int wd, bool unwatch);
    // The folder's place is no longer what the picture says: its removal is reported, and it is
    // cut off until a listing finds it again.
    void displaceReported(int wd, std::vector<ChangeRecord>& out);
    void dropEverything();

    // Setting up (InotifySetup.cpp).
    void startSetup(std::vector<ChangeRecord>& out);
    void beginWalk(Walk& walk, int wd, int fd);
    bool walkStep(Walk& walk, std::vector<ChangeRecord>& out); // false: nothing left
    std::vector<FolderEntry> checkTimes(Walk& walk, int wd, int fd, std::vector<ChangeRecord>& out);
    void endWalk(Walk& walk, std::vector<ChangeRecord>& out);
    bool leavesOut(int parent, const std::string& name, int fd, const FolderId& id, std::vector<ChangeRecord>& out);
    bool scanNewFolder(int wd, int fd, bool fresh, std::vector<ChangeRecord>& out); // false: the folder was gone
    void resolvePending(bool drained, std::vector<ChangeRecord>& out);
    bool resolveOne(int parent, const std::string& name, const PendingFolder& p, bool drained,
                    std::vector<ChangeRecord>& out);
    bool scannedAs(int wd, const std::string& name, const ino_t* moved);
    void reconcile(std::vector<ChangeRecord>& out);
    using IdMap = std::unordered_map<FolderId, int, FolderIdHash>;
    void reconcileFolder(int wd, const IdMap& ids, std::vector<ChangeRecord>& out);

    std::size_t offsetOf(std::size_t index) const;
    void readAgain(std::size_t from, std::size_t total);
    std::size_t holdBack(std::size_t total); // the bytes left in the read
    void carryMoveTail(std::size_t total, std::size_t room);
    void handle(std::size_t index, std::vector<ChangeRecord>& out); // the event m_batch[index]
    void moveHalves(const InotifyEvent& ev, const MovePairing::Match& match, std::vector<ChangeRecord>& out);
    void settlePendingMove(const PendingMove& p, bool readFollows, std::vector<ChangeRecord>& out);
    void attributeChange(int wd, const std::string& rel, const InotifyEvent& ev, std::vector<ChangeRecord>& out);
    bool tellsTouches() const;
    void noteWrite(int wd, const InotifyEvent& ev);
    bool wasExchange(const MovePairing::Match& m);
    bool existsAfter(const InotifyEvent& y, std::size_t from);
    void exchange(const InotifyEvent& a, const InotifyEvent& b, bool bIsDir, std::vector<ChangeRecord>& out);
    void forgetReplaced(int wd, const std::string& name, std::vector<ChangeRecord>& out);
    void movedIn(int wd, const std::string& name, bool isDir, std::vector<ChangeRecord>& out);
    void arrivalMerged(int wd, const std::string& name, std::vector<ChangeRecord>& out);
    void moveFrom(int wd, const std::string& name, bool isDir, const InotifyEvent* to, std::vector<ChangeRecord>& out);

    std::string m_root;
    bool m_subTree;
    std::uint32_t m_mask;
    std::uint64_t m_generation;
    int m_fd = -1;
    int m_rootFd = -1;
    bool m_limitReported = false;
    WatchTree m_tree;
    // The entries told of, by watch.
    ToldNames<int> m_told;
    FolderMarks m_marks;
    FolderReach m_reach{m_tree};  // descriptors of recently used folders
    std::vector<int> m_doubts;    // folders to list again once the queue is empty
    std::uint64_t m_listings = 0; // listings made, whose own accesses may be queued
    std::vector<int> m_pendingIn; // folders with pending subfolders, to look at after the read
    std::optional<PendingMove> m_pendingMove;
    // The rename reported last, when nothing was reported after it.
    RenameBack<AnyEntry> m_renameBack;
    // Keys of the entries made or written last, to tell a touch from a change right after them.
    RecentWrites m_recentWrites;
    std::unique_ptr<char[]> m_buffer;
    // The events of the current read; kept between reads so that a burst does not grow it afresh.
    std::vector<InotifyEvent> m_batch;
    MovePairing m_pairing;
    // Events read that wait for the next read, as read: the renames that ended a read, those read
    // ahead to see whether they name a new folder, and those a test's read plan (ReadSplits.h) keeps
    // back as still queued.
    std::vector<char> m_heldBack;
    // The names those events mention (by wd and name), as far as they were looked at.
    std::unordered_set<std::uint64_t> m_heldKeys;
    std::size_t m_heldLooked = 0;
    ReadCutter m_cutter;
    // The setup walk while it is unfinished, the walk running now (whose findings are told at its
    // end), and when watching began (the coarse clock, as file times are kept).
    std::unique_ptr<Walk> m_setup;
    Walk* m_walk = nullptr;
    timespec m_setupStart{};
    // The last event of the read handled so far, and the last position of each name in the read
    // (by wd and name; made when first needed).
    std::size_t m_handledUpTo = 0;
    std::unordered_map<std::uint64_t, std::size_t> m_lastMention;
    bool m_mentionsKnown = false;
};
