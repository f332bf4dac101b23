/*
 * Builds the changes window: a filter bar above a tab widget that holds the record table and the
 * summary, all driven by one ChangesModel over the store. Edits in the filter bar become a
 * ChangeFilter in applyFilter. Check boxes and the show-all button apply at once; text fields
 * apply after a 150 ms single-shot delay. The model then emits shownChanged, which updates the
 * count and, while the summary tab is in front, schedules refreshSummary. The summary's
 * historyRequested narrows the table to one path's records through showOnly until the next
 * applyFilter. Find, export and the summary all read the model's current rows, so they act on what
 * the table shows.
 */
#include "ui/changes/ChangesWindow.h"

#include "changes/ChangeExport.h"
#include "changes/ChangeFilter.h"
#include "ui/changes/ChangesModel.h"
#include "ui/changes/SummaryView.h"
#include "widgets/Messages.h"
#include "widgets/WindowLook.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QShortcut>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The kind boxes: the four kinds of change, then the log's notices together.
struct KindBox {
    // A UTF-16 literal, turned into the check box text by QString::fromUtf16 when the bar is
    // built.
    const char16_t* label;
    // Mask of RecordKind bits made by bit(). The last box ORs five notice kinds, so one box shows
    // or hides them all together.
    std::uint16_t kinds;
};
// One bit per RecordKind value, e.g. a kind whose value is 3 gives 0b1000. The result fits the
// 16-bit mask only while every kind's value is below 16.
constexpr std::uint16_t bit(RecordKind kind)
{
    return std::uint16_t(1u << int(kind));
}
// The order here is the order of m_kindBoxes: buildFilterBar and applyFilter both pair box k with
// entry k. The header sizes that array for exactly these five entries.
const KindBox KindBoxes[] = {
    {u"新建", bit(RecordKind::Added)},
    {u"删除", bit(RecordKind::Removed)},
    {u"修改", bit(RecordKind::Modified)},
    {u"重命名", bit(RecordKind::Renamed)},
    {u"其他",
     std::uint16_t(bit(RecordKind::Overflow) | bit(RecordKind::LeftOut) | bit(RecordKind::ProgramsUnnamed) |
                   bit(RecordKind::NotShown) | bit(RecordKind::Stopped))},
};

} // namespace

// The model and both delay timers are made before buildFilterBar runs, because the bar connects
// the find field to m_model and the text fields to m_filterDelay.
ChangesWindow::ChangesWindow(ChangeStore* store, bool showPrograms, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_store(store)
    , m_showPrograms(showPrograms)
{
    setObjectName(QStringLiteral("ChangesWindow"));
    setWindowTitle(QStringLiteral("变化记录"));
    QFont f = font();
    f.setFamilies(programFontFamilies());
    setFont(f);
    resize(900, 560);

    m_model = new ChangesModel(store, showPrograms, this);
    // A filter is applied a moment after the last key, so that typing a path filters once.
    m_filterDelay = new QTimer(this);
    m_filterDelay->setSingleShot(true);
    // Each keystroke restarts this timer, so a burst of typing leads to one applyFilter 150 ms
    // after the last key.
    m_filterDelay->setInterval(150);
    connect(m_filterDelay, &QTimer::timeout, this, &ChangesWindow::applyFilter);
    // The summary follows new changes while it is shown, at most every two seconds.
    m_summaryDelay = new QTimer(this);
    m_summaryDelay->setSingleShot(true);
    // Single-shot, and only started when not already running, so a stream of new records rebuilds
    // the summary at most once per 2000 ms rather than on every shownChanged.
    m_summaryDelay->setInterval(2000);
    connect(m_summaryDelay, &QTimer::timeout, this, &ChangesWindow::refreshSummary);

    auto* filterBar = new QWidget(this);
    buildFilterBar(filterBar);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("changesTable"));
    m_table->setModel(m_model);
    m_table->setSortingEnabled(true);
    // Starts sorted by time, ascending, which matches the model's default sort column and order.
    m_table->sortByColumn(ChangesModel::TimeColumn, Qt::AscendingOrder);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false);
    m_table->setShowGrid(false);
    // A million rows stay smooth only with rows of one fixed height and no per-row header.
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height is the font's line height plus 4 pixels of padding, fixed for every row.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    // The path takes what room there is; the user may still widen the others.
    m_table->horizontalHeader()->setSectionResizeMode(ChangesModel::PathColumn, QHeaderView::Stretch);
    m_table->setColumnWidth(ChangesModel::TimeColumn, 150);
    m_table->setColumnWidth(ChangesModel::KindColumn, 60);
    m_table->setColumnWidth(ChangesModel::NewPathColumn, 240);
    // Without showPrograms the model has no program or pid columns, so their widths are set only
    // when they exist.
    if (showPrograms) {
        m_table->setColumnWidth(ChangesModel::ProgramColumn, 110);
        m_table->setColumnWidth(ChangesModel::PidColumn, 70);
    }

    m_summary = new SummaryView(store, this);
    // A double-click on a path in the summary narrows the table to that path's records.
    connect(m_summary, &SummaryView::historyRequested, this, &ChangesWindow::showHistory);

    m_tabs = new QTabWidget(this);
    m_tabs->addTab(m_table, QStringLiteral("记录"));
    m_tabs->addTab(m_summary, QStringLiteral("汇总"));
    // Every tab switch calls refreshSummary. It returns at once unless the summary tab is now in
    // front, so switching back to the table costs nothing.
    connect(m_tabs, &QTabWidget::currentChanged, this, &ChangesWindow::refreshSummary);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(filterBar);
    layout->addWidget(m_tabs, 1);

    // The count follows every change of the shown rows. The summary is rebuilt only while its tab
    // is in front, and a timer that is already running is left alone, so updates are batched.
    connect(m_model, &ChangesModel::shownChanged, this, [this] {
        updateCount();
        if (m_tabs->currentWidget() == m_summary && !m_summaryDelay->isActive())
            m_summaryDelay->start();
    });
    // New rows keep the table at its end, unless the user scrolled away from it.
    connect(m_model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        QScrollBar* bar = m_table->verticalScrollBar();
        // The decision is taken before the insertion changes the scroll bar's maximum, and is kept
        // as a dynamic property for the rowsInserted handler. A value equal to the maximum means
        // the view was at its end.
        m_table->setProperty("followEnd", bar->value() >= bar->maximum());
    });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] {
        // Reads the flag saved just before the insertion; if the user had scrolled up, the view
        // stays where it was.
        if (m_table->property("followEnd").toBool())
            m_table->scrollToBottom();
    });
    // Sets the first count, because no shownChanged has been emitted yet.
    updateCount();
}

