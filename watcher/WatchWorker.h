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
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ChangeSource;

class WatchWorker : public std::enable_shared_from_this<WatchWorker> {
public:
    // Creates the thread, held back until resume. Throws std::runtime_error
    // ("Thread creation error: <system message>") when the system refuses it.
    static std::shared_ptr<WatchWorker> create(TFileDealMethod handler);
    ~WatchWorker();
    WatchWorker(const WatchWorker&) = delete;
    WatchWorker& operator=(const WatchWorker&) = delete;

    // New settings; the watches are in place when it returns. A new folder drops every change of
    // the old one that has not been delivered yet.
    void configure(const std::string& dir, bool active, bool subTree, std::uint32_t mask);
    void resume();
    // Closes the delivery gate and tells the thread to end; it does not wait for it.
    void shutdown();

    // The walk of one batch, on the main thread.
    void dispatchChanges();

    // Worker threads whose body has not returned yet, process-wide (for tests).
    static int liveWorkers();

private:
    explicit WatchWorker(TFileDealMethod handler);
    void run();
    void drain(std::uint64_t serial);
    void deliver(std::vector<ChangeRecord>& records);
    void wake();
    std::string fullName(const std::string& name) const;
    void fireChange(TFileOperation op, const std::string& name1, const std::string& name2);
    void walk();
    void fail();

    // Main thread only.
    bool m_active = false;
    const TFileDealMethod m_onChange;
    std::string m_directory;
    std::string m_watchedFolder; // the folder as configured, for the overflow event
    bool m_configured = false;
    bool m_failed = false; // a handler threw: this worker reports nothing more
    std::uint64_t m_generation = 0;
    std::vector<ChangeRecord> m_walk; // the batch being walked (walks may nest in modal loops)
    std::size_t m_walkPos = 0;

    // The change source and its identity, guarded by m_sourceLock (taken before m_queueLock).
    std::mutex m_sourceLock;
    std::unique_ptr<ChangeSource> m_source;
    std::uint64_t m_sourceSerial = 0;
    // Set while configure wants m_sourceLock, so that a busy worker steps aside.
    std::atomic<bool> m_configPending{false};
    std::condition_variable m_configDone;

    // Records read ahead, not yet taken by the main thread.
    std::mutex m_queueLock;
    std::vector<ChangeRecord> m_queue;
    bool m_postPending = false;
    unsigned m_postEpoch = 0;

    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_resumed{false};
    WorkerWait m_wait;
};
