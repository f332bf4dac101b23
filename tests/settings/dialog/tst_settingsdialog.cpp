// The settings dialog with the real settings store (files in a temporary current folder) and two
// real watchers.
#include "settings/dialog/SettingsDialog.h"
#include "tests/support/Child.h"
#include "tests/support/ModalProbe.h"
#include "tests/support/WindowChecks.h"

#include "settings/Settings.h"
#include "watcher/FileSystemWatcher.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using Fields = QList<int>; // notreefiles, ifsound, ifnew, ifmod, ifrn, ifdel, ifadel
using Boxes = QList<bool>; // CheckBox1 .. CheckBox7

void setFields(const Fields& f)
{
    MonitorOptions.notreefiles = f[0];
    MonitorOptions.ifsound = f[1];
    MonitorOptions.ifnew = f[2];
    MonitorOptions.ifmod = f[3];
    MonitorOptions.ifrn = f[4];
    MonitorOptions.ifdel = f[5];
    MonitorOptions.ifadel = f[6];
}

Fields fields()
{
    return {MonitorOptions.notreefiles, MonitorOptions.ifsound, MonitorOptions.ifnew, MonitorOptions.ifmod,
            MonitorOptions.ifrn,        MonitorOptions.ifdel,   MonitorOptions.ifadel};
}

QList<QCheckBox*> boxesOf(SettingsDialog* f)
{
    QList<QCheckBox*> list;
    for (const char* name : {"CheckBox1", "CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5", "CheckBox6", "CheckBox7"})
        list << child<QCheckBox>(f, name);
    return list;
}

Boxes boxes(SettingsDialog* f)
{
    Boxes b;
    for (QCheckBox* box : boxesOf(f))
        b << box->isChecked();
    return b;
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

const QStringList Keys = {"notreefiles", "ifsound", "ifnew", "ifmod", "ifrn", "ifdel", "ifadel", "mon1", "mon2"};

} // namespace

class TestSettingsDialog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void window();
    void controls_data();
    void controls();
    void formCreate_data();
    void formCreate();
    void formCreateRunsOnce();
    void setButton_data();
    void setButton();
    void setWithNothingChangedRewritesTheFile();
    void setWritesThePathsHeldInMemory();
    void cancelAndCloseBoxTouchNothing_data();
    void cancelAndCloseBoxTouchNothing();
    void uncommittedBoxesShowAgain();
    void failedSaveKeepsTheDialogOpen();
    void subfolderChoiceReachesRunningWatchers();

private:
    std::unique_ptr<SettingsDialog> makeForm();
    QString settingsFile() const { return m_dir->filePath(QStringLiteral("kelpocfg.ini")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldCwd;
    std::unique_ptr<TFileSystemWatcher> m_w1, m_w2;
};

void TestSettingsDialog::init()
{
    m_oldCwd = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir::setCurrent(m_dir->path()));
    MonitorOptions = TMonitorOptions{};
    m_w1 = std::make_unique<TFileSystemWatcher>();
    m_w2 = std::make_unique<TFileSystemWatcher>();
}

void TestSettingsDialog::cleanup()
{
    m_w1.reset();
    m_w2.reset();
    QDir::setCurrent(m_oldCwd);
    m_dir.reset();
    MonitorOptions = TMonitorOptions{};
}

std::unique_ptr<SettingsDialog> TestSettingsDialog::makeForm()
{
    return std::make_unique<SettingsDialog>(m_w1.get(), m_w2.get());
}

void TestSettingsDialog::window()
{
    auto form = makeForm();
    verifyProgramWindow(form.get(), QStringLiteral("监视设置"), QSize(324, 162), QPoint(222, 180));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!form->isVisible());
    for (QPushButton* b : {child<QPushButton>(form.get(), "Button1"), child<QPushButton>(form.get(), "Button2")}) {
        QVERIFY(!b->isDefault());
        QVERIFY(!b->autoDefault());
    }

    // Tab order: Button1, Button2, CheckBox1 .. CheckBox7, round again.
    QList<QWidget*> expected = {child<QPushButton>(form.get(), "Button1"), child<QPushButton>(form.get(), "Button2")};
    for (QCheckBox* box : boxesOf(form.get()))
        expected << box;
    QList<QWidget*> chain;
    QWidget* w = child<QPushButton>(form.get(), "Button1");
    do {
        if (expected.contains(w))
            chain << w;
        w = w->nextInFocusChain();
    } while (w != child<QPushButton>(form.get(), "Button1") && chain.size() <= expected.size());
    QCOMPARE(chain, expected);
}

