/*
 * Turns per-path net effects into a few readable lines. For each of five kinds, in the fixed order
 * added, modified, removed, renamed, then added-and-removed, effects are counted per folder id and
 * the ids become folder strings. The deepest folders are then folded into their parents until at
 * most the asked-for number of groups remains. Groups print largest first, and a group holding a
 * single effect names that path instead of a count.
 */
#include "changes/ChangeDigest.h"

#include "changes/NameBytes.h"
#include "log/LogFormat.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>

namespace {

// The folder holding `path`, with its final separator; "" for a name without one.
std::string parentOf(const std::string& folderWithSeparator)
{
    // An empty or one-character folder has no parent, so the result is empty.
    if (folderWithSeparator.size() < 2)
        return std::string();
    // Starting the search at size()-2 steps over the folder's own trailing separator, so the
    // separator found is the one before its last component.
    const std::size_t at = lastSeparator(folderWithSeparator, folderWithSeparator.size() - 2);
    return at == std::string::npos ? std::string() : folderWithSeparator.substr(0, at + 1);
}

struct Group {
    std::uint32_t count = 0;
    const PathEffect* only = nullptr; // the one effect while count is 1
};

} // namespace

QString netEffectLabel(NetEffect effect)
{
    switch (effect) {
    case NetEffect::Added:
        return QStringLiteral("新增");
    case NetEffect::AddedRemoved:
        return QStringLiteral("新增后删除");
    case NetEffect::Modified:
        return QStringLiteral("修改");
    case NetEffect::Removed:
        return QStringLiteral("删除");
    case NetEffect::Renamed:
        return QStringLiteral("重命名");
    }
    return QString();
}

QStringList effectDigest(const ChangeStore& store, const std::vector<PathEffect>& effects, int groupsPerKind)
{
    QStringList lines;
    for (const NetEffect kind :
         {NetEffect::Added, NetEffect::Modified, NetEffect::Removed, NetEffect::Renamed, NetEffect::AddedRemoved}) {
        // Counted per folder id first: a million effects then cost no string each.
        std::unordered_map<std::uint32_t, Group> byFolder;
        for (const PathEffect& e : effects) {
            if (e.effect != kind)
                continue;
            // Effects are grouped by the folder id the store gives for the record and name slot
            // that pathRecord picks.
            const auto [record, which] = pathRecord(store, e);
            Group& g = byFolder[store.folderId(record, which)];
            // The first effect of a folder is remembered and a second one clears it, so `only` is
            // non-null just while the count is 1.
            g.only = g.count == 0 ? &e : nullptr;
            ++g.count;
        }
        std::map<std::string, Group> groups;
        for (const auto& [id, group] : byFolder)
            groups.emplace(store.folder(id), group);
        // Join the deepest folders into their parents until few enough remain.
        while (int(groups.size()) > std::max(1, groupsPerKind)) {
            // The longest key is the deepest folder, and among equal lengths max_element keeps the
            // first, alphabetically smallest one. Its parent is strictly shorter, so the loop
            // ends. Because of max(1, …), a limit of 0 or less still leaves one group.
            const auto deepest = std::max_element(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
                return a.first.size() < b.first.size();
            });
            const std::string parent = parentOf(deepest->first);
            const Group moved = deepest->second;
            groups.erase(deepest);
            Group& into = groups[parent];
            // A merged group keeps its single effect only when it is the first thing to land in an
            // empty parent.
            into.only = into.count == 0 && moved.count == 1 ? moved.only : nullptr;
            into.count += moved.count;
        }
        std::vector<std::pair<std::string, Group>> sorted(groups.begin(), groups.end());
        // The sort is stable, so equal counts keep the map's alphabetical folder order.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
        for (const auto& [folder, group] : sorted) {
            if (group.count == 1 && group.only) {
                QString line = netEffectLabel(kind) + QStringLiteral(": ");
                if (kind == NetEffect::Renamed)
                    line += logName(fromOf(store, *group.only)) + QStringLiteral(" → ");
                lines << line + logName(pathOf(store, *group.only));
            } else {
                lines << QStringLiteral("%1 %2 项，位于 %3")
                             .arg(netEffectLabel(kind))
                             .arg(group.count)
                             .arg(folder.empty() ? QStringLiteral("?") : logName(folder));
            }
        }
    }
    return lines;
}
