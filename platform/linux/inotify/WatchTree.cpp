/*
 * Keeps the picture as a map from watch descriptor to node, each listing its children by name,
 * plus the set of heads of displaced parts. Every placement goes through put(), which displaces
 * whatever held the name; refresh() then recomputes rel and placed down the moved subtree, and
 * remove() and all() build on subtree().
 */
#include "platform/linux/inotify/WatchTree.h"

namespace {

// Returned by reference for unknown watches, so it must outlive every caller.
const std::string NoPath;

} // namespace

void WatchTree::reset(int rootWd, const FolderId& id)
{
    clear();
    m_root = rootWd;
    // try_emplace leaves the other fields at their defaults: parent -1, rel empty, placed true.
    m_nodes.try_emplace(rootWd).first->second.id = id;
}

void WatchTree::clear()
{
    m_nodes.clear();
    m_displaced.clear();
    m_root = -1;
}

WatchTree::Node* WatchTree::node(int wd)
{
    auto it = m_nodes.find(wd);
    return it == m_nodes.end() ? nullptr : &it->second;
}

const WatchTree::Node* WatchTree::find(int wd) const
{
    auto it = m_nodes.find(wd);
    return it == m_nodes.end() ? nullptr : &it->second;
}

bool WatchTree::isPlaced(int wd) const
{
    const Node* n = find(wd);
    return n && n->placed;
}

int WatchTree::child(int parent, const std::string& name) const
{
    const Node* p = find(parent);
    if (!p)
        return -1;
    auto c = p->children.find(name);
    return c == p->children.end() ? -1 : c->second;
}

const std::string& WatchTree::rel(int wd) const
{
    const Node* n = find(wd);
    return n ? n->rel : NoPath;
}

bool WatchTree::isWithin(int wd, int of) const
{
    // Parent links never form a cycle (move() sees to it), so this ends at the root.
    for (int p = wd; p >= 0;) {
        if (p == of)
            return true;
        const Node* n = find(p);
        p = n ? n->parent : -1;
    }
    return false;
}

WatchTree::Placement WatchTree::add(int wd, int parent, const std::string& name, const FolderId& id)
{
    if (contains(wd) || !contains(parent))
        return {};
    m_nodes.try_emplace(wd).first->second.id = id;
    return put(wd, parent, name);
}

WatchTree::Placement WatchTree::move(int wd, int newParent, const std::string& newName)
{
    // Refusing a new parent at or beneath wd is what keeps parent links free of cycles.
    if (!contains(wd) || !contains(newParent) || wd == m_root || isWithin(newParent, wd))
        return {};
    detach(wd);
    // A displaced node placed again no longer heads a cut-off part.
    m_displaced.erase(wd);
    return put(wd, newParent, newName);
}

WatchTree::Placement WatchTree::put(int wd, int parent, const std::string& name)
{
    Placement result;
    result.done = true;
    Node& p = *node(parent);
    auto old = p.children.find(name);
    // Only another watch at the name is displaced; putting wd back at its own name displaces
    // nothing.
    if (old != p.children.end() && old->second != wd) {
        result.displaced = old->second;
        displace(old->second);
    }
    Node& n = *node(wd);
    n.parent = parent;
    n.name = name;
    node(parent)->children[name] = wd;
    refresh(wd);
    return result;
}

void WatchTree::detach(int wd)
{
    Node* n = node(wd);
    if (!n)
        return;
    Node* p = node(n->parent);
    if (!p)
        return;
    auto c = p->children.find(n->name);
    // The name is erased only while it still points at wd, since another node may hold it by now.
    if (c != p->children.end() && c->second == wd)
        p->children.erase(c);
}

void WatchTree::displace(int wd)
{
    if (wd == m_root || !contains(wd))
        return;
    detach(wd);
    m_displaced.insert(wd);
    // Example: displacing a with child b marks both unplaced, but only a joins m_displaced.
    for (int w : subtree(wd))
        node(w)->placed = false;
}

std::vector<int> WatchTree::remove(int wd)
{
    std::vector<int> gone = subtree(wd);
    detach(wd);
    for (int w : gone) {
        m_nodes.erase(w);
        m_displaced.erase(w);
    }
    // After the root is removed, all() returns only the displaced parts.
    if (wd == m_root)
        m_root = -1;
    return gone;
}

std::vector<int> WatchTree::all() const
{
    std::vector<int> wds = subtree(m_root);
    for (int d : m_displaced) {
        const std::vector<int> part = subtree(d);
        wds.insert(wds.end(), part.begin(), part.end());
    }
    return wds;
}

std::vector<int> WatchTree::subtree(int wd) const
{
    std::vector<int> wds;
    if (!contains(wd))
        return wds;
    wds.push_back(wd);
    // Breadth first: each parent comes before its children.
    for (std::size_t i = 0; i < wds.size(); ++i) {
        for (const auto& [name, c] : find(wds[i])->children)
            wds.push_back(c);
    }
    return wds;
}

void WatchTree::refresh(int wd)
{
    for (int w : subtree(wd)) {
        Node& n = *node(w);
        const Node* p = find(n.parent);
        // A node without a parent entry, such as the root, keeps its own rel and placed.
        if (!p)
            continue;
        n.rel = p->rel;
        n.rel += n.name;
        n.rel += '/';
        // Subtree order puts parents first, so each child reads fresh values: y moved under "x/"
        // gets "x/y/".
        n.placed = p->placed;
    }
}
