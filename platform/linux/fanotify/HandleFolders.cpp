#include "platform/linux/fanotify/HandleFolders.h"

#include "platform/linux/FolderAccess.h"
#include "platform/linux/OwnedFd.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <linux/types.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// No folder nests deeper than this; a longer walk means the picture is broken, not deep.
constexpr int MaxDepth = 4096;
constexpr std::size_t FsidBytes = sizeof(__kernel_fsid_t);

std::string fsidOf(int fd)
{
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return {};
    return std::string(reinterpret_cast<const char*>(&fs.f_fsid), FsidBytes);
}

} // namespace

HandleFolders::~HandleFolders()
{
    for (const auto& [fsid, fd] : m_fileSystems)
        close(fd);
}

std::optional<FolderKey> HandleFolders::keyOf(int fd)
{
    // MAX_HANDLE_SZ is 128 bytes.
    alignas(file_handle) unsigned char buf[sizeof(file_handle) + 128];
    auto* fh = reinterpret_cast<file_handle*>(buf);
    fh->handle_bytes = 128;
    int mountId = 0;
    if (name_to_handle_at(fd, "", fh, &mountId, AT_EMPTY_PATH) != 0)
        return std::nullopt;
    std::string fsid = fsidOf(fd);
    if (fsid.empty())
        return std::nullopt;
    __kernel_fsid_t id;
    std::memcpy(&id, fsid.data(), FsidBytes);
    return keyFrom(&id, fh);
}

FolderKey HandleFolders::keyFrom(const void* fsid, const void* fileHandle)
{
    file_handle fh;
    std::memcpy(&fh, fileHandle, sizeof fh);
    FolderKey key(static_cast<const char*>(fsid), FsidBytes);
    key.append(reinterpret_cast<const char*>(&fh.handle_type), sizeof fh.handle_type);
    key.append(static_cast<const char*>(fileHandle) + sizeof fh, fh.handle_bytes);
    return key;
}

void HandleFolders::addFileSystem(int fd)
{
    std::string fsid = fsidOf(fd);
    if (fsid.empty() || m_fileSystems.count(fsid)) {
        close(fd);
        return;
    }
    m_fileSystems.emplace(std::move(fsid), fd);
}

int HandleFolders::mountFdFor(const FolderKey& key) const
{
    const auto it = m_fileSystems.find(key.substr(0, FsidBytes));
    return it == m_fileSystems.end() ? -1 : it->second;
}

HandleFolders::Place HandleFolders::place(const FolderKey& folder)
{
    // The names from the folder up to the watched one, deepest first.
    std::vector<const std::string*> names;
    FolderKey at = folder;
    for (int depth = 0; depth < MaxDepth; ++depth) {
        if (at == m_root) {
            Place p{Where::Inside, {}};
            for (auto it = names.rbegin(); it != names.rend(); ++it) {
                p.path += **it;
                p.path += '/';
            }
            return p;
        }
        auto node = m_nodes.find(at);
        if (node == m_nodes.end()) {
            // A later event of the read tells where the folder was before it moved or went: truer
            // than the disk, which shows where it is now.
            const auto hinted = m_hints.find(at);
            if (hinted != m_hints.end())
                node = m_nodes.emplace(at, hinted->second).first;
            else if (learn(at))
                node = m_nodes.find(at);
            else
                return {};
        }
        if (node->second.parent.empty())
            return {Where::Outside, {}};
        names.push_back(&node->second.name);
        at = node->second.parent;
    }
    return {};
}

HandleFolders::Where HandleFolders::knownWhere(const FolderKey& folder) const
{
    const FolderKey* at = &folder;
    for (int depth = 0; depth < MaxDepth; ++depth) {
        if (*at == m_root)
            return Where::Inside;
        const auto node = m_nodes.find(*at);
        if (node == m_nodes.end())
            return Where::Unknown;
        if (node->second.parent.empty())
            return Where::Outside;
        at = &node->second.parent;
    }
    return Where::Unknown;
}

std::optional<std::pair<FolderKey, std::string>> HandleFolders::parentOf(const FolderKey& folder)
{
    if (folder == m_root)
        return std::nullopt;
    // Not from a later event's hint: a folder removed (and forgotten) before its own event is
    // handled has no place to be told at any more.
    auto node = m_nodes.find(folder);
    if (node == m_nodes.end()) {
        if (!learn(folder))
            return std::nullopt;
        node = m_nodes.find(folder);
    }
    if (node->second.parent.empty())
        return std::nullopt;
    return std::make_pair(node->second.parent, node->second.name);
}

void HandleFolders::setPlace(const FolderKey& key, const FolderKey& parent, std::string name)
{
    if (key == m_root)
        return; // the watched folder is the top of the picture wherever it went
    Node& n = m_nodes[key];
    n.parent = parent;
    n.name = std::move(name);
}

int HandleFolders::open(const FolderKey& key, int flags) const
{
    const int mountFd = mountFdFor(key);
    if (mountFd < 0 || key.size() < FsidBytes + sizeof(int)) {
        errno = ESTALE;
        return -1;
    }
    const std::size_t bytes = key.size() - FsidBytes - sizeof(int);
    std::vector<unsigned char> buf(sizeof(file_handle) + bytes);
    auto* fh = reinterpret_cast<file_handle*>(buf.data());
    fh->handle_bytes = static_cast<unsigned>(bytes);
    std::memcpy(&fh->handle_type, key.data() + FsidBytes, sizeof(int));
    std::memcpy(buf.data() + sizeof(file_handle), key.data() + FsidBytes + sizeof(int), bytes);
    return open_by_handle_at(mountFd, fh, flags);
}

// Reads from the disk where a folder is, and where each of its ancestors not yet known is, up to a
// known one or the top.
bool HandleFolders::learn(const FolderKey& key)
{
    OwnedFd fd(open(key, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return false; // gone since (ESTALE), or not a folder

    FolderKey at = key;
    for (int depth = 0; depth < MaxDepth; ++depth) {
        const std::string path = linkTarget("/proc/self/fd/" + std::to_string(fd.get()));
        // A folder removed since: where it was cannot be told from the disk any more.
        if (path.empty() || path.front() != '/' || path.ends_with(" (deleted)"))
            return false;
        if (path == "/") {
            m_nodes[at] = Node{};
            return true;
        }
        std::string name = path.substr(path.rfind('/') + 1);
        OwnedFd parentFd(openat(fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (parentFd.get() < 0)
            return false;
        const std::optional<FolderKey> parent = keyOf(parentFd.get());
        if (!parent || *parent == at) {
            m_nodes[at] = Node{};
            return true;
        }
        m_nodes[at] = Node{*parent, std::move(name)};
        if (*parent == m_root || m_nodes.count(*parent))
            return true;
        // An ancestor that a later event moves or removes: from there on, the event knows better.
        if (const auto hinted = m_hints.find(*parent); hinted != m_hints.end()) {
            m_nodes.emplace(*parent, hinted->second);
            return true;
        }
        at = *parent;
        fd = std::move(parentFd);
    }
    return false;
}
