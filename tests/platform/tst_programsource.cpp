// The window's source for watching with the programs named (platform/linux/helper/ProgramSource.cpp), with
// real processes: the privileged helper started directly as root, and stand-ins for pkexec that
// answer as pkexec does (dismissed, not authorised) or pass on to the real helper. Where the helper
// cannot be had, the source watches with inotify and says once why.

#include "platform/SourceDrive.h"
#include "platform/linux/helper/HelperProtocol.h"
#include "platform/linux/helper/ProgramSource.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace HelperProtocol;

namespace {

const std::string HelperPath = QUIVEREL_FANOTIFY_HELPER;

std::string folderOf(const QTemporaryDir& dir)
{
    return QFile::encodeName(dir.path()).toStdString() + "/";
}

// Drives the set-up as the worker does, until it is done or `limitMs` passed.
bool setUp(ChangeSource& source, std::vector<ChangeRecord>& out, int limitMs = 20000)
{
    const std::atomic<bool> cancel{false};
    QElapsedTimer timer;
    timer.start();
    while (!source.setupDone() && timer.elapsed() < limitMs) {
        source.readOnce(out);
        source.continueSetup(out, cancel);
    }
    return source.setupDone();
}

// Reads as the worker does until `done` holds for what was read, or `limitMs` passed.
void readUntil(ChangeSource& source, std::vector<ChangeRecord>& out,
               const std::function<bool(const std::vector<ChangeRecord>&)>& done, int limitMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    const auto goOn = [&] { return !done(out) && timer.elapsed() < limitMs; };
    while (goOn()) {
        drainSource(out, [&](DriveRun& run) {
            run(source);
            return goOn();
        });
        if (goOn())
            source.waitReadable(100);
    }
}

bool hasRecord(const std::vector<ChangeRecord>& records, ChangeAction action, const std::string& name)
{
    for (const ChangeRecord& r : records) {
        if (r.action == action && r.name == name)
            return true;
    }
    return false;
}

std::vector<ChangeRecord> unnamedReports(const std::vector<ChangeRecord>& records)
{
    std::vector<ChangeRecord> found;
    for (const ChangeRecord& r : records) {
        if (r.action == caProgramsUnnamed)
            found.push_back(r);
    }
    return found;
}

// The first child of this process whose name (the kernel's comm) is `comm`; 0 if none.
// The newest live child of this process named `comm`: a helper of an earlier test may still be on
// its way out (not yet reaped), and must not be taken for the one just started.
pid_t childNamed(const QString& comm)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    pid_t newest = 0;
    qulonglong newestStart = 0;
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ... starttime ...": the name may hold blanks, so it is read up to the
        // last ')'; the start time is the 22nd field.
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (open < 0 || close < open || rest.size() < 20)
            continue;
        if (QString::fromUtf8(line.mid(open + 1, close - open - 1)) != comm || rest[1].toInt() != ::getpid() ||
            rest[0] == "Z" || rest[0] == "X")
            continue;
        const qulonglong start = rest[19].toULongLong();
        if (!newest || start >= newestStart) {
            newest = pid;
            newestStart = start;
        }
    }
    return newest;
}

bool writeScript(const QString& path, const QByteArray& body)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("#!/bin/sh\n" + body + "\n");
    f.close();
    return ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

bool makeFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

} // namespace

class TestProgramSource : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void fallsBackToInotify_data();
    void fallsBackToInotify();
    void oneDialogAtATime_data();
    void oneDialogAtATime();
    void awkwardNamesAreOneRecordEach();
    void widenedFiltersAreHonoured();
    void helperDyingWhileWatching();
    void destroyingDoesNotWaitForTheDialog();
    void aFolderThatCannotBeOpenedIsToldAtOnce();
};

void TestProgramSource::cleanup()
{
    setHelperLaunchForTests({}, {});
}

