// Watching a large tree: the walk goes on on the worker thread once the start's budget is spent,
// the event loop keeps turning, a stop or a new folder ends it at once, changes made meanwhile are
// reported, pseudo file systems beneath the folder are left out with one event, and many folders
// that cannot be watched are summed up in one.

#include "tests/watcher/WatchTestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstring>

#include <sys/mount.h>

using namespace wt;

namespace {

// A tree of Top x Mid x Leaf folders below root; returns how many folders there are, root among
// them. Larger than what the watcher's start walks by itself (at most 4000 folders).
constexpr int Top = 24;
constexpr int Mid = 22;
constexpr int Leaf = 22;

int makeTree(const std::string& root)
{
    int made = 1;
    for (int a = 0; a < Top; ++a) {
        const std::string pa = root + "/a" + std::to_string(a);
        made += makeDir(pa);
        for (int b = 0; b < Mid; ++b) {
            const std::string pb = pa + "/b" + std::to_string(b);
            made += makeDir(pb);
            for (int c = 0; c < Leaf; ++c)
                made += makeDir(pb + "/c" + std::to_string(c));
        }
    }
    return made;
}

// The deepest folder of each top folder, the last one the walk of it reaches in name order.
std::string deepFolder(int a)
{
    return "a" + std::to_string(a) + "/b" + std::to_string(Mid - 1) + "/c" + std::to_string(Leaf - 1);
}

// File times are kept to the kernel's clock tick, and whatever changed within the tick in which
// watching begins counts as changed after it (a change then must not be lost). The tree is made a
// few ticks before.
void letClockTick()
{
    QThread::msleep(30);
}

} // namespace

class TestBigTree : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::string m_base;
    std::string m_root;
    std::string m_out;

    struct Progress {
        qint64 folders;
        bool done;
    };

