/*
 * Shows what a set of records left behind: a digest text, a folder tree with per-kind counts split
 * by process, and the EffectsModel table of each path's net effect. summarize is the one entry
 * point, and it rebuilds all three from the given records. It keeps those records so that a
 * double-clicked effect can ask for that path's history among the same records. The open button
 * opens the folder chosen in the table or the tree.
 */
#include "ui/changes/SummaryView.h"

#include "changes/ChangeDigest.h"
#include "changes/ChangeSummary.h"
#include "log/LogFormat.h"
#include "ui/changes/EffectsModel.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Marks process rows in the tree, so the opening walk can tell them from folder rows.
constexpr int IsProgramRole = Qt::UserRole + 1;
constexpr int KindColumns = 4; // 新建 删除 修改 重命名, after the name

// A zero count is left blank, so only kinds that happened show. Count columns 1 to 4 follow the
// name column.
void setCounts(QTreeWidgetItem* item, const KindCounts& counts)
{
    for (int k = 0; k < KindColumns; ++k) {
        item->setData(1 + k, Qt::DisplayRole, counts[std::size_t(k)] ? QVariant(counts[std::size_t(k)]) : QVariant());
        item->setTextAlignment(1 + k, Qt::AlignRight | Qt::AlignVCenter);
    }
}

// A pid of 0 or below reads as unknown; the name is added only when it is known.
QString programText(const StoredProgram& p)
{
    if (p.pid <= 0)
        return QStringLiteral("进程: 未知");
    QString text = QStringLiteral("进程: %1").arg(p.pid);
    if (!p.name.empty())
        text += u' ' + logName(p.name);
    return text;
}

} // namespace

SummaryView::SummaryView(const ChangeStore* store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    m_digest = new QLabel(this);
    m_digest->setObjectName(QStringLiteral("summaryDigest"));
    m_digest->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_digest->setWordWrap(true);
    m_digest->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("folderTree"));
    m_tree->setHeaderLabels({QStringLiteral("文件夹"), QStringLiteral("新建"), QStringLiteral("删除"),
                             QStringLiteral("修改"), QStringLiteral("重命名")});
    m_tree->setUniformRowHeights(true);

    m_effects = new EffectsModel(store, this);
    m_effectsView = new QTableView(this);
    m_effectsView->setObjectName(QStringLiteral("effectsView"));
    m_effectsView->setModel(m_effects);
    m_effectsView->setSortingEnabled(true);
    // -1 shows no sort indicator. Through EffectsModel::sort it leaves the list in the order
    // netEffects gave.
    m_effectsView->sortByColumn(-1, Qt::AscendingOrder);
    m_effectsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_effectsView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_effectsView->verticalHeader()->hide();
    m_effectsView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_effectsView->verticalHeader()->setDefaultSectionSize(m_effectsView->fontMetrics().height() + 4);
    // The paths take what room there is; the other columns are short words and numbers.
    m_effectsView->horizontalHeader()->setSectionResizeMode(EffectsModel::PathColumn, QHeaderView::Stretch);
    m_effectsView->setColumnWidth(EffectsModel::EffectColumn, 90);
    m_effectsView->setColumnWidth(EffectsModel::FromColumn, 240);
    m_effectsView->setWordWrap(false);
    connect(m_effectsView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // The view's row maps straight into effects(), because the model sorts its own vector.
        const PathEffect& e = m_effects->effects()[std::size_t(index.row())];
        emit historyRequested(historyOf(*m_store, m_records, e), logName(pathOf(*m_store, e)));
    });

    m_openFolder = new QPushButton(QStringLiteral("打开所在文件夹"), this);
    m_openFolder->setObjectName(QStringLiteral("openFolder"));
    connect(m_openFolder, &QPushButton::clicked, this, &SummaryView::openFolder);

    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(m_tree);
    split->addWidget(m_effectsView);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_digest);
    layout->addWidget(split, 1);
    layout->addWidget(m_openFolder, 0, Qt::AlignRight);
}

void SummaryView::summarize(std::vector<ChangeStore::Index> records)
{
    // Kept for the history lookup on double-click.
    m_records = std::move(records);
    std::vector<PathEffect> effects = netEffects(*m_store, m_records);
    const QStringList lines = effectDigest(*m_store, effects);
    // An empty digest reads as a single no-changes line.
    m_digest->setText(lines.isEmpty() ? QStringLiteral("没有变化") : lines.join(u'\n'));
    m_effects->setEffects(std::move(effects));
    fillTree(m_records);
}

