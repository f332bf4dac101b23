// The settings dialog's choice in the hands of the main window, which owns the settings: both
// watchers take the subfolder switch, the settings file is written with every key, and the dialog
// hides once that worked. Real windows, real watchers, a real settings file in a temporary folder.
#include "settings/dialog/SettingsDialog.h"
#include "tests/support/Child.h"
#include "tests/support/ModalProbe.h"
#include "ui/Application.h"
#include "ui/Globals.h"
#include "ui/MainWindow.h"
#include "watcher/FileSystemWatcher.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using Fields = QList<int>; // notreefiles, ifsound, ifnew, ifmod, ifrn, ifdel, ifadel
using Boxes = QList<bool>; // CheckBox1 .. CheckBox7

const QStringList Keys = {"notreefiles", "ifsound", "ifnew", "ifmod", "ifrn", "ifdel", "ifadel", "mon1", "mon2"};

QList<QCheckBox*> boxesOf(QWidget* f)
{
    QList<QCheckBox*> list;
    for (const char* name : {"CheckBox1", "CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5", "CheckBox6", "CheckBox7"})
        list << child<QCheckBox>(f, name);
    return list;
}

// The entries of one section of an INI file, in file order.
QList<QPair<QString, QString>> section(const QString& path, const QString& name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QPair<QString, QString>> entries;
    bool inside = false;
    for (QByteArray line : file.readAll().split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            inside = line == '[' + name.toUtf8() + ']';
            continue;
        }
        const int eq = line.indexOf('=');
        if (inside && eq > 0)
            entries.append({QString::fromLocal8Bit(line.left(eq)), QString::fromLocal8Bit(line.mid(eq + 1))});
    }
    return entries;
}

