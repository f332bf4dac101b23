// Real watchers on real folders feeding the real main window: the lines that changes made on disk
// leave in the memo, the removal of new files, and two watchers on one folder.

#include "settings/dialog/SettingsDialog.h"
#include "tests/support/Child.h"
#include "tests/support/ModalProbe.h"
#include "tests/support/StderrCapture.h"
#include "ui/Application.h"
#include "ui/Globals.h"
#include "ui/LogView.h"
#include "ui/MainWindow.h"
#include "watcher/FileSystemWatcher.h"
#include "watcher/WatchWorker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Append));
    f.write(bytes);
}

} // namespace

class TestWatchLog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void eachKindOnDisk();
    void newFilesRemoved();
    void sameFolderTwice();
    void stoppedWatchLogsNothingMore();
    void watchEndsByItself_data();
    void watchEndsByItself();
    void largeTreeSetUpInTooltip_data();
    void largeTreeSetUpInTooltip();
    void programsNamed();

private:
    // A shown main window watching m_dir through its first field.
    std::unique_ptr<MainWindow> startWatching(const QString& edit1, const QString& edit2);
    QString logText(MainWindow& form) { return child<LogView>(&form, "Memo1")->toPlainText(); }

    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_home;
    QString m_dir;
};

void TestWatchLog::initTestCase()
{
    initApplication();
}

void TestWatchLog::init()
{
    m_home = QDir::currentPath();
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    QVERIFY(QDir(m_tmp->path()).mkdir("cwd"));
    QVERIFY(QDir::setCurrent(m_tmp->path() + "/cwd"));
    m_dir = m_tmp->path() + "/watched";
    QVERIFY(QDir().mkpath(m_dir));
}

void TestWatchLog::cleanup()
{
    QDir::setCurrent(m_home);
    m_tmp.reset();
}

std::unique_ptr<MainWindow> TestWatchLog::startWatching(const QString& edit1, const QString& edit2)
{
    auto form = std::make_unique<MainWindow>();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        return nullptr;
    child<QLineEdit>(form.get(), "Edit1")->setText(edit1);
    child<QLineEdit>(form.get(), "Edit2")->setText(edit2);
    QTest::mouseClick(child<QPushButton>(form.get(), "Button1"), Qt::LeftButton);
    if (child<QPushButton>(form.get(), "Button1")->text() != QStringLiteral("停止监视"))
        return nullptr;
    return form;
}

void TestWatchLog::eachKindOnDisk()
{
    auto form = startWatching(m_dir, QString());
    QVERIFY(form);
    const QString a = m_dir + "/新建 a.txt";
    const QString b = m_dir + "/b.txt";
    writeFile(a, "1");
    QTRY_VERIFY(logText(*form).contains(" 新  建: " + a + "   \n"));
    writeFile(a, "2");
    QTRY_VERIFY(logText(*form).contains(" 修  改: " + a + "   \n"));
    QVERIFY(QFile::rename(a, b));
    QTRY_VERIFY(logText(*form).contains(" 重命名: " + a + "\n重命名为:" + b + "\n"));
    QVERIFY(QFile::remove(b));
    QTRY_VERIFY(logText(*form).contains(" 删  除: " + b + "   \n"));
    // In the order they happened, each line complete, the log ending with a line break.
    const QString log = logText(*form);
    QVERIFY(log.indexOf(" 新  建: ") < log.indexOf(" 修  改: "));
    QVERIFY(log.indexOf(" 修  改: ") < log.indexOf(" 重命名: "));
    QVERIFY(log.indexOf(" 重命名: ") < log.indexOf(" 删  除: "));
    QVERIFY(log.endsWith(u'\n'));
    // A name with a line break is one line in the log.
    const QString odd = m_dir + "/two\nlines";
    writeFile(odd, "x");
    QTRY_VERIFY(logText(*form).contains(" 新  建: " + m_dir + "/two\\nlines   \n"));
}

