/*
 * Keeps a tree as a sorted map from relative path to kind. A subtree is then one contiguous range
 * of keys that starts at "path/", so it can be cut out and re-keyed under another name. walk
 * builds such a map from the disk, the replay builds another from reports, and differences
 * compares the two key sets.
 */
#include "tests/watcher/model/TreeModel.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace model {

std::string joined(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

std::string parentOf(const std::string& path)
{
    // "a/b/c" gives "a/b", and "a" gives "".
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool isBeneath(const std::string& path, const std::string& folder)
{
    if (folder.empty())
        return !path.empty();
    // "a/b" lies beneath "a", but "ab" does not, and neither does "a/", which would need at least
    // one character after the slash.
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

EntryKind TreeModel::kind(const std::string& path) const
{
    const auto it = m_entries.find(path);
    return it == m_entries.end() ? EntryKind::Unknown : it->second;
}

bool TreeModel::hasParent(const std::string& path) const
{
    const std::string parent = parentOf(path);
    // A top-level entry's parent is "", the root, which is never stored and always counts as
    // present.
    return parent.empty() || contains(parent);
}

std::vector<std::string> TreeModel::pathsOf(EntryKind wanted) const
{
    std::vector<std::string> out;
    for (const auto& [path, k] : m_entries) {
        if (k == wanted)
            out.push_back(path);
    }
    return out;
}

// Removes the entry and its subtree and hands them back keyed relative to the entry ("" for itself).
std::map<std::string, EntryKind> TreeModel::takeTree(const std::string& path)
{
    std::map<std::string, EntryKind> out;
    const auto self = m_entries.find(path);
    // With the entry absent, nothing is taken, not even entries stored beneath its name.
    if (self == m_entries.end())
        return out;
    out[""] = self->second;
    m_entries.erase(self);
    // Everything with the prefix "path/" sorts together.
    const std::string prefix = path + "/";
    auto it = m_entries.lower_bound(prefix);
    while (it != m_entries.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
        out[it->first.substr(prefix.size())] = it->second;
        it = m_entries.erase(it);
    }
    return out;
}

void TreeModel::eraseTree(const std::string& path)
{
    takeTree(path);
}

void TreeModel::eraseBeneath(const std::string& folder)
{
    std::erase_if(m_entries, [&](const auto& e) { return isBeneath(e.first, folder); });
}

void TreeModel::moveTree(const std::string& from, const std::string& to)
{
    if (from == to)
        return;
    auto moved = takeTree(from);
    // Whatever was at to is dropped along with its subtree, even when from was absent and moved is
    // empty.
    takeTree(to);
    for (auto& [rel, k] : moved)
        m_entries[rel.empty() ? to : to + "/" + rel] = k;
}

void TreeModel::swapTrees(const std::string& a, const std::string& b)
{
    // Both subtrees are taken out before either is put back, so neither overwrites the other.
    auto fromA = takeTree(a);
    auto fromB = takeTree(b);
    for (auto& [rel, k] : fromA)
        m_entries[rel.empty() ? b : b + "/" + rel] = k;
    for (auto& [rel, k] : fromB)
        m_entries[rel.empty() ? a : a + "/" + rel] = k;
}

namespace {

void walkInto(const std::string& root, const std::string& rel, TreeModel& tree, std::set<std::string>* unreadable)
{
    const std::string path = rel.empty() ? root : root + "/" + rel;
    DIR* d = opendir(path.c_str());
    if (!d)
        return;
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name.rfind(".mark-", 0) != 0)
            names.push_back(name);
    }
    // Names are gathered and the directory is closed before recursing, so only one directory
    // stream is open at a time.
    closedir(d);
    for (const std::string& name : names) {
        const std::string child = joined(rel, name);
        struct stat st;
        if (::lstat((root + "/" + child).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            tree.insert(child, EntryKind::Folder);
            // Counted as unreadable when others lack read or execute permission on it. It is still
            // recursed into, and opendir failing there simply yields no children.
            if (unreadable && (st.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH))
                unreadable->insert(child);
            walkInto(root, child, tree, unreadable);
        } else {
            tree.insert(child, S_ISLNK(st.st_mode) ? EntryKind::Link : EntryKind::File);
        }
    }
}

} // namespace

TreeModel TreeModel::walk(const std::string& root, std::set<std::string>* unreadable)
{
    TreeModel tree;
    walkInto(root, std::string(), tree, unreadable);
    return tree;
}

std::vector<std::string> differences(const TreeModel& replayed, const TreeModel& real,
                                     const std::set<std::string>& hidden)
{
    auto shown = [&](const std::string& path) {
        // Only paths strictly beneath a hidden folder are skipped. With hidden {"x"}, "x" is still
        // compared but "x/y" is not.
        return std::none_of(hidden.begin(), hidden.end(), [&](const std::string& h) { return isBeneath(path, h); });
    };
    std::vector<std::string> out;
    for (const auto& [path, k] : real.entries()) {
        if (shown(path) && !replayed.contains(path))
            out.push_back("lost " + path);
    }
    for (const auto& [path, k] : replayed.entries()) {
        if (shown(path) && !real.contains(path))
            out.push_back("phantom " + path);
    }
    return out;
}

} // namespace model
