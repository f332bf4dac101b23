// The changes window on real records: the filter as one types, find, the summary and its path
// history, new records while it is open, and export through the real file dialog.
#include "changes/ChangeStore.h"
#include "tests/support/FileDialogTyping.h"
#include "ui/changes/ChangesModel.h"
#include "ui/changes/ChangesWindow.h"
#include "ui/changes/EffectsModel.h"
#include "ui/changes/SummaryView.h"

#include <QCheckBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <string>

namespace {

// make (100) started sh (101), which started cp (102); tar (200) is unrelated.
const ChangeProgram Make{100, "make", "/usr/bin/make", 1, "init"};
const ChangeProgram Shell{101, "sh", "/bin/sh", 100, "make"};
const ChangeProgram Copy{102, "cp", "/bin/cp", 101, "sh"};
// Tar's only ancestor is init, which it shares with make, so a filter on make together with what
// it started must leave tar's records out.
const ChangeProgram Tar{200, "tar", "/bin/tar", 1, "init"};

void add(ChangeStore& store, RecordKind kind, std::string_view name1, const ChangeProgram* program,
         std::string_view name2 = {})
{
    ChangeStore::Change c;
    // Each record is stamped one second after the one before it, using the store's current size as
    // the count: the first record gets 0 ms and the seventh 6000 ms, so time order and insertion
    // order always agree.
    c.utcMSecs = qint64(store.size()) * 1000;
    c.kind = kind;
    c.name1 = name1;
    c.name2 = name2;
    c.program = program;
    store.add(c);
}

// Reads the path column of every row the model exposes, in its current order, so one comparison
// checks both which records pass the filter and the order they are shown in.
QStringList shownPaths(const ChangesModel* model)
{
    QStringList paths;
    for (int row = 0; row < model->rowCount(); ++row)
        paths << model->index(row, ChangesModel::PathColumn).data().toString();
    return paths;
}

// Ends the run with the missing name instead of returning null, so every lookup below can be used
// without a check.
template <class T> T* child(QWidget* w, const char* name)
{
    T* found = w->findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

} // namespace

// init gives each test slot a fresh store of seven records and a window opened on it; cleanup
// tears both down again.
class TestChangesWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void filterAsYouType_data();
    void filterAsYouType();
    void findMovesThroughMatches();
    void newRecordsWhileOpen();
    void earlierRecordsOfALateParent();
    void summaryAndPathHistory();
    void exportThroughTheDialog_data();
    void exportThroughTheDialog();
    void clearedStoreEmptiesTheTable();

private:
    std::unique_ptr<ChangeStore> m_store;
    std::unique_ptr<ChangesWindow> m_window;
};