private slots:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_base = m_tmp->path().toStdString();
        m_root = m_base + "/w";
        m_out = m_base + "/out";
        QVERIFY(makeDir(m_root));
        QVERIFY(makeDir(m_out));
    }

    void cleanup()
    {
        QVERIFY(workersGone());
        ::chmod(m_base.c_str(), 0700);
        m_tmp.reset();
    }

    // The walk of a tree larger than the start's budget, run to its end or interrupted.
    void walkOnWorker_data()
    {
        QTest::addColumn<QString>("interrupt");
        QTest::newRow("runs to its end") << "none";
        QTest::newRow("deactivated while walking") << "deactivate";
        QTest::newRow("destroyed while walking") << "destroy";
        QTest::newRow("pointed elsewhere while walking") << "repoint";
        QTest::newRow("subfolders switched off while walking") << "no subtree";
    }
    void walkOnWorker()
    {
        QFETCH(QString, interrupt);
        const int folders = makeTree(m_root);
        letClockTick();
        auto w = std::make_unique<TFileSystemWatcher>();
        Recorder rec;
        std::vector<Progress> progress;
        connect(w.get(), &TFileSystemWatcher::setupProgress, [&](qint64 n, bool done) {
            progress.push_back({n, done});
        });
        // The window's event loop, as a timer on the main thread sees it.
        int ticks = 0;
        QTimer timer;
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start();

        w->setWatchedDir(m_root);
        w->setOnChange(rec.handler());
        QElapsedTimer clock;
        clock.start();
        w->setActived(true);
        qInfo("setActived took %lld ms", clock.restart());
        // More folders than the start walks: the rest is the worker's, and the caller goes on.
        QVERIFY(!w->setupDone());
        QVERIFY(w->hasWorker());

        std::vector<Event> got;
        if (interrupt == "none") {
            QVERIFY(QTest::qWaitFor([&] { return w->setupDone(); }, WaitMs));
            qInfo("the worker's walk took %lld ms, %d timer ticks", clock.elapsed(), ticks);
            QVERIFY2(ticks > 0, "the event loop stood still while the worker walked");
            QCOMPARE(w->foldersWatched(), qint64(folders));
            QVERIFY(progress.size() >= 2);
            QVERIFY(!progress.front().done);
            QVERIFY(progress.back().done);
            QCOMPARE(progress.back().folders, qint64(folders));
            for (std::size_t i = 1; i < progress.size(); ++i)
                QVERIFY(progress[i].folders >= progress[i - 1].folders);
            QCOMPARE(std::count_if(progress.begin(), progress.end(), [](const Progress& p) { return p.done; }), 1);
            // Every folder is watched; the walk itself reported nothing.
            for (int a = 0; a < Top; ++a)
                QVERIFY(touchFile(m_root + "/" + deepFolder(a) + "/after"));
            QVERIFY(settle(*w, rec, m_root, got));
            QStringList expected;
            for (int a = 0; a < Top; ++a)
                expected << "added " + QString::fromStdString(deepFolder(a)) + "/after";
            QStringList seen = describe(got, m_root + "/");
            seen.sort();
            expected.sort();
            QCOMPARE(seen, expected);
            return;
        }
        if (interrupt == "deactivate" || interrupt == "destroy") {
            clock.restart();
            if (interrupt == "deactivate")
                w->setActived(false);
            else
                w.reset();
            // The main thread never waits for the walk; the worker ends at its next folder.
            QVERIFY(workersGone());
            qInfo("the worker ended %lld ms after the stop", clock.elapsed());
            if (w)
                QCOMPARE(w->foldersWatched(), qint64(0));
            QVERIFY(progress.empty() || !progress.back().done);
            QCOMPARE(rec.events.size(), std::size_t(0));
            return;
        }
        if (interrupt == "repoint") {
            w->setWatchedDir(m_out);
            QVERIFY(QTest::qWaitFor([&] { return w->setupDone(); }, WaitMs));
            QCOMPARE(w->foldersWatched(), qint64(1));
            QVERIFY(touchFile(m_root + "/" + deepFolder(0) + "/old"));
            QVERIFY(touchFile(m_out + "/new"));
            QVERIFY(settle(*w, rec, m_out, got));
            QCOMPARE(describe(got, m_out + "/"), QStringList({"added new"}));
            QCOMPARE(WatchWorker::liveWorkers(), 1);
            return;
        }
        // Subfolders switched off: the walk stops and what it watched is let go.
        w->setWatchSubTree(false);
        QVERIFY(QTest::qWaitFor([&] { return w->setupDone(); }, WaitMs));
        QCOMPARE(w->foldersWatched(), qint64(1));
        QVERIFY(touchFile(m_root + "/" + deepFolder(Top - 1) + "/inside"));
        QVERIFY(touchFile(m_root + "/top"));
        QVERIFY(settle(*w, rec, m_root, got));
        QCOMPARE(describe(got, m_root + "/"), QStringList({"added top"}));
    }

    // Changes made while the worker still walks, in folders it may or may not have watched yet:
    // each is reported once, whether as an event or by the time check of a folder that changed
    // before its watch.
    void changesWhileWalking_data()
    {
        // %1 stands for each deep folder in turn, %2 for its number.
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("a file in each deep folder") << QStringList{"touch %1/late"} << QStringList{"added %1/late"};
        QTest::newRow("a folder with a file in each deep folder")
            << QStringList{"mkdir %1/n", "touch %1/n/f"} << QStringList{"added %1/n", "added %1/n/f"};
        QTest::newRow("a file moved in from outside")
            << QStringList{"touch ../out/m%2", "mv ../out/m%2 %1/m"} << QStringList{"added %1/m"};
    }
    void changesWhileWalking()
    {
        QFETCH(QStringList, actions);
        QFETCH(QStringList, expected);
        makeTree(m_root);
        letClockTick();
        TFileSystemWatcher w;
        Recorder rec;
        w.setWatchedDir(m_root);
        w.setOnChange(rec.handler());
        w.setActived(true);
        QVERIFY(!w.setupDone());
        QStringList want;
        for (int a = 0; a < Top; ++a) {
            const QString deep = QString::fromStdString(deepFolder(a));
            const auto filled = [&](QString text) {
                return text.replace("%1", deep).replace("%2", QString::number(a));
            };
            for (const QString& c : actions)
                QVERIFY2(run(m_root, filled(c)), qPrintable(filled(c)));
            for (const QString& e : expected)
                want << filled(e);
        }
        QVERIFY(QTest::qWaitFor([&] { return w.setupDone(); }, WaitMs));
        std::vector<Event> got;
        QVERIFY(settle(w, rec, m_root, got));
        QStringList seen = describe(got, m_root + "/");
        seen.sort();
        want.sort();
        QCOMPARE(seen, want);
    }

    // Pseudo file systems mounted beneath the watched folder are left out, named in one event; a
    // tmpfs there is watched like any folder. Run in a mount namespace of its own (unshare), whose
    // mounts nobody else sees.
    void pseudoFileSystemsLeftOut()
    {
        if (::geteuid() != 0)
            QSKIP("mounting needs root");
        if (QStandardPaths::findExecutable("unshare").isEmpty())
            QSKIP("unshare is not installed");
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start("unshare",
                    {"-m", "--propagation", "private", QCoreApplication::applicationFilePath(), "--pseudo-child",
                     QString::fromStdString(m_root)});
        QVERIFY(child.waitForFinished(WaitMs * 2));
        const QByteArray out = child.readAll();
        if (child.exitCode() == 77)
            QSKIP(qPrintable("cannot mount here: " + out));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
    }

    // Folders that the watching user cannot read, found by the start's walk: one at a time keeps its
    // own overflow event; many are summed up in one, each named on stderr.
    void unreadableFoldersSummedUp_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one") << 1;
        QTest::newRow("forty") << 40;
    }
    void unreadableFoldersSummedUp()
    {
#ifndef WATCH_PROBE
        QSKIP("watch-probe is built only with the whole tree");
#else
        QFETCH(int, count);
        if (::geteuid() != 0)
            QSKIP("needs root to run the probe as another user");
        if (QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("setpriv is not installed");
        QVERIFY(::chmod(m_base.c_str(), 0755) == 0);
        QVERIFY(makeDir(m_root + "/ok"));
        for (int i = 0; i < count; ++i) {
            const std::string d = m_root + "/ok/d" + std::to_string(i);
            QVERIFY(makeDir(d));
            QVERIFY(::chmod(d.c_str(), 0300) == 0);
        }
        for (const std::string& p : {m_base, m_root, m_root + "/ok"})
            QVERIFY(::chown(p.c_str(), 65534, 65534) == 0);
        for (int i = 0; i < count; ++i)
            QVERIFY(::chown((m_root + "/ok/d" + std::to_string(i)).c_str(), 65534, 65534) == 0);

        QProcess probe;
        probe.start("setpriv",
                    {"--reuid=65534", "--regid=65534", "--clear-groups", WATCH_PROBE, QString::fromStdString(m_root)});
        QVERIFY(probe.waitForStarted());
        QByteArray errors;
        QVERIFY(QTest::qWaitFor(
            [&] {
                errors += probe.readAllStandardError();
                return errors.contains("ready");
            },
            WaitMs));
        // A new folder that cannot be read while watching still gets a line of its own.
        QVERIFY(::mkdir((m_root + "/later").c_str(), 0300) == 0);
        QVERIFY(touchFile(m_root + "/mark"));
        const QByteArray prefix = QByteArray::fromStdString(m_root);
        QByteArray out;
        QVERIFY(QTest::qWaitFor(
            [&] {
                out += probe.readAllStandardOutput();
                return out.contains("added\t" + prefix + "/mark\t\n");
            },
            WaitMs));
        probe.terminate();
        QVERIFY(probe.waitForFinished(WaitMs));
        errors += probe.readAllStandardError();

        QList<QByteArray> lines = out.split('\n');
        lines.removeAll(QByteArray());
        QByteArrayList overflows;
        for (const QByteArray& l : lines) {
            if (l.startsWith("overflow\t"))
                overflows << l;
        }
        QCOMPARE(overflows.size(), 2);
        if (count == 1) {
            QCOMPARE(overflows[0], "overflow\t" + prefix + "/ok/d0\t");
        } else {
            QVERIFY2(overflows[0].startsWith("overflow\t" + prefix + "/ok/d"), overflows[0].constData());
            QVERIFY2(overflows[0].endsWith("\t" + QByteArray::number(count)), overflows[0].constData());
        }
        QCOMPARE(overflows[1], "overflow\t" + prefix + "/later\t");
        for (int i = 0; i < count; ++i) {
            const QByteArray line =
                "quiverel: cannot watch " + prefix + "/ok/d" + QByteArray::number(i) + ": Permission denied\n";
            QVERIFY2(errors.contains(line), errors.constData());
        }
#endif
    }
};