void TestWatchLog::newFilesRemoved()
{
    // From the settings file of the folder the window starts in.
    QFile ini(QStringLiteral("kelpocfg.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[saveconfig]\nifadel=1\nifsound=1\n");
    ini.close();
    auto form = startWatching(m_dir, QString());
    QVERIFY(form);
    const QString file = m_dir + "/dropped.exe";
    const QString folder = m_dir + "/dropped-folder";
    writeFile(file, "payload");
    QVERIFY(QDir().mkdir(folder));
    QTRY_VERIFY(logText(*form).contains(" 新  建: " + folder + "   \n"));
    QTRY_VERIFY(!QFile::exists(file));
    // The removal is itself a change of the folder.
    QTRY_VERIFY(logText(*form).contains(" 删  除: " + file + "   \n"));
    QVERIFY(logText(*form).indexOf(" 新  建: " + file) < logText(*form).indexOf(" 删  除: " + file));
    QVERIFY(QFileInfo(folder).isDir());
}

void TestWatchLog::sameFolderTwice()
{
    auto form = startWatching(m_dir, m_dir);
    QVERIFY(form);
    QVERIFY(child<TFileSystemWatcher>(form.get(), "FileSystemWatcher1")->Actived());
    QVERIFY(child<TFileSystemWatcher>(form.get(), "FileSystemWatcher2")->Actived());
    const QString file = m_dir + "/twice";
    writeFile(file, "");
    const QString line = " 新  建: " + file + "   \n";
    QTRY_COMPARE(logText(*form).count(line), 2);
}

void TestWatchLog::stoppedWatchLogsNothingMore()
{
    auto form = startWatching(m_dir, QString());
    QVERIFY(form);
    writeFile(m_dir + "/before", "");
    QTRY_VERIFY(logText(*form).contains("/before   \n"));
    QTest::mouseClick(child<QPushButton>(form.get(), "Button1"), Qt::LeftButton);
    QCOMPARE(child<QPushButton>(form.get(), "Button1")->text(), QStringLiteral("开始监视"));
    QVERIFY(!child<TFileSystemWatcher>(form.get(), "FileSystemWatcher1")->Actived());
    writeFile(m_dir + "/after", "");
    // A second window, still watching, shows when the change has been reported.
    auto probe = startWatching(m_dir, QString());
    QVERIFY(probe);
    writeFile(m_dir + "/marker", "");
    QTRY_VERIFY(logText(*probe).contains("/marker   \n"));
    QVERIFY(!logText(*form).contains("/after"));
    QVERIFY(!logText(*form).contains("/marker"));
}

// A watch that ends by itself (its wait fails, or the change handler throws) says so once on stderr
// and once in the log, in the log's own words; no message box opens, and nothing more is logged.
void TestWatchLog::watchEndsByItself_data()
{
    QTest::addColumn<bool>("failedWait");
    QTest::addColumn<QString>("reason");
    QTest::newRow("the wait fails") << true << "the wait for changes failed: Invalid argument";
    QTest::newRow("the handler throws") << false << "a change handler failed: no sound today";
}

void TestWatchLog::watchEndsByItself()
{
    QFETCH(bool, failedWait);
    QFETCH(QString, reason);
    auto form = startWatching(m_dir, QString());
    QVERIFY(form);
    writeFile(m_dir + "/before", "");
    QTRY_VERIFY(logText(*form).contains("/before   \n"));
    ModalProbe probe;
    StderrCapture stderrCapture;
    if (failedWait) {
        // The worker waits on two descriptors; a limit of one makes its next wait fail.
        rlimit saved;
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        struct Restore {
            rlimit limit;
            ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
        } restore{saved};
        rlimit low = saved;
        low.rlim_cur = 1;
        const int workers = WatchWorker::liveWorkers();
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
        form->watcher1()->setWatchSubTree(false); // wakes the worker into its next wait
        for (int i = 0; i < 5000 && WatchWorker::liveWorkers() == workers; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
        // The handler's last step, the prompt, throws after the line is in the log.
        form->setPromptHandler([](const unsigned char*) { throw std::runtime_error("no sound today"); });
        writeFile(m_dir + "/trigger", "");
    }
    const QString stopped = " 停  止: " + m_dir + "   此后的变化不再记录\n";
    QTRY_VERIFY(logText(*form).contains(stopped));
    QCOMPARE(probe.seen.size(), 0);
    QCOMPARE(QString::fromStdString(stderrCapture.text()),
             "quiverel: stopped watching " + m_dir + ": " + reason + "\n");
    QCOMPARE(child<QPushButton>(form.get(), "Button1")->text(), QStringLiteral("停止监视"));

    // Nothing more reaches the log; a second window, still watching, shows when it would have.
    writeFile(m_dir + "/after", "");
    auto witness = startWatching(m_dir, QString());
    QVERIFY(witness);
    writeFile(m_dir + "/marker", "");
    QTRY_VERIFY(logText(*witness).contains("/marker   \n"));
    QVERIFY(!logText(*form).contains("/after"));
    QVERIFY(!logText(*form).contains("/marker"));
    QCOMPARE(logText(*form).count(" 停  止: "), 1);
    QVERIFY(logText(*form).endsWith(stopped));
}

// A tree larger than what a start watches by itself: the window keeps turning while the worker
// walks, the start/stop button's tooltip tells how far it is (its caption stays as it was), and a
// click on 停止监视 during the walk is taken at once.
void TestWatchLog::largeTreeSetUpInTooltip_data()
{
    QTest::addColumn<bool>("stopWhileWalking");
    QTest::newRow("walked to its end") << false;
    QTest::newRow("stopped while walking") << true;
}

void TestWatchLog::largeTreeSetUpInTooltip()
{
    QFETCH(bool, stopWhileWalking);
    int folders = 1;
    for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 20; ++b) {
            for (int c = 0; c < 15; ++c)
                QVERIFY(QDir().mkpath(m_dir + QStringLiteral("/a%1/b%2/c%3").arg(a).arg(b).arg(c)));
            folders += 15 + 1;
        }
        folders += 1;
    }
    int ticks = 0;
    QTimer timer;
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    auto form = startWatching(m_dir, QString());
    QVERIFY(form);
    auto* button = child<QPushButton>(form.get(), "Button1");
    QVERIFY2(button->toolTip().startsWith(QStringLiteral("正在准备监视: 已监视 ")), qPrintable(button->toolTip()));
    if (stopWhileWalking) {
        QVERIFY(!form->watcher1()->setupDone());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->text(), QStringLiteral("开始监视"));
        QCOMPARE(button->toolTip(), QString());
        QVERIFY(!form->watcher1()->hasWorker());
        return;
    }
    const QString done = QStringLiteral("正在监视 %1 个文件夹").arg(folders);
    QTRY_COMPARE_WITH_TIMEOUT(button->toolTip(), done, 30000);
    QVERIFY2(ticks > 0, "the window's event loop stood still");
    QCOMPARE(button->text(), QStringLiteral("停止监视"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->toolTip(), QString());
}

