#pragma once
// The change source behind one watcher's worker: the system's notifications about one folder (and,
// if asked, its subfolders), turned into change records. platform/linux/inotify/InotifySource.h is the
// inotify one, platform/windows/DirectoryChangeSource.h the ReadDirectoryChangesW one.
//
// Not thread-safe: the worker makes every call under its own lock, from either thread (a
// re-configure on the main thread also reads what the system holds before it changes the watches).

#include "platform/ChangeRecord.h"
#include "platform/WaitHandle.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ChangeSource {
public:
    virtual ~ChangeSource() = default;

    // What the worker's wait (WorkerWait::wait) watches for readiness; not valid() while nothing
    // is watched.
    virtual WaitHandle waitHandle() const = 0;

    // New options for the same folder; changes the system holds already are kept.
    virtual void reconfigure(bool subTree, std::uint32_t mask, std::vector<ChangeRecord>& out) = 0;

    // One read of what the system has queued, translated into out. False when nothing was queued.
    virtual bool readOnce(std::vector<ChangeRecord>& out) = 0;
    // A rename's old-name half ended the last read; its new-name half may still be on its way.
    virtual bool hasPendingMove() const = 0;
    // Waits up to timeoutMs for more changes; true when some are ready.
    virtual bool waitReadable(int timeoutMs) const = 0;
    // The partner never came: the entry left the watched tree.
    virtual void concludePendingMove(std::vector<ChangeRecord>& out) = 0;
    // The system's queue was found empty: folders in doubt are listed again. True when that added
    // records or may have queued more changes.
    virtual bool queueDrained(std::vector<ChangeRecord>& out) = 0;

    // Setting up. Watching a large tree takes seconds, so createChangeSource and a reconfigure that
    // adds the subfolders watch only what a small budget allows and leave the rest to the worker,
    // which calls continueSetup between its reads until it returns true. Each call watches folders
    // for a short slice of time, or until `cancel` turns true, which is looked at between two
    // folders; changes in the folders watched so far are read meanwhile. What setting up finds (the
    // folders that could not be watched, those left out) is reported once it is done.
    virtual bool setupDone() const = 0;
    virtual bool continueSetup(std::vector<ChangeRecord>& out, const std::atomic<bool>& cancel) = 0;
    // Folders watched so far, the watched folder among them; 0 while nothing is watched.
    virtual std::size_t foldersWatched() const = 0;
};

// The system's change source for `root` (ending in the separator, as folderPrefix makes it), with
// the documented filter mask (0x001 file names ... 0x100 security). Records carry `generation`; what
// watching the folder finds at once (a folder that cannot be watched, a subfolder refused) goes to
// out. A large tree is left partly to continueSetup. Never throws for file-system failures: a folder
// that cannot be watched leaves the source idle (waitHandle() not valid).
//
// With namePrograms, records carry the process behind each change where the system can tell (on
// Linux through a privileged helper over fanotify). Where it cannot, the source watches as without
// it and reports once, as caProgramsUnnamed, why the programs are not named.
std::unique_ptr<ChangeSource> createChangeSource(std::string root, bool subTree, std::uint32_t mask,
                                                 std::uint64_t generation, std::vector<ChangeRecord>& out,
                                                 bool namePrograms = false);