void TestSettingsDialog::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("bounds");

    QTest::newRow("CheckBox3") << "CheckBox3"
                               << "发现新建的文件后自动删除" << QRect(16, 7, 193, 17);
    QTest::newRow("CheckBox2") << "CheckBox2"
                               << "语音提示" << QRect(16, 23, 81, 17);
    QTest::newRow("CheckBox1") << "CheckBox1"
                               << "监视子目录" << QRect(16, 39, 89, 17);
    QTest::newRow("CheckBox4") << "CheckBox4"
                               << "监视新建行为" << QRect(16, 63, 121, 17);
    QTest::newRow("CheckBox6") << "CheckBox6"
                               << "监视改名行为" << QRect(144, 63, 121, 17);
    QTest::newRow("CheckBox5") << "CheckBox5"
                               << "监视修改行为" << QRect(16, 79, 121, 17);
    QTest::newRow("CheckBox7") << "CheckBox7"
                               << "监视删除行为" << QRect(144, 79, 121, 17);
    QTest::newRow("Button1") << "Button1"
                             << "设置" << QRect(72, 120, 65, 25);
    QTest::newRow("Button2") << "Button2"
                             << "取消" << QRect(184, 120, 65, 25);
}

void TestSettingsDialog::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, bounds);
    auto form = makeForm();
    auto* button = form->findChild<QAbstractButton*>(name);
    QVERIFY(button);
    QCOMPARE(button->text(), caption);
    QCOMPARE(button->geometry(), bounds);
}

void TestSettingsDialog::formCreate_data()
{
    QTest::addColumn<Fields>("given");
    QTest::addColumn<Boxes>("shown");

    //                                     tree snd new mod rn del adel     box1..box7
    QTest::newRow("defaults = design states") << Fields{0, 0, 0, 0, 0, 0, 0} << Boxes{1, 1, 0, 1, 1, 1, 1};
    QTest::newRow("everything off") << Fields{1, 1, 1, 1, 1, 1, 1} << Boxes{0, 0, 1, 0, 0, 0, 0};
    QTest::newRow("notreefiles 1") << Fields{1, 0, 0, 0, 0, 0, 0} << Boxes{0, 1, 0, 1, 1, 1, 1};
    QTest::newRow("ifsound 1") << Fields{0, 1, 0, 0, 0, 0, 0} << Boxes{1, 0, 0, 1, 1, 1, 1};
    QTest::newRow("ifadel 1") << Fields{0, 0, 0, 0, 0, 0, 1} << Boxes{1, 1, 1, 1, 1, 1, 1};
    QTest::newRow("ifnew 1") << Fields{0, 0, 1, 0, 0, 0, 0} << Boxes{1, 1, 0, 0, 1, 1, 1};
    QTest::newRow("ifmod 1") << Fields{0, 0, 0, 1, 0, 0, 0} << Boxes{1, 1, 0, 1, 0, 1, 1};
    QTest::newRow("ifrn 1") << Fields{0, 0, 0, 0, 1, 0, 0} << Boxes{1, 1, 0, 1, 1, 0, 1};
    QTest::newRow("ifdel 1") << Fields{0, 0, 0, 0, 0, 1, 0} << Boxes{1, 1, 0, 1, 1, 1, 0};
    // Values edited by hand: only exactly 1 flips a box.
    QTest::newRow("ifsound 2, notreefiles 2") << Fields{2, 2, 0, 0, 0, 0, 0} << Boxes{1, 1, 0, 1, 1, 1, 1};
    QTest::newRow("notreefiles -1, ifnew -1") << Fields{-1, 0, -1, 0, 0, 0, 0} << Boxes{1, 1, 0, 1, 1, 1, 1};
    QTest::newRow("ifadel 2 is not on") << Fields{0, 0, 0, 0, 0, 0, 2} << Boxes{1, 1, 0, 1, 1, 1, 1};
}

void TestSettingsDialog::formCreate()
{
    QFETCH(Fields, given);
    QFETCH(Boxes, shown);
    setFields(given);
    auto form = makeForm();
    QCOMPARE(boxes(form.get()), shown);
    // Reading changes nothing.
    QCOMPARE(fields(), given);
    QVERIFY(!QFile::exists(settingsFile()));
}

