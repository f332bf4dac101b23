#pragma once
// The entries the log has told of, folder by folder, and whether each is a folder: the tree as the
// log's reader knows it. Each source records here every entry it tells of, so that no name is added
// twice and nothing is removed or renamed that was never there. The kernel does not say what an
// entry moved in from outside (or a link made over a name) replaced: an arrival at a name the log
// holds is a replacement, and the source tells the old entry's removal first.
//
// Folder is how the source names a folder (an inotify watch, a file handle). Names are kept only
// for folders listed or made; of any other the log holds nothing it could check.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

template <typename Folder, typename FolderHash = std::hash<Folder>> class ToldNames {
public:
    bool knows(const Folder& folder) const { return m_folders.count(folder) != 0; }
    bool holds(const Folder& folder, std::string_view name) const { return kindOf(folder, name).has_value(); }
    // Whether the entry is a folder, if the log holds it.
    std::optional<bool> kindOf(const Folder& folder, std::string_view name) const
    {
        const auto f = m_folders.find(folder);
        if (f == m_folders.end())
            return std::nullopt;
        const auto e = f->second.find(name);
        return e == f->second.end() ? std::nullopt : std::optional<bool>(e->second);
    }

    // The entry is held from now on (its folder's names start here if none were kept).
    void enter(const Folder& folder, std::string_view name, bool isDir)
    {
        m_folders[folder].insert_or_assign(std::string(name), isDir);
    }
    // The same, for a folder whose names are kept already.
    void enterKnown(const Folder& folder, std::string_view name, bool isDir)
    {
        const auto f = m_folders.find(folder);
        if (f != m_folders.end())
            f->second.insert_or_assign(std::string(name), isDir);
    }
    // The entry is gone; whether it was a folder, if the log held it.
    std::optional<bool> leave(const Folder& folder, std::string_view name)
    {
        const auto f = m_folders.find(folder);
        if (f == m_folders.end())
            return std::nullopt;
        const auto e = f->second.find(name);
        if (e == f->second.end())
            return std::nullopt;
        const bool wasDir = e->second;
        f->second.erase(e);
        return wasDir;
    }
    // An entry arrives at `name` (its folder's names start here if none were kept): what it
    // replaced, if the log held an entry there (whether that one was a folder).
    std::optional<bool> arrive(const Folder& folder, std::string_view name, bool isDir)
    {
        auto [e, fresh] = m_folders[folder].try_emplace(std::string(name), isDir);
        if (fresh)
            return std::nullopt;
        const bool wasDir = e->second;
        e->second = isDir;
        return wasDir;
    }

    // The folder's names are these from now on. Entries: a range of items with .name and .isDir.
    template <typename Entries> void listed(const Folder& folder, const Entries& entries)
    {
        Names& n = m_folders[folder];
        n.clear();
        n.reserve(entries.size());
        for (const auto& e : entries)
            n.insert_or_assign(e.name, e.isDir);
    }
    // A folder made while watching: empty, unless its names are kept already.
    void made(const Folder& folder) { m_folders.try_emplace(folder); }
    void forget(const Folder& folder) { m_folders.erase(folder); }
    void clear() { m_folders.clear(); }

    // Calls f(name, isDir) for each entry the log holds in the folder.
    template <typename F> void forEach(const Folder& folder, F&& f) const
    {
        const auto it = m_folders.find(folder);
        if (it == m_folders.end())
            return;
        for (const auto& [name, isDir] : it->second)
            f(name, isDir);
    }
    std::size_t folders() const { return m_folders.size(); }

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    using Names = std::unordered_map<std::string, bool, NameHash, std::equal_to<>>;
    std::unordered_map<Folder, Names, FolderHash> m_folders;
};
