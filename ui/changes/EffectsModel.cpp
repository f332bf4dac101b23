/*
 * Presents the summary's list of PathEffect values as a four-column table. setEffects and sort
 * both replace or reorder the whole list inside a model reset. Each path cell is looked up in the
 * store through pathOf and fromOf when it is drawn.
 */
#include "ui/changes/EffectsModel.h"

#include "changes/ChangeDigest.h"
#include "log/LogFormat.h"

#include <algorithm>

EffectsModel::EffectsModel(const ChangeStore* store, QObject* parent)
    : QAbstractTableModel(parent)
    , m_store(store)
{
}

void EffectsModel::setEffects(std::vector<PathEffect> effects)
{
    beginResetModel();
    m_effects = std::move(effects);
    endResetModel();
}

int EffectsModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_effects.size());
}

int EffectsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 4;
}

QVariant EffectsModel::data(const QModelIndex& index, int role) const
{
    // Only display and tooltip text are given; any other role gets an empty value.
    if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return QVariant();
    const PathEffect& e = m_effects[std::size_t(index.row())];
    switch (index.column()) {
    case EffectColumn: {
        QString text = netEffectLabel(e.effect);
        // A rename that also changed content gets a suffix after the rename label.
        if (e.effect == NetEffect::Renamed && e.modified)
            text += QStringLiteral("并修改");
        return text;
    }
    case PathColumn:
        return logName(pathOf(*m_store, e));
    case FromColumn:
        // The original path is filled only for renames; other rows leave it blank.
        return e.effect == NetEffect::Renamed ? logName(fromOf(*m_store, e)) : QString();
    case CountColumn:
        // The count has no tooltip.
        return role == Qt::DisplayRole ? QVariant(e.count) : QVariant();
    }
    return QVariant();
}

QVariant EffectsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case EffectColumn:
        return QStringLiteral("结果");
    case PathColumn:
        return QStringLiteral("路径");
    case FromColumn:
        return QStringLiteral("原路径");
    case CountColumn:
        return QStringLiteral("记录数");
    }
    return QVariant();
}

void EffectsModel::sort(int column, Qt::SortOrder order)
{
    // Sorting inside a reset means views drop their selection. stable_sort keeps rows with equal
    // keys in their previous order. Descending swaps the arguments instead of reversing the
    // result, so ties stay stable too.
    beginResetModel();
    // Path keys are built on every comparison, so the store is read on each compare. Any other
    // column, such as the -1 the summary sorts by at first, gives every row the same empty key, so
    // the order is left unchanged.
    const auto key = [this, column](const PathEffect& e) -> std::string {
        switch (column) {
        case PathColumn:
            return pathOf(*m_store, e);
        case FromColumn:
            return e.effect == NetEffect::Renamed ? fromOf(*m_store, e) : std::string();
        }
        return std::string();
    };
    const auto less = [&](const PathEffect& a, const PathEffect& b) {
        // Effects sort by the enum's order, counts by number.
        if (column == EffectColumn)
            return a.effect < b.effect;
        if (column == CountColumn)
            return a.count < b.count;
        return key(a) < key(b);
    };
    if (order == Qt::AscendingOrder)
        std::stable_sort(m_effects.begin(), m_effects.end(), less);
    else
        std::stable_sort(m_effects.begin(), m_effects.end(), [&](const auto& a, const auto& b) { return less(b, a); });
    endResetModel();
}
