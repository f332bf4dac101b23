#include "watcher/WatchWorker.h"

#include "platform/ChangeSource.h"
#include "platform/Diagnostics.h"
#include "platform/FolderPath.h"
#include "platform/SourceDrive.h"
#include "watcher/WorkerDispatch.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// How often a walk's progress reaches the main thread at most; its end always does.
constexpr auto ProgressInterval = std::chrono::milliseconds(100);

std::atomic<int> g_liveWorkers{0};

const std::string EmptyName;

// Whether the caller is on the thread that walks the batches: the application's, or any thread
// before an application exists and after it is gone.
bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Moves src's records to the end of dst and leaves src empty. Into an empty dst the buffers are
// swapped, so that the queue and the walk hand the same allocations back and forth.
void appendRecords(std::vector<ChangeRecord>& dst, std::vector<ChangeRecord>& src)
{
    if (dst.empty())
        dst.swap(src);
    else
        dst.insert(dst.end(), std::make_move_iterator(src.begin()), std::make_move_iterator(src.end()));
    src.clear();
}

} // namespace

std::shared_ptr<WatchWorker> WatchWorker::create(TFileDealMethod handler, SetupProgress progress, Stopped stopped)
{
    ensureDispatcher();
    // Throws when the system refuses the worker's wake-up channel.
    std::shared_ptr<WatchWorker> self(new WatchWorker(std::move(handler), std::move(progress), std::move(stopped)));
    g_liveWorkers.fetch_add(1);
    try {
        std::thread([worker = self]() mutable {
            worker->run();
            worker.reset(); // the last owner frees the state, possibly right here
            g_liveWorkers.fetch_sub(1);
        }).detach();
    } catch (const std::system_error& e) {
        g_liveWorkers.fetch_sub(1);
        throw std::runtime_error(std::string("Thread creation error: ") + e.code().message());
    }
    return self;
}

WatchWorker::WatchWorker(TFileDealMethod handler, SetupProgress progress, Stopped stopped)
    : m_onChange(std::move(handler))
    , m_onProgress(std::move(progress))
    , m_onStopped(std::move(stopped))
{
}

WatchWorker::~WatchWorker() = default;

int WatchWorker::liveWorkers()
{
    return g_liveWorkers.load();
}

void WatchWorker::wake()
{
    m_wait.wake();
}

void WatchWorker::configure(const std::string& dir, bool active, bool subTree, std::uint32_t mask, bool namePrograms)
{
    Q_ASSERT(onMainThread());
    if (m_terminated.load())
        return; // an ended worker takes no settings; the watcher replaces it when it starts again
    m_watchedFolder = dir.empty() ? std::string(1, pathSeparator()) : dir;
    std::string directory = folderPrefix(dir);
    const bool newFolder = !m_configured || directory != m_directory || namePrograms != m_namePrograms;
    m_namePrograms = namePrograms;
    m_configured = true;
    m_directory = std::move(directory);
    m_active = active;

    // A walk in progress stops at its next folder, and the worker waits until this is done.
    m_stepAside.store(true);
    m_configPending.store(true);
    std::vector<ChangeRecord> records;
    // Made before the lock is taken: even the part of a large tree watched here takes a while.
    std::unique_ptr<ChangeSource> source;
    if (newFolder) {
        ++m_generation;
        source = createChangeSource(m_directory, subTree, mask, m_generation, records, namePrograms);
    }
    {
        std::lock_guard<std::mutex> g(m_sourceLock);
        if (newFolder) {
            if (m_source)
                m_retired.push_back(std::move(m_source));
            m_source = std::move(source);
            m_sourceGeneration = m_generation;
            m_sourceFolder = m_watchedFolder;
            ++m_sourceSerial;
            // What has not been delivered yet is about the old folder.
            std::lock_guard<std::mutex> q(m_queueLock);
            m_queue.clear();
        } else if (m_source) {
            // What the kernel holds already happened under the old options.
            while (m_source->readOnce(records)) { }
            m_source->reconfigure(subTree, mask, records);
        }
        Progress progress;
        progress.generation = m_sourceGeneration;
        progress.folders = m_source ? m_source->foldersWatched() : 0;
        progress.done = !m_source || m_source->setupDone();
        // Queued while the worker is held off, so nothing it reads later gets ahead of these.
        deliver(records, &progress);
        m_configPending.store(false);
        if (!m_terminated.load())
            m_stepAside.store(false);
    }
    m_configDone.notify_all();
    wake();
}

void WatchWorker::resume()
{
    Q_ASSERT(onMainThread());
    m_resumed.store(true);
    wake();
}

void WatchWorker::shutdown()
{
    Q_ASSERT(onMainThread());
    m_active = false;
    m_terminated.store(true);
    m_stepAside.store(true);
    wake();
}

