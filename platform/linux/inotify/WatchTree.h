#pragma once
// The inotify source's picture of the watched folders: one node per watched folder, known by its
// watch descriptor and its identity, with its place (parent and name) and its path relative to the
// watched folder. Every change of place goes through add(), move() or displace(): move() refuses a
// place at or beneath the node itself, so the picture is a tree whatever the events claim, and every
// walk over it ends.
//
// A node is placed while the names of the picture lead to it. A displaced node (another folder took
// its name, or the events placed it beneath itself) is cut off with everything beneath it until it
// is placed again or removed.

#include "platform/linux/FolderAccess.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class WatchTree {
public:
    struct Node {
        int parent = -1;
        std::string name; // name inside the parent
        std::string rel;  // path relative to the watched folder, ending in "/" ("" for the root)
        FolderId id;
        bool placed = true;
        std::unordered_map<std::string, int> children; // watched subfolders by name
    };

    // What add() and move() did. `displaced` is the node that stood at the new place before, or -1.
    struct Placement {
        bool done = false;
        int displaced = -1;
    };

    bool empty() const { return m_nodes.empty(); }
    std::size_t size() const { return m_nodes.size(); }
    int root() const { return m_root; }

    // The root: the watched folder. Drops whatever the tree held.
    void reset(int rootWd, const FolderId& id);
    void clear();

    const Node* find(int wd) const;
    bool contains(int wd) const { return m_nodes.count(wd) > 0; }
    bool isPlaced(int wd) const;
    // The watched subfolder `name` of parent, or -1.
    int child(int parent, const std::string& name) const;
    // Relative path of the folder, ending in "/"; "" for the root or an unknown node.
    const std::string& rel(int wd) const;
    // Whether wd is `of` or lies beneath it.
    bool isWithin(int wd, int of) const;

    // Records wd as the folder `name` of parent. Not done when wd is known already or parent is not.
    Placement add(int wd, int parent, const std::string& name, const FolderId& id);
    // Places wd as `name` in newParent, with everything beneath it. Not done when newParent is
    // unknown, or is wd or lies beneath it.
    Placement move(int wd, int newParent, const std::string& newName);
    // Cuts wd and everything beneath it off the tree until it is placed again.
    void displace(int wd);
    // Removes wd and everything beneath it; returns the removed watches.
    std::vector<int> remove(int wd);

    // The displaced nodes that head a cut-off part.
    const std::unordered_set<int>& displaced() const { return m_displaced; }
    // Every watch, the root first.
    std::vector<int> all() const;
    // wd and every watch beneath it, each parent before its children.
    std::vector<int> subtree(int wd) const;

private:
    Node* node(int wd);
    void detach(int wd);
    // Sets rel and placed below wd from wd's own.
    void refresh(int wd);
    Placement put(int wd, int parent, const std::string& name);

    std::unordered_map<int, Node> m_nodes;
    std::unordered_set<int> m_displaced;
    int m_root = -1;
};
