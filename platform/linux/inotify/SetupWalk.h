#pragma once
// A depth-first walk of folders whose entries are not new (the tree as it was when watching
// began): the folders on the current path with the subfolders still to visit, and what the walk
// found, told once when it ends. The inotify source watches each subfolder the walk hands it and
// enters it with its own subfolders (InotifySetup.cpp).

#include "platform/linux/FolderAccess.h"
#include "platform/linux/inotify/WatchTree.h"
#include "platform/linux/ledger/SetupFindings.h"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

class SetupWalk {
public:
    SetupWalk() = default;
    SetupWalk(const SetupWalk&) = delete;
    SetupWalk& operator=(const SetupWalk&) = delete;
    ~SetupWalk(); // closes the descriptors the walk was given

    // The folder watched as wd, open as fd (the walk's to close when ownsFd), with its subfolders
    // to visit next.
    void enter(int wd, int fd, bool ownsFd, std::vector<FolderEntry> subfolders);
    struct Next {
        int parent;
        int parentFd;
        std::string name;
    };
    // The next subfolder to visit; none when the walk is over. A folder no longer in the picture
    // (removed meanwhile: its events are read between two slices) is not walked on.
    std::optional<Next> next(const WatchTree& tree);

    // Folders the walk lists after the constructor returned have their entries' times checked
    // (InotifySetup.cpp): what changed in them before their watch came as no event.
    bool checksTimes = false;
    SetupFindings findings; // folders that could not be watched, pseudo file systems left out
    std::unordered_set<FolderId, FolderIdHash> newFolders; // reported as added by the time check

private:
    struct Frame {
        int wd;
        int fd;
        bool ownsFd;
        std::vector<FolderEntry> subfolders;
        std::size_t next = 0;
    };
    std::vector<Frame> m_stack;
};
