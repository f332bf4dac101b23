#pragma once
// What the user a fanotify source reports to could have seen by looking. The source runs with the
// right to open any folder by its handle, its user perhaps not: an entry is named only when that user
// may search every folder from the watched one down to the entry's own. Each folder's answer comes
// from the kernel's own check with the process's real ids and no capability (faccessat2 without
// AT_EACCESS), is kept per folder, and is asked again once the folder's mode or owner changes.
//
// Not thread-safe: it belongs to one change source.

#include "platform/linux/fanotify/HandleFolders.h"

#include <optional>
#include <string>
#include <unordered_map>

class CallerView {
public:
    explicit CallerView(HandleFolders& folders)
        : m_folders(folders)
    {
    }

    // Whether the user may search the folder open as fd (any descriptor of it, O_PATH included).
    static bool maySearch(int fd);
    // Whether the user may list and search it.
    static bool mayList(int fd);

    // The answer for `key`, learnt from fd (the folder, open) where the source holds it anyway.
    void learn(const FolderKey& key, int fd) { m_searchable[key] = maySearch(fd); }
    // The folder's mode, owner or access list changed; or it is gone.
    void forget(const FolderKey& key) { m_searchable.erase(key); }

    // The topmost folder from the watched one down to `folder` (both included) that the user may not
    // search, as how many folders above `folder` it is (0: `folder` itself); nullopt when the user
    // may search them all. A folder that can no longer be asked (gone before its first look) counts
    // as one the user may not search.
    std::optional<std::size_t> topmostHidden(const FolderKey& folder);

    std::size_t size() const { return m_searchable.size(); }

private:
    bool searchable(const FolderKey& key);

    HandleFolders& m_folders;
    std::unordered_map<FolderKey, bool> m_searchable;
};