void TestProgramSource::fallsBackToInotify_data()
{
    QTest::addColumn<QByteArray>("launcher"); // the stand-in for pkexec; empty: none where it should be
    QTest::addColumn<QByteArray>("frame");    // what the stand-in writes to its stdout first
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("detail"); // a pattern for the report's words

    const auto refusal = [](ProgramsUnnamed reason, const char* message) {
        return QByteArray::fromStdString(refusalFrame(Refusal{reason, message}));
    };
    QTest::newRow("dialog dismissed (pkexec 126)")
        << QByteArray("echo 'Error executing command as another user: Request dismissed' >&2\nexit 126") << QByteArray()
        << int(ProgramsUnnamed::Refused)
        << "the administrator's authorisation was dismissed \\(Error executing command as another user: Request "
           "dismissed\\)";
    QTest::newRow("not authorised (pkexec 127)")
        << QByteArray("echo 'Error executing command as another user: Not authorized' >&2\necho >&2\n"
                      "echo 'This incident has been reported.' >&2\nexit 127")
        << QByteArray() << int(ProgramsUnnamed::Refused)
        << "the administrator's authorisation was not obtained \\(Error executing command as another user: Not "
           "authorized\\)";
    QTest::newRow("no pkexec") << QByteArray() << QByteArray() << int(ProgramsUnnamed::NoHelper)
                               << ".*/missing-pkexec is not there";
    QTest::newRow("helper: no fanotify marks here")
        << QByteArray("exit 3") << refusal(ProgramsUnnamed::Unsupported, "fanotify_mark: Operation not permitted")
        << int(ProgramsUnnamed::Unsupported) << "fanotify_mark: Operation not permitted";
    QTest::newRow("helper: no file handles on that file system")
        << QByteArray("exit 3") << refusal(ProgramsUnnamed::FileSystem, "tmpfs reports no file handles")
        << int(ProgramsUnnamed::FileSystem) << "tmpfs reports no file handles";
    QTest::newRow("helper killed") << QByteArray("kill -9 $$") << QByteArray() << int(ProgramsUnnamed::Failed)
                                   << "the helper was ended by signal 9 \\(SIGKILL\\)";
    QTest::newRow("helper speaks no protocol")
        << QByteArray("exit 0") << QByteArray("hello\nworld\n") << int(ProgramsUnnamed::Failed)
        << "the helper's records could not be read: a frame of .* bytes \\(at most 1048576\\)";
}

// One report with the reason and the words, then the folder is watched with inotify all the same.
void TestProgramSource::fallsBackToInotify()
{
    QFETCH(QByteArray, launcher);
    QFETCH(QByteArray, frame);
    QFETCH(int, reason);
    QFETCH(QString, detail);
    QTemporaryDir scripts;
    QTemporaryDir watched;
    QVERIFY(scripts.isValid() && watched.isValid());
    QString launcherPath = scripts.filePath(QStringLiteral("missing-pkexec"));
    if (!launcher.isEmpty()) {
        launcherPath = scripts.filePath(QStringLiteral("pkexec"));
        QFile frameFile(scripts.filePath(QStringLiteral("frame")));
        QVERIFY(frameFile.open(QIODevice::WriteOnly));
        frameFile.write(frame);
        frameFile.close();
        QVERIFY(writeScript(launcherPath, "cat '" + QFile::encodeName(frameFile.fileName()) + "'\n" + launcher));
    }
    setHelperLaunchForTests(QFile::encodeName(launcherPath).toStdString(), HelperPath);

    std::vector<ChangeRecord> out;
    std::unique_ptr<ChangeSource> source = createProgramSource(folderOf(watched), true, 0x13, 7, out);
    QVERIFY(setUp(*source, out));
    const std::vector<ChangeRecord> reports = unnamedReports(out);
    QCOMPARE(reports.size(), std::size_t(1));
    QCOMPARE(reports[0].count, std::uint32_t(reason));
    QCOMPARE(reports[0].generation, std::uint64_t(7));
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(detail));
    QVERIFY2(pattern.match(QString::fromStdString(reports[0].name)).hasMatch(), reports[0].name.c_str());

    QVERIFY(makeFile(watched.filePath(QStringLiteral("after.txt"))));
    readUntil(*source, out, [](const auto& records) { return hasRecord(records, caAdded, "after.txt"); });
    QVERIFY(hasRecord(out, caAdded, "after.txt"));
    QCOMPARE(unnamedReports(out).size(), std::size_t(1));
}

