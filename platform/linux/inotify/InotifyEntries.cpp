// The inotify source's reports of entries: every report that adds, removes or renames an entry goes
// through here and through the names the log holds (ToldNames).

#include "platform/linux/inotify/InotifySource.h"

std::string InotifySource::joined(const std::string& rel, std::string_view name)
{
    std::string s;
    s.reserve(rel.size() + name.size());
    s += rel;
    s += name;
    return s;
}

bool InotifySource::known(int wd, std::string_view name) const
{
    return m_told.holds(wd, name);
}

void InotifySource::enter(int wd, std::string_view name, bool isDir)
{
    if (m_tree.contains(wd))
        m_told.enter(wd, name, isDir);
}

std::optional<bool> InotifySource::leave(int wd, std::string_view name)
{
    return m_told.leave(wd, name);
}

void InotifySource::gain(std::vector<ChangeRecord>& out, int wd, std::string_view name, bool isDir)
{
    if (known(wd, name))
        return;
    enter(wd, name, isDir);
    if (reportsNames(isDir))
        report(out, caAdded, joined(m_tree.rel(wd), name));
}

void InotifySource::lose(std::vector<ChangeRecord>& out, int wd, std::string_view name)
{
    const std::optional<bool> wasDir = leave(wd, name);
    if (wasDir && reportsNames(*wasDir))
        report(out, caRemoved, joined(m_tree.rel(wd), name));
}

// The kind that comes in floods (every new file): one look-up of the folder's names.
void InotifySource::arrive(std::vector<ChangeRecord>& out, int wd, std::string_view name, bool isDir)
{
    const std::string& rel = m_tree.rel(wd);
    if (m_tree.contains(wd)) {
        // Whatever stood there is gone: said first.
        const std::optional<bool> replaced = m_told.arrive(wd, name, isDir);
        if (replaced && reportsNames(*replaced))
            report(out, caRemoved, joined(rel, name));
    }
    if (reportsNames(isDir))
        report(out, caAdded, joined(rel, name));
}

// True when told as a rename; an entry the log never named arrives as an addition instead.
bool InotifySource::renameEntry(std::vector<ChangeRecord>& out, int fromWd, std::string_view from, int toWd,
                                std::string_view to, bool isDir)
{
    const std::optional<bool> wasThere = leave(fromWd, from);
    if (!wasThere) {
        arrive(out, toWd, to, isDir);
        return false;
    }
    // A rename replaces what stood at the new name; the log's rename says as much.
    leave(toWd, to);
    enter(toWd, to, isDir);
    if (!reportsNames(isDir))
        return true;
    return reportRename(out, joined(m_tree.rel(fromWd), from), joined(m_tree.rel(toWd), to), false);
}

std::vector<FolderEntry> InotifySource::subfoldersOf(int wd, int fd, bool fresh)
{
    FolderListing listing = listOwn(wd, fd, fresh, false);
    std::vector<FolderEntry> subfolders;
    for (FolderEntry& e : listing.entries) {
        enter(wd, e.name, e.isDir);
        if (e.isDir)
            subfolders.push_back(std::move(e));
    }
    return subfolders;
}
