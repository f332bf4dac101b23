#pragma once
// The changes window: every kept change as a table that a filter narrows as one types, find with
// highlight, a summary of what the shown changes left behind, and their export as CSV or JSON
// Lines. It only wires widgets to the store and to what changes/ works out from it.

#include "changes/ChangeStore.h"

#include <QWidget>

#include <vector>

class ChangesModel;
class QCheckBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;
class SummaryView;

class ChangesWindow : public QWidget {
    Q_OBJECT
public:
    // showPrograms: whether the system can name the programs behind changes (their columns and
    // filter exist).
    ChangesWindow(ChangeStore* store, bool showPrograms, QWidget* parent = nullptr);

    // Shows the window in front with the path filter focused.
    void showForFilter();

    ChangesModel* model() const { return m_model; }
    QTableView* table() const { return m_table; }
    SummaryView* summary() const { return m_summary; }

private:
    void buildFilterBar(QWidget* bar);
    void applyFilter();
    void updateCount();
    void findNext(bool backwards);
    void showHistory(const std::vector<ChangeStore::Index>& records, const QString& path);
    void refreshSummary();
    void exportShown();
    QFileDialog* exportDialog();

    ChangeStore* m_store;
    bool m_showPrograms;
    ChangesModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    QTabWidget* m_tabs = nullptr;
    SummaryView* m_summary = nullptr;
    QCheckBox* m_kindBoxes[5] = {};
    QLineEdit* m_pathEdit = nullptr;
    QCheckBox* m_underFolder = nullptr;
    QLineEdit* m_programEdit = nullptr;
    QCheckBox* m_withStarted = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_only = nullptr;
    QPushButton* m_showAll = nullptr;
    QLineEdit* m_findEdit = nullptr;
    QFileDialog* m_exportDialog = nullptr;
    QTimer* m_filterDelay = nullptr;
    QTimer* m_summaryDelay = nullptr;
};