void TestProgramSource::oneDialogAtATime_data()
{
    QTest::addColumn<bool>("granted");
    QTest::newRow("the first refused: the second does not ask") << false;
    QTest::newRow("the first granted: the second asks after it") << true;
}

// Two sources made together: the stand-in for pkexec logs when it starts asking and when it has
// its answer; the second never asks while the first is asking.
void TestProgramSource::oneDialogAtATime()
{
    QFETCH(bool, granted);
    if (granted && ::geteuid() != 0)
        QSKIP("the helper sets up as root");
    QTemporaryDir scripts;
    QTemporaryDir first;
    QTemporaryDir second;
    QVERIFY(scripts.isValid() && first.isValid() && second.isValid());
    const QString log = scripts.filePath(QStringLiteral("log"));
    const QByteArray quotedLog = "'" + QFile::encodeName(log) + "'";
    // Granted, it names the caller as pkexec does.
    const QByteArray answer = granted ? QByteArray("PKEXEC_UID=$(id -u) exec \"$@\"") : QByteArray("exit 126");
    const QString launcher = scripts.filePath(QStringLiteral("pkexec"));
    QVERIFY(writeScript(launcher,
                        "echo asking >>" + quotedLog + "\nsleep 0.3\necho answered >>" + quotedLog + "\n" + answer));
    setHelperLaunchForTests(QFile::encodeName(launcher).toStdString(), HelperPath);

    std::vector<ChangeRecord> out1;
    std::vector<ChangeRecord> out2;
    std::unique_ptr<ChangeSource> s1 = createProgramSource(folderOf(first), true, 0x13, 1, out1);
    std::unique_ptr<ChangeSource> s2 = createProgramSource(folderOf(second), true, 0x13, 1, out2);
    const std::atomic<bool> cancel{false};
    QElapsedTimer timer;
    timer.start();
    while ((!s1->setupDone() || !s2->setupDone()) && timer.elapsed() < 20000) {
        s1->continueSetup(out1, cancel);
        s2->continueSetup(out2, cancel);
    }
    QVERIFY(s1->setupDone() && s2->setupDone());

    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray lines = f.readAll();
    if (granted) {
        QCOMPARE(lines, QByteArray("asking\nanswered\nasking\nanswered\n"));
        QCOMPARE(unnamedReports(out1).size(), std::size_t(0));
        QCOMPARE(unnamedReports(out2).size(), std::size_t(0));
    } else {
        QCOMPARE(lines, QByteArray("asking\nanswered\n"));
        for (const std::vector<ChangeRecord>* out : {&out1, &out2}) {
            const std::vector<ChangeRecord> reports = unnamedReports(*out);
            QCOMPARE(reports.size(), std::size_t(1));
            QCOMPARE(reports[0].count, std::uint32_t(ProgramsUnnamed::Refused));
        }
    }
}

