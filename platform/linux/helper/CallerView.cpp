#include "platform/linux/helper/CallerView.h"

#include "platform/linux/OwnedFd.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Called directly: the C library's wrapper may emulate the check from the mode bits, which knows
// nothing of access lists or of the capabilities it must leave out.
bool callerMay(int fd, int what)
{
    return ::syscall(SYS_faccessat2, fd, "", what, AT_EMPTY_PATH) == 0;
}

} // namespace

bool CallerView::maySearch(int fd)
{
    return callerMay(fd, X_OK);
}

bool CallerView::mayList(int fd)
{
    return callerMay(fd, R_OK | X_OK);
}

bool CallerView::searchable(const FolderKey& key)
{
    if (const auto known = m_searchable.find(key); known != m_searchable.end())
        return known->second;
    OwnedFd fd(m_folders.open(key, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return false; // not kept: a folder gone is never asked again, one in the way is
    const bool may = maySearch(fd.get());
    m_searchable.emplace(key, may);
    return may;
}

std::optional<std::size_t> CallerView::topmostHidden(const FolderKey& folder)
{
    std::optional<std::size_t> hidden;
    if (!searchable(folder))
        hidden = 0;
    std::size_t up = 0;
    m_folders.walkUp(folder, [&](const FolderKey&, const FolderKey& parent, const std::string&) {
        ++up;
        if (!searchable(parent))
            hidden = up;
        return true;
    });
    return hidden;
}