// Lays out three rows. The first holds the kind boxes and the path filter. The second holds the
// program filter (only with showPrograms), find, the count and export. The third is hidden and
// names a single path's history, with a button that goes back to the filter.
void ChangesWindow::buildFilterBar(QWidget* bar)
{
    auto* kinds = new QHBoxLayout;
    for (std::size_t k = 0; k < std::size(KindBoxes); ++k) {
        m_kindBoxes[k] = new QCheckBox(QString::fromUtf16(KindBoxes[k].label), bar);
        // Every kind starts checked, so the first filter shows all records.
        m_kindBoxes[k]->setChecked(true);
        // Check boxes apply at once; only typed text goes through the delay.
        connect(m_kindBoxes[k], &QCheckBox::toggled, this, &ChangesWindow::applyFilter);
        kinds->addWidget(m_kindBoxes[k]);
    }
    kinds->addSpacing(12);
    kinds->addWidget(new QLabel(QStringLiteral("路径:"), bar));
    m_pathEdit = new QLineEdit(bar);
    m_pathEdit->setObjectName(QStringLiteral("pathFilter"));
    m_pathEdit->setPlaceholderText(QStringLiteral("部分路径或通配符 * ?"));
    m_pathEdit->setClearButtonEnabled(true);
    kinds->addWidget(m_pathEdit, 2);
    m_underFolder = new QCheckBox(QStringLiteral("此文件夹下"), bar);
    m_underFolder->setObjectName(QStringLiteral("underFolder"));
    kinds->addWidget(m_underFolder);

    auto* second = new QHBoxLayout;
    // The program field and its check box exist only with showPrograms; otherwise m_programEdit
    // stays null, which applyFilter tests.
    if (m_showPrograms) {
        second->addWidget(new QLabel(QStringLiteral("进程:"), bar));
        m_programEdit = new QLineEdit(bar);
        m_programEdit->setObjectName(QStringLiteral("programFilter"));
        m_programEdit->setPlaceholderText(QStringLiteral("进程名或 PID"));
        m_programEdit->setClearButtonEnabled(true);
        second->addWidget(m_programEdit, 1);
        m_withStarted = new QCheckBox(QStringLiteral("包括它启动的进程"), bar);
        m_withStarted->setObjectName(QStringLiteral("withStarted"));
        second->addWidget(m_withStarted);
        // The timer is the connection's context object, so the connection ends with the timer.
        connect(m_programEdit, &QLineEdit::textChanged, m_filterDelay, [this] { m_filterDelay->start(); });
        connect(m_withStarted, &QCheckBox::toggled, this, &ChangesWindow::applyFilter);
    }
    second->addSpacing(12);
    second->addWidget(new QLabel(QStringLiteral("查找:"), bar));
    m_findEdit = new QLineEdit(bar);
    m_findEdit->setObjectName(QStringLiteral("findText"));
    m_findEdit->setClearButtonEnabled(true);
    second->addWidget(m_findEdit, 1);
    auto* previous = new QPushButton(QStringLiteral("上一个"), bar);
    previous->setObjectName(QStringLiteral("findPrevious"));
    auto* next = new QPushButton(QStringLiteral("下一个"), bar);
    next->setObjectName(QStringLiteral("findNext"));
    second->addWidget(previous);
    second->addWidget(next);
    second->addSpacing(12);
    m_count = new QLabel(bar);
    m_count->setObjectName(QStringLiteral("shownCount"));
    second->addWidget(m_count);
    auto* exportButton = new QPushButton(QStringLiteral("导出…"), bar);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    second->addWidget(exportButton);

    auto* only = new QHBoxLayout;
    m_only = new QLabel(bar);
    m_only->setObjectName(QStringLiteral("onlyHistory"));
    m_showAll = new QPushButton(QStringLiteral("显示全部"), bar);
    m_showAll->setObjectName(QStringLiteral("showAll"));
    only->addWidget(m_only, 1);
    only->addWidget(m_showAll);
    m_only->hide();
    m_showAll->hide();

    auto* rows = new QVBoxLayout(bar);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->addLayout(kinds);
    rows->addLayout(second);
    rows->addLayout(only);

    connect(m_pathEdit, &QLineEdit::textChanged, m_filterDelay, [this] { m_filterDelay->start(); });
    connect(m_underFolder, &QCheckBox::toggled, this, &ChangesWindow::applyFilter);
    // Find text goes to the model at every keystroke, with no delay; the model uses it for
    // highlighting.
    connect(m_findEdit, &QLineEdit::textChanged, m_model, &ChangesModel::setFindText);
    // Enter in the find field acts like the next button.
    connect(m_findEdit, &QLineEdit::returnPressed, this, [this] { findNext(false); });
    connect(next, &QPushButton::clicked, this, [this] { findNext(false); });
    connect(previous, &QPushButton::clicked, this, [this] { findNext(true); });
    connect(exportButton, &QPushButton::clicked, this, &ChangesWindow::exportShown);
    // Show all applies the bar's current filter again. That replaces the history rows and hides
    // this row.
    connect(m_showAll, &QPushButton::clicked, this, &ChangesWindow::applyFilter);
    auto* findKey = new QShortcut(QKeySequence::Find, this);
    connect(findKey, &QShortcut::activated, this, [this] {
        m_findEdit->setFocus();
        m_findEdit->selectAll();
    });
    // Export is the window's way of saving.
    auto* exportKey = new QShortcut(QKeySequence::Save, this);
    connect(exportKey, &QShortcut::activated, this, &ChangesWindow::exportShown);
    auto* findNextKey = new QShortcut(QKeySequence::FindNext, this);
    connect(findNextKey, &QShortcut::activated, this, [this] { findNext(false); });
    auto* findPreviousKey = new QShortcut(QKeySequence::FindPrevious, this);
    connect(findPreviousKey, &QShortcut::activated, this, [this] { findNext(true); });
}

