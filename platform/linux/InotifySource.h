#pragma once
// The Linux change source behind one worker: an inotify instance with one watch per watched folder,
// turning the kernel's events into change records (relative names, renames paired by cookie).
//
// Each watch is anchored to its folder's identity (device and inode): a subfolder is opened by name
// relative to its parent's descriptor, never by path, and watched through that descriptor. A watch
// descriptor the kernel hands back again means a folder already known, seen at a new place. Paths
// are derived from the chain of parents when an event is reported. Where the picture is in doubt
// (a known folder seen at an unexpected place, a failed open, an overflow), the folder is listed
// again once the kernel queue is empty, and the difference is reported.
//
// Not thread-safe: the worker makes every call under its own lock, from either thread (a re-configure
// on the main thread also reads what the kernel holds before it changes the watches).

#include "platform/ChangeSource.h"
#include "platform/linux/FolderAccess.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct inotify_event;

class InotifySource : public ChangeSource {
public:
    // Root ends in "/". Mask is the documented filter mask (filtersToMask). A folder that cannot be
    // watched leaves the source idle (fd() < 0); nothing is thrown for file-system failures.
    InotifySource(std::string root, bool subTree, std::uint32_t mask, std::uint64_t generation,
                  std::vector<ChangeRecord>& out);
    ~InotifySource() override;
    InotifySource(const InotifySource&) = delete;
    InotifySource& operator=(const InotifySource&) = delete;

    // The descriptor to wait on, or -1 while nothing is watched.
    int fd() const { return m_fd; }
    WaitHandle waitHandle() const override { return {m_fd}; }
    bool watching() const { return m_fd >= 0 && m_rootWd >= 0; }

    // New options for the same folder; pending kernel events are kept.
    void reconfigure(bool subTree, std::uint32_t mask, std::vector<ChangeRecord>& out) override;

    // One read of what the kernel has queued, translated into out. False when nothing was queued.
    bool readOnce(std::vector<ChangeRecord>& out) override;
    // A rename's old-name half ended the last read; its new-name half may still be on its way.
    bool hasPendingMove() const override { return m_pending.valid; }
    // Waits up to timeoutMs for more events; true when some are ready.
    bool waitReadable(int timeoutMs) const override;
    // The partner never came: the entry left the watched tree.
    void concludePendingMove(std::vector<ChangeRecord>& out) override;
    // The kernel queue was found empty: every event older than the last scan has been seen, and the
    // folders in doubt are listed again. True when that added records or may have queued events.
    bool queueDrained(std::vector<ChangeRecord>& out) override;

    // Setting up (InotifySetup.cpp): the walk below the root that the constructor (or a reconfigure
    // that adds the subfolders) leaves unfinished once its budget is spent.
    bool setupDone() const override { return !m_setup; }
    bool continueSetup(std::vector<ChangeRecord>& out, const std::atomic<bool>& cancel) override;
    std::size_t foldersWatched() const override { return m_nodes.size(); }

    // Translation of the documented filter mask into inotify flags (only the reported kinds).
    static std::uint32_t userFlags(std::uint32_t mask);

    // Caps how many bytes one read may take, so that tests can make the kernel split a burst at
    // every event. 0 restores the normal size.
    static void setReadLimitForTests(std::size_t bytes);

private:
    struct Node {
        int parent = -1;
        std::string name; // name inside the parent
        std::string rel;  // path relative to the root, ending in "/" ("" for the root)
        FolderId id;
        // False while the folder's place is unknown: it was displaced by another folder taking its
        // name. Its events are not reported until a later listing finds it again.
        bool placed = true;
        std::unordered_map<std::string, int> children; // watched subfolders by name
        // Names this folder's events are looked at with; few folders ever have any.
        struct Marks {
            // Entries reported by the scan of a new folder (with their inodes) whose own creation
            // events may still arrive.
            std::unordered_map<std::string, ino_t> scanned;
            // New folders that were renamed before they could be watched: the rename scans them.
            std::unordered_set<std::string> unwatchedNew;
            // Subfolders listed by this source: the kernel reports our own reads as accesses.
            std::unordered_set<std::string> ownReads;
            // Subfolders that could not be watched, reported once.
            std::unordered_set<std::string> refused;
        };
        std::unique_ptr<Marks> marks;
        Marks& mark()
        {
            if (!marks)
                marks = std::make_unique<Marks>();
            return *marks;
        }
        bool dropScanned(const std::string& n) { return marks && marks->scanned.erase(n) > 0; }
        bool dropUnwatchedNew(const std::string& n) { return marks && marks->unwatchedNew.erase(n) > 0; }
        void dropRefused(const std::string& n)
        {
            if (marks)
                marks->refused.erase(n);
        }
    };
    // A walk of folders whose entries are not new (InotifySetup.cpp): the folders on the current
    // path with the subfolders still to visit, and what the walk found to tell once it ends.
    struct Walk {
        struct Frame {
            int wd;
            int fd;
            bool ownsFd;
            std::vector<FolderEntry> subfolders;
            std::size_t next = 0;
        };
        std::vector<Frame> stack;
        // Folders listed by the setup walk after it left the main thread are looked at again (see
        // InotifySetup.cpp): changes made before their watch were not seen as events.
        bool secondLook = false;
        std::uint32_t refused = 0; // folders that could not be watched
        std::string firstRefused;
        std::vector<std::string> leftOut;                      // pseudo file systems, relative
        std::unordered_set<FolderId, FolderIdHash> newFolders; // reported as added by a second look
        Walk() = default;
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;
        ~Walk();
    };
    struct PendingMove {
        bool valid = false;
        int wd = -1;
        std::uint32_t cookie = 0;
        bool isDir = false;
        std::string name;
    };

