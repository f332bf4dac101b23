/*
 * Presents the change store's records as table rows: m_rows holds store indices, chosen by a
 * ChangeMatcher built from the current filter, or given outright by showOnly. The store's added
 * signal feeds new records through the matcher; they are appended, or merged into the current sort
 * order, and a matcher that reports widening forces a full refilter instead. Sorting goes through
 * before(), a total order that falls back on the record index, and reorderKeepingSelection relies
 * on that to move persistent indexes with lower_bound. With ascending time order the rows stay in
 * the order the matcher returned them. Find text only recolours matching rows, and findRow walks
 * them in a circle.
 */
#include "ui/changes/ChangesModel.h"

#include "changes/ChangeLines.h"
#include "log/LogFormat.h"

#include <QBrush>
#include <QColor>
#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <functional>
#include <string_view>

namespace {

// a's folder + leaf against b's, without putting either together.
int compareNames(const ChangeStore& s, ChangeStore::Index a, ChangeStore::Index b, int which)
{
    // `which` picks the record's first (1) or second (2) name; the two names are compared as if
    // folder and leaf were joined. For example, "C:\a\" + "x.txt" against "C:\a\" + "y.txt" gives
    // -1 at the leaf's first byte.
    const std::string& fa = s.folder(s.folderId(a, which));
    const std::string& fb = s.folder(s.folderId(b, which));
    const std::string_view la = s.leaf(a, which);
    const std::string_view lb = s.leaf(b, which);
    const std::size_t na = fa.size() + la.size();
    const std::size_t nb = fb.size() + lb.size();
    const auto at = [](const std::string& f, std::string_view l, std::size_t k) {
        return static_cast<unsigned char>(k < f.size() ? f[k] : l[k - f.size()]);
    };
    // The common folder part is skipped at once; the rest compared byte by byte.
    std::size_t k = 0;
    // The same stored folder string means the same bytes, so comparison can start right after it.
    if (&fa == &fb)
        k = fa.size();
    for (const std::size_t n = std::min(na, nb); k < n; ++k) {
        const unsigned char ca = at(fa, la, k);
        const unsigned char cb = at(fb, lb, k);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // Equal up to the shorter length: the shorter name sorts first, so "ab" comes before "abc".
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

} // namespace

ChangesModel::ChangesModel(ChangeStore* store, bool showPrograms, QObject* parent)
    : QAbstractTableModel(parent)
    , m_store(store)
    , m_showPrograms(showPrograms)
{
    connect(store, &ChangeStore::added, this, &ChangesModel::addRecords);
    // Clearing the store also ends a showOnly selection, since the indices it held no longer
    // exist.
    connect(store, &ChangeStore::cleared, this, [this] {
        m_only = false;
        refilter();
    });
    refilter();
}

ChangesModel::~ChangesModel() = default;

void ChangesModel::setFilter(const ChangeFilter& filter)
{
    m_filter = filter;
    m_only = false;
    refilter();
}

void ChangesModel::refilter()
{
    // What the store has not announced yet is announced first, to the matcher being replaced, so
    // that it is not inserted a second time later.
    m_store->announceNow();
    beginResetModel();
    // A fresh matcher is tested against every record now in the store.
    m_matcher = std::make_unique<ChangeMatcher>(*m_store, m_filter);
    m_rows = m_matcher->select(0, ChangeStore::Index(m_store->size()));
    m_matcher->takeWidened(); // everything has just been tested against what is known
    sortRows();
    endResetModel();
    emit shownChanged();
}

void ChangesModel::showOnly(std::vector<ChangeStore::Index> records)
{
    beginResetModel();
    m_rows = std::move(records);
    m_only = true;
    sortRows();
    endResetModel();
    emit shownChanged();
}

void ChangesModel::addRecords(ChangeStore::Index first, ChangeStore::Index end)
{
    // In showOnly mode the row set is fixed, so new records are not added to it.
    if (m_only || !m_matcher)
        return;
    std::vector<ChangeStore::Index> fresh = m_matcher->select(first, end);
    if (m_matcher->takeWidened()) {
        // A program shown now was met before its parent: its earlier records join the table too.
        refilter();
        return;
    }
    if (fresh.empty()) {
        emit shownChanged();
        return;
    }
    if (sortedByTime()) {
        // The usual case: new records go last.
        beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size() + fresh.size() - 1));
        m_rows.insert(m_rows.end(), fresh.begin(), fresh.end());
        endInsertRows();
    } else {
        // Sorted otherwise: merged into their places.
        const auto less = [this](auto a, auto b) { return before(a, b); };
        // inplace_merge needs both halves in the same order, so the fresh records are sorted first
        // by before().
        std::stable_sort(fresh.begin(), fresh.end(), less);
        reorderKeepingSelection([&] {
            const auto middle = std::ptrdiff_t(m_rows.size());
            m_rows.insert(m_rows.end(), fresh.begin(), fresh.end());
            std::inplace_merge(m_rows.begin(), m_rows.begin() + middle, m_rows.end(), less);
        });
    }
    emit shownChanged();
}

