#include "watcher/FileSystemWatcher.h"

#include "platform/FolderPath.h"
#include "watcher/WatchWorker.h"

#include <QThread>

#include <utility>

TFileSystemWatcher::TFileSystemWatcher(QObject* owner)
    : QObject(owner)
    , m_watchedDir(defaultWatchedDir())
{
}

TFileSystemWatcher::~TFileSystemWatcher()
{
    stopWorker();
}

void TFileSystemWatcher::setActived(bool value)
{
    if (value == m_actived)
        return;
    m_actived = value;
    if (value)
        startWorker();
    else
        stopWorker();
}

void TFileSystemWatcher::setWatchedDir(const std::string& value)
{
    // A spelling of the same folder by this system's rules changes nothing, not even the text.
    if (sameFolderSetting(value, m_watchedDir))
        return;
    m_watchedDir = value;
    reconfigureWorker();
}

void TFileSystemWatcher::setWatchSubTree(bool value)
{
    if (value == m_watchSubTree)
        return;
    m_watchSubTree = value;
    reconfigureWorker();
}

void TFileSystemWatcher::setNotifyFilters(TNotifyFilters value)
{
    if (value == m_notifyFilters)
        return;
    m_notifyFilters = value;
    reconfigureWorker();
}

void TFileSystemWatcher::setOnChange(TFileDealMethod value)
{
    m_onChange = std::move(value);
    if (m_onChange && m_actived)
        startWorker();
    else
        stopWorker();
}

std::uint32_t TFileSystemWatcher::filtersToMask() const
{
    // The first seven filters keep their bit; security changes are 0x100, not 0x080.
    static constexpr std::uint32_t Flags[8] = {0x001, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x100};
    std::uint32_t mask = 0;
    for (int i = 0; i < 8; ++i) {
        if (m_notifyFilters.contains(static_cast<TNotifyFilter>(i)))
            mask |= Flags[i];
    }
    return mask;
}

void TFileSystemWatcher::assertOwnerThread() const
{
    // The worker is started, re-pointed and stopped only from the thread that owns the watcher (the
    // main thread), so no lock guards m_worker.
    Q_ASSERT_X(QThread::currentThread() == thread(), "TFileSystemWatcher",
               "a setter was called off the thread that owns the watcher");
}

void TFileSystemWatcher::setNamePrograms(bool value)
{
    if (value == m_namePrograms)
        return;
    m_namePrograms = value;
    reconfigureWorker();
}

const ChangeProgram& TFileSystemWatcher::currentProgram() const
{
    static const ChangeProgram None;
    return m_worker ? m_worker->currentProgram() : None;
}

void TFileSystemWatcher::reconfigureWorker()
{
    assertOwnerThread();
    if (!m_worker)
        return;
    m_worker->configure(m_watchedDir, m_actived, m_watchSubTree, filtersToMask(), m_namePrograms);
}

void TFileSystemWatcher::startWorker()
{
    assertOwnerThread();
    if (!m_onChange)
        return;
    if (m_worker)
        stopWorker();
    // The worker keeps this copy of the handler for its whole life. It reports progress and its own
    // end only while active, and stopWorker deactivates it before this watcher can go.
    std::shared_ptr<WatchWorker> worker = WatchWorker::create(
        m_onChange,
        [this](std::size_t folders, bool done) {
            m_foldersWatched = static_cast<qint64>(folders);
            m_setupDone = done;
            emit setupProgress(m_foldersWatched, done);
        },
        [this](const std::string& folder) { emit stopped(folder); });
    m_worker = worker;
    worker->configure(m_watchedDir, m_actived, m_watchSubTree, filtersToMask(), m_namePrograms);
    worker->resume();
}

void TFileSystemWatcher::stopWorker()
{
    assertOwnerThread();
    if (!m_worker)
        return;
    // The worker may have ended by itself (a handler threw); the shared state is still ours to
    // touch until we let go of it.
    m_worker->shutdown();
    m_worker.reset();
    m_foldersWatched = 0;
    m_setupDone = false;
}
