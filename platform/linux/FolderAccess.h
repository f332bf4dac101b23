#pragma once
// Folder access for both change sources (and the helper's folder check): folders are reached through
// descriptors, one name at a time, never through a path that a rename or a symbolic link could
// point elsewhere; listings, identities, the pseudo file systems, and inotify's watch on a
// descriptor.

#include <sys/types.h>

#include <cerrno>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Which folder a descriptor or a watch stands for, whatever its name is now.
struct FolderId {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const FolderId&, const FolderId&) = default;
};

struct FolderIdHash {
    std::size_t operator()(const FolderId& id) const
    {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.ino) * 1000003u ^ id.dev);
    }
};

struct FolderEntry {
    std::string name;
    ino_t ino;
    bool isDir;
};

// Errors that mean "no folder of that name now" (gone, a file or a link in its place): a later
// event tells what became of it.
inline bool isNoFolder(int err)
{
    return err == ENOENT || err == ENOTDIR || err == ELOOP;
}

// A folder opened by the functions below: fd < 0 (errno set) when it could not be opened.
struct OpenedFolder {
    int fd = -1;
    FolderId id;
};

// Opens the subfolder `name` of the folder open as parentFd without following a symbolic link, for
// reading where allowed, else as a descriptor that only anchors it (O_PATH). Fails with ENOTDIR or
// ELOOP when it is no folder, or when it cannot be reached.
OpenedFolder openSubfolder(int parentFd, const std::string& name);

// Opens a folder by its path (the watched folder itself, which may be reached through a link).
OpenedFolder openFolderPath(const std::string& path);

// Adds or updates the watch on the folder open as fd. The kernel looks at the folder itself, not at
// any name of it. Returns the watch descriptor, or -1 with errno set.
int watchFolder(int inotifyFd, int fd, std::uint32_t mask);

// The entries of the folder open as fd; with foldersOnly just its subfolders. fresh: fd was just
// opened and never read. gone: the folder could not be read because it no longer exists;
// unreadable: it could not be read otherwise (no right to), and the entries say nothing of it.
struct FolderListing {
    std::vector<FolderEntry> entries;
    bool gone = false;
    bool unreadable = false;
};
FolderListing listFolder(int fd, bool fresh, bool foldersOnly);

// Whether the entry's last status change was one that set its last-write time (a write or a touch):
// then both times are equal to the nanosecond. A mode or owner change moves only the change time.
bool writeTimeIsLatestChange(int parentFd, const char* name);

// What the symbolic link at `path` points to (any length); empty when it cannot be read.
std::string linkTarget(const std::string& path);

// The kind of file system the folder open as fd is on, when it is one of the kernel's own that
// describe the running system rather than hold files (proc, sysfs, cgroup, devpts, debugfs and the
// like; also autofs, whose folders mount something when entered): its name ("proc"), else nullptr.
// Their folders change with every process and device, and proc alone holds hundreds of thousands.
const char* pseudoFileSystemName(int fd);
