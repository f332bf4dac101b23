// The entries the reports have told of, folder by folder: the tree as the log's reader knows it.
// Every report that adds, removes or renames an entry goes through here, so that no name is added
// twice, nothing is removed or renamed that was never there, and an entry that replaces another
// one unseen (inotify does not say what a rename from outside replaced) is told as a replacement.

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
    auto it = m_entries.find(wd);
    return it != m_entries.end() && it->second.find(name) != it->second.end();
}

void InotifySource::enter(int wd, std::string_view name, bool isDir)
{
    if (m_tree.contains(wd))
        m_entries[wd].insert_or_assign(std::string(name), isDir);
}

std::optional<bool> InotifySource::leave(int wd, std::string_view name)
{
    auto it = m_entries.find(wd);
    return it == m_entries.end() ? std::nullopt : takeFrom(it->second, name);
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
        auto [it, fresh] = m_entries[wd].try_emplace(std::string(name), isDir);
        if (!fresh) {
            // Whatever stood there is gone: said first.
            if (reportsNames(it->second))
                report(out, caRemoved, joined(rel, name));
            it->second = isDir;
        }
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
