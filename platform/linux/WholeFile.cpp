#include "platform/WholeFile.h"

#include "platform/Diagnostics.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name of the file a save replaces: `name` itself, or where its chain of symbolic links ends.
// The link is written through rather than replaced, so a settings file kept elsewhere and linked here
// stays linked. A chain that does not end (a loop) is left to fail when it is opened.
std::string resolveLinks(const std::string& name)
{
    std::string current = name;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st { };
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        ssize_t n;
        for (;;) {
            n = readlink(current.c_str(), target.data(), target.size());
            if (n < 0)
                return current;
            if (static_cast<std::size_t>(n) < target.size())
                break;
            target.resize(target.size() * 2);
        }
        target.resize(static_cast<std::size_t>(n));
        if (target.empty())
            return current;
        current = target.front() == '/' ? target : folderOf(current) + "/" + target;
    }
    return current;
}

// Whether a save may replace the existing file `path`. faccessat with AT_EACCESS asks with the
// effective IDs, as open() would, and also reports an immutable file or a read-only mount. The
// superuser passes it whatever the mode, so a file without any write bit is refused explicitly: that is
// this system's read-only file, and replacing it by rename() would otherwise go through silently.
bool mayReplace(const std::string& path, const struct stat& st)
{
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::string_view textLineEnd()
{
    return "\n";
}

WholeRead readWholeFile(const std::string& path, std::string& content, std::string& reason)
{
    content.clear();
    reason.clear();
    // O_NONBLOCK: a FIFO at the name must not block the open; a non-regular file is not read at all.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return WholeRead::Missing;
        reason = errorText(errno);
        return WholeRead::Failed;
    }
    struct stat st { };
    if (fstat(fd, &st) != 0) {
        reason = errorText(errno);
    } else if (S_ISDIR(st.st_mode)) {
        close(fd);
        return WholeRead::Missing;
    } else if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
    } else {
        if (st.st_size > 0)
            content.reserve(static_cast<std::size_t>(st.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                reason = errorText(errno);
                break;
            }
            content.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return reason.empty() ? WholeRead::Read : WholeRead::Failed;
}

bool replaceWholeFile(const std::string& path, std::string_view content)
{
    const std::string target = resolveLinks(path);
    struct stat st { };
    bool exists = false;
    if (stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || !mayReplace(target, st))
            return false;
        exists = true;
    } else if (errno != ENOENT) {
        return false;
    }

    // The new content goes into a file of its own beside the old one, in the same folder so that the
    // rename below is one step on one file system.
    const std::string folder = folderOf(target);
    const std::string base = "." + baseNameOf(target).substr(0, 200) + ".";
    std::string temp;
    int fd = -1;
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "/" + base + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".tmp";
        // A new file gets the usual 0666 less the umask (and any default ACL of the folder); an
        // existing file's mode is copied below, so until then the copy is private.
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return false;

    bool ok = writeAll(fd, content);
    if (ok && exists) {
        // Keeping the owner needs privilege; without it the file becomes the writer's, as any editor's
        // save would make it. The group and mode are kept where the system allows.
        if (st.st_uid != geteuid() || st.st_gid != getegid()) {
            if (fchown(fd, st.st_uid, st.st_gid) != 0)
                (void)!fchown(fd, static_cast<uid_t>(-1), st.st_gid);
        }
        ok = fchmod(fd, st.st_mode & 07777) == 0;
    }
    if (ok && fdatasync(fd) != 0 && errno != EINVAL)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    if (ok && rename(temp.c_str(), target.c_str()) != 0)
        ok = false;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}