// With the programs named, each line ends with the process behind the change; the program's own
// settings save is marked as its own.
void TestWatchLog::programsNamed()
{
    if (geteuid() != 0)
        QSKIP("fanotify's filesystem marks need root");
    writeFile(QStringLiteral("kelpocfg.ini"), "[saveconfig]\nifsound=1\nnameprograms=1\n");
    // The folder holding the current one, where the settings are saved.
    auto form = startWatching(m_tmp->path(), QString());
    QVERIFY(form);

    QProcess sh;
    sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), "echo x > '" + m_tmp->path() + "/by-child'; sleep 2"});
    QVERIFY(sh.waitForStarted());
    const QString shell = QFileInfo(QStringLiteral("/proc/%1/exe").arg(sh.processId())).symLinkTarget();
    const QString childLine =
        " 新  建: " + m_tmp->path() + "/by-child   进程: " + QString::number(sh.processId()) + " sh\n";
    QTRY_VERIFY(logText(*form).contains(childLine));
    // Its executable file is shown over the line.
    auto* memo = child<LogView>(form.get(), "Memo1");
    const int line = int(logText(*form).left(logText(*form).indexOf(childLine.trimmed())).count(u'\n'));
    QVERIFY(logText(*form).contains(childLine.trimmed()));
    const QPoint at = memo->lineRect(line).center();
    QHelpEvent tip(QEvent::ToolTip, at, memo->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(memo->viewport(), &tip);
    QVERIFY(!shell.isEmpty());
    QCOMPARE(QToolTip::text(), shell);
    QToolTip::hideText();

    QTest::mouseClick(child<QPushButton>(form.get(), "Button5"), Qt::LeftButton);
    QVERIFY(g_settingsDialog);
    QTest::mouseClick(child<QPushButton>(g_settingsDialog, "Button1"), Qt::LeftButton);
    const QRegularExpression own("kelpocfg\\.ini   进程: " + QString::number(QCoreApplication::applicationPid()) +
                                 " [^\n]*（本程序）\n");
    QTRY_VERIFY(own.match(logText(*form)).hasMatch());
    // Kept in the file as chosen.
    QFile ini(QStringLiteral("kelpocfg.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().contains("nameprograms=1"));
    sh.waitForFinished();
    delete g_settingsDialog;
    g_settingsDialog = nullptr;
}

QTEST_MAIN(TestWatchLog)
#include "tst_watchlog.moc"
