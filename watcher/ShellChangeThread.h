#pragma once
// The worker behind one active TFileSystemWatcher.
//
// The worker thread sleeps in its wait (platform/WorkerWait.h) until its change source
// (platform/ChangeSource.h) has something to read or the watcher wakes it. It reads the system's
// changes as soon as they come, translates them into change records and appends them to a
// queue; when the queue turns non-empty it posts one call to the main thread, which takes the whole
// queue as one batch and walks it, raising one event per change. The worker never waits for the
// main thread, so a slow handler cannot make the kernel's own queue overflow.
//
// Every public operation runs on the main thread; Execute and Drain run on the worker thread, Deliver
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

class TChangeSource;

class TShellChangeThread : public std::enable_shared_from_this<TShellChangeThread> {
public:
    // Creates the thread, held back until Resume. Throws std::runtime_error
    // ("Thread creation error: <system message>") when the system refuses it.
    static std::shared_ptr<TShellChangeThread> Create(TFileDealMethod handler);
    ~TShellChangeThread();
    TShellChangeThread(const TShellChangeThread&) = delete;
    TShellChangeThread& operator=(const TShellChangeThread&) = delete;

    // New settings; the watches are in place when it returns. A new folder drops every change of
    // the old one that has not been delivered yet.
    void Configure(const std::string& dir, bool active, bool subTree, std::uint32_t mask);
    void Resume();
    // Closes the delivery gate and tells the thread to end; it does not wait for it.
    void Shutdown();

    // The walk of one batch, on the main thread.
    void DispatchChanges();

    // Worker threads whose body has not returned yet, process-wide (for tests).
    static int LiveWorkers();

private:
    explicit TShellChangeThread(TFileDealMethod handler);
    void Execute();
    void Drain(std::uint64_t serial);
    void Deliver(std::vector<TChangeRecord>& records);
    void Wake();
    std::string MakeFullName(const std::string& name) const;
    void FireChange(TFileOperation op, const std::string& name1, const std::string& name2);
    void Walk();
    void Fail();

    // Main thread only.
    bool FActive = false;
    const TFileDealMethod FOnChange;
    std::string FDirectory;
    std::string FWatchedFolder; // the folder as configured, for the overflow event
    bool FConfigured = false;
    bool FFailed = false; // a handler threw: this worker reports nothing more
    std::uint64_t FGeneration = 0;
    std::vector<TChangeRecord> FWalk; // the batch being walked (walks may nest in modal loops)
    std::size_t FWalkPos = 0;

    // The change source and its identity, guarded by FSourceLock (taken before FQueueLock).
    std::mutex FSourceLock;
    std::unique_ptr<TChangeSource> FSource;
    std::uint64_t FSourceSerial = 0;
    // Set while Configure wants FSourceLock, so that a busy worker steps aside.
    std::atomic<bool> FConfigPending{false};
    std::condition_variable FConfigDone;

    // Records read ahead, not yet taken by the main thread.
    std::mutex FQueueLock;
    std::vector<TChangeRecord> FQueue;
    bool FPostPending = false;
    unsigned FPostEpoch = 0;

    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FResumed{false};
    TWorkerWait FWait;
};