void TestChangesWindow::init()
{
    m_store = std::make_unique<ChangeStore>();
    ChangeStore& s = *m_store;
    // Rows in order: 0 and 1 are a.o by cp and sh, 2 is b.o under the look-alike folder buildx, 3
    // and 4 are tar's t1 and its rename to t2, 5 is a removal by cp, and 6 is an overflow record
    // with no program.
    add(s, RecordKind::Added, "/w/build/a.o", &Copy);
    add(s, RecordKind::Modified, "/w/build/a.o", &Shell);
    add(s, RecordKind::Added, "/w/buildx/b.o", &Make);
    add(s, RecordKind::Added, "/w/tmp/t1", &Tar);
    add(s, RecordKind::Renamed, "/w/tmp/t1", &Tar, "/w/tmp/t2");
    add(s, RecordKind::Removed, "/w/old.txt", &Copy);
    add(s, RecordKind::Overflow, "/w", nullptr);
    m_window = std::make_unique<ChangesWindow>(m_store.get(), true);
    m_window->showForFilter();
    // Waits until the window is really on screen, so the focus and key clicks in the tests reach
    // it.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestChangesWindow::cleanup()
{
    // The window goes first, because it was built on a raw pointer to the store.
    m_window.reset();
    m_store.reset();
}

void TestChangesWindow::filterAsYouType_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("underFolder");
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("withStarted");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("nothing")
        << "" << false << "" << false
        << QStringList{"/w/build/a.o", "/w/build/a.o", "/w/buildx/b.o", "/w/tmp/t1", "/w/tmp/t1", "/w/old.txt", "/w"};
    // Plain text matches anywhere in the path, so /w/buildx/b.o counts as well as the two files
    // under build.
    QTest::newRow("piece of a path") << "build" << false << "" << false
                                     << QStringList{"/w/build/a.o", "/w/build/a.o", "/w/buildx/b.o"};
    // With underFolder checked, /w/build matches only paths below that folder, so /w/buildx/b.o
    // drops out.
    QTest::newRow("under a folder, not its look-alike")
        << "/w/build" << true << "" << false << QStringList{"/w/build/a.o", "/w/build/a.o"};
    QTest::newRow("wildcard") << "*.o" << false << "" << false
                              << QStringList{"/w/build/a.o", "/w/build/a.o", "/w/buildx/b.o"};
    // The rename matches by its new name t2 but is listed under its old path t1, while tar's
    // earlier add of t1 does not match.
    QTest::newRow("new name of a rename") << "*/t2" << false << "" << false << QStringList{"/w/tmp/t1"};
    // By name alone, make matches only its own record, b.o.
    QTest::newRow("program by name") << "" << false << "make" << false << QStringList{"/w/buildx/b.o"};
    // Adding what make started brings in sh and cp, giving rows 0, 1, 2 and 5; tar's records and
    // the overflow stay out.
    QTest::newRow("with what it started")
        << "" << false << "make" << true << QStringList{"/w/build/a.o", "/w/build/a.o", "/w/buildx/b.o", "/w/old.txt"};
    // By pid 101 the result is sh and its child cp, so a.o twice and old.txt, without make's own
    // b.o.
    QTest::newRow("by pid, with what it started")
        << "" << false << "101" << true << QStringList{"/w/build/a.o", "/w/build/a.o", "/w/old.txt"};
    // Both filters apply together: make's tree gives four rows, and *.o then drops old.txt.
    QTest::newRow("program and path") << "*.o" << false << "make" << true
                                      << QStringList{"/w/build/a.o", "/w/build/a.o", "/w/buildx/b.o"};
}

void TestChangesWindow::filterAsYouType()
{
    QFETCH(QString, path);
    QFETCH(bool, underFolder);
    QFETCH(QString, program);
    QFETCH(bool, withStarted);
    QFETCH(QStringList, shown);
    ChangesWindow* w = m_window.get();
    // The path field has the focus as the window opens: typing goes there.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(child<QLineEdit>(w, "pathFilter")));
    // Keys go to whatever has the focus, which is why the focus check above has to pass first.
    QTest::keyClicks(QApplication::focusWidget(), path);
    child<QCheckBox>(w, "underFolder")->setChecked(underFolder);
    QTest::keyClicks(child<QLineEdit>(w, "programFilter"), program);
    child<QCheckBox>(w, "withStarted")->setChecked(withStarted);
    // The filter may take effect after a delay, so the comparison is retried until it holds or
    // times out.
    QTRY_COMPARE(shownPaths(w->model()), shown);
    // The label counts the shown rows against all seven records, for example 3 of 7 for a
    // three-row result.
    QCOMPARE(child<QLabel>(w, "shownCount")->text(), QStringLiteral("显示 %1 / 7 条").arg(shown.size()));
}

void TestChangesWindow::findMovesThroughMatches()
{
    ChangesWindow* w = m_window.get();
    QTest::keyClicks(child<QLineEdit>(w, "findText"), "a.o");
    const ChangesModel* model = w->model();
    // Matching rows are highlighted, the others not.
    QVERIFY(model->index(0, 2).data(Qt::BackgroundRole).isValid());
    QVERIFY(!model->index(3, 2).data(Qt::BackgroundRole).isValid());
    // With no current row yet, the first findNext lands on the first match, row 0.
    QTest::mouseClick(child<QPushButton>(w, "findNext"), Qt::LeftButton);
    QCOMPARE(w->table()->currentIndex().row(), 0);
    QTest::mouseClick(child<QPushButton>(w, "findNext"), Qt::LeftButton);
    QCOMPARE(w->table()->currentIndex().row(), 1);
    // Past the last match it starts over; backwards it goes the other way round.
    QTest::mouseClick(child<QPushButton>(w, "findNext"), Qt::LeftButton);
    QCOMPARE(w->table()->currentIndex().row(), 0);
    QTest::mouseClick(child<QPushButton>(w, "findPrevious"), Qt::LeftButton);
    QCOMPARE(w->table()->currentIndex().row(), 1);
    // The program's name is found too.
    child<QLineEdit>(w, "findText")->setText(QStringLiteral("TAR"));
    QTest::mouseClick(child<QPushButton>(w, "findNext"), Qt::LeftButton);
    QCOMPARE(w->table()->currentIndex().row(), 3);
}