bool ChangesModel::before(ChangeStore::Index a, ChangeStore::Index b) const
{
    const ChangeStore& s = *m_store;
    int c = 0;
    switch (m_sortColumn) {
    case KindColumn:
        // Kinds are ordered by their enum values.
        c = int(s.kind(a)) - int(s.kind(b));
        break;
    case PathColumn:
        c = compareNames(s, a, b, 1);
        break;
    case NewPathColumn:
        c = compareNames(s, a, b, 2);
        break;
    case ProgramColumn:
        // Program names are compared byte by byte with std::string::compare.
        c = s.program(s.programId(a)).name.compare(s.program(s.programId(b)).name);
        break;
    case PidColumn: {
        const int pa = s.program(s.programId(a)).pid;
        const int pb = s.program(s.programId(b)).pid;
        c = pa < pb ? -1 : (pa > pb ? 1 : 0);
        break;
    }
    case TimeColumn:
    default: {
        const qint64 ta = s.time(a);
        const qint64 tb = s.time(b);
        c = ta < tb ? -1 : (ta > tb ? 1 : 0);
    }
    }
    // Equal keys keep the records' order, in either direction: the order is a total one, so a row
    // is found again by its record.
    if (c == 0)
        return m_sortOrder == Qt::AscendingOrder ? a < b : a > b;
    return m_sortOrder == Qt::AscendingOrder ? c < 0 : c > 0;
}

void ChangesModel::sort(int column, Qt::SortOrder order)
{
    // A column beyond those shown is ignored, so without program columns those columns cannot be
    // sorted.
    if (column < 0 || column >= columnCount())
        return;
    reorderKeepingSelection([&] {
        m_sortColumn = column;
        m_sortOrder = order;
        // A non-stable sort is enough here, since before() never ties two distinct records.
        std::sort(m_rows.begin(), m_rows.end(), [this](auto a, auto b) { return before(a, b); });
    });
}

bool ChangesModel::sortedByTime() const
{
    return m_sortColumn == TimeColumn && m_sortOrder == Qt::AscendingOrder;
}

void ChangesModel::sortRows()
{
    if (!sortedByTime())
        std::stable_sort(m_rows.begin(), m_rows.end(), [this](auto a, auto b) { return before(a, b); });
}

