#include "tools/fanotify-helper/FolderCheck.h"

#include "platform/linux/helper/CallerView.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Checks that a request brought exactly one descriptor, that it is a directory open read-only and
// not O_PATH, and that the caller may list it. Every refusal closes all the descriptors; on
// success only `folder` stays open.
bool checkFolder(std::vector<int> fds, int& folder, std::string& error)
{
    const auto closeAll = [&fds] {
        for (const int fd : fds)
            ::close(fd);
    };
    if (fds.size() != 1) {
        error = fds.empty() ? std::string("the request brings no folder")
                            : "the request brings " + std::to_string(fds.size()) + " descriptors, not one folder";
        closeAll();
        return false;
    }
    const int fd = fds.front();
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "what the request brings is not a folder";
        closeAll();
        return false;
    }
    // An O_PATH descriptor proves nothing of the right to read.
    const int flags = ::fcntl(fd, F_GETFL);
    // A write-only or read-write descriptor is refused as well. O_PATH is tested on its own, apart
    // from the access mode.
    if (flags < 0 || (flags & O_PATH) || (flags & O_ACCMODE) != O_RDONLY) {
        error = "the folder the request brings is not open for reading";
        closeAll();
        return false;
    }
    // This runs only after the other checks pass, so it always sees one directory open for
    // reading.
    if (!CallerView::mayList(fd)) {
        error = "the calling user may not list the folder the request brings";
        closeAll();
        return false;
    }
    folder = fd;
    return true;
}