// Through the real helper: names that hold a line break or bytes that are no UTF-8 arrive whole,
// each as one record, renames as one pair.
void TestProgramSource::awkwardNamesAreOneRecordEach()
{
    if (::geteuid() != 0)
        QSKIP("the helper sets up as root");
    setHelperLaunchForTests({}, HelperPath);
    QTemporaryDir watched;
    QVERIFY(watched.isValid());
    std::vector<ChangeRecord> out;
    std::unique_ptr<ChangeSource> source = createProgramSource(folderOf(watched), true, 0x13, 3, out);
    QVERIFY(setUp(*source, out));
    QCOMPARE(unnamedReports(out).size(), std::size_t(0));
    out.clear();

    const std::string base = QFile::encodeName(watched.path()).toStdString() + "/";
    const std::string broken = "line\nC\x05"
                               "added";
    const std::string latin = "caf\xe9\xff.txt";
    const std::string renamed = "new\nname\xfe";
    for (const std::string& name : {broken, latin}) {
        const int fd = ::open((base + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    QCOMPARE(::rename((base + latin).c_str(), (base + renamed).c_str()), 0);
    readUntil(*source, out, [&](const auto& records) { return hasRecord(records, caNewName, renamed); });

    std::vector<std::string> names;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const ChangeRecord& r = out[i];
        QCOMPARE(r.generation, std::uint64_t(3));
        names.push_back(r.name);
        if (r.action == caOldName) {
            QVERIFY(i + 1 < out.size());
            QCOMPARE(out[i + 1].action, caNewName);
        }
    }
    QCOMPARE(std::count(names.begin(), names.end(), broken), std::ptrdiff_t(1));
    QVERIFY(hasRecord(out, caAdded, broken));
    QVERIFY(hasRecord(out, caAdded, latin));
    QVERIFY(hasRecord(out, caOldName, latin));
    QVERIFY(hasRecord(out, caNewName, renamed));
    // No piece of a name became a record of its own.
    for (const std::string& name : names)
        QVERIFY2(name == broken || name == latin || name == renamed, name.c_str());
    // And the program came through with them: this test, by its pid and name, and its parent.
    QFile comm(QStringLiteral("/proc/self/comm"));
    QVERIFY(comm.open(QIODevice::ReadOnly));
    const std::string ownName = comm.readAll().trimmed().toStdString();
    QFile parentComm(QStringLiteral("/proc/%1/comm").arg(::getppid()));
    QVERIFY(parentComm.open(QIODevice::ReadOnly));
    const std::string parentName = parentComm.readAll().trimmed().toStdString();
    for (const ChangeRecord& r : out) {
        QCOMPARE(r.program.pid, std::int32_t(::getpid()));
        QCOMPARE(r.program.name, ownName);
        QCOMPARE(r.program.parentPid, std::int32_t(::getppid()));
        QCOMPARE(r.program.parentName, parentName);
    }
    // Qt cannot name these to remove them.
    QCOMPARE(::unlink((base + broken).c_str()), 0);
    QCOMPARE(::unlink((base + renamed).c_str()), 0);
}

// Filters widened while watching need marks the helper can no longer add: the source starts a new
// one, and the changes newly asked for come through.
void TestProgramSource::widenedFiltersAreHonoured()
{
    if (::geteuid() != 0)
        QSKIP("the helper sets up as root");
    setHelperLaunchForTests({}, HelperPath);
    QTemporaryDir watched;
    QVERIFY(watched.isValid());
    const QString file = watched.filePath(QStringLiteral("kept.txt"));
    QVERIFY(makeFile(file));
    std::vector<ChangeRecord> out;
    // File names only: a write is not asked for.
    std::unique_ptr<ChangeSource> source = createProgramSource(folderOf(watched), true, 0x001, 1, out);
    QVERIFY(setUp(*source, out));
    const auto write = [&file](const char* text) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::Append));
        f.write(text);
    };
    write("one");
    QVERIFY(makeFile(watched.filePath(QStringLiteral("marker1"))));
    readUntil(*source, out, [](const auto& records) { return hasRecord(records, caAdded, "marker1"); });
    QVERIFY(hasRecord(out, caAdded, "marker1"));
    QVERIFY(!hasRecord(out, caModified, "kept.txt"));

    out.clear();
    source->reconfigure(true, 0x011, out);
    QVERIFY(setUp(*source, out));
    write("two");
    readUntil(*source, out, [](const auto& records) { return hasRecord(records, caModified, "kept.txt"); });
    QVERIFY(hasRecord(out, caModified, "kept.txt"));
    QCOMPARE(unnamedReports(out).size(), std::size_t(0));
}

