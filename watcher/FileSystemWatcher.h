#pragma once
// A non-visual component that watches one folder (optionally its whole subtree) and reports every
// change in it to its OnChange handler on the main thread.

#include "watcher/FileSystemWatcherTypes.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>

class TShellChangeThread;

class TFileSystemWatcher : public QObject {
    Q_OBJECT
public:
    // The owner (a window) destroys the watcher with itself.
    explicit TFileSystemWatcher(QObject* owner = nullptr);
    ~TFileSystemWatcher() override;

    bool Actived() const { return FActived; }
    void setActived(bool value);

    // The folder exactly as set; after construction the system's default (DefaultWatchedDir: "/", or
    // "C:\" on Windows).
    const std::string& WatchedDir() const { return FWatchedDir; }
    void setWatchedDir(const std::string& value);

    bool WatchSubTree() const { return FWatchSubTree; }
    void setWatchSubTree(bool value);

    TNotifyFilters NotifyFilters() const { return FNotifyFilters; }
    void setNotifyFilters(TNotifyFilters value);

    const TFileDealMethod& OnChange() const { return FOnChange; }
    void setOnChange(TFileDealMethod value);

    // The documented change-filter mask of NotifyFilters (nfSecurityChange is 0x100).
    std::uint32_t FiltersToMask() const;

    // True while a worker is held (for diagnosis and tests).
    bool hasWorker() const { return static_cast<bool>(FChangeThread); }

private:
    void AssertOwnerThread() const;
    void ReconfigureThread();
    void StartThread();
    void StopThread();

    bool FActived = false;
    std::string FWatchedDir;
    std::shared_ptr<TShellChangeThread> FChangeThread;
    TFileDealMethod FOnChange;
    bool FWatchSubTree = true;
    TNotifyFilters FNotifyFilters{nfFileNameChange, nfDirNameChange};
};
