#include "platform/linux/FolderAccess.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

OpenedFolder anchored(int fd)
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
        return {};
    }
    return OpenedFolder{fd, FolderId{st.st_dev, st.st_ino}};
}

bool isDirectoryEntry(int dirFd, const dirent64* e)
{
    if (e->d_type == DT_DIR)
        return true;
    if (e->d_type != DT_UNKNOWN)
        return false;
    struct stat st;
    return fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Opened for reading where allowed, so that the same descriptor lists the folder; a folder that
// may not be read is still opened, to anchor it.
int openFolder(int dirFd, const char* path, int flags)
{
    int fd;
    do
        fd = openat(dirFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EACCES)
        fd = openat(dirFd, path, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
    return fd;
}

} // namespace

OpenedFolder openSubfolder(int parentFd, const std::string& name)
{
    const int fd = openFolder(parentFd, name.c_str(), O_NOFOLLOW);
    return fd < 0 ? OpenedFolder{} : anchored(fd);
}

OpenedFolder openFolderPath(const std::string& path)
{
    const int fd = openFolder(AT_FDCWD, path.c_str(), 0);
    return fd < 0 ? OpenedFolder{} : anchored(fd);
}

int watchFolder(int inotifyFd, int fd, std::uint32_t mask)
{
    // The descriptor's entry in /proc leads the kernel to the very folder the descriptor holds.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return inotify_add_watch(inotifyFd, path, mask);
}

FolderListing listFolder(int fd, bool fresh, bool foldersOnly)
{
    FolderListing listing;
    std::vector<FolderEntry>& entries = listing.entries;
    // A descriptor open for reading is read from its start (one just opened is there already); one
    // that only anchors its folder opens it for reading.
    int dfd = fd;
    bool reopen = !fresh && lseek(fd, 0, SEEK_SET) != 0;
    constexpr std::size_t bufferSize = 32 * 1024;
    thread_local std::unique_ptr<char[]> buffer(new char[bufferSize]);
    for (;;) {
        if (reopen) {
            reopen = false;
            dfd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dfd < 0) {
                listing.gone = errno == ENOENT;
                listing.unreadable = !listing.gone;
                return listing;
            }
        }
        const ssize_t n = getdents64(dfd, buffer.get(), bufferSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EBADF && dfd == fd) {
            reopen = true;
            continue;
        }
        if (n <= 0) {
            // A folder removed while open reads as "no such file".
            if (n < 0) {
                listing.gone = errno == ENOENT;
                listing.unreadable = !listing.gone;
            }
            break;
        }
        for (ssize_t off = 0; off < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buffer.get() + off);
            off += e->d_reclen;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            const bool isDir = isDirectoryEntry(dfd, e);
            if (isDir || !foldersOnly)
                entries.push_back({name, static_cast<ino_t>(e->d_ino), isDir});
        }
    }
    if (dfd != fd)
        close(dfd);
    return listing;
}

bool writeTimeIsLatestChange(int parentFd, const char* name)
{
    struct stat st;
    if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return st.st_mtim.tv_sec == st.st_ctim.tv_sec && st.st_mtim.tv_nsec == st.st_ctim.tv_nsec;
}

std::string linkTarget(const std::string& path)
{
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<std::size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

const char* pseudoFileSystemName(int fd)
{
    // The f_type magic numbers of <linux/magic.h>; configfs, fusectl and mqueue are not in that header.
    struct Kind {
        unsigned long magic;
        const char* name;
    };
    static constexpr Kind Kinds[] = {
        {0x9fa0, "proc"},       {0x62656572, "sysfs"},     {0x27e0eb, "cgroup"},        {0x63677270, "cgroup2"},
        {0x1cd1, "devpts"},     {0x64626720, "debugfs"},   {0x74726163, "tracefs"},     {0x73636673, "securityfs"},
        {0x6165676c, "pstore"}, {0xcafe4a11, "bpf"},       {0x62656570, "configfs"},    {0x65735543, "fusectl"},
        {0x19800202, "mqueue"}, {0x958458f6, "hugetlbfs"}, {0x42494e4d, "binfmt_misc"}, {0xde5e81e4, "efivarfs"},
        {0x0187, "autofs"},     {0xf97cff8c, "selinuxfs"}, {0x5a3c69f0, "apparmorfs"},  {0x43415d53, "smackfs"},
        {0x6e736673, "nsfs"},   {0x7655821, "resctrl"},    {0x6c6f6f70, "binder"},
    };
    struct statfs fs;
    int r;
    do
        r = fstatfs(fd, &fs);
    while (r != 0 && errno == EINTR);
    if (r != 0)
        return nullptr;
    // f_type is signed on some ABIs; the magic numbers are 32-bit.
    const auto type = static_cast<unsigned long>(static_cast<std::uint32_t>(fs.f_type));
    for (const Kind& k : Kinds) {
        if (k.magic == type)
            return k.name;
    }
    return nullptr;
}
