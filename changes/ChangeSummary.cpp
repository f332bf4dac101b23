#include "changes/ChangeSummary.h"

#include "changes/NameBytes.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace {

// A name as the store holds it: its folder's id and its leaf (which stays where the store put it).
// Folders are kept once, so equal names have equal keys.
struct NameKey {
    std::uint32_t folder;
    std::string_view leaf;
    bool operator==(const NameKey&) const = default;
};

struct NameKeyHash {
    std::size_t operator()(const NameKey& k) const
    {
        return std::hash<std::string_view>()(k.leaf) ^ (std::size_t(k.folder) * 0x9e3779b97f4a7c15u);
    }
};

NameKey nameKey(const ChangeStore& store, ChangeStore::Index i, int which)
{
    return NameKey{store.folderId(i, which), store.leaf(i, which)};
}

// One thing on the disk followed through its changes: what it was called before them, what it is
// called now, whether it was there before and is there now.
struct History {
    NameKey before;
    NameKey now;
    bool wasThere;
    bool isThere;
    PathEffect effect;
};

} // namespace

std::pair<ChangeStore::Index, int> pathRecord(const ChangeStore& store, const PathEffect& effect)
{
    // What was removed is named as the user knew it, before any change.
    if (effect.effect == NetEffect::Removed)
        return {effect.first, 1};
    return {effect.last, store.kind(effect.last) == RecordKind::Renamed ? 2 : 1};
}

std::string pathOf(const ChangeStore& store, const PathEffect& effect)
{
    const auto [record, which] = pathRecord(store, effect);
    return store.name(record, which);
}

std::string fromOf(const ChangeStore& store, const PathEffect& effect)
{
    return store.name(effect.first, 1);
}

std::vector<PathEffect> netEffects(const ChangeStore& store, const std::vector<ChangeStore::Index>& records)
{
    std::vector<History> histories;
    // The history now at each name: the thing there, or the last one that was.
    std::unordered_map<NameKey, std::uint32_t, NameKeyHash> at;
    at.reserve(records.size());
    // The history at `name`, begun by record i when there is none; i joins it either way.
    const auto join = [&](const NameKey& name, ChangeStore::Index i, bool wasThere) -> History& {
        const auto [it, begun] = at.try_emplace(name, std::uint32_t(histories.size()));
        if (begun)
            histories.push_back(
                History{name, name, wasThere, wasThere, PathEffect{.effect = NetEffect::Added, .first = i}});
        History& h = histories[it->second];
        h.effect.last = i;
        ++h.effect.count;
        return h;
    };

    for (const ChangeStore::Index i : records) {
        const RecordKind kind = store.kind(i);
        const NameKey name = nameKey(store, i, 1);
        switch (kind) {
        case RecordKind::Added:
            // Made again after it was removed: if it was there before all this, it is merely changed.
            join(name, i, false).isThere = true;
            break;
        case RecordKind::Removed:
            join(name, i, true).isThere = false;
            break;
        case RecordKind::Modified: {
            History& h = join(name, i, true);
            h.isThere = true;
            h.effect.modified = true;
            break;
        }
        case RecordKind::Renamed: {
            const NameKey to = nameKey(store, i, 2);
            const std::uint32_t moved = at.try_emplace(name, std::uint32_t(histories.size())).first->second;
            if (to != name) {
                // Whatever had the new name is replaced: it is gone, and this record ends its history.
                if (const auto it = at.find(to); it != at.end() && histories[it->second].isThere) {
                    History& replaced = histories[it->second];
                    replaced.isThere = false;
                    replaced.effect.last = i;
                    ++replaced.effect.count;
                }
                at.erase(name);
                at[to] = moved;
            }
            if (moved == histories.size())
                histories.push_back(History{name, to, true, true, PathEffect{.effect = NetEffect::Added, .first = i}});
            History& h = histories[moved];
            h.now = to;
            h.isThere = true;
            h.effect.last = i;
            ++h.effect.count;
            break;
        }
        default:
            break; // notices
        }
    }

    std::vector<PathEffect> effects;
    effects.reserve(histories.size());
    for (History& h : histories) {
        if (!h.wasThere)
            h.effect.effect = h.isThere ? NetEffect::Added : NetEffect::AddedRemoved;
        else if (!h.isThere)
            h.effect.effect = NetEffect::Removed;
        else
            h.effect.effect = h.before == h.now ? NetEffect::Modified : NetEffect::Renamed;
        effects.push_back(h.effect);
    }
    return effects;
}

std::vector<ChangeStore::Index> historyOf(const ChangeStore& store, const std::vector<ChangeStore::Index>& records,
                                          const PathEffect& effect)
{
    // Followed from its first record by its name alone: nothing else takes that name while the
    // history holds it, but a rename onto it, which ends the history.
    std::vector<ChangeStore::Index> out;
    auto it = std::lower_bound(records.begin(), records.end(), effect.first);
    if (it == records.end() || *it != effect.first)
        return out;
    NameKey name = nameKey(store, effect.first, 1);
    bool there = store.kind(effect.first) != RecordKind::Removed;
    for (; it != records.end() && *it <= effect.last; ++it) {
        const ChangeStore::Index i = *it;
        const RecordKind kind = store.kind(i);
        if (!isChange(kind))
            continue;
        const NameKey name1 = nameKey(store, i, 1);
        if (kind != RecordKind::Renamed) {
            if (name1 == name) {
                out.push_back(i);
                there = kind != RecordKind::Removed;
            }
            continue;
        }
        const NameKey name2 = nameKey(store, i, 2);
        if (name1 == name) {
            out.push_back(i);
            name = name2;
            there = true;
        } else if (name2 == name) {
            if (there)
                out.push_back(i); // replaced by what was renamed onto it
            break;
        }
    }
    return out;
}

