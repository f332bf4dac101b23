#include "tools/fanotify-helper/FolderCheck.h"

#include "platform/Diagnostics.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace HelperProtocol;

namespace {

// A name as a message shows it: quoted; control bytes are escaped where the message is shown.
std::string quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

} // namespace

bool checkRequest(const Request& request, CheckedFolder& folder, std::string& error)
{
    if (request.folders.size() != 1) {
        error = "one folder per request, and this one names " + std::to_string(request.folders.size());
        return false;
    }
    if (!checkOptions(Options{request.subTree, request.mask}, error))
        return false;
    const std::string& path = request.folders.front();
    if (path.size() > MaxFolder) {
        error = "the folder's name is " + std::to_string(path.size()) + " bytes long, more than " +
            std::to_string(MaxFolder);
        return false;
    }
    if (path.find('\0') != std::string::npos) {
        error = "the folder's name holds a NUL byte";
        return false;
    }
    if (path.empty() || path.front() != '/') {
        error = "the folder " + quoted(path) + " is not an absolute path";
        return false;
    }
    // O_NOFOLLOW: a link put at the folder's place is refused, not followed wherever it points.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        // With O_DIRECTORY a link at the end reads as ENOTDIR: lstat tells the two apart.
        struct stat st { };
        if (e == ELOOP || (e == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
            error = "the folder " + quoted(path) + " is a symbolic link";
        else if (e == ENOTDIR)
            error = "the folder " + quoted(path) + " is not a folder";
        else if (e == ENOENT)
            error = "the folder " + quoted(path) + " does not exist";
        else
            error = "cannot open the folder " + quoted(path) + ": " + errorText(e);
        return false;
    }
    // What the descriptor is, not what the name now points at.
    char real[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), real, sizeof real - 1);
    if (n <= 0 || real[0] != '/') {
        error = "cannot tell where the folder " + quoted(path) + " is: " + (n < 0 ? errorText(errno) : "no path");
        ::close(fd);
        return false;
    }
    folder.fd = fd;
    folder.root.assign(real, std::size_t(n));
    if (folder.root.back() != '/')
        folder.root += '/';
    return true;
}