void WatchWorker::run()
{
    nameCurrentThread("quiverel-watch");
    while (!m_terminated.load()) {
        WaitHandle sourceHandle;
        bool holding = false;
        bool settingUp = false;
        std::uint64_t serial;
        std::vector<std::unique_ptr<ChangeSource>> retired;
        {
            std::unique_lock<std::mutex> lk(m_sourceLock);
            m_configDone.wait(lk, [this] { return !m_configPending.load(); });
            retired.swap(m_retired);
            if (m_resumed.load() && m_source) {
                sourceHandle = m_source->waitHandle();
                // configure's read may have left events held; what completes them is waited for here.
                holding = m_source->holdsEvents();
                settingUp = !m_source->setupDone();
            }
            serial = m_sourceSerial;
        }
        retired.clear(); // outside the lock: a large tree's watches take a while to let go
        if (holding) {
            drain(serial);
            continue;
        }
        if (settingUp) {
            // What the folders watched so far report is read between two slices of the walk, so
            // that the kernel's queue does not overflow while a large tree is walked.
            drain(serial);
            setUp(serial);
            continue;
        }
        // No time-out: an idle worker sleeps until the system or the watcher wakes it.
        const WorkerWait::Outcome woke = m_wait.wait(sourceHandle);
        if (woke == WorkerWait::Outcome::Interrupted)
            continue;
        if (woke == WorkerWait::Outcome::Failed) {
            stopFromWorker("the wait for changes failed: " + m_wait.failureText());
            break;
        }
        if (m_terminated.load())
            break;
        if (woke == WorkerWait::Outcome::SourceReady)
            drain(serial);
    }
    m_terminated.store(true);
    std::unique_ptr<ChangeSource> source;
    {
        std::lock_guard<std::mutex> g(m_sourceLock);
        source = std::move(m_source);
        ++m_sourceSerial;
    }
}

void WatchWorker::drain(std::uint64_t serial)
{
    std::vector<ChangeRecord> records;
    drainSource(records, [&](DriveRun& run) {
        if (m_terminated.load())
            return false;
        std::unique_lock<std::mutex> lk(m_sourceLock);
        // A waiting configure goes first.
        m_configDone.wait(lk, [this] { return !m_configPending.load(); });
        if (serial != m_sourceSerial || !m_source)
            return false;
        // Records are queued before the lock is let go, so that a configure, which reads what
        // the kernel still holds, cannot queue later changes ahead of these.
        run(*m_source);
        deliver(records);
        return true;
    });
}

// One slice of the setup walk; its progress is posted at most every ProgressInterval, its end at once.
void WatchWorker::setUp(std::uint64_t serial)
{
    std::vector<ChangeRecord> records;
    std::unique_lock<std::mutex> lk(m_sourceLock);
    m_configDone.wait(lk, [this] { return !m_configPending.load(); });
    if (m_terminated.load() || serial != m_sourceSerial || !m_source)
        return;
    Progress progress;
    progress.generation = m_sourceGeneration;
    progress.done = m_source->continueSetup(records, m_stepAside);
    progress.folders = m_source->foldersWatched();
    const auto now = std::chrono::steady_clock::now();
    const bool tell = progress.done || now - m_progressPosted >= ProgressInterval;
    if (tell)
        m_progressPosted = now;
    deliver(records, tell ? &progress : nullptr);
}

void WatchWorker::deliver(std::vector<ChangeRecord>& records, const Progress* progress, bool stopped)
{
    if (records.empty() && !progress && !stopped)
        return;
    bool post = false;
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        appendRecords(m_queue, records);
        if (stopped)
            m_stopQueued = true;
        if (progress) {
            const unsigned serial = m_progress.serial + 1;
            m_progress = *progress;
            m_progress.serial = serial;
        }
        const unsigned epoch = dispatcherEpoch();
        if (!m_postPending || m_postEpoch != epoch) {
            post = m_postPending = true;
            m_postEpoch = epoch;
        }
    }
    if (post && !postDispatch(weak_from_this())) {
        // No application to deliver to: nothing can ever be walked.
        std::lock_guard<std::mutex> g(m_queueLock);
        m_queue.clear();
        m_postPending = false;
    }
}

std::string WatchWorker::fullName(const std::string& name) const
{
    // Names are passed on as the kernel's bytes: a name may end in a blank, and trimming it would
    // name another entry.
    std::string full;
    full.reserve(m_directory.size() + name.size());
    full += m_directory;
    full += name;
    return full;
}

void WatchWorker::fireChange(TFileOperation op, const std::string& name1, const std::string& name2)
{
    if (m_active && !m_failed && m_onChange)
        m_onChange(op, name1, name2);
}

// Whoever watches the log would otherwise take the silence for a quiet folder: the reason goes to
// stderr, and the main thread is told that nothing more is recorded.
void WatchWorker::stopFromWorker(const std::string& reason)
{
    std::string folder;
    {
        std::lock_guard<std::mutex> g(m_sourceLock);
        folder = m_sourceFolder;
    }
    diagnose("stopped watching " + folder + ": " + reason);
    std::vector<ChangeRecord> none;
    deliver(none, nullptr, true);
}