void TestSettingsDialog::formCreateRunsOnce()
{
    auto form = makeForm();
    setFields({1, 1, 1, 1, 1, 1, 1});
    form->show();
    form->hide();
    form->show();
    QCOMPARE(boxes(form.get()), (Boxes{1, 1, 0, 1, 1, 1, 1}));
}

void TestSettingsDialog::setButton_data()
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

void TestSettingsDialog::setButton()
{
    QFETCH(Boxes, ticked);
    QFETCH(Fields, stored);
    // Start from the opposite subfolder setting so that a switch is visible on both watchers.
    const bool subTree = ticked[0];
    m_w1->setWatchSubTree(!subTree);
    m_w2->setWatchSubTree(!subTree);
    MonitorOptions.ifsound = 2; // a hand-edited value is replaced by 0 or 1
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    const QList<QCheckBox*> all = boxesOf(form.get());
    for (int i = 0; i < all.size(); ++i)
        all[i]->setChecked(ticked[i]);

    ModalProbe probe;
    QTest::mouseClick(child<QPushButton>(form.get(), "Button1"), Qt::LeftButton);

    QCOMPARE(probe.seen.size(), 0);
    QCOMPARE(fields(), stored);
    QCOMPARE(m_w1->WatchSubTree(), subTree);
    QCOMPARE(m_w2->WatchSubTree(), subTree);
    QVERIFY(!form->isVisible());

    const auto entries = section(settingsFile(), QStringLiteral("saveconfig"));
    QCOMPARE(entries.size(), 9);
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(entries[i].first, Keys[i]);
        QCOMPARE(entries[i].second, QString::number(stored[i]));
    }
}

void TestSettingsDialog::setWithNothingChangedRewritesTheFile()
{
    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[other]\nkey=kept\n[saveconfig]\nifnew=5\nifsound=7\n");
    file.close();
    // As loaded from that file.
    MonitorOptions.ifnew = 5;
    MonitorOptions.ifsound = 7;
    auto form = makeForm();
    form->show();
    QTest::mouseClick(child<QPushButton>(form.get(), "Button1"), Qt::LeftButton);

    QCOMPARE(section(settingsFile(), "other"), (QList<QPair<QString, QString>>{{"key", "kept"}}));
    QMap<QString, QString> saved;
    for (const auto& [k, v] : section(settingsFile(), "saveconfig"))
        saved.insert(k, v);
    QCOMPARE(saved.size(), 9);
    for (const QString& k : Keys)
        QVERIFY2(saved.contains(k), qPrintable(k));
    QCOMPARE(saved["ifnew"], QStringLiteral("0"));
    QCOMPARE(saved["ifsound"], QStringLiteral("0"));
    QCOMPARE(saved["notreefiles"], QStringLiteral("0"));
}

void TestSettingsDialog::setWritesThePathsHeldInMemory()
{
    MonitorOptions.mon1 = "/srv/本地/a";
    MonitorOptions.mon2.clear();
    auto form = makeForm();
    form->show();
    QTest::mouseClick(child<QPushButton>(form.get(), "Button1"), Qt::LeftButton);
    QMap<QString, QString> saved;
    for (const auto& [k, v] : section(settingsFile(), "saveconfig"))
        saved.insert(k, v);
    QCOMPARE(saved.value("mon1"), QStringLiteral("/srv/本地/a"));
    QVERIFY(saved.contains("mon2"));
    QCOMPARE(saved.value("mon2"), QString());
    QCOMPARE(MonitorOptions.mon1, std::string("/srv/本地/a"));
}

void TestSettingsDialog::cancelAndCloseBoxTouchNothing_data()
{
    QTest::addColumn<bool>("byButton");
    QTest::newRow("取消") << true;
    QTest::newRow("close box") << false;
}

