#include "watcher/ShellChangeThread.h"

#include "platform/ChangeSource.h"
#include "platform/FolderPath.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// How long an old-name event that ended a read waits for its new-name half before it is taken for
// a move out of the tree. The kernel queues both halves within one rename call.
constexpr int kRenameWaitMs = 2;

std::atomic<int> gLiveWorkers{0};

// Posted by a worker to the main thread: "your queue has records".
class TDispatchEvent : public QEvent {
public:
    static QEvent::Type kind()
    {
        static const int t = QEvent::registerEventType();
        return static_cast<QEvent::Type>(t);
    }
    explicit TDispatchEvent(std::weak_ptr<TShellChangeThread> worker)
        : QEvent(kind())
        , Worker(std::move(worker))
    {
    }
    std::weak_ptr<TShellChangeThread> Worker;
};

// One receiver on the main thread for every worker's posts. It lives until the application object
// is destroyed; after that a worker's post is simply dropped, so a worker still running at exit
// cannot reach freed objects.
std::mutex gDispatchLock;
class TDispatcher;
TDispatcher* gDispatcher = nullptr;
// Counts receivers dropped with their application: a post made to an earlier one went nowhere.
std::atomic<unsigned> gDispatcherEpoch{0};

class TDispatcher : public QObject {
protected:
    bool event(QEvent* e) override
    {
        bool ours;
        std::shared_ptr<TShellChangeThread> worker;
        {
            // The event was made under this lock, mostly on a worker thread; taking it here makes
            // that hand-over visible to the thread sanitizer, which cannot see Qt's own locking.
            std::lock_guard<std::mutex> g(gDispatchLock);
            ours = e->type() == TDispatchEvent::kind();
            if (ours)
                worker = static_cast<TDispatchEvent*>(e)->Worker.lock();
        }
        if (!ours)
            return QObject::event(e);
        if (worker)
            worker->DispatchChanges();
        return true;
    }
};

void dropDispatcher()
{
    std::lock_guard<std::mutex> g(gDispatchLock);
    delete gDispatcher; // discards its pending posts
    gDispatcher = nullptr;
    gDispatcherEpoch.fetch_add(1);
}

void ensureDispatcher()
{
    QCoreApplication* app = QCoreApplication::instance();
    std::lock_guard<std::mutex> g(gDispatchLock);
    if (gDispatcher || !app)
        return;
    TDispatchEvent::kind();
    gDispatcher = new TDispatcher;
    gDispatcher->moveToThread(app->thread());
    qAddPostRoutine(dropDispatcher);
}

bool postDispatch(std::weak_ptr<TShellChangeThread> worker)
{
    std::lock_guard<std::mutex> g(gDispatchLock);
    if (!gDispatcher)
        return false;
    QCoreApplication::postEvent(gDispatcher, new TDispatchEvent(std::move(worker)));
    return true;
}

const std::string kEmpty;

// Moves src's records to the end of dst and leaves src empty. Into an empty dst the buffers are
// swapped, so that the queue and the walk hand the same allocations back and forth.
void appendRecords(std::vector<TChangeRecord>& dst, std::vector<TChangeRecord>& src)
{
    if (dst.empty())
        dst.swap(src);
    else
        dst.insert(dst.end(), std::make_move_iterator(src.begin()), std::make_move_iterator(src.end()));
    src.clear();
}

} // namespace

std::shared_ptr<TShellChangeThread> TShellChangeThread::Create(TFileDealMethod handler)
{
    ensureDispatcher();
    // Throws when the system refuses the worker's wake-up channel.
    std::shared_ptr<TShellChangeThread> self(new TShellChangeThread(std::move(handler)));
    gLiveWorkers.fetch_add(1);
    try {
        std::thread([worker = self]() mutable {
            worker->Execute();
            worker.reset(); // the last owner frees the state, possibly right here
            gLiveWorkers.fetch_sub(1);
        }).detach();
    } catch (const std::system_error& e) {
        gLiveWorkers.fetch_sub(1);
        throw std::runtime_error(std::string("Thread creation error: ") + e.code().message());
    }
    return self;
}

