#pragma once
// A non-visual component that watches one folder (optionally its whole subtree) and reports every
// change in it to its OnChange handler on the main thread.

#include "platform/ChangeRecord.h"
#include "watcher/FileSystemWatcherTypes.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>

class WatchWorker;

class TFileSystemWatcher : public QObject {
    Q_OBJECT
public:
    // The owner (a window) destroys the watcher with itself.
    explicit TFileSystemWatcher(QObject* owner = nullptr);
    ~TFileSystemWatcher() override;

    bool Actived() const { return m_actived; }
    void setActived(bool value);

    // The folder exactly as set; after construction the system's default (defaultWatchedDir: "/", or
    // "C:\" on Windows).
    const std::string& WatchedDir() const { return m_watchedDir; }
    void setWatchedDir(const std::string& value);

    bool WatchSubTree() const { return m_watchSubTree; }
    void setWatchSubTree(bool value);

    TNotifyFilters NotifyFilters() const { return m_notifyFilters; }
    void setNotifyFilters(TNotifyFilters value);

    const TFileDealMethod& OnChange() const { return m_onChange; }
    void setOnChange(TFileDealMethod value);

    // Whether each change names the process behind it (on Linux through a privileged helper over
    // fanotify). Off by default; where it cannot be had, one foProgramsUnnamed says why. Changing it
    // starts watching afresh.
    bool namesPrograms() const { return m_namePrograms; }
    void setNamePrograms(bool value);
    // The process behind the change whose handler is running: pid 0 when not known (or outside a
    // handler), an empty name when the process could not be read for sure.
    const ChangeProgram& currentProgram() const;

    // The documented change-filter mask of NotifyFilters (nfSecurityChange is 0x100).
    std::uint32_t filtersToMask() const;

    // True while a worker is held (for diagnosis and tests).
    bool hasWorker() const { return static_cast<bool>(m_worker); }

    // Setting up the watches of an active watcher: the folders watched so far, and whether that is
    // all (a large tree goes on being walked on the worker thread after setActived returns). Both
    // are 0 and false while inactive. Changes in folders not yet watched are reported when their
    // turn comes, as far as the folders' times tell them (see platform/linux/inotify/InotifySetup.cpp).
    qint64 foldersWatched() const { return m_foldersWatched; }
    bool setupDone() const { return m_setupDone; }

signals:
    // The state above changed: at most ten times a second while a tree is walked, and once when it
    // is done (also when that happened within setActived or a setter). Queued to the main thread.
    void setupProgress(qint64 folders, bool done);
    // The watch has ended by itself and records no more changes of `folder` (the folder as set): the
    // system's wait failed, or the handler threw. Once per start, on the main thread; the reason is
    // on stderr. Actived stays true until the watcher is stopped.
    void stopped(const std::string& folder);

private:
    void assertOwnerThread() const;
    void reconfigureWorker();
    void startWorker();
    void stopWorker();

    bool m_actived = false;
    qint64 m_foldersWatched = 0;
    bool m_setupDone = false;
    std::string m_watchedDir;
    std::shared_ptr<WatchWorker> m_worker;
    TFileDealMethod m_onChange;
    bool m_watchSubTree = true;
    bool m_namePrograms = false;
    TNotifyFilters m_notifyFilters{nfFileNameChange, nfDirNameChange};
};