void SummaryView::fillTree(const std::vector<ChangeStore::Index>& records)
{
    const FolderTree tree = ::folderTree(*m_store, records);
    m_tree->clear();
    std::vector<QTreeWidgetItem*> items(tree.nodes.size(), nullptr);
    // The recursive lambda takes itself as a parameter. Each node's item is made under its
    // parent's item, or at the top level for roots.
    const auto build = [&](auto& self, int node, QTreeWidgetItem* parent) -> void {
        const FolderNode& n = tree.nodes[std::size_t(node)];
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        item->setText(0, logName(n.name));
        // The full path is kept in UserRole for openFolder.
        item->setData(0, Qt::UserRole, QString::fromLocal8Bit(n.path));
        item->setToolTip(0, logName(n.path));
        setCounts(item, n.total);
        // The programs first, then the folders beneath.
        if (n.programs.size() > 1 || (n.programs.size() == 1 && n.programs[0].first != ChangeStore::NoProgram)) {
            // One row per process as the user knows it (pid and name): the store keeps a process
            // twice when its parent was read once and not the other time.
            std::vector<std::pair<QString, KindCounts>> rows;
            for (const auto& [id, counts] : n.programs) {
                const QString text =
                    id == ChangeStore::NoProgram ? QStringLiteral("进程: 未显示") : programText(m_store->program(id));
                // Programs that give the same text share one row and their counts add. E.g. the
                // same pid and name stored twice, with 3 and 2 modifications, shows one row with
                // 5.
                const auto same =
                    std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.first == text; });
                if (same == rows.end()) {
                    rows.emplace_back(text, counts);
                } else {
                    for (std::size_t k = 0; k < counts.size(); ++k)
                        same->second[k] += counts[k];
                }
            }
            for (const auto& [text, counts] : rows) {
                auto* programItem = new QTreeWidgetItem(item);
                programItem->setText(0, text);
                // Process rows carry their folder's path, so the open button works on them too.
                programItem->setData(0, Qt::UserRole, QString::fromLocal8Bit(n.path));
                programItem->setData(0, IsProgramRole, true);
                programItem->setForeground(0, m_tree->palette().color(QPalette::PlaceholderText));
                setCounts(programItem, counts);
            }
        }
        for (int child : n.children)
            self(self, child, item);
        items[std::size_t(node)] = item;
    };
    for (int root : tree.roots)
        build(build, root, nullptr);
    // Opened down to where the tree first branches, so that the folders that matter show at once.
    for (QTreeWidgetItem* item = m_tree->topLevelItemCount() == 1 ? m_tree->topLevelItem(0) : nullptr; item;) {
        item->setExpanded(true);
        QTreeWidgetItem* onlyFolder = nullptr;
        int folders = 0;
        for (int c = 0; c < item->childCount(); ++c) {
            if (!item->child(c)->data(0, IsProgramRole).toBool()) {
                onlyFolder = item->child(c);
                ++folders;
            }
        }
        item = folders == 1 ? onlyFolder : nullptr;
    }
    // The name column is widened after the opening, so it fits the names now on show.
    m_tree->resizeColumnToContents(0);
}

QString SummaryView::selectedFolder() const
{
    // The effects table wins when it has focus or the tree has no current item. Otherwise the
    // tree's current folder or process row is used.
    if (m_effectsView->hasFocus() || !m_tree->currentItem()) {
        const QModelIndex current = m_effectsView->currentIndex();
        if (current.isValid()) {
            const PathEffect& e = m_effects->effects()[std::size_t(current.row())];
            // absolutePath drops the file name, e.g. /x/y/z.txt gives /x/y.
            return QFileInfo(QString::fromLocal8Bit(pathOf(*m_store, e))).absolutePath();
        }
    }
    if (QTreeWidgetItem* item = m_tree->currentItem())
        return item->data(0, Qt::UserRole).toString();
    return QString();
}

void SummaryView::openFolder()
{
    const QString folder = selectedFolder();
    // Only an existing folder: a path that is gone, or that was never a folder, opens nothing.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