TShellChangeThread::TShellChangeThread(TFileDealMethod handler)
    : FOnChange(std::move(handler))
{
}

TShellChangeThread::~TShellChangeThread() = default;

int TShellChangeThread::LiveWorkers()
{
    return gLiveWorkers.load();
}

void TShellChangeThread::Wake()
{
    FWait.wake();
}

void TShellChangeThread::Configure(const std::string& dir, bool active, bool subTree, std::uint32_t mask)
{
    if (FTerminated.load())
        return; // an ended worker takes no settings; the watcher replaces it when it starts again
    FWatchedFolder = dir.empty() ? std::string(1, PathSeparator()) : dir;
    std::string directory = FolderPrefix(dir);
    const bool newFolder = !FConfigured || directory != FDirectory;
    FConfigured = true;
    FDirectory = std::move(directory);
    FActive = active;

    std::vector<TChangeRecord> records;
    std::unique_ptr<TChangeSource> old;
    // Made before the lock is taken: a large tree takes a while to watch.
    std::unique_ptr<TChangeSource> source;
    if (newFolder) {
        ++FGeneration;
        source = CreateChangeSource(FDirectory, subTree, mask, FGeneration, records);
    }
    FConfigPending.store(true);
    {
        std::lock_guard<std::mutex> g(FSourceLock);
        if (newFolder) {
            old = std::move(FSource);
            FSource = std::move(source);
            ++FSourceSerial;
            // What has not been delivered yet is about the old folder.
            std::lock_guard<std::mutex> q(FQueueLock);
            FQueue.clear();
        } else if (FSource) {
            // What the kernel holds already happened under the old options.
            while (FSource->readOnce(records)) { }
            FSource->reconfigure(subTree, mask, records);
        }
        // Queued while the worker is held off, so nothing it reads later gets ahead of these.
        Deliver(records);
        FConfigPending.store(false);
    }
    FConfigDone.notify_all();
    old.reset(); // closes the old folder's instance
    Wake();
}

void TShellChangeThread::Resume()
{
    FResumed.store(true);
    Wake();
}

void TShellChangeThread::Shutdown()
{
    FActive = false;
    FTerminated.store(true);
    Wake();
}

void TShellChangeThread::Execute()
{
    NameCurrentThread("quiverel-watch");
    while (!FTerminated.load()) {
        TWaitHandle sourceHandle;
        bool pendingMove = false;
        std::uint64_t serial;
        {
            std::unique_lock<std::mutex> lk(FSourceLock);
            FConfigDone.wait(lk, [this] { return !FConfigPending.load(); });
            if (FResumed.load() && FSource) {
                sourceHandle = FSource->waitHandle();
                // Configure may have read a rename's first half; its partner is waited for here.
                pendingMove = FSource->hasPendingMove();
            }
            serial = FSourceSerial;
        }
        if (pendingMove) {
            Drain(serial);
            continue;
        }
        // No time-out: an idle worker sleeps until the system or the watcher wakes it.
        const TWorkerWait::Outcome woke = FWait.wait(sourceHandle);
        if (woke == TWorkerWait::Outcome::Interrupted)
            continue;
        if (woke == TWorkerWait::Outcome::Failed)
            break;
        if (FTerminated.load())
            break;
        if (woke == TWorkerWait::Outcome::SourceReady)
            Drain(serial);
    }
    FTerminated.store(true);
    std::unique_ptr<TChangeSource> source;
    {
        std::lock_guard<std::mutex> g(FSourceLock);
        source = std::move(FSource);
        ++FSourceSerial;
    }
}

void TShellChangeThread::Drain(std::uint64_t serial)
{
    std::vector<TChangeRecord> records;
    for (;;) {
        if (FTerminated.load())
            return;
        std::unique_lock<std::mutex> lk(FSourceLock);
        // A waiting Configure goes first.
        FConfigDone.wait(lk, [this] { return !FConfigPending.load(); });
        if (serial != FSourceSerial || !FSource)
            return;
        // Records are queued before the lock is let go, so that a Configure, which reads what
        // the kernel still holds, cannot queue later changes ahead of these.
        TChangeSource& source = *FSource;
        if (source.readOnce(records)) {
            Deliver(records);
            continue;
        }
        if (source.hasPendingMove()) {
            if (!source.waitReadable(kRenameWaitMs)) {
                source.concludePendingMove(records);
                Deliver(records);
            }
            continue;
        }
        // Folders in doubt are listed again now; what that finds is queued, and reading goes on
        // so that the listing's own events are recognised.
        if (source.queueDrained(records)) {
            Deliver(records);
            continue;
        }
        return;
    }
}

