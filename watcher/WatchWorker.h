#pragma once
// The worker behind one active TFileSystemWatcher: a thread that drains one change source.
//
// The worker thread sleeps in its wait (platform/WorkerWait.h) until its change source
// (platform/ChangeSource.h) has something to read or the watcher wakes it. It reads the system's
// changes as soon as they come, translates them into change records and appends them to a
// queue; when the queue turns non-empty it posts one call to the main thread, which takes the whole
// queue as one batch (watcher/WorkerDispatch.h) and walks it, raising one event per change. The worker never waits for
// the main thread, so a slow handler cannot make the kernel's own queue overflow.
//
// Every public operation runs on the main thread (asserted); run and drain run on the worker thread, deliver
// on either. The object is shared between the watcher, the thread and pending posted calls; whoever
// lets go last frees it, so nobody touches freed state.

#include "platform/ChangeRecord.h"
#include "platform/WorkerWait.h"
#include "watcher/FileSystemWatcherTypes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ChangeSource;

class WatchWorker : public std::enable_shared_from_this<WatchWorker> {
public:
    // How far setting up the watches is: folders watched so far, and whether that is all. Called on
    // the main thread, like the handler, only while the worker is active.
    using SetupProgress = std::function<void(std::size_t folders, bool done)>;
    // The worker has stopped by itself (its wait failed, or a handler threw) and records no more
    // changes of `folder` (the folder as configured). Called once, on the main thread, only while the
    // worker was active; the reason has gone to stderr.
    using Stopped = std::function<void(const std::string& folder)>;

    // Creates the thread, held back until resume. Throws std::runtime_error ("Thread creation error:
    // <system message>", or "Wake-up event creation error: ...") when the system refuses it.
    static std::shared_ptr<WatchWorker> create(TFileDealMethod handler, SetupProgress progress = {},
                                               Stopped stopped = {});
    ~WatchWorker();
    WatchWorker(const WatchWorker&) = delete;
    WatchWorker& operator=(const WatchWorker&) = delete;

    // New settings. The watches of a small tree are in place when it returns; a large one is walked
    // on for a short budget and then on the worker thread, with its progress reported (throttled to
    // ten calls a second) until it is done. A new folder drops every change of the old one that has
    // not been delivered yet. Never waits for more than one folder of a walk in progress.
    // With namePrograms the records carry the process behind each change; changing it starts
    // watching afresh, like a new folder.
    void configure(const std::string& dir, bool active, bool subTree, std::uint32_t mask, bool namePrograms = false);
    void resume();
    // Closes the delivery gate and tells the thread to end; it does not wait for it.
    void shutdown();

    // The walk of one batch, on the main thread.
    void dispatchChanges();
    // The process behind the change being handled (pid 0 outside a handler or when not known).
    const ChangeProgram& currentProgram() const { return m_program; }

    // Worker threads whose body has not returned yet, process-wide (for tests).
    static int liveWorkers();

private:
    struct Progress {
        std::uint64_t generation = 0;
        std::size_t folders = 0;
        bool done = false;
        unsigned serial = 0; // counts the reports made, so that a nested walk's newer one stands
    };

    WatchWorker(TFileDealMethod handler, SetupProgress progress, Stopped stopped);
    void run();
    void drain(std::uint64_t serial);
    void setUp(std::uint64_t serial);
    void deliver(std::vector<ChangeRecord>& records, const Progress* progress = nullptr, bool stopped = false);
    void reportProgress(const Progress& progress);
    void wake();
    std::string fullName(const std::string& name) const;
    void fireChange(TFileOperation op, const std::string& name1, const std::string& name2);
    void walk();
    // The worker thread's end after a failed wait: says why on stderr and has the main thread told.
    void stopFromWorker(const std::string& reason);
    // A handler threw: this worker ends; says why on stderr and tells once.
    void fail(const std::string& reason);
    void tellStopped();

    // Main thread only.
    bool m_active = false;
    const TFileDealMethod m_onChange;
    std::string m_directory;
    std::string m_watchedFolder; // the folder as configured, for the overflow and not-shown events
    bool m_namePrograms = false;
    ChangeProgram m_program;
    bool m_configured = false;
    bool m_failed = false; // a handler threw: this worker reports nothing more
    std::uint64_t m_generation = 0;
    std::vector<ChangeRecord> m_walk; // the batch being walked (walks may nest in modal loops)
    std::size_t m_walkPos = 0;
    const SetupProgress m_onProgress;
    unsigned m_progressShown = 0; // the serial of the last progress reported
    const Stopped m_onStopped;
    bool m_stopTold = false;

    // The change source and its identity, guarded by m_sourceLock (taken before m_queueLock).
    std::mutex m_sourceLock;
    std::unique_ptr<ChangeSource> m_source;
    std::uint64_t m_sourceSerial = 0;
    std::uint64_t m_sourceGeneration = 0;
    std::string m_sourceFolder; // the folder as configured, for the worker thread's report
    // Sources replaced by configure; the worker frees them, since letting go of a large tree's
    // watches takes the kernel a while.
    std::vector<std::unique_ptr<ChangeSource>> m_retired;
    // Set while configure wants m_sourceLock, so that a busy worker steps aside.
    std::atomic<bool> m_configPending{false};
    std::condition_variable m_configDone;
    // The setup walk's cancel flag: set while configure waits and for good on shutdown, so that the
    // walk stops at its next folder.
    std::atomic<bool> m_stepAside{false};
    // Worker thread only: when progress was last posted.
    std::chrono::steady_clock::time_point m_progressPosted;

    // Records read ahead, not yet taken by the main thread.
    std::mutex m_queueLock;
    std::vector<ChangeRecord> m_queue;
    Progress m_progress;
    bool m_stopQueued = false; // the worker has ended by itself; told after the records before it
    bool m_postPending = false;
    unsigned m_postEpoch = 0;

    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_resumed{false};
    WorkerWait m_wait;
};
