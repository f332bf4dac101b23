#pragma once
// The change source behind one watcher's worker: the system's notifications about one folder (and,
// if asked, its subfolders), turned into change records. platform/linux/inotify/InotifySource.h is
// the inotify one, platform/linux/fanotify/FanotifySource.h the fanotify one (run by the privileged
// helper, tools/fanotify-helper, whose records platform/linux/helper/ProgramSource.cpp reads for the
// window), platform/windows/DirectoryChangeSource.h the ReadDirectoryChangesW one. The worker and
// the helper drain a source the same way (platform/SourceDrive.h).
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

    // One read of what the system has queued, translated into out; events held back by the read
    // before are taken first. False when nothing was queued (held events stay held).
    virtual bool readOnce(std::vector<ChangeRecord>& out) = 0;
    // The last read ended with events held back: how they are told depends on what the system
    // queues next (a rename's other half, the event that places a folder they name), which the
    // system may not have queued yet. Each source says what it holds.
    virtual bool holdsEvents() const = 0;
    // Waits up to timeoutMs for more changes; true when some are ready.
    virtual bool waitReadable(int timeoutMs) const = 0;
    // Nothing more came within a short wait: the held events are told as they stand (an old name
    // whose new name never came is an entry that left the watched tree).
    virtual void settleHeld(std::vector<ChangeRecord>& out) = 0;
    // The system's queue was found empty and nothing is held: the source does what waits for that
    // moment (folders in doubt listed again, sums of what was left out told, more of the tree
    // learnt). True when that added records or may have queued more changes: reading goes on.
    virtual bool queueDrained(std::vector<ChangeRecord>& out) = 0;

    // Setting up: putting in place what watching the whole folder needs, so that a change anywhere
    // in it is seen; until it is done the window says that watching is still being prepared. With a
    // watch per folder (inotify) that takes seconds for a large tree, so createChangeSource and a
    // reconfigure that adds the subfolders watch only what a small budget allows and leave the rest
    // to the worker, which calls continueSetup between its reads until it returns true. Each call
    // watches folders for a short slice of time, or until `cancel` turns true, which is looked at
    // between two folders; changes in the folders watched so far are read meanwhile. What setting up
    // finds (the folders that could not be watched, those left out) is reported once it is done.
    //
    // The fanotify source's marks cover the whole tree from the start: its set-up is the first look
    // at the tree (a listing, or the walk's first slice), which the helper has it take at the first
    // continueSetup or read, once it has given up its privileges (FanotifyLook). What it learns of
    // the tree after that (where the other folders are, so that an event need not ask the disk)
    // adds no watch: it is no set-up, and goes on in queueDrained while nothing else is to be done.
    // The helper's client (ProgramSource) is set up once the helper says it is ready; the Windows
    // source, one watch for the whole subtree, has nothing to set up.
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
