// Real watchers on real folders feeding the real main window: the lines that changes made on disk
// leave in the memo, the removal of new files, and two watchers on one folder.

#include "settings/Settings.h"
#include "tests/support/Child.h"
#include "ui/Application.h"
#include "ui/MainWindow.h"
#include "watcher/FileSystemWatcher.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

void WriteFile(const QString& path, const QByteArray& bytes)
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

private:
    // A shown main window watching FDir through its first field.
    std::unique_ptr<MainWindow> StartWatching(const QString& edit1, const QString& edit2);
    QString Log(MainWindow& form) { return child<QPlainTextEdit>(&form, "Memo1")->toPlainText(); }

    std::unique_ptr<QTemporaryDir> FTmp;
    QString FHome;
    QString FDir;
};

void TestWatchLog::initTestCase()
{
    InitApplication();
}

void TestWatchLog::init()
{
    FHome = QDir::currentPath();
    FTmp = std::make_unique<QTemporaryDir>();
    QVERIFY(FTmp->isValid());
    QVERIFY(QDir(FTmp->path()).mkdir("cwd"));
    QVERIFY(QDir::setCurrent(FTmp->path() + "/cwd"));
    FDir = FTmp->path() + "/watched";
    QVERIFY(QDir().mkpath(FDir));
    MonitorOptions = TMonitorOptions{};
}

void TestWatchLog::cleanup()
{
    QDir::setCurrent(FHome);
    FTmp.reset();
}

std::unique_ptr<MainWindow> TestWatchLog::StartWatching(const QString& edit1, const QString& edit2)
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
    auto form = StartWatching(FDir, QString());
    QVERIFY(form);
    const QString a = FDir + "/新建 a.txt";
    const QString b = FDir + "/b.txt";
    WriteFile(a, "1");
    QTRY_VERIFY(Log(*form).contains(" 新  建: " + a + "   \n"));
    WriteFile(a, "2");
    QTRY_VERIFY(Log(*form).contains(" 修  改: " + a + "   \n"));
    QVERIFY(QFile::rename(a, b));
    QTRY_VERIFY(Log(*form).contains(" 重命名: " + a + "\n重命名为:" + b + "\n"));
    QVERIFY(QFile::remove(b));
    QTRY_VERIFY(Log(*form).contains(" 删  除: " + b + "   \n"));
    // In the order they happened, each line complete, the log ending with a line break.
    const QString log = Log(*form);
    QVERIFY(log.indexOf(" 新  建: ") < log.indexOf(" 修  改: "));
    QVERIFY(log.indexOf(" 修  改: ") < log.indexOf(" 重命名: "));
    QVERIFY(log.indexOf(" 重命名: ") < log.indexOf(" 删  除: "));
    QVERIFY(log.endsWith(u'\n'));
    // A name with a line break is one line in the log.
    const QString odd = FDir + "/two\nlines";
    WriteFile(odd, "x");
    QTRY_VERIFY(Log(*form).contains(" 新  建: " + FDir + "/two\\nlines   \n"));
}

void TestWatchLog::newFilesRemoved()
{
    MonitorOptions.ifadel = 1;
    MonitorOptions.ifsound = 1;
    auto form = StartWatching(FDir, QString());
    QVERIFY(form);
    const QString file = FDir + "/dropped.exe";
    const QString folder = FDir + "/dropped-folder";
    WriteFile(file, "payload");
    QVERIFY(QDir().mkdir(folder));
    QTRY_VERIFY(Log(*form).contains(" 新  建: " + folder + "   \n"));
    QTRY_VERIFY(!QFile::exists(file));
    // The removal is itself a change of the folder.
    QTRY_VERIFY(Log(*form).contains(" 删  除: " + file + "   \n"));
    QVERIFY(Log(*form).indexOf(" 新  建: " + file) < Log(*form).indexOf(" 删  除: " + file));
    QVERIFY(QFileInfo(folder).isDir());
}

void TestWatchLog::sameFolderTwice()
{
    auto form = StartWatching(FDir, FDir);
    QVERIFY(form);
    QVERIFY(child<TFileSystemWatcher>(form.get(), "FileSystemWatcher1")->Actived());
    QVERIFY(child<TFileSystemWatcher>(form.get(), "FileSystemWatcher2")->Actived());
    const QString file = FDir + "/twice";
    WriteFile(file, "");
    const QString line = " 新  建: " + file + "   \n";
    QTRY_COMPARE(Log(*form).count(line), 2);
}

void TestWatchLog::stoppedWatchLogsNothingMore()
{
    auto form = StartWatching(FDir, QString());
    QVERIFY(form);
    WriteFile(FDir + "/before", "");
    QTRY_VERIFY(Log(*form).contains("/before   \n"));
    QTest::mouseClick(child<QPushButton>(form.get(), "Button1"), Qt::LeftButton);
    QCOMPARE(child<QPushButton>(form.get(), "Button1")->text(), QStringLiteral("开始监视"));
    QVERIFY(!child<TFileSystemWatcher>(form.get(), "FileSystemWatcher1")->Actived());
    WriteFile(FDir + "/after", "");
    // A second window, still watching, shows when the change has been reported.
    auto probe = StartWatching(FDir, QString());
    QVERIFY(probe);
    WriteFile(FDir + "/marker", "");
    QTRY_VERIFY(Log(*probe).contains("/marker   \n"));
    QVERIFY(!Log(*form).contains("/after"));
    QVERIFY(!Log(*form).contains("/marker"));
}

QTEST_MAIN(TestWatchLog)
#include "tst_watchlog.moc"