    void openInstance(std::vector<ChangeRecord>& out);
    std::uint32_t kernelMask() const;
    bool reportsNames(bool isDir) const;
    void report(std::vector<ChangeRecord>& out, ChangeAction action, std::string name) const;
    void reportOverflowOnce(std::vector<ChangeRecord>& out);
    void refuse(int parent, const std::string& name, int error, std::vector<ChangeRecord>& out);

    // Descriptors and identity.
    int folderFd(int wd);
    void trimFdCache();
    void forgetFd(int wd);
    int watchChild(int parent, int parentFd, const std::string& name, int* childFd, bool* isNew,
                   std::vector<ChangeRecord>& out);
    std::vector<FolderEntry> listOwn(int wd, int fd, bool fresh, bool foldersOnly, bool* gone = nullptr);
    void markTransient(int wd);
    void doubt(int wd);

    // The tree of nodes.
    bool isSelfOrAncestor(int wd, int of) const;
    int registerNode(int wd, int parent, const std::string& name, const FolderId& id);
    void placeNode(int wd, int newParent, const std::string& newName);
    void detach(int wd);
    void displace(int wd);
    void setPlaced(int wd, bool placed);
    void removeSubtree(int wd, bool removeWatch);
    void updateRel(int wd);
    void dropEverything();

    void walkSilently(int wd, int fd, std::vector<ChangeRecord>& out);
    // Setting up (InotifySetup.cpp).
    void startSetup(std::vector<ChangeRecord>& out);
    void beginWalk(Walk& walk, int wd, int fd);
    bool walkStep(Walk& walk, std::vector<ChangeRecord>& out); // false: nothing left
    std::vector<FolderEntry> lookAgain(Walk& walk, int wd, int fd, std::vector<ChangeRecord>& out);
    void endWalk(Walk& walk, std::vector<ChangeRecord>& out);
    bool leavesOut(int parent, const std::string& name, int fd, const FolderId& id, std::vector<ChangeRecord>& out);
    bool scanNewFolder(int wd, int fd, bool fresh, std::vector<ChangeRecord>& out); // false: the folder was gone
    void newFolder(int parent, const std::string& name, std::vector<ChangeRecord>& out);
    void newFolderIn(int parent, int parentFd, const std::string& name, std::vector<ChangeRecord>& out);
    void rememberUnwatched(int parent, const std::string& name);
    bool scannedAs(int wd, const std::string& name, const ino_t* moved);
    void reconcile(std::vector<ChangeRecord>& out);
    using IdMap = std::unordered_map<FolderId, int, FolderIdHash>;
    void reconcileFolder(int wd, const IdMap& known, std::vector<ChangeRecord>& out);

    void handle(std::size_t index, std::vector<ChangeRecord>& out); // the event m_batch[index]
    void attributeChange(int wd, Node& node, const inotify_event* ev, std::vector<ChangeRecord>& out);
    bool tellsTouches() const;
    void noteWrite(int wd, const inotify_event* ev);
    std::size_t exchangeHalf(std::size_t from, std::size_t to) const;
    void exchange(std::size_t from, std::size_t to, std::size_t back, std::vector<ChangeRecord>& out);
    void movedIn(int wd, const std::string& name, bool isDir, std::vector<ChangeRecord>& out);
    void moveFrom(int wd, const std::string& name, bool isDir, const inotify_event* to, std::vector<ChangeRecord>& out);

    std::string m_root;
    bool m_subTree;
    std::uint32_t m_mask;
    std::uint64_t m_generation;
    int m_fd = -1;
    int m_rootFd = -1;
    int m_rootWd = -1;
    bool m_limitReported = false;
    std::unordered_map<int, Node> m_nodes;
    std::unordered_map<int, int> m_fds; // descriptors of recently used folders, by watch
    std::vector<int> m_transient;       // nodes with entries in scanned, unwatchedNew or ownReads
    std::vector<int> m_doubts;          // folders to list again once the queue is empty
    std::unordered_set<int> m_displaced;
    PendingMove m_pending;
    // Keys of the entries made or written last, to tell a touch from a change right after them.
    std::vector<std::uint64_t> m_recentWrites;
    std::size_t m_nextWrite = 0;
    std::unique_ptr<char[]> m_buffer;
    // The events of the current read and which of them a rename has taken already; kept between
    // reads so that a burst does not grow them afresh each time.
    std::vector<const inotify_event*> m_batch;
    std::vector<bool> m_consumed;
    // The setup walk while it is unfinished, the walk running now (whose findings are told at its
    // end), and when watching began (the coarse clock, as file times are kept).
    std::unique_ptr<Walk> m_setup;
    Walk* m_walk = nullptr;
    timespec m_setupStart{};
};