namespace {

// The child of pseudoFileSystemsLeftOut(), in a mount namespace of its own: 0 when the watcher left
// out proc and sysfs with one event and watched the tmpfs, 77 when nothing could be mounted.
int pseudoChild(int argc, char** argv)
{
    const std::string root = argv[2];
    const std::string proc = root + "/p";
    const std::string sys = root + "/q/s";
    const std::string tmp = root + "/t";
    if (!makeDirs(proc) || !makeDirs(sys) || !makeDirs(tmp))
        return 1;
    if (::mount("proc", proc.c_str(), "proc", 0, nullptr) != 0 ||
        ::mount("sysfs", sys.c_str(), "sysfs", 0, nullptr) != 0 ||
        ::mount("tmpfs", tmp.c_str(), "tmpfs", 0, nullptr) != 0) {
        std::printf("mount: %s\n", std::strerror(errno));
        return 77;
    }
    QCoreApplication app(argc, argv);
    TFileSystemWatcher w;
    Recorder rec;
    w.setWatchedDir(root);
    w.setOnChange(rec.handler());
    w.setActived(true);
    if (!QTest::qWaitFor([&] { return w.setupDone(); }, WaitMs)) {
        std::puts("setup never ended");
        return 1;
    }
    std::vector<Event> got;
    if (!touchFile(tmp + "/in-tmpfs") || !settle(w, rec, root, got)) {
        std::puts("the tmpfs is not watched");
        return 1;
    }
    // The two in the walk's order, which is the file system's.
    const std::string leftOut = proc + '\0' + sys;
    const std::string reversed = sys + '\0' + proc;
    const QStringList seen = describe(got, root + "/");
    if (got.size() != 2 || got[0].op != foLeftOut || (got[0].name1 != leftOut && got[0].name1 != reversed) ||
        got[0].name2 != "2" || seen[1] != "added t/in-tmpfs") {
        std::printf("unexpected events: %s\n", qPrintable(seen.join(" | ")));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--pseudo-child") == 0)
        return pseudoChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestBigTree test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bigtree.moc"
