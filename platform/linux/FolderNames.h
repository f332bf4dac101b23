#pragma once
// The names each folder holds as the log has told them, for the fanotify source: the kernel reports
// an entry moved in from outside, but not the one it replaced, and only the names the log holds
// tell that one was there.
//
// A folder's names come from a listing, or start empty when it is made while watching. A listing
// shows the disk when it is read, so the events still queued then are in it already: it is "ahead"
// until the queue is next found empty. Two kinds of listing:
// - walked: the tree as it was when watching began, which the log never listed. Its events are
//   told as they come and kept here; once the queue has been empty, the names are the disk's.
// - told: a folder that came in, whose entries the log has just listed. Until the queue is found
//   empty its events may have been told already: the folder is "in doubt", its name events are
//   left to a second listing then, compared with this one.

#include "platform/linux/FolderAccess.h"
#include "platform/linux/HandleFolders.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class FolderNames {
public:
    enum class Told { Unknown, Yes, No };
    enum class Listing { Walked, Told };
    struct Entry {
        ino_t ino = 0; // 0 when known from an event only
        bool isDir = false;
    };
    using Entries = std::unordered_map<std::string, Entry>;

    // What the log holds of `name` in `folder`: Unknown for a folder not listed yet, and for one
    // walked while the events may still be ahead of it.
    Told told(const FolderKey& folder, const std::string& name) const;
    bool has(const FolderKey& folder) const { return m_folders.count(folder) != 0; }
    bool inDoubt(const FolderKey& folder) const;
    // Whether any folder is in doubt: while none is, no event needs to look further.
    bool anyInDoubt() const { return m_toldIn == m_epoch; }
    // The folders in doubt, and the names the log holds of one of them.
    std::vector<FolderKey> foldersInDoubt() const;
    const Entries* entries(const FolderKey& folder) const;

    // The folder's names as a listing found them just now; they replace any held before. A told
    // listing says where (relative to the watched folder) the log named them.
    void listed(const FolderKey& folder, const std::vector<FolderEntry>& listing, Listing kind,
                std::string toldAt = {});
    // Where the log named the entries of a folder in doubt; null for any other.
    const std::string* toldAt(const FolderKey& folder) const;
    // A folder made while watching: empty, unless a listing that came first has filled it.
    void made(const FolderKey& folder);
    void forget(const FolderKey& folder) { m_folders.erase(folder); }
    // Events were lost: no folder's names can be trusted any more.
    void clear() { m_folders.clear(); }

    // Kept only for folders already listed or made.
    void add(const FolderKey& folder, const std::string& name, bool isDir);
    void remove(const FolderKey& folder, const std::string& name);

    // The kernel's queue was found empty: every listing taken before now is behind no event.
    void queueEmpty() { ++m_epoch; }

    std::size_t size() const { return m_folders.size(); }

private:
    struct Names {
        Entries entries;
        Listing kind = Listing::Walked;
        std::string toldAt;
        // The epoch of the listing; 0 for a folder made while watching.
        std::uint64_t listedIn = 0;
    };
    std::unordered_map<FolderKey, Names> m_folders;
    std::uint64_t m_epoch = 1;
    std::uint64_t m_toldIn = 0; // the epoch of the latest told listing
};