namespace {

void addCounts(KindCounts& to, const KindCounts& from)
{
    for (std::size_t k = 0; k < to.size(); ++k)
        to[k] += from[k];
}

class TreeBuilder {
public:
    explicit TreeBuilder(const ChangeStore& store)
        : m_store(store)
    {
    }

    void count(std::uint32_t folder, std::uint32_t program, const KindCounts& counts);
    FolderTree finish();

private:
    int nodeOf(std::uint32_t folder);
    int nodeFor(std::string_view path, int parent);

    const ChangeStore& m_store;
    std::vector<FolderNode> m_nodes;
    std::vector<int> m_roots;
    std::unordered_map<std::string, int> m_byPath;
    std::unordered_map<std::uint32_t, int> m_byFolder;
};

int TreeBuilder::nodeFor(std::string_view path, int parent)
{
    const auto [it, added] = m_byPath.try_emplace(std::string(path), int(m_nodes.size()));
    if (!added)
        return it->second;
    FolderNode node;
    node.path = path;
    node.parent = parent;
    if (parent < 0) {
        node.name = path;
        m_roots.push_back(it->second);
    } else {
        const std::string_view inner = path.substr(0, path.size() - 1);
        std::size_t from = inner.size();
        while (from > 0 && !isSeparator(inner[from - 1]))
            --from;
        node.name = inner.substr(from);
        m_nodes[std::size_t(parent)].children.push_back(it->second);
    }
    m_nodes.push_back(std::move(node));
    return it->second;
}

int TreeBuilder::nodeOf(std::uint32_t folder)
{
    if (const auto it = m_byFolder.find(folder); it != m_byFolder.end())
        return it->second;
    // Down from the root: "/" (or "C:\"), then one node per separator.
    const std::string_view path = m_store.folder(folder);
    int node = -1;
    for (std::size_t at = 0; at < path.size(); ++at) {
        if (isSeparator(path[at]))
            node = nodeFor(path.substr(0, at + 1), node);
    }
    m_byFolder.emplace(folder, node);
    return node;
}

void TreeBuilder::count(std::uint32_t folder, std::uint32_t program, const KindCounts& counts)
{
    int node = nodeOf(folder);
    if (node < 0)
        return; // a name without a folder: no change is named so
    addCounts(m_nodes[std::size_t(node)].own, counts);
    for (; node >= 0; node = m_nodes[std::size_t(node)].parent) {
        FolderNode& n = m_nodes[std::size_t(node)];
        addCounts(n.total, counts);
        auto it = std::lower_bound(n.programs.begin(), n.programs.end(), program,
                                   [](const auto& entry, std::uint32_t id) { return entry.first < id; });
        if (it == n.programs.end() || it->first != program)
            it = n.programs.insert(it, {program, KindCounts{}});
        addCounts(it->second, counts);
    }
}

FolderTree TreeBuilder::finish()
{
    const auto byName = [&](int a, int b) { return m_nodes[std::size_t(a)].name < m_nodes[std::size_t(b)].name; };
    // Level by level, each level in order of names: the roots come first and a parent before its children.
    std::vector<int> order = m_roots;
    std::sort(order.begin(), order.end(), byName);
    for (std::size_t k = 0; k < order.size(); ++k) {
        std::vector<int> children = m_nodes[std::size_t(order[k])].children;
        std::sort(children.begin(), children.end(), byName);
        order.insert(order.end(), children.begin(), children.end());
    }
    std::vector<int> newIndex(m_nodes.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        newIndex[std::size_t(order[k])] = int(k);
    FolderTree tree;
    tree.nodes.reserve(order.size());
    for (const int old : order) {
        FolderNode& n = m_nodes[std::size_t(old)];
        if (n.parent >= 0)
            n.parent = newIndex[std::size_t(n.parent)];
        for (int& child : n.children)
            child = newIndex[std::size_t(child)];
        std::sort(n.children.begin(), n.children.end()); // the new indices follow the names
        tree.nodes.push_back(std::move(n));
    }
    for (std::size_t k = 0; k < m_roots.size(); ++k)
        tree.roots.push_back(int(k));
    return tree;
}

} // namespace

FolderTree folderTree(const ChangeStore& store, const std::vector<ChangeStore::Index>& records)
{
    // Summed per folder and program first: the tree is then walked once per pair, not per record.
    std::unordered_map<std::uint64_t, KindCounts> sums;
    for (const ChangeStore::Index i : records) {
        const RecordKind kind = store.kind(i);
        if (!isChange(kind))
            continue;
        const std::uint32_t folder = store.folderId(i, kind == RecordKind::Renamed ? 2 : 1);
        ++sums[std::uint64_t(folder) << 32 | store.programId(i)][std::size_t(kind)];
    }
    // In order of folder and program, so that the tree does not depend on the hash's order.
    std::vector<std::pair<std::uint64_t, KindCounts>> ordered(sums.begin(), sums.end());
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    TreeBuilder builder(store);
    for (const auto& [key, counts] : ordered)
        builder.count(std::uint32_t(key >> 32), std::uint32_t(key), counts);
    return builder.finish();
}
