#pragma once
// The entries the log has told of, folder by folder, and whether each is a folder: the tree as the
// log's reader knows it. Each source records here every entry it tells of, so that no name is added
// twice and nothing is removed or renamed that was never there. The kernel does not say what an
// entry moved in from outside (or a link made over a name) replaced: an arrival at a name the log
// holds is a replacement, and the source tells the old entry's removal first.
//
// Folder is how the source names a folder (an inotify watch, a file handle). Names are kept only
// for folders listed or made; of any other the log holds nothing it could check.

#include "platform/linux/ledger/NameSet.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

template <typename Folder, typename FolderHash = std::hash<Folder>> class ToldNames {
public:
    bool knows(const Folder& folder) const { return m_folders.count(folder) != 0; }
    bool holds(const Folder& folder, std::string_view name) const { return kindOf(folder, name).has_value(); }
    // Whether the entry is a folder, if the log holds it.
    std::optional<bool> kindOf(const Folder& folder, std::string_view name) const
    {
        const auto f = m_folders.find(folder);
        return f == m_folders.end() ? std::nullopt : f->second.find(name);
    }

    // The entry is held from now on (its folder's names start here if none were kept).
    void enter(const Folder& folder, std::string_view name, bool isDir) { m_folders[folder].put(name, isDir); }
    // The same, for a folder whose names are kept already.
    void enterKnown(const Folder& folder, std::string_view name, bool isDir)
    {
        const auto f = m_folders.find(folder);
        if (f != m_folders.end())
            f->second.put(name, isDir);
    }
    // The entry is gone; whether it was a folder, if the log held it.
    std::optional<bool> leave(const Folder& folder, std::string_view name)
    {
        const auto f = m_folders.find(folder);
        return f == m_folders.end() ? std::nullopt : f->second.erase(name);
    }
    // An entry arrives at `name` (its folder's names start here if none were kept): what it
    // replaced, if the log held an entry there (whether that one was a folder).
    std::optional<bool> arrive(const Folder& folder, std::string_view name, bool isDir)
    {
        return m_folders[folder].put(name, isDir);
    }

    // The folder's names are these from now on. Entries: a range of items with .name and .isDir.
    template <typename Entries> void listed(const Folder& folder, const Entries& entries)
    {
        NameSet& n = m_folders[folder];
        n.clear();
        n.reserve(entries.size());
        for (const auto& e : entries)
            n.put(e.name, e.isDir);
    }
    // A folder made while watching: empty, unless its names are kept already.
    void made(const Folder& folder) { m_folders.try_emplace(folder); }
    void forget(const Folder& folder) { m_folders.erase(folder); }
    void clear() { m_folders.clear(); }

    // Calls f(name, isDir) for each entry the log holds in the folder, in the order they came.
    template <typename F> void forEach(const Folder& folder, F&& f) const
    {
        const auto it = m_folders.find(folder);
        if (it != m_folders.end())
            it->second.forEach(f);
    }
    std::size_t folders() const { return m_folders.size(); }

private:
    std::unordered_map<Folder, NameSet, FolderHash> m_folders;
};
