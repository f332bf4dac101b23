#include "platform/SafeRemove.h"

#include "platform/linux/OwnedFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace {

// The components of `path` below `watchedDir`, or nothing when it does not lie beneath it.
std::vector<std::string> componentsBelow(const std::string& watchedDir, const std::string& path)
{
    std::string_view base(watchedDir);
    while (base.size() > 1 && base.back() == '/')
        base.remove_suffix(1);
    if (base == "/")
        base = {};
    std::string_view p(path);
    if (p.size() <= base.size() || p.substr(0, base.size()) != base || p[base.size()] != '/')
        return {};
    p.remove_prefix(base.size());
    // A path ending in a slash claims a folder, and folders are never removed.
    if (p.back() == '/')
        return {};

    std::vector<std::string> parts;
    while (!p.empty()) {
        const size_t slash = p.find('/');
        const std::string_view part = p.substr(0, slash);
        if (part == "." || part == "..")
            return {};
        if (!part.empty())
            parts.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        p.remove_prefix(slash + 1);
    }
    return parts;
}

} // namespace

bool removeNewEntry(const std::string& watchedDir, const std::string& path)
{
    if (watchedDir.empty())
        return false;
    const std::vector<std::string> parts = componentsBelow(watchedDir, path);
    if (parts.empty())
        return false;

    // The watched folder is the user's own choice and is opened as named; below it nothing is
    // followed.
    OwnedFd dir(::open(watchedDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return false;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return false;
        dir.reset(next);
    }
    // Without AT_REMOVEDIR, unlinkat refuses a folder (EISDIR) and removes a link itself.
    return ::unlinkat(dir.get(), parts.back().c_str(), 0) == 0;
}