QMap<QString, QString> savedEntries(const QString& path)
{
    QMap<QString, QString> saved;
    for (const auto& [k, v] : section(path, QStringLiteral("saveconfig")))
        saved.insert(k, v);
    return saved;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestSettingsChoice : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void setButton_data();
    void setButton();
    void setWithNothingChangedRewritesTheFile();
    void setWritesThePathsHeldInMemory();
    void failedSaveKeepsTheDialogOpen();
    void subfolderChoiceReachesRunningWatchers();

private:
    // A main window started in the temporary folder, and its settings dialog shown.
    QWidget* showDialog();
    QString settingsFile() const { return m_dir->filePath(QStringLiteral("kelpocfg.ini")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldCwd;
    std::unique_ptr<MainWindow> m_window;
};

void TestSettingsChoice::initTestCase()
{
    initApplication();
}

void TestSettingsChoice::init()
{
    m_oldCwd = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestSettingsChoice::cleanup()
{
    delete g_settingsDialog;
    g_settingsDialog = nullptr;
    m_window.reset();
    QDir::setCurrent(m_oldCwd);
    m_dir.reset();
}

QWidget* TestSettingsChoice::showDialog()
{
    if (!m_window)
        m_window = std::make_unique<MainWindow>();
    QTest::mouseClick(child<QPushButton>(m_window.get(), "Button5"), Qt::LeftButton);
    return g_settingsDialog;
}

void TestSettingsChoice::setButton_data()
{
    QTest::addColumn<Boxes>("ticked");
    QTest::addColumn<Fields>("stored");

    //                                         box1..box7                  tree snd new mod rn del adel
    QTest::newRow("all design states") << Boxes{1, 1, 0, 1, 1, 1, 1} << Fields{0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("all cleared") << Boxes{0, 0, 0, 0, 0, 0, 0} << Fields{1, 1, 1, 1, 1, 1, 0};
    QTest::newRow("all ticked") << Boxes{1, 1, 1, 1, 1, 1, 1} << Fields{0, 0, 0, 0, 0, 0, 1};
    QTest::newRow("no subfolders") << Boxes{0, 1, 0, 1, 1, 1, 1} << Fields{1, 0, 0, 0, 0, 0, 0};
    QTest::newRow("no prompts") << Boxes{1, 0, 0, 1, 1, 1, 1} << Fields{0, 1, 0, 0, 0, 0, 0};
    QTest::newRow("creations off, delete on") << Boxes{1, 1, 1, 0, 1, 1, 1} << Fields{0, 0, 1, 0, 0, 0, 1};
    QTest::newRow("modifications off") << Boxes{1, 1, 0, 1, 0, 1, 1} << Fields{0, 0, 0, 1, 0, 0, 0};
    QTest::newRow("renames off") << Boxes{1, 1, 0, 1, 1, 0, 1} << Fields{0, 0, 0, 0, 1, 0, 0};
    QTest::newRow("deletions off") << Boxes{1, 1, 0, 1, 1, 1, 0} << Fields{0, 0, 0, 0, 0, 1, 0};
}

void TestSettingsChoice::setButton()
{
    QFETCH(Boxes, ticked);
    QFETCH(Fields, stored);
    // A hand-edited value is replaced by 0 or 1.
    QVERIFY(writeFile(settingsFile(), "[saveconfig]\nifsound=2\n"));
    m_window = std::make_unique<MainWindow>();
    // Start from the opposite subfolder setting so that a switch is visible on both watchers.
    const bool subTree = ticked[0];
    m_window->watcher1()->setWatchSubTree(!subTree);
    m_window->watcher2()->setWatchSubTree(!subTree);
    QWidget* dialog = showDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    const QList<QCheckBox*> all = boxesOf(dialog);
    for (int i = 0; i < all.size(); ++i)
        all[i]->setChecked(ticked[i]);

    ModalProbe probe;
    QTest::mouseClick(child<QPushButton>(dialog, "Button1"), Qt::LeftButton);

    QCOMPARE(probe.seen.size(), 0);
    QCOMPARE(m_window->watcher1()->WatchSubTree(), subTree);
    QCOMPARE(m_window->watcher2()->WatchSubTree(), subTree);
    QCOMPARE(m_window->settings().switches, static_cast<SettingsDialog*>(dialog)->chosenSwitches());
    QVERIFY(!dialog->isVisible());

    const auto entries = section(settingsFile(), QStringLiteral("saveconfig"));
    QCOMPARE(entries.size(), 9);
    QCOMPARE(entries[0].first, QStringLiteral("ifsound"));
    QCOMPARE(entries[0].second, QString::number(stored[1]));
    const QMap<QString, QString> saved = savedEntries(settingsFile());
    for (int i = 0; i < 7; ++i)
        QCOMPARE(saved.value(Keys[i]), QString::number(stored[i]));
}

void TestSettingsChoice::setWithNothingChangedRewritesTheFile()
{
    QVERIFY(writeFile(settingsFile(), "[other]\nkey=kept\n[saveconfig]\nifnew=5\nifsound=7\n"));
    QWidget* dialog = showDialog();
    QTest::mouseClick(child<QPushButton>(dialog, "Button1"), Qt::LeftButton);

    QCOMPARE(section(settingsFile(), "other"), (QList<QPair<QString, QString>>{{"key", "kept"}}));
    const QMap<QString, QString> saved = savedEntries(settingsFile());
    QCOMPARE(saved.size(), 9);
    for (const QString& k : Keys)
        QVERIFY2(saved.contains(k), qPrintable(k));
    QCOMPARE(saved["ifnew"], QStringLiteral("0"));
    QCOMPARE(saved["ifsound"], QStringLiteral("0"));
    QCOMPARE(saved["notreefiles"], QStringLiteral("0"));
}

void TestSettingsChoice::setWritesThePathsHeldInMemory()
{
    QVERIFY(writeFile(settingsFile(), "[saveconfig]\nmon1=/srv/本地/a\n"));
    QWidget* dialog = showDialog();
    // What the field shows now is not stored until the start/stop button is pressed.
    child<QLineEdit>(m_window.get(), "Edit1")->setText(QStringLiteral("/typed"));
    child<QLineEdit>(m_window.get(), "Edit2")->setText(QStringLiteral("/typed too"));
    QTest::mouseClick(child<QPushButton>(dialog, "Button1"), Qt::LeftButton);
    const QMap<QString, QString> saved = savedEntries(settingsFile());
    QCOMPARE(saved.value("mon1"), QStringLiteral("/srv/本地/a"));
    QVERIFY(saved.contains("mon2"));
    QCOMPARE(saved.value("mon2"), QString());
    QCOMPARE(m_window->settings().folder1, std::string("/srv/本地/a"));
}

void TestSettingsChoice::failedSaveKeepsTheDialogOpen()
{
    QWidget* dialog = showDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // A folder where the settings file should be: the write cannot succeed, even for root.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("kelpocfg.ini")));
    child<QCheckBox>(dialog, "CheckBox1")->setChecked(false);
    child<QCheckBox>(dialog, "CheckBox5")->setChecked(false);

    ModalProbe probe;
    QTest::mouseClick(child<QPushButton>(dialog, "Button1"), Qt::LeftButton);

    QCOMPARE(probe.seen.size(), 1);
    QCOMPARE(probe.seen[0].objectName, QStringLiteral("ErrorBox"));
    const QString expected = QStringLiteral("Unable to write to %1.").arg(QDir::current().filePath("kelpocfg.ini"));
    QVERIFY2(probe.seen[0].text.contains(expected), qPrintable(probe.seen[0].text));
    QVERIFY(dialog->isVisible());
    // What came before the save has taken effect.
    QVERIFY(!m_window->settings().switches.watchSubfolders.isOn());
    QVERIFY(!m_window->settings().switches.logModifications.isOn());
    QVERIFY(!m_window->watcher1()->WatchSubTree());
    QVERIFY(!m_window->watcher2()->WatchSubTree());
}

void TestSettingsChoice::subfolderChoiceReachesRunningWatchers()
{
    // Both watchers run without subfolders, as after a start with notreefiles 1.
    QVERIFY(writeFile(settingsFile(), "[saveconfig]\nnotreefiles=1\n"));
    QDir root(m_dir->path());
    for (const char* sub : {"one/sub", "two/sub"})
        QVERIFY(root.mkpath(QString::fromLatin1(sub)));
    m_window = std::make_unique<MainWindow>();
    TFileSystemWatcher* w1 = m_window->watcher1();
    TFileSystemWatcher* w2 = m_window->watcher2();
    QStringList seen1, seen2;
    w1->setOnChange([&](TFileOperation op, const std::string& f1, const std::string&) {
        if (op == foAdded)
            seen1 << QString::fromStdString(f1);
    });
    w2->setOnChange([&](TFileOperation op, const std::string& f1, const std::string&) {
        if (op == foAdded)
            seen2 << QString::fromStdString(f1);
    });
    QVERIFY(!w1->WatchSubTree() && !w2->WatchSubTree());
    w1->setWatchedDir(root.filePath("one").toStdString());
    w2->setWatchedDir(root.filePath("two").toStdString());
    w1->setActived(true);
    w2->setActived(true);

    QWidget* dialog = showDialog();
    QVERIFY(!child<QCheckBox>(dialog, "CheckBox1")->isChecked());
    child<QCheckBox>(dialog, "CheckBox1")->setChecked(true);
    QTest::mouseClick(child<QPushButton>(dialog, "Button1"), Qt::LeftButton);
    QVERIFY(w1->WatchSubTree() && w2->WatchSubTree());
    QVERIFY(w1->Actived() && w2->Actived());

    // The worker takes a new setting on its own thread, so keep making files until one shows up.
    auto touch = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly);
    };
    int n = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            ++n;
            touch(root.filePath(QStringLiteral("one/sub/a%1.txt").arg(n)));
            touch(root.filePath(QStringLiteral("two/sub/b%1.txt").arg(n)));
            return !seen1.isEmpty() && !seen2.isEmpty();
        },
        20000));
    QVERIFY(seen1.first().startsWith(root.filePath("one/sub/a")));
    QVERIFY(seen2.first().startsWith(root.filePath("two/sub/b")));

    // And off again: a file in the subfolder stops being reported while one beside it still is.
    // The kernel reports in order, so a later file beside it arriving without the deeper one
    // means the deeper one was not seen.
    showDialog();
    child<QCheckBox>(dialog, "CheckBox1")->setChecked(false);
    QTest::mouseClick(child<QPushButton>(dialog, "Button1"), Qt::LeftButton);
    QVERIFY(!w1->WatchSubTree() && !w2->WatchSubTree());
    QVERIFY(w1->Actived() && w2->Actived());
    QVERIFY(QTest::qWaitFor(
        [&] {
            ++n;
            const QString deep = root.filePath(QStringLiteral("one/sub/c%1.txt").arg(n));
            const QString top = root.filePath(QStringLiteral("one/d%1.txt").arg(n));
            touch(deep);
            touch(top);
            QCoreApplication::processEvents();
            for (int i = 0; i < 50 && !seen1.contains(top); ++i)
                QTest::qWait(10);
            return seen1.contains(top) && !seen1.contains(deep);
        },
        20000));
}

QTEST_MAIN(TestSettingsChoice)
#include "tst_settingschoice.moc"