// A helper that dies while watching: the source says why, counts the changes in between as lost,
// and watches on with inotify.
void TestProgramSource::helperDyingWhileWatching()
{
    if (::geteuid() != 0)
        QSKIP("the helper sets up as root");
    setHelperLaunchForTests({}, HelperPath);
    QTemporaryDir watched;
    QVERIFY(watched.isValid());
    std::vector<ChangeRecord> out;
    std::unique_ptr<ChangeSource> source = createProgramSource(folderOf(watched), true, 0x13, 5, out);
    QVERIFY(setUp(*source, out));
    const pid_t helper = childNamed("quiverel-fanoti");
    QVERIFY(helper > 0);
    QCOMPARE(::kill(helper, SIGKILL), 0);
    readUntil(*source, out, [](const auto& records) { return !unnamedReports(records).empty(); });
    const std::vector<ChangeRecord> reports = unnamedReports(out);
    QCOMPARE(reports.size(), std::size_t(1));
    QCOMPARE(reports[0].count, std::uint32_t(ProgramsUnnamed::Failed));
    QCOMPARE(reports[0].name, std::string("the helper was ended by signal 9 (SIGKILL)"));
    QVERIFY(hasRecord(out, caOverflow, ""));

    QVERIFY(makeFile(watched.filePath(QStringLiteral("later.txt"))));
    readUntil(*source, out, [](const auto& records) { return hasRecord(records, caAdded, "later.txt"); });
    QVERIFY(hasRecord(out, caAdded, "later.txt"));
}

// A source given up while its dialog is still open returns at once; pkexec is ended.
void TestProgramSource::destroyingDoesNotWaitForTheDialog()
{
    QTemporaryDir scripts;
    QTemporaryDir watched;
    QVERIFY(scripts.isValid() && watched.isValid());
    const QString pidFile = scripts.filePath(QStringLiteral("pid"));
    const QString launcher = scripts.filePath(QStringLiteral("pkexec"));
    QVERIFY(writeScript(launcher, "echo $$ >'" + QFile::encodeName(pidFile) + "'\nexec sleep 60"));
    setHelperLaunchForTests(QFile::encodeName(launcher).toStdString(), HelperPath);

    std::vector<ChangeRecord> out;
    std::unique_ptr<ChangeSource> source = createProgramSource(folderOf(watched), true, 0x13, 1, out);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 10000);
    QFile f(pidFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const pid_t pid = f.readAll().trimmed().toInt();
    QVERIFY(pid > 0);
    QVERIFY(!source->setupDone());
    QElapsedTimer timer;
    timer.start();
    source.reset();
    // Far below the minute the dialog would stay open.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0 && errno == ESRCH, 10000);
}

// The window opens the folder itself, before it starts the helper: one it cannot open is told at
// once, in the window's own words, without a helper or a dialog.
void TestProgramSource::aFolderThatCannotBeOpenedIsToldAtOnce()
{
    QTemporaryDir scripts;
    QVERIFY(scripts.isValid());
    const QString launcher = scripts.filePath(QStringLiteral("pkexec"));
    QVERIFY(writeScript(launcher, "exit 126"));
    setHelperLaunchForTests(QFile::encodeName(launcher).toStdString(), HelperPath);
    std::vector<ChangeRecord> out;
    const std::string missing = folderOf(scripts) + "missing/";
    std::unique_ptr<ChangeSource> source = createProgramSource(missing, true, 0x13, 1, out);
    const std::vector<ChangeRecord> reports = unnamedReports(out);
    QCOMPARE(reports.size(), std::size_t(1));
    QCOMPARE(reports[0].count, std::uint32_t(ProgramsUnnamed::Failed));
    QCOMPARE(QString::fromStdString(reports[0].name),
             QStringLiteral("cannot open %1: No such file or directory").arg(QString::fromStdString(missing)));
}

QTEST_GUILESS_MAIN(TestProgramSource)
#include "tst_programsource.moc"