void ChangesModel::reorderKeepingSelection(const std::function<void()>& reorder)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The views' persistent indexes (selection, current row) are captured before any row moves.
    const QModelIndexList kept = persistentIndexList();
    std::vector<ChangeStore::Index> keptRecords;
    keptRecords.reserve(std::size_t(kept.size()));
    for (const QModelIndex& index : kept)
        keptRecords.push_back(m_rows[std::size_t(index.row())]);
    reorder();
    // The order is a total one (equal keys fall back on the record), so each record is found again.
    const auto less = [this](auto a, auto b) { return before(a, b); };
    QModelIndexList moved;
    moved.reserve(kept.size());
    for (qsizetype k = 0; k < kept.size(); ++k) {
        // Since before() is a total order over distinct records, lower_bound lands on the record
        // itself.
        const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), keptRecords[std::size_t(k)], less);
        moved.append(index(int(at - m_rows.begin()), kept[k].column()));
    }
    changePersistentIndexList(kept, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ChangesModel::setFindText(const QString& text)
{
    if (text == m_findText)
        return;
    m_findText = text;
    // Any row may start or stop matching, so the background of the whole table is refreshed.
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::BackgroundRole});
}

int ChangesModel::findRow(int from, bool backwards) const
{
    const int n = rowCount();
    if (m_findText.isEmpty() || n == 0)
        return -1;
    for (int step = 1; step <= n; ++step) {
        // The search starts after `from` and wraps around, ending on `from` itself at step n. With
        // n=5 and from=4, the forward search reaches row 0 first; backwards from 0 it reaches row
        // 4 first.
        const int row = ((backwards ? from - step : from + step) % n + n) % n;
        if (recordContains(*m_store, m_rows[std::size_t(row)], m_findText))
            return row;
    }
    return -1;
}

int ChangesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ChangesModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // Six columns include the program and PID columns, four leave them out.
    return m_showPrograms ? 6 : 4;
}

QString ChangesModel::cellText(ChangeStore::Index i, int column) const
{
    const ChangeStore& s = *m_store;
    switch (column) {
    case TimeColumn:
        // The record's time as formatted by m_stamp.
        return m_stamp.at(s.time(i));
    case KindColumn:
        return recordKindLabel(s.kind(i));
    case PathColumn:
        return logName(s.name(i, 1));
    case NewPathColumn:
        // Only rename records have a second path.
        return s.kind(i) == RecordKind::Renamed ? logName(s.name(i, 2)) : QString();
    case ProgramColumn:
        return logName(s.program(s.programId(i)).name);
    case PidColumn: {
        const int pid = s.program(s.programId(i)).pid;
        // A PID of 0 or less shows as an empty cell.
        return pid > 0 ? QString::number(pid) : QString();
    }
    }
    return QString();
}

QVariant ChangesModel::data(const QModelIndex& index, int role) const
{
    // Invalid indexes and rows past the end give no data.
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const ChangeStore::Index i = m_rows[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return cellText(i, index.column());
    case Qt::ToolTipRole:
        // Program cells' tooltip gives the executable path and a parent-process line, leaving out
        // whichever is missing; it is an empty string when neither is known.
        if (index.column() == ProgramColumn || index.column() == PidColumn) {
            const StoredProgram& p = m_store->program(m_store->programId(i));
            QStringList lines;
            if (!p.exe.empty())
                lines << logName(p.exe);
            if (p.parentPid > 0)
                lines << QStringLiteral("父进程: %1 %2").arg(p.parentPid).arg(logName(p.parentName));
            return lines.join(u'\n');
        }
        // Path cells show their full text again as a tooltip, which can be read whole when the
        // column cuts it short.
        if (index.column() == PathColumn || index.column() == NewPathColumn)
            return cellText(i, index.column());
        return QVariant();
    case Qt::BackgroundRole:
        // While find text is set, matching rows get a fixed highlight background.
        if (!m_findText.isEmpty() && recordContains(*m_store, i, m_findText))
            return QBrush(QColor(255, 236, 139));
        return QVariant();
    }
    return QVariant();
}

QVariant ChangesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and roles other than display are left to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case TimeColumn:
        return QStringLiteral("时间");
    case KindColumn:
        return QStringLiteral("类型");
    case PathColumn:
        return QStringLiteral("路径");
    case NewPathColumn:
        return QStringLiteral("新路径");
    case ProgramColumn:
        return QStringLiteral("进程");
    case PidColumn:
        return QStringLiteral("PID");
    }
    return QVariant();
}