void TestChangesWindow::newRecordsWhileOpen()
{
    ChangesWindow* w = m_window.get();
    QTest::keyClicks(child<QLineEdit>(w, "pathFilter"), "*.o");
    QTRY_COMPARE(w->model()->rowCount(), 3);
    // Of the two new records, c.o passes *.o and joins at the end while c.txt does not, yet both
    // raise the total to nine.
    add(*m_store, RecordKind::Added, "/w/build/c.o", &Copy);
    add(*m_store, RecordKind::Added, "/w/build/c.txt", &Copy);
    QTRY_COMPARE(shownPaths(w->model()),
                 (QStringList{"/w/build/a.o", "/w/build/a.o", "/w/buildx/b.o", "/w/build/c.o"}));
    QCOMPARE(child<QLabel>(w, "shownCount")->text(), QStringLiteral("显示 4 / 9 条"));

    // Sorted by path, a new row takes its place in the order and the selected one stays selected.
    w->table()->sortByColumn(ChangesModel::PathColumn, Qt::AscendingOrder);
    QCOMPARE(shownPaths(w->model()), (QStringList{"/w/build/a.o", "/w/build/a.o", "/w/build/c.o", "/w/buildx/b.o"}));
    // Row 3 in path order is /w/buildx/b.o; the new /w/build/b.o sorts ahead of it and pushes it
    // to row 4, and the current index has to follow it there.
    w->table()->setCurrentIndex(w->model()->index(3, ChangesModel::PathColumn));
    add(*m_store, RecordKind::Added, "/w/build/b.o", &Copy);
    QTRY_COMPARE(shownPaths(w->model()),
                 (QStringList{"/w/build/a.o", "/w/build/a.o", "/w/build/b.o", "/w/build/c.o", "/w/buildx/b.o"}));
    QCOMPARE(w->table()->currentIndex().data().toString(), QStringLiteral("/w/buildx/b.o"));
}

void TestChangesWindow::earlierRecordsOfALateParent()
{
    // cc1 writes before gcc, which started it and was started by make, has written anything.
    const ChangeProgram compiler{400, "cc1", "/usr/libexec/cc1", 401, "gcc"};
    const ChangeProgram driver{401, "gcc", "/usr/bin/gcc", 100, "make"};
    ChangesWindow* w = m_window.get();
    QTest::keyClicks(child<QLineEdit>(w, "programFilter"), "make");
    child<QCheckBox>(w, "withStarted")->setChecked(true);
    QTRY_COMPARE(w->model()->rowCount(), 4);
    // cc1's parent 401 is not yet known to descend from make, so its record stays hidden; after 50
    // ms the count is still four.
    add(*m_store, RecordKind::Added, "/w/build/a.s", &compiler);
    QTest::qWait(50);
    QCOMPARE(w->model()->rowCount(), 4);
    // Once gcc's record shows that 401 was started by make, cc1's earlier a.s is shown as well,
    // ahead of a.out in record order.
    add(*m_store, RecordKind::Added, "/w/build/a.out", &driver);
    QTRY_COMPARE(
        shownPaths(w->model()),
        (QStringList{"/w/build/a.o", "/w/build/a.o", "/w/buildx/b.o", "/w/old.txt", "/w/build/a.s", "/w/build/a.out"}));
}