// Rebuilds the whole filter from every widget, so the result does not depend on which widget
// changed. Stopping the delay first keeps a pending text timer from applying the same filter again
// 150 ms later.
void ChangesWindow::applyFilter()
{
    m_filterDelay->stop();
    ChangeFilter filter;
    // The mask starts at 0 and stays 0 when no box is checked. E.g. only the first and last boxes
    // checked gives bit(Added) together with the five notice bits.
    filter.kinds = 0;
    for (std::size_t k = 0; k < std::size(KindBoxes); ++k)
        if (m_kindBoxes[k]->isChecked())
            filter.kinds |= KindBoxes[k].kinds;
    filter.path = m_pathEdit->text();
    filter.underFolder = m_underFolder->isChecked();
    if (m_programEdit) {
        // Spaces around a typed program name or pid are dropped; the path text is kept exactly as
        // typed.
        filter.program = m_programEdit->text().trimmed();
        filter.withStarted = m_withStarted->isChecked();
    }
    // Any history view ends here, because setFilter replaces the rows that showOnly set.
    m_only->hide();
    m_showAll->hide();
    m_model->setFilter(filter);
    // Called directly because the filter may leave the shown rows unchanged; it does nothing
    // unless the summary tab is shown.
    refreshSummary();
}

void ChangesWindow::updateCount()
{
    // E.g. 120 rows passing the filter out of 5000 kept records reads as 120 / 5000.
    m_count->setText(QStringLiteral("显示 %1 / %2 条").arg(m_model->rowCount()).arg(m_store->size()));
}

