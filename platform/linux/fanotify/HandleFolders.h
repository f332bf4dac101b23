#pragma once
// The folders that fanotify events name, known by file handle: each one's parent (by handle) and
// name. A folder's place follows the events (a rename moves it, with everything below it, by
// changing one entry), so the path of an event is the path the folder had when the event happened.
// The disk is asked only for a folder named for the first time (one that was there before watching
// began), and then for each of its ancestors not yet known.
//
// Not thread-safe: it belongs to one change source.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

// A folder's identity: the file system's id, the handle's type and its bytes, as one string.
using FolderKey = std::string;

class HandleFolders {
public:
    HandleFolders() = default;
    ~HandleFolders();
    HandleFolders(const HandleFolders&) = delete;
    HandleFolders& operator=(const HandleFolders&) = delete;

    // The key of the folder that fd (any open descriptor, O_PATH included) stands for; nullopt when
    // its file system gives no handles.
    static std::optional<FolderKey> keyOf(int fd);
    // The key an event's file system id and file handle (struct file_handle) stand for.
    static FolderKey keyFrom(const void* fsid, const void* fileHandle);

    // The watched folder. Its file system (and those a path from a folder up to it crosses) must be
    // added to open handles.
    void setRoot(FolderKey root) { m_root = std::move(root); }
    const FolderKey& root() const { return m_root; }
    // A descriptor on a file system whose handles the events carry (taken over; closed here).
    void addFileSystem(int fd);

    enum class Where { Inside, Outside, Unknown };
    struct Place {
        Where where = Where::Unknown;
        // Relative to the watched folder, ending in "/" ("" for the watched folder itself).
        std::string path;
    };
    Place place(const FolderKey& folder);
    // Where a folder is as far as the picture already tells, without asking the disk: Unknown when
    // it does not.
    Where knownWhere(const FolderKey& folder) const;
    // Calls visit(folder, parent, name) for `folder` and each folder above it, up to the watched
    // one or as far as the picture knows them, while visit returns true. False when it stopped.
    template <class Visit> bool walkUp(const FolderKey& folder, Visit visit) const
    {
        const FolderKey* at = &folder;
        for (int depth = 0; depth < 4096 && *at != m_root; ++depth) {
            const auto node = m_nodes.find(*at);
            if (node == m_nodes.end() || node->second.parent.empty())
                return true;
            if (!visit(*at, node->second.parent, node->second.name))
                return false;
            at = &node->second.parent;
        }
        return true;
    }
    // The folder that holds `folder`, and its name there (asking the disk if need be); nullopt for
    // the top of a tree or a folder that cannot be found.
    std::optional<std::pair<FolderKey, std::string>> parentOf(const FolderKey& folder);

    // The folder `key` is (now) `name` in `parent`: made, or moved there.
    void setPlace(const FolderKey& key, const FolderKey& parent, std::string name);
    // Where a walk of the tree found a folder: taken only for a folder not known yet, since the
    // events tell where a known one is. False when it was known already.
    bool learnPlace(const FolderKey& key, const FolderKey& parent, const std::string& name)
    {
        return key != m_root && m_nodes.try_emplace(key, Node{parent, name}).second;
    }
    // The folder is gone.
    void forget(const FolderKey& key) { m_nodes.erase(key); }

    // Where folders were, as later events of the same read tell (the place a folder had when it was
    // first removed or moved away in the read): for a folder not known yet, this is where it was for
    // every earlier event, where the disk shows only where it is now, or nothing once it is gone.
    void hint(const FolderKey& key, const FolderKey& parent, const std::string& name)
    {
        m_hints.try_emplace(key, Node{parent, name});
    }
    void clearHints() { m_hints.clear(); }

    // Opens a folder by its handle (flags as for open), or -1 with errno set.
    int open(const FolderKey& key, int flags) const;

    std::size_t size() const { return m_nodes.size(); }

private:
    struct Node {
        // Empty for the top of a file system's tree as this process sees it: nothing above it is
        // watched.
        FolderKey parent;
        std::string name;
    };
    bool learn(const FolderKey& key);
    int mountFdFor(const FolderKey& key) const;

    FolderKey m_root;
    std::unordered_map<FolderKey, Node> m_nodes;
    std::unordered_map<FolderKey, Node> m_hints;
    // File system id (8 bytes) -> descriptor to open handles against.
    std::unordered_map<std::string, int> m_fileSystems;
};
