#include "watcher/FileSystemWatcher.h"

#include "platform/FolderPath.h"
#include "watcher/ShellChangeThread.h"

#include <QThread>

#include <utility>

TFileSystemWatcher::TFileSystemWatcher(QObject* owner)
    : QObject(owner)
    , FWatchedDir(DefaultWatchedDir())
{
}

TFileSystemWatcher::~TFileSystemWatcher()
{
    StopThread();
}

void TFileSystemWatcher::setActived(bool value)
{
    if (value == FActived)
        return;
    FActived = value;
    if (value)
        StartThread();
    else
        StopThread();
}

void TFileSystemWatcher::setWatchedDir(const std::string& value)
{
    // A spelling of the same folder by this system's rules changes nothing, not even the text.
    if (SameFolderSetting(value, FWatchedDir))
        return;
    FWatchedDir = value;
    ReconfigureThread();
}

void TFileSystemWatcher::setWatchSubTree(bool value)
{
    if (value == FWatchSubTree)
        return;
    FWatchSubTree = value;
    ReconfigureThread();
}

void TFileSystemWatcher::setNotifyFilters(TNotifyFilters value)
{
    if (value == FNotifyFilters)
        return;
    FNotifyFilters = value;
    ReconfigureThread();
}

void TFileSystemWatcher::setOnChange(TFileDealMethod value)
{
    FOnChange = std::move(value);
    if (FOnChange && FActived)
        StartThread();
    else
        StopThread();
}

std::uint32_t TFileSystemWatcher::FiltersToMask() const
{
    // The first seven filters keep their bit; security changes are 0x100, not 0x080.
    static constexpr std::uint32_t kFlags[8] = {0x001, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x100};
    std::uint32_t mask = 0;
    for (int i = 0; i < 8; ++i) {
        if (FNotifyFilters.contains(static_cast<TNotifyFilter>(i)))
            mask |= kFlags[i];
    }
    return mask;
}

void TFileSystemWatcher::AssertOwnerThread() const
{
    // The worker is started, re-pointed and stopped only from the thread that owns the watcher (the
    // main thread), so no lock guards FChangeThread.
    Q_ASSERT_X(QThread::currentThread() == thread(), "TFileSystemWatcher",
               "a setter was called off the thread that owns the watcher");
}

void TFileSystemWatcher::ReconfigureThread()
{
    AssertOwnerThread();
    if (!FChangeThread)
        return;
    FChangeThread->Configure(FWatchedDir, FActived, FWatchSubTree, FiltersToMask());
}

void TFileSystemWatcher::StartThread()
{
    AssertOwnerThread();
    if (!FOnChange)
        return;
    if (FChangeThread)
        StopThread();
    // The worker keeps this copy of the handler for its whole life.
    std::shared_ptr<TShellChangeThread> worker = TShellChangeThread::Create(FOnChange);
    FChangeThread = worker;
    worker->Configure(FWatchedDir, FActived, FWatchSubTree, FiltersToMask());
    worker->Resume();
}

void TFileSystemWatcher::StopThread()
{
    AssertOwnerThread();
    if (!FChangeThread)
        return;
    // The worker may have ended by itself (a handler threw); the shared state is still ours to
    // touch until we let go of it.
    FChangeThread->Shutdown();
    FChangeThread.reset();
}
