/*
 * Keeps the walk's path as a stack of frames: enter() pushes a folder, and next() pops frames that
 * are done or whose watch left the tree, closing descriptors the walk owns, then hands out the top
 * frame's next name.
 */
#include "platform/linux/inotify/SetupWalk.h"

#include <utility>

#include <unistd.h>

SetupWalk::~SetupWalk()
{
    for (const Frame& f : m_stack) {
        if (f.ownsFd)
            close(f.fd);
    }
}

void SetupWalk::enter(int wd, int fd, bool ownsFd, std::vector<FolderEntry> subfolders)
{
    m_stack.push_back(Frame{wd, fd, ownsFd, std::move(subfolders)});
}

std::optional<SetupWalk::Next> SetupWalk::next(const WatchTree& tree)
{
    while (!m_stack.empty()) {
        Frame& f = m_stack.back();
        if (f.next == f.subfolders.size() || !tree.contains(f.wd)) {
            if (f.ownsFd)
                close(f.fd);
            m_stack.pop_back();
            continue;
        }
        // The name is moved out and next is advanced, so each subfolder is handed out once.
        return Next{f.wd, f.fd, std::move(f.subfolders[f.next++].name)};
    }
    return std::nullopt;
}