void TestChangesWindow::summaryAndPathHistory()
{
    ChangesWindow* w = m_window.get();
    auto* tabs = w->findChild<QTabWidget*>();
    tabs->setCurrentWidget(w->summary());
    const QString digest = w->summary()->digest()->text();
    // The digest may give the additions as a count or as a list, and the rename as a rename or as
    // t2 added, so each check accepts either form.
    QVERIFY2(digest.contains(QStringLiteral("新增 2 项")) || digest.contains(QStringLiteral("新增: ")),
             qPrintable(digest));
    QVERIFY2(digest.contains(QStringLiteral("重命名: /w/tmp/t1 → /w/tmp/t2")) ||
                 digest.contains(QStringLiteral("新增: /w/tmp/t2")),
             qPrintable(digest));
    QVERIFY2(digest.contains(QStringLiteral("删除: /w/old.txt")), qPrintable(digest));

    // t1 was made and renamed to t2: one path, added, whose history is both records.
    EffectsModel* effects = w->summary()->effects();
    // The effects table does not fix the t2 row's place, so the row is searched for.
    int t2 = -1;
    for (int row = 0; row < effects->rowCount(); ++row)
        if (effects->index(row, EffectsModel::PathColumn).data().toString() == QStringLiteral("/w/tmp/t2"))
            t2 = row;
    QVERIFY(t2 >= 0);
    QCOMPARE(effects->index(t2, EffectsModel::EffectColumn).data().toString(), QStringLiteral("新增"));
    QCOMPARE(effects->index(t2, EffectsModel::CountColumn).data().toInt(), 2);

    QTableView* view = w->summary()->effectsView();
    // The row is brought into view and checked first, since a click outside the viewport would
    // miss it.
    view->scrollTo(effects->index(t2, EffectsModel::PathColumn));
    const QRect cell = view->visualRect(effects->index(t2, EffectsModel::PathColumn));
    QVERIFY2(view->viewport()->rect().contains(cell.center()), "the path's row is not in sight");
    // A double click as the pointer gives it: a press and release, then the second press.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    // The double click switches to the table tab and narrows it to the two records of that path,
    // both listed under t1.
    QCOMPARE(tabs->currentWidget(), static_cast<QWidget*>(w->table()));
    QCOMPARE(shownPaths(w->model()), (QStringList{"/w/tmp/t1", "/w/tmp/t1"}));
    QVERIFY(child<QLabel>(w, "onlyHistory")->isVisible());
    // showAll leaves the history view, bringing back all seven rows and hiding the label.
    QTest::mouseClick(child<QPushButton>(w, "showAll"), Qt::LeftButton);
    QCOMPARE(w->model()->rowCount(), 7);
    QVERIFY(!child<QLabel>(w, "onlyHistory")->isVisible());
}

void TestChangesWindow::exportThroughTheDialog_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("json lines by its suffix") << "out.jsonl"
                                              << "out.jsonl";
    QTest::newRow("csv by its suffix") << "out.CSV"
                                       << "out.CSV";
    // A typed suffix picks the format whatever its case; with no suffix, the type chosen in the
    // dialog adds its own, csv here.
    QTest::newRow("no suffix: the chosen type's") << "out"
                                                  << "out.csv";
}

void TestChangesWindow::exportThroughTheDialog()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ChangesWindow* w = m_window.get();
    // Only tar's two records lie under /w/tmp, so the export holds two records.
    QTest::keyClicks(child<QLineEdit>(w, "pathFilter"), "/w/tmp");
    QTRY_COMPARE(w->model()->rowCount(), 2);
    {
        // The probe answers the save dialog by typing the full path; exactly one modal must
        // appear, and the probe's timer stops when the block ends.
        ModalProbe probe(typeFileName(dir.filePath(typed)));
        QTest::mouseClick(child<QPushButton>(w, "exportButton"), Qt::LeftButton);
        QCOMPARE(probe.seen.size(), 1);
    }
    QFile file(dir.filePath(written));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QByteArray bytes = file.readAll();
    if (written.endsWith(QStringLiteral(".jsonl"))) {
        const QList<QByteArray> lines = bytes.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        const QJsonObject rename = QJsonDocument::fromJson(lines[1]).object();
        QCOMPARE(rename.value("kind").toString(), QStringLiteral("renamed"));
        QCOMPARE(rename.value("path").toString(), QStringLiteral("/w/tmp/t2"));
        QCOMPARE(rename.value("old_path").toString(), QStringLiteral("/w/tmp/t1"));
        QCOMPARE(rename.value("program").toString(), QStringLiteral("tar"));
    } else {
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        // A header and one line per shown record.
        QCOMPARE(bytes.count("\r\n"), 3);
        QVERIFY(bytes.contains("/w/tmp/t2"));
    }
}

void TestChangesWindow::clearedStoreEmptiesTheTable()
{
    m_store->clear();
    // Clearing empties the model at once, with no retry, and the total falls to zero.
    QCOMPARE(m_window->model()->rowCount(), 0);
    QCOMPARE(child<QLabel>(m_window.get(), "shownCount")->text(), QStringLiteral("显示 0 / 0 条"));
    // A record with no program still passes the empty filters and is shown.
    add(*m_store, RecordKind::Added, "/v/x", nullptr);
    QTRY_COMPARE(shownPaths(m_window->model()), QStringList{"/v/x"});
}

QTEST_MAIN(TestChangesWindow)
#include "tst_changeswindow.moc"