void ChangesWindow::findNext(bool backwards)
{
    const QModelIndex current = m_table->currentIndex();
    // With no current row, a forward search starts from -1, so row 0 is tested first. A backward
    // search starts from 0 and, since findRow wraps, reaches the last match first.
    const int from = current.isValid() ? current.row() : (backwards ? 0 : -1);
    const int row = m_model->findRow(from, backwards);
    if (row < 0)
        return;
    // The table tab is brought to front, because find can also be started while the summary is
    // shown.
    m_tabs->setCurrentWidget(m_table);
    // The current index is put on the path cell; selection still covers the whole row.
    const QModelIndex at = m_model->index(row, ChangesModel::PathColumn);
    m_table->setCurrentIndex(at);
    m_table->scrollTo(at, QAbstractItemView::PositionAtCenter);
}

// The table shows only the given records, and the hidden row names the path. The kind, path and
// program widgets keep their values and come back into force with show all or any filter edit.
void ChangesWindow::showHistory(const std::vector<ChangeStore::Index>& records, const QString& path)
{
    m_model->showOnly(records);
    m_only->setText(QStringLiteral("只显示 %1 的记录").arg(path));
    m_only->show();
    m_showAll->show();
    m_tabs->setCurrentWidget(m_table);
}

void ChangesWindow::refreshSummary()
{
    // Stops a pending delayed refresh, since this call covers it.
    m_summaryDelay->stop();
    // A hidden window or the table tab does nothing. The next tab switch or filter change
    // summarizes again.
    if (m_tabs->currentWidget() != m_summary || !isVisible())
        return;
    // Worked out from the records in the store's order, whatever the table's sort.
    std::vector<ChangeStore::Index> records = m_model->rows();
    std::sort(records.begin(), records.end());
    m_summary->summarize(std::move(records));
}

QFileDialog* ChangesWindow::exportDialog()
{
    // Made once and kept, so the folder and file type chosen last stay for the next export. It is
    // Qt's own dialog, not the platform's.
    if (!m_exportDialog) {
        m_exportDialog = new QFileDialog(this, QStringLiteral("导出显示的记录"));
        m_exportDialog->setObjectName(QStringLiteral("exportDialog"));
        m_exportDialog->setOption(QFileDialog::DontUseNativeDialog);
        m_exportDialog->setAcceptMode(QFileDialog::AcceptSave);
        m_exportDialog->setFileMode(QFileDialog::AnyFile);
        m_exportDialog->setNameFilters({QStringLiteral("CSV (*.csv)"), QStringLiteral("JSON Lines (*.jsonl)")});
        m_exportDialog->setDefaultSuffix(QStringLiteral("csv"));
        connect(m_exportDialog, &QFileDialog::filterSelected, m_exportDialog, [this](const QString& filter) {
            // Choosing the JSON Lines filter makes jsonl the suffix added to names typed without
            // one; any other filter gives csv.
            m_exportDialog->setDefaultSuffix(filter.contains(QStringLiteral("jsonl")) ? QStringLiteral("jsonl")
                                                                                      : QStringLiteral("csv"));
        });
    }
    return m_exportDialog;
}

void ChangesWindow::exportShown()
{
    QFileDialog* dialog = exportDialog();
    // Cancel, or an accept with no file, ends the export without writing anything.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    QString fileName = dialog->selectedFiles().constFirst();
    // exportFormatFor picks the format from the file name; an empty result means the suffix is not
    // one it knows.
    std::optional<ExportFormat> format = exportFormatFor(fileName);
    if (!format) {
        // A name with another suffix gets the chosen type's.
        fileName += u'.' + dialog->defaultSuffix();
        // E.g. log.txt with the CSV filter chosen becomes log.txt.csv and is then written as CSV.
        format = exportFormatFor(fileName);
    }
    // Written in the records' order of the table as it is shown.
    QSaveFile file(fileName);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any existing file as it was. The three steps stop at the first failure, and its
    // error text is shown.
    if (!file.open(QIODevice::WriteOnly) || !writeChanges(file, *format, *m_store, m_model->rows()) || !file.commit()) {
        showErrorBox(file.errorString());
        return;
    }
}

void ChangesWindow::showForFilter()
{
    // Clears only the minimized flag, so a maximized window stays maximized; raise and
    // activateWindow then bring it in front.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    m_pathEdit->setFocus();
    // Selecting the whole path lets new typing replace the previous filter.
    m_pathEdit->selectAll();
}