void TShellChangeThread::Deliver(std::vector<TChangeRecord>& records)
{
    if (records.empty())
        return;
    bool post = false;
    {
        std::lock_guard<std::mutex> g(FQueueLock);
        appendRecords(FQueue, records);
        const unsigned epoch = gDispatcherEpoch.load();
        if (!FPostPending || FPostEpoch != epoch) {
            post = FPostPending = true;
            FPostEpoch = epoch;
        }
    }
    if (post && !postDispatch(weak_from_this())) {
        // No application to deliver to: nothing can ever be walked.
        std::lock_guard<std::mutex> g(FQueueLock);
        FQueue.clear();
        FPostPending = false;
    }
}

std::string TShellChangeThread::MakeFullName(const std::string& name) const
{
    // Names are passed on as the kernel's bytes: a name may end in a blank, and trimming it would
    // name another entry.
    std::string full;
    full.reserve(FDirectory.size() + name.size());
    full += FDirectory;
    full += name;
    return full;
}

void TShellChangeThread::FireChange(TFileOperation op, const std::string& name1, const std::string& name2)
{
    if (FActive && !FFailed && FOnChange)
        FOnChange(op, name1, name2);
}

void TShellChangeThread::Fail()
{
    // A handler (or the walk) failed: this worker ends quietly and reports nothing more.
    FFailed = true;
    FActive = false;
    FTerminated.store(true);
    Wake();
    FWalk.clear();
    FWalkPos = 0;
}

void TShellChangeThread::DispatchChanges()
{
    // Nothing may escape into Qt's event loop.
    try {
        Walk();
    } catch (...) {
        Fail();
    }
}

void TShellChangeThread::Walk()
{
    {
        std::lock_guard<std::mutex> g(FQueueLock);
        FPostPending = false;
        appendRecords(FWalk, FQueue);
    }
    // FWalk and FWalkPos are members so that a walk started by a handler's modal loop carries on
    // where the outer one stands, keeping the kernel's order.
    while (FWalkPos < FWalk.size()) {
        if (!FActive || FFailed) {
            FWalkPos = FWalk.size();
            break;
        }
        const TChangeRecord& r = FWalk[FWalkPos++];
        // A handler may have pointed the watcher elsewhere: nothing about the old folder follows.
        if (r.Generation != FGeneration)
            continue;
        switch (r.Action) {
        case caAdded:
        case caRemoved:
        case caModified: {
            const auto op = static_cast<TFileOperation>(r.Action - 1);
            const std::string name = MakeFullName(r.Name);
            FireChange(op, name, kEmpty);
            break;
        }
        case caOldName: {
            const std::string oldName = MakeFullName(r.Name);
            // Both halves are queued together, so the partner is the next record.
            Q_ASSERT_X(FWalkPos < FWalk.size() && FWalk[FWalkPos].Action == caNewName, "TShellChangeThread::Walk",
                       "an old name without its new name");
            if (FWalkPos < FWalk.size() && FWalk[FWalkPos].Action == caNewName) {
                const std::string newName = MakeFullName(FWalk[FWalkPos++].Name);
                FireChange(foRenamed, oldName, newName);
            }
            break;
        }
        case caOverflow: {
            // The folder whose changes went unrecorded; the watched folder itself is named as the
            // user set it, not with the separator added for building paths.
            const std::string folder = r.Name.empty() ? FWatchedFolder : MakeFullName(r.Name);
            FireChange(foOverflow, folder, kEmpty);
            break;
        }
        default:
            break;
        }
    }
    if (FWalkPos >= FWalk.size()) {
        FWalk.clear();
        FWalkPos = 0;
    }
}
