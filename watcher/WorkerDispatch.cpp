#include "watcher/WorkerDispatch.h"

#include "watcher/WatchWorker.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <atomic>
#include <mutex>
#include <utility>

namespace {

// Posted by a worker to the main thread: "your queue has records".
class DispatchEvent : public QEvent {
public:
    static QEvent::Type kind()
    {
        static const int t = QEvent::registerEventType();
        return static_cast<QEvent::Type>(t);
    }
    explicit DispatchEvent(std::weak_ptr<WatchWorker> worker)
        : QEvent(kind())
        , m_worker(std::move(worker))
    {
    }
    std::weak_ptr<WatchWorker> m_worker;
};

class Dispatcher;

std::mutex g_dispatchLock;
Dispatcher* g_dispatcher = nullptr; // guarded by g_dispatchLock
std::atomic<unsigned> g_dispatcherEpoch{0};

class Dispatcher : public QObject {
protected:
    bool event(QEvent* e) override
    {
        bool ours;
        std::shared_ptr<WatchWorker> worker;
        {
            // The event was made under this lock, mostly on a worker thread; taking it here makes
            // that hand-over visible to the thread sanitizer, which cannot see Qt's own locking.
            std::lock_guard<std::mutex> g(g_dispatchLock);
            ours = e->type() == DispatchEvent::kind();
            if (ours)
                worker = static_cast<DispatchEvent*>(e)->m_worker.lock();
        }
        if (!ours)
            return QObject::event(e);
        if (worker)
            worker->dispatchChanges();
        return true;
    }
};

void dropDispatcher()
{
    std::lock_guard<std::mutex> g(g_dispatchLock);
    delete g_dispatcher; // discards its pending posts
    g_dispatcher = nullptr;
    g_dispatcherEpoch.fetch_add(1);
}

} // namespace

void ensureDispatcher()
{
    QCoreApplication* app = QCoreApplication::instance();
    std::lock_guard<std::mutex> g(g_dispatchLock);
    if (g_dispatcher || !app)
        return;
    DispatchEvent::kind();
    g_dispatcher = new Dispatcher;
    g_dispatcher->moveToThread(app->thread());
    qAddPostRoutine(dropDispatcher);
}

bool postDispatch(std::weak_ptr<WatchWorker> worker)
{
    std::lock_guard<std::mutex> g(g_dispatchLock);
    if (!g_dispatcher)
        return false;
    QCoreApplication::postEvent(g_dispatcher, new DispatchEvent(std::move(worker)));
    return true;
}

unsigned dispatcherEpoch()
{
    return g_dispatcherEpoch.load();
}
