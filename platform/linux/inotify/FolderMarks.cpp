/*
 * Takes a folder's pending subfolders out by name, lists the folders that still hold some, and
 * clears scan and listing marks once the kernel queue has emptied.
 */
#include "platform/linux/inotify/FolderMarks.h"

std::optional<FolderMarks::PendingFolder> FolderMarks::takePending(int wd, const std::string& name)
{
    Marks* m = find(wd);
    if (!m)
        return std::nullopt;
    auto it = m->pending.find(name);
    if (it == m->pending.end())
        return std::nullopt;
    const PendingFolder p = it->second;
    // The folder's marks stay even when this leaves them empty; queueEmptied erases empty ones.
    m->pending.erase(it);
    return p;
}

std::vector<int> FolderMarks::withPending() const
{
    std::vector<int> folders;
    for (const auto& [wd, m] : m_marks) {
        if (!m.pending.empty())
            folders.push_back(wd);
    }
    return folders;
}

void FolderMarks::queueEmptied()
{
    for (auto it = m_marks.begin(); it != m_marks.end();) {
        it->second.scanned.clear();
        it->second.ownReads.clear();
        // Pending and refused entries survive this, so only a folder with neither is erased.
        if (it->second.empty())
            it = m_marks.erase(it);
        else
            ++it;
    }
}