void TestSettingsDialog::cancelAndCloseBoxTouchNothing()
{
    QFETCH(bool, byButton);
    auto form = makeForm();
    QPointer<SettingsDialog> guard(form.get());
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    for (QCheckBox* box : boxesOf(form.get()))
        box->setChecked(!box->isChecked());

    if (byButton)
        QTest::mouseClick(child<QPushButton>(form.get(), "Button2"), Qt::LeftButton);
    else
        QVERIFY(form->close());

    QVERIFY(guard);
    QVERIFY(!form->isVisible());
    QCOMPARE(fields(), (Fields{0, 0, 0, 0, 0, 0, 0}));
    QVERIFY(m_w1->WatchSubTree());
    QVERIFY(m_w2->WatchSubTree());
    QVERIFY(!QFile::exists(settingsFile()));
    // Closing the dialog never ends the program, even when it was the only window shown.
    QCOMPARE(lastClosed.size(), 0);
}

void TestSettingsDialog::uncommittedBoxesShowAgain()
{
    auto form = makeForm();
    form->show();
    child<QCheckBox>(form.get(), "CheckBox4")->setChecked(false); // "监视新建行为"
    QTest::mouseClick(child<QPushButton>(form.get(), "Button2"), Qt::LeftButton);
    QCOMPARE(MonitorOptions.ifnew, 0);

    form->show();
    QVERIFY(!child<QCheckBox>(form.get(), "CheckBox4")->isChecked());
    QTest::mouseClick(child<QPushButton>(form.get(), "Button1"), Qt::LeftButton);
    QCOMPARE(MonitorOptions.ifnew, 1);
}

void TestSettingsDialog::failedSaveKeepsTheDialogOpen()
{
    // A folder where the settings file should be: the write cannot succeed, even for root.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("kelpocfg.ini")));
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    child<QCheckBox>(form.get(), "CheckBox1")->setChecked(false);
    child<QCheckBox>(form.get(), "CheckBox5")->setChecked(false);

    ModalProbe probe;
    QTest::mouseClick(child<QPushButton>(form.get(), "Button1"), Qt::LeftButton);

    QCOMPARE(probe.seen.size(), 1);
    QCOMPARE(probe.seen[0].objectName, QStringLiteral("ErrorBox"));
    const QString expected = QStringLiteral("Unable to write to %1.").arg(QDir::current().filePath("kelpocfg.ini"));
    QVERIFY2(probe.seen[0].text.contains(expected), qPrintable(probe.seen[0].text));
    QVERIFY(form->isVisible());
    // What came before the save has taken effect.
    QCOMPARE(MonitorOptions.notreefiles, 1);
    QCOMPARE(MonitorOptions.ifmod, 1);
    QVERIFY(!m_w1->WatchSubTree());
    QVERIFY(!m_w2->WatchSubTree());
}

void TestSettingsDialog::subfolderChoiceReachesRunningWatchers()
{
    // Both watchers run without subfolders, as after a start with notreefiles 1.
    QDir root(m_dir->path());
    for (const char* sub : {"one/sub", "two/sub"})
        QVERIFY(root.mkpath(QString::fromLatin1(sub)));
    QStringList seen1, seen2;
    m_w1->setOnChange([&](TFileOperation op, const std::string& f1, const std::string&) {
        if (op == foAdded)
            seen1 << QString::fromStdString(f1);
    });
    m_w2->setOnChange([&](TFileOperation op, const std::string& f1, const std::string&) {
        if (op == foAdded)
            seen2 << QString::fromStdString(f1);
    });
    MonitorOptions.notreefiles = 1;
    m_w1->setWatchSubTree(false);
    m_w2->setWatchSubTree(false);
    m_w1->setWatchedDir(root.filePath("one").toStdString());
    m_w2->setWatchedDir(root.filePath("two").toStdString());
    m_w1->setActived(true);
    m_w2->setActived(true);

    auto form = makeForm();
    QVERIFY(!child<QCheckBox>(form.get(), "CheckBox1")->isChecked());
    form->show();
    child<QCheckBox>(form.get(), "CheckBox1")->setChecked(true);
    QTest::mouseClick(child<QPushButton>(form.get(), "Button1"), Qt::LeftButton);
    QVERIFY(m_w1->WatchSubTree() && m_w2->WatchSubTree());
    QVERIFY(m_w1->Actived() && m_w2->Actived());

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
    form->show();
    child<QCheckBox>(form.get(), "CheckBox1")->setChecked(false);
    QTest::mouseClick(child<QPushButton>(form.get(), "Button1"), Qt::LeftButton);
    QVERIFY(!m_w1->WatchSubTree() && !m_w2->WatchSubTree());
    QVERIFY(m_w1->Actived() && m_w2->Actived());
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

QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
