/*
 * Opens folders as O_PATH descriptors checked to be folders and tagged with their device and
 * inode, watches them with inotify, lists their entries and compares a file's times. OpenSubfolder
 * and OpenFolderPath hand back the descriptor that WatchFolder and ListFolder then take; the
 * caller owns and closes it.
 */
#include "FolderAccess.h"

#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// On failure closes fd and leaves errno as fstat set it, or ENOTDIR, so callers see why; on
// success fills *id and returns fd.
int anchored(int fd, TFolderId* id)
{
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISDIR(st.st_mode))
        err = ENOTDIR;
    if (err) {
        close(fd);
        errno = err;
        return -1;
    }
    *id = TFolderId{st.st_dev, st.st_ino};
    return fd;
}

bool isDirectoryEntry(int dirFd, const dirent* e)
{
    if (e->d_type == DT_DIR)
        return true;
    // DT_UNKNOWN means the file system did not say, so the entry itself is examined, without
    // following a link.
    if (e->d_type != DT_UNKNOWN)
        return false;
    struct stat st;
    return fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int OpenSubfolder(int parentFd, const std::string& name, TFolderId* id)
{
    int fd;
    // O_NOFOLLOW keeps a symbolic link from being opened as the folder it points to.
    do
        fd = openat(parentFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? -1 : anchored(fd, id);
}

int OpenFolderPath(const std::string& path, TFolderId* id)
{
    // Unlike OpenSubfolder, links along the path are followed and EINTR is not retried.
    const int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? -1 : anchored(fd, id);
}

int WatchFolder(int inotifyFd, int fd, std::uint32_t mask)
{
    // The descriptor's entry in /proc leads the kernel to the very folder the descriptor holds.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return inotify_add_watch(inotifyFd, path, mask);
}

std::vector<TFolderEntry> ListFolder(int fd, bool foldersOnly, bool* gone)
{
    std::vector<TFolderEntry> entries;
    // An O_PATH descriptor cannot be read, so "." is reopened through it for listing.
    const int dfd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = dfd >= 0 ? fdopendir(dfd) : nullptr;
    if (gone)
        *gone = !d && errno == ENOENT;
    if (!d) {
        if (dfd >= 0)
            close(dfd);
        return entries;
    }
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        const bool isDir = isDirectoryEntry(dfd, e);
        if (isDir || !foldersOnly)
            entries.push_back({e->d_name, e->d_ino, isDir});
    }
    closedir(d);
    return entries;
}

bool WriteTimeIsLatestChange(int parentFd, const char* name)
{
    struct stat st;
    if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // True only when the last write and the last status change fall on the same nanosecond; a
    // failed fstatat gives false.
    return st.st_mtim.tv_sec == st.st_ctim.tv_sec && st.st_mtim.tv_nsec == st.st_ctim.tv_nsec;
}
