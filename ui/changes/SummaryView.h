#pragma once
// The changes window's summary of the shown records: a few lines that say what they left behind,
// the folder tree with the count of each kind per folder and per program, and every path's net
// effect. A double click on a path asks for its records; 打开所在文件夹 opens its folder.

#include "changes/ChangeStore.h"

#include <QWidget>

#include <vector>

class EffectsModel;
class QLabel;
class QPushButton;
class QTableView;
class QTreeWidget;

class SummaryView : public QWidget {
    Q_OBJECT
public:
    explicit SummaryView(const ChangeStore* store, QWidget* parent = nullptr);

    // Works the summary out for `records` (in the store's order).
    void summarize(std::vector<ChangeStore::Index> records);

    QTreeWidget* folderTree() const { return m_tree; }
    QTableView* effectsView() const { return m_effectsView; }
    EffectsModel* effects() const { return m_effects; }
    QLabel* digest() const { return m_digest; }

signals:
    // The records of one path's history, to be shown in the table.
    void historyRequested(const std::vector<ChangeStore::Index>& records, const QString& path);

private:
    void fillTree(const std::vector<ChangeStore::Index>& records);
    void openFolder();
    // The selected path's folder: the effect's folder, or the tree's selected folder.
    QString selectedFolder() const;

    const ChangeStore* m_store;
    std::vector<ChangeStore::Index> m_records;
    QLabel* m_digest = nullptr;
    QTreeWidget* m_tree = nullptr;
    QTableView* m_effectsView = nullptr;
    EffectsModel* m_effects = nullptr;
    QPushButton* m_openFolder = nullptr;
};
