#pragma once
// The changes window's table: the kept records that pass its filter, one row each, newest last
// unless sorted otherwise. Rows are record indices (four bytes each); every cell is drawn from the
// store when it is shown, so a million rows cost four megabytes here.

#include "changes/ChangeFilter.h"
#include "changes/ChangeStore.h"
#include "log/LogFormat.h"

#include <QAbstractTableModel>

#include <functional>
#include <memory>
#include <vector>

class ChangesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { TimeColumn, KindColumn, PathColumn, NewPathColumn, ProgramColumn, PidColumn };

    // showPrograms: whether the program and pid columns exist (the system can name programs).
    ChangesModel(ChangeStore* store, bool showPrograms, QObject* parent = nullptr);
    ~ChangesModel() override;

    // Shows the records that pass `filter`, from now on also as they come.
    void setFilter(const ChangeFilter& filter);
    const ChangeFilter& filter() const { return m_filter; }
    // Shows exactly `records` (a path's history, say) until the next setFilter.
    void showOnly(std::vector<ChangeStore::Index> records);
    bool showsOnly() const { return m_only; }

    // Rows whose record holds `text` are highlighted; empty: none.
    void setFindText(const QString& text);
    const QString& findText() const { return m_findText; }
    // The next row after `from` (or before it, backwards) whose record holds the find text,
    // wrapping around; -1 when none does.
    int findRow(int from, bool backwards) const;

    const std::vector<ChangeStore::Index>& rows() const { return m_rows; }
    ChangeStore::Index recordAt(int row) const { return m_rows[std::size_t(row)]; }
    const ChangeStore& store() const { return *m_store; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    // The shown rows changed (filter, new records, cleared): for the count beside the filter.
    void shownChanged();

private:
    void addRecords(ChangeStore::Index first, ChangeStore::Index end);
    void refilter();
    bool sortedByTime() const;
    // Sorts the rows by the chosen column, unless that is the records' own order.
    void sortRows();
    // Runs `reorder` on the rows between the layout's signals, and keeps the selection and current
    // row on their records.
    void reorderKeepingSelection(const std::function<void()>& reorder);
    bool before(ChangeStore::Index a, ChangeStore::Index b) const;
    QString cellText(ChangeStore::Index i, int column) const;

    ChangeStore* m_store;
    bool m_showPrograms;
    ChangeFilter m_filter;
    std::unique_ptr<ChangeMatcher> m_matcher;
    std::vector<ChangeStore::Index> m_rows;
    bool m_only = false;
    int m_sortColumn = TimeColumn;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    QString m_findText;
    LogStamp m_stamp;
};