void WatchWorker::fail(const std::string& reason)
{
    // A handler (or the walk) failed: this worker ends and reports no more changes. Only a worker
    // that was still watching has something to tell.
    const bool watching = m_active && !m_failed;
    m_failed = true;
    m_active = false;
    m_terminated.store(true);
    wake();
    m_walk.clear();
    m_walkPos = 0;
    if (!watching || m_stopTold)
        return;
    diagnose("stopped watching " + m_watchedFolder + ": " + reason);
    m_stopTold = true;
    if (m_onStopped) {
        try {
            m_onStopped(m_watchedFolder);
        } catch (...) {
            // The report has gone to stderr; nothing may escape into Qt's event loop.
        }
    }
}

void WatchWorker::tellStopped()
{
    if (m_stopTold || !m_active || m_failed)
        return;
    m_stopTold = true;
    if (m_onStopped)
        m_onStopped(m_watchedFolder);
}

void WatchWorker::dispatchChanges()
{
    Q_ASSERT(onMainThread());
    // Nothing may escape into Qt's event loop.
    try {
        walk();
    } catch (const std::exception& e) {
        fail(std::string("a change handler failed: ") + e.what());
    } catch (...) {
        fail("a change handler failed");
    }
}

// The progress taken with the batch, told after it: the records a walk's end queued with its last
// progress (what it could not watch) come before it.
void WatchWorker::reportProgress(const Progress& progress)
{
    // A walk nested in a handler's modal loop may have reported a later state already.
    if (progress.serial <= m_progressShown || progress.generation != m_generation)
        return;
    m_progressShown = progress.serial;
    if (m_active && !m_failed && m_onProgress)
        m_onProgress(progress.folders, progress.done);
}

void WatchWorker::walk()
{
    Progress progress;
    bool stopped = false;
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        m_postPending = false;
        appendRecords(m_walk, m_queue);
        progress = m_progress;
        std::swap(stopped, m_stopQueued);
    }
    // m_walk and m_walkPos are members so that a walk started by a handler's modal loop carries on
    // where the outer one stands, keeping the kernel's order.
    while (m_walkPos < m_walk.size()) {
        if (!m_active || m_failed) {
            m_walkPos = m_walk.size();
            break;
        }
        const ChangeRecord& r = m_walk[m_walkPos++];
        // A handler may have pointed the watcher elsewhere: nothing about the old folder follows.
        if (r.generation != m_generation)
            continue;
        switch (r.action) {
        case caAdded:
        case caRemoved:
        case caModified: {
            const auto op = static_cast<TFileOperation>(r.action - 1);
            const std::string name = fullName(r.name);
            m_program = r.program;
            fireChange(op, name, EmptyName);
            break;
        }
        case caOldName: {
            const std::string oldName = fullName(r.name);
            // Both halves are queued together, so the partner is the next record.
            Q_ASSERT_X(m_walkPos < m_walk.size() && m_walk[m_walkPos].action == caNewName, "WatchWorker::walk",
                       "an old name without its new name");
            if (m_walkPos < m_walk.size() && m_walk[m_walkPos].action == caNewName) {
                m_program = r.program;
                const std::string newName = fullName(m_walk[m_walkPos++].name);
                fireChange(foRenamed, oldName, newName);
            }
            break;
        }
        case caOverflow: {
            // The folder whose changes went unrecorded; the watched folder itself is named as the
            // user set it, not with the separator added for building paths.
            const std::string folder = r.name.empty() ? m_watchedFolder : fullName(r.name);
            fireChange(foOverflow, folder, r.count > 1 ? std::to_string(r.count) : EmptyName);
            break;
        }
        case caLeftOut: {
            // Full paths, '\0' between two, as in the record.
            std::string folders;
            std::size_t from = 0;
            for (;;) {
                const std::size_t end = std::min(r.name.find('\0', from), r.name.size());
                if (from > 0)
                    folders += '\0';
                folders += fullName(r.name.substr(from, end - from));
                if (end >= r.name.size())
                    break;
                from = end + 1;
            }
            fireChange(foLeftOut, folders, r.count > 1 ? std::to_string(r.count) : EmptyName);
            break;
        }
        case caProgramsUnnamed:
            fireChange(foProgramsUnnamed, r.name, std::to_string(r.count));
            break;
        case caNotShown: {
            // As for an overflow, the watched folder itself is named as the user set it.
            const std::string folder = r.name.empty() ? m_watchedFolder : fullName(r.name);
            fireChange(foNotShown, folder, std::to_string(r.count));
            break;
        }
        default:
            break;
        }
        m_program = ChangeProgram{};
    }
    if (m_walkPos >= m_walk.size()) {
        m_walk.clear();
        m_walkPos = 0;
    }
    reportProgress(progress);
    if (stopped)
        tellStopped();
}
