#pragma once
// A watched tree as the model-based watcher test sees it: relative paths ("a", "a/b") and what
// each entry is. One is walked from the disk, another is built by replaying reported events, and
// the two are compared.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace model {

enum class EntryKind { Folder, File, Link, Unknown };

// "a/b" for ("a", "b"), "b" for ("", "b").
std::string joined(const std::string& folder, const std::string& name);
// "" for a top-level entry.
std::string parentOf(const std::string& path);
// path lies strictly beneath folder ("" is the root, beneath which everything lies).
bool isBeneath(const std::string& path, const std::string& folder);

class TreeModel {
public:
    bool contains(const std::string& path) const { return m_entries.count(path) != 0; }
    EntryKind kind(const std::string& path) const;
    // The entry's folder is there (the root always is).
    bool hasParent(const std::string& path) const;
    const std::map<std::string, EntryKind>& entries() const { return m_entries; }
    std::vector<std::string> pathsOf(EntryKind kind) const;

    void insert(const std::string& path, EntryKind kind) { m_entries[path] = kind; }
    // The entry and everything beneath it.
    void eraseTree(const std::string& path);
    // Everything strictly beneath folder.
    void eraseBeneath(const std::string& folder);
    // The entry and its subtree take the new name; whatever had that name goes.
    void moveTree(const std::string& from, const std::string& to);
    // Both entries and their subtrees trade names.
    void swapTrees(const std::string& a, const std::string& b);

    // The tree under root as lstat sees it, no link followed, leaving out names that start with
    // ".mark-" (the test's markers). Folders others may not list or enter go to unreadable.
    static TreeModel walk(const std::string& root, std::set<std::string>* unreadable = nullptr);

private:
    std::map<std::string, EntryKind> takeTree(const std::string& path);

    std::map<std::string, EntryKind> m_entries;
};

// What tells replayed from real, one line each ("lost a/b": on disk, not in the story; "phantom c":
// in the story, not on disk), leaving out what lies beneath a folder in hidden.
std::vector<std::string> differences(const TreeModel& replayed, const TreeModel& real,
                                     const std::set<std::string>& hidden);

} // namespace model
