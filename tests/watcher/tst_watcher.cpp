// The folder watcher on real folders and real inotify, seen through its handler on the main thread.
// The Windows build runs the same cases on ReadDirectoryChangesW under Wine; the cases that stand for
// Linux notions (the inotify source driven directly, its limits, symbolic links, mode bits) are
// skipped there, each saying why.
//
// Built a second time as tst_watcher_programs (QUIVEREL_TEST_PROGRAMS): the same scenario tables
// through the fanotify source, which names the program behind each change; that needs root, and the
// cases about the inotify source itself are left out.

#include "platform/FolderPath.h"
#include "tests/watcher/WatchTestSupport.h"

#include <QScopeGuard>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include "platform/windows/DirectoryChangeSource.h"

#include <QProcess>
#else
#include "platform/linux/ReadSplits.h"
#include "platform/linux/inotify/InotifySource.h"

#include <spawn.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "tests/support/StderrCapture.h"
#include "tests/watcher/QuietFileSystem.h"
#endif

#ifdef _WIN32
#define LINUX_ONLY(why) QSKIP(why)
#else
#define LINUX_ONLY(why)
#endif

namespace {

#ifdef QUIVEREL_TEST_PROGRAMS
constexpr bool NamePrograms = true;
// Rows that fanotify answers otherwise, with the reason.
const char* programsDeparture(const QByteArray& row)
{
    if (row == "in the kernel's order") {
        return "fanotify merges the queued events of one file made by one process: where its removal "
               "came among the other file's events is lost, and it is told after them";
    }
    return nullptr;
}
#else
constexpr bool NamePrograms = false;
#endif

#ifdef _WIN32
bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Scenario rows that Windows answers otherwise, and rows that Wine cannot show (its watch of a
// subtree follows no folder that moves: changes in a renamed folder keep the old path, a folder moved
// in is not watched below its top, one moved out still is). The reason, or nullptr to run the row.
const char* windowsDeparture(const QByteArray& row)
{
    static const std::pair<const char*, const char*> WindowsRows[] = {
        {"folder renamed over an empty folder", "Windows renames no folder over another"},
        {"creation time", "Windows reports an attribute change under the attribute filter only"},
        {"security", "Windows reports an attribute change under the attribute filter only"},
        {"attributes", "a write sets the archive attribute on Windows, which the attribute filter reports"},
        {"last access", "Windows keeps no last-access time by default"},
        {"last access: own listings of subfolders are not reported", "Windows keeps no last-access time by default"},
    };
    static const char* const WineRows[] = {
        "folder moved in is watched, with what it holds",
        "folder moved out is no longer watched",
        "renamed folder: later changes carry its new path",
        "folder moved below a sibling",
    };
    for (const auto& [name, why] : WindowsRows) {
        if (row == name)
            return why;
    }
    for (const char* name : WineRows) {
        if (row == name && underWine())
            return "Wine's subtree watch does not follow a folder that moves";
    }
    return nullptr;
}
#endif

} // namespace

using namespace wt;

class TestWatcher : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::string m_base; // the temporary directory
    std::string m_root; // the watched folder, m_base/w
    std::string m_out;  // a folder outside it, m_base/out

    std::string prefix() const { return m_root + "/"; }

    static std::string selfPath() { return QCoreApplication::applicationFilePath().toStdString(); }

    // Runs a program to its end with its output in a file. posix_spawn rather than QProcess: Qt's
    // vfork-style start confuses the thread sanitizer of the parent.
    bool runChild(const std::vector<std::string>& argv, int* code, QByteArray* output)
    {
#ifdef _WIN32
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args;
        for (std::size_t i = 1; i < argv.size(); ++i)
            args << QString::fromLocal8Bit(argv[i]);
        p.start(QString::fromLocal8Bit(argv[0]), args);
        if (!p.waitForFinished(WaitMs * 4))
            return false;
        *output = p.readAll();
        *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 128;
        return true;
#else
        const std::string log = m_base + "/child.log";
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, args[0], &files, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        if (spawned != 0)
            return false;
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid)
            return false;
        QFile logFile(QString::fromStdString(log));
        if (logFile.open(QIODevice::ReadOnly))
            *output = logFile.readAll();
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
#endif
    }

    void start(TFileSystemWatcher& w, Recorder& rec, bool subTree = true, std::uint32_t mask = 0x13)
    {
        w.setWatchedDir(m_root);
        w.setWatchSubTree(subTree);
        w.setNotifyFilters(filtersFromMask(mask));
        w.setNamePrograms(NamePrograms);
        w.setOnChange(rec.handler());
        w.setActived(true);
    }

    static TNotifyFilters filtersFromMask(std::uint32_t mask)
    {
        std::uint8_t bits = mask & 0x7F;
        if (mask & 0x100)
            bits |= 0x80;
        return TNotifyFilters::fromBits(bits);
    }

    static void scenarioColumns()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("subTree");
        QTest::addColumn<uint>("mask");
        QTest::addColumn<QStringList>("expected");
    }
    static void row(const char* name, const QStringList& setup, const QStringList& actions, const QStringList& expected,
                    bool subTree = true, uint mask = 0x13)
    {
        QTest::newRow(name) << setup << actions << subTree << mask << expected;
    }

    // Prepares the folder, starts a watcher, acts, and compares what was reported before the marker.
    void runScenario()
    {
        QFETCH(QStringList, setup);
        QFETCH(QStringList, actions);
        QFETCH(bool, subTree);
        QFETCH(uint, mask);
        QFETCH(QStringList, expected);
#ifdef _WIN32
        for (const QString& c : setup + actions) {
            if (linuxOnlyCommand(c))
                QSKIP(qPrintable("\"" + c + "\" stands for a Linux notion"));
        }
        if (const char* why = windowsDeparture(QTest::currentDataTag()))
            QSKIP(why);
#endif

#ifdef QUIVEREL_TEST_PROGRAMS
        if (const char* why = programsDeparture(QTest::currentDataTag()))
            QSKIP(why);
#endif
        QVERIFY(appendFile(m_root + "/.qmark", "m"));
        for (const QString& c : setup)
            QVERIFY2(run(m_root, c), qPrintable(c));
        TFileSystemWatcher w;
        Recorder rec;
        start(w, rec, subTree, mask);
        // "settle" in the actions waits until everything before it has been reported.
        std::vector<Event> got;
        std::vector<Event> earlier;
        for (const QString& c : actions) {
            if (c == "settle") {
                QVERIFY(settle(w, rec, m_root, got));
                earlier.insert(earlier.end(), got.begin(), got.end());
            } else {
                QVERIFY2(run(m_root, c), qPrintable(c));
            }
        }
        if (mask == 0) {
            // Nothing can be reported; switching a filter on afterwards lets a marker through, and
            // anything wrongly reported about the actions would come before it.
            w.setNotifyFilters({nfFileNameChange});
        }
        QVERIFY(settle(w, rec, m_root, got));
        earlier.insert(earlier.end(), got.begin(), got.end());
        QCOMPARE(describe(earlier, prefix()), expected);
        QCOMPARE(rec.offThread, 0);
    }

#ifndef _WIN32
    // Drives this build's change source on base/w (base/out beside it) as a watcher that is behind:
    // the backlog is made before anything is read, then read until the kernel queue is empty (where
    // folders in doubt are listed again), with beforeLook run between the last read and that, and
    // then `after` is made and read. seen: the records as lines, a rename's two halves on one, sorted.
    void backlogStory(const std::string& base, const QStringList& setup, const QStringList& behind,
                      const QStringList& beforeLook, const QStringList& after, QStringList& seen)
    {
        const std::string root = base + "/w";
        QVERIFY(makeDirs(root));
        QVERIFY(makeDirs(base + "/out"));
        for (const QString& c : setup)
            QVERIFY2(run(root, c), qPrintable(c));
        std::vector<ChangeRecord> records;
        const std::unique_ptr<ChangeSource> source =
            createChangeSource(root + "/", true, 0x13, 1, records, NamePrograms);
        QVERIFY(source->waitHandle().valid());
        // The commands ran on this thread, so the kernel queued all their events before the reads:
        // no half of a rename is still on its way.
        auto catchUp = [&](const QStringList& betweenReadAndLook) {
            bool first = true;
            do {
                while (source->readOnce(records) || (source->holdsEvents() && source->waitReadable(0))) { }
                source->settleHeld(records);
                if (first) {
                    for (const QString& c : betweenReadAndLook)
                        QVERIFY2(run(root, c), qPrintable(c));
                    first = false;
                }
            } while (source->queueDrained(records));
        };
        for (const QString& c : behind)
            QVERIFY2(run(root, c), qPrintable(c));
        catchUp(beforeLook);
        for (const QString& c : after)
            QVERIFY2(run(root, c), qPrintable(c));
        catchUp({});
        for (std::size_t i = 0; i < records.size(); ++i) {
            const ChangeRecord& r = records[i];
            static const char* const kinds[] = {"", "added", "removed", "modified", "renamed", "?", "overflow"};
            QString line = r.action < 7 ? QString::fromLatin1(kinds[r.action]) : QString::number(r.action);
            line += ' ' + shown(r.name);
            if (r.action == caOldName && i + 1 < records.size())
                line += ' ' + shown(records[++i].name);
            seen << line;
        }
        seen.sort();
    }
#endif

private slots:
#ifdef QUIVEREL_TEST_PROGRAMS
    void initTestCase()
    {
        // Before any thread is started, which its mount namespace needs.
        if (geteuid() == 0 && QuietFileSystem::path().empty())
            qWarning("no file system of its own: other processes' changes may reach the source's reads");
    }
#endif

    void init()
    {
#ifdef QUIVEREL_TEST_PROGRAMS
        static const QByteArray Scenarios[] = {"basicKinds",
                                               "renames",
                                               "subTreeOption",
                                               "filters",
                                               "namesPassedAsBytes",
                                               "newFoldersScannedOnce",
                                               "newFolderRenamedAtOnce",
                                               "newFolderRemadeThenRenamed",
                                               "backlogSplitAtEveryEvent",
                                               "renameBurst",
                                               "subTreeSwitchedWhileWatching",
                                               "filtersChangedWhileWatching",
                                               "watchedFolderGoesAway",
                                               "pathForms"};
        if (std::find(std::begin(Scenarios), std::end(Scenarios), QTest::currentTestFunction()) == std::end(Scenarios))
            QSKIP("a case of the inotify source's own");
        if (geteuid() != 0)
            QSKIP("fanotify's filesystem marks need root");
#endif
#ifdef QUIVEREL_TEST_PROGRAMS
        const std::string& quiet = QuietFileSystem::path();
        m_tmp = quiet.empty() ? std::make_unique<QTemporaryDir>()
                              : std::make_unique<QTemporaryDir>(QString::fromStdString(quiet + "/tst_watcher-XXXXXX"));
#else
        m_tmp = std::make_unique<QTemporaryDir>();
#endif
        QVERIFY(m_tmp->isValid());
        m_base = m_tmp->path().toStdString();
        m_root = m_base + "/w";
        m_out = m_base + "/out";
        QVERIFY(makeDir(m_root));
        QVERIFY(makeDir(m_out));
    }

    void cleanup()
    {
        // Every watcher of the test is gone, so must every worker be.
        QVERIFY(workersGone());
#ifndef _WIN32
        ::chmod(m_base.c_str(), 0700);
#endif
        m_tmp.reset();
    }

    void defaults()
    {
        TFileSystemWatcher w;
        QCOMPARE(w.Actived(), false);
#ifdef _WIN32
        QCOMPARE(w.WatchedDir(), std::string("C:\\"));
#else
        QCOMPARE(w.WatchedDir(), std::string("/"));
#endif
        QCOMPARE(w.WatchSubTree(), true);
        QVERIFY(w.NotifyFilters() == (TNotifyFilters{nfFileNameChange, nfDirNameChange}));
        QVERIFY(!w.OnChange());
        QCOMPARE(w.filtersToMask(), 0x003u);
        QVERIFY(!w.hasWorker());
    }

    void filtersToMask_data()
    {
        QTest::addColumn<uint>("bits");
        QTest::addColumn<uint>("mask");
        QTest::newRow("empty") << 0x00u << 0x000u;
        QTest::newRow("file names") << 0x01u << 0x001u;
        QTest::newRow("folder names") << 0x02u << 0x002u;
        QTest::newRow("attributes") << 0x04u << 0x004u;
        QTest::newRow("size") << 0x08u << 0x008u;
        QTest::newRow("last write") << 0x10u << 0x010u;
        QTest::newRow("last access") << 0x20u << 0x020u;
        QTest::newRow("creation") << 0x40u << 0x040u;
        QTest::newRow("security moves to bit 8") << 0x80u << 0x100u;
        QTest::newRow("main window's set") << 0x13u << 0x013u;
        QTest::newRow("all") << 0xFFu << 0x17Fu;
    }
    void filtersToMask()
    {
        QFETCH(uint, bits);
        QFETCH(uint, mask);
        TFileSystemWatcher w;
        w.setNotifyFilters(TNotifyFilters::fromBits(static_cast<std::uint8_t>(bits)));
        QCOMPARE(w.filtersToMask(), mask);
    }

    void basicKinds_data()
    {
        scenarioColumns();
        row("new file", {}, {"touch a"}, {"added a"});
        row("new file with content", {}, {"write a x"}, {"added a", "modified a"});
        row("file written", {"touch a"}, {"write a x"}, {"modified a"});
        row("file removed", {"touch a"}, {"rm a"}, {"removed a"});
        row("file renamed", {"touch a"}, {"mv a b"}, {"renamed a b"});
        row("new folder", {}, {"mkdir d"}, {"added d"});
        row("folder removed", {"mkdir d"}, {"rmdir d"}, {"removed d"});
        row("folder renamed", {"mkdir d"}, {"mv d e"}, {"renamed d e"});
        row("file in a subfolder", {"mkdir sub"}, {"touch sub/new.txt"}, {"added sub/new.txt"});
        row("in the kernel's order", {}, {"touch a", "touch b", "rm a", "mv b c", "write c x"},
            {"added a", "added b", "removed a", "renamed b c", "modified c"});
        row("folder removed with its contents", {"mkdirs d/e", "touch d/e/f"}, {"rmtree d"},
            {"removed d/e/f", "removed d/e", "removed d"});
    }
    void basicKinds()
    {
        runScenario();
    }

    void renames_data()
    {
        scenarioColumns();
        row("across folders", {"mkdir s", "mkdir t", "touch s/a"}, {"mv s/a t/b"}, {"renamed s/a t/b"});
        row("over an existing file", {"touch a", "touch b"}, {"mv a b"}, {"renamed a b"});
        row("chain", {"touch a"}, {"mv a b", "mv b c", "mv c a"}, {"renamed a b", "renamed b c", "renamed c a"});
        row("moved out is a removal", {"touch a"}, {"mv a ../out/a"}, {"removed a"});
        row("moved in is an addition", {"touch ../out/a"}, {"mv ../out/a a"}, {"added a"});
#ifdef _WIN32
        // The system reports the folder alone.
        row("folder moved in is watched, with what it holds", {"mkdirs ../out/d/e", "touch ../out/d/e/old"},
            {"mv ../out/d d", "settle", "touch d/e/x"}, {"added d", "added d/e/x"});
#else
        // None of what it holds was in the tree before: the log names it all.
        row("folder moved in is watched, with what it holds", {"mkdirs ../out/d/e", "touch ../out/d/e/old"},
            {"mv ../out/d d", "settle", "touch d/e/x"}, {"added d", "added d/e", "added d/e/old", "added d/e/x"});
#endif
        row("folder moved out is no longer watched", {"mkdir d"}, {"mv d ../out/d", "touch ../out/d/x", "touch y"},
            {"removed d", "added y"});
        row("renamed folder: later changes carry its new path", {"mkdirs a/b/c"}, {"mv a z", "touch z/b/c/f"},
            {"renamed a z", "added z/b/c/f"});
        row("folder moved below a sibling", {"mkdir a", "mkdir b", "touch a/f"}, {"mv a b/a", "write b/a/f x"},
            {"renamed a b/a", "modified b/a/f"});
        row("folder renamed over an empty folder", {"mkdir a", "mkdir b"}, {"mv a b", "touch b/f"},
            {"renamed a b", "added b/f"});
        row("folder renamed without subtree", {"mkdir d"}, {"mv d e"}, {"renamed d e"}, false);
    }
    void renames()
    {
        runScenario();
    }

    void subTreeOption_data()
    {
        scenarioColumns();
        row("off: subfolders are not watched", {"mkdir s"}, {"touch s/x", "touch y"}, {"added y"}, false);
        row("off: direct folders still reported", {}, {"mkdir s", "touch s/x"}, {"added s"}, false);
        row("on: deep entries reported", {"mkdirs a/b/c"}, {"touch a/b/c/f"}, {"added a/b/c/f"});
        row("on: a linked folder is not followed", {"mkdirs ../out/t", "ln ../out/t link"},
            {"touch ../out/t/x", "touch link/y", "touch z"}, {"added z"});
        row("on: a link to the folder itself does not loop", {"ln . loop"}, {"touch loop/x", "rm loop"},
            {"added x", "removed loop"});
        row("on: a new folder is watched", {}, {"mkdir a", "settle", "touch a/f", "mkdir a/b", "settle", "touch a/b/g"},
            {"added a", "added a/f", "added a/b", "added a/b/g"});
    }
    void subTreeOption()
    {
        runScenario();
    }

    void filters_data()
    {
        scenarioColumns();
        row("file names only", {}, {"mkdir d", "touch a"}, {"added a"}, true, 0x001);
        row("folder names only", {}, {"touch a", "mkdir d"}, {"added d"}, true, 0x002);
        row("folder names: file rename not reported", {"touch a", "mkdir d"}, {"mv a b", "mv d e"}, {"renamed d e"},
            true, 0x002);
        row("file names: folder removal not reported", {"mkdir d", "touch a"}, {"rmdir d", "rm a"}, {"removed a"}, true,
            0x001);
        row("last write", {"touch a"}, {"touch b", "write a x"}, {"modified a"}, true, 0x010);
        row("size", {"touch a"}, {"touch b", "write a x"}, {"modified a"}, true, 0x008);
        row("attributes", {"touch a"}, {"chmod a", "write a x"}, {"modified a"}, true, 0x004);
        row("security", {"touch a"}, {"chmod a"}, {"modified a"}, true, 0x100);
        row("creation time", {"touch a"}, {"chmod a"}, {"modified a"}, true, 0x040);
        row("last access", {"write a x"}, {"read a"}, {"modified a"}, true, 0x020);
        // A mode change is looked at when its event is handled; a write made before then would make
        // it look like a write, so the write waits for the mode change to be reported on.
        row("main window's set ignores attributes", {"write a x"}, {"chmod a", "read a", "settle", "write a x"},
            {"modified a"}, true, 0x013);
        row("last write: a new last-write time", {"write a x"}, {"utime a"}, {"modified a"}, true, 0x010);
        row("last write: not a mode change", {"write a x"}, {"chmod a", "settle", "utime a"}, {"modified a"}, true,
            0x010);
        row("last write: an explicit older time is an attribute change", {"write a x"}, {"past a"}, {}, true, 0x010);
        row("attributes: an explicit older time", {"write a x"}, {"past a"}, {"modified a"}, true, 0x004);
        row("last access: own listings of subfolders are not reported", {"mkdirs a/b/c", "write a/f x"},
            {"mkdirs n/m", "read a/f"}, {"modified a/f"}, true, 0x020);
        row("subfolders tracked without name filters", {}, {"mkdir d", "settle", "touch d/f", "write d/f x"},
            {"modified d/f"}, true, 0x010);
        row("empty set reports nothing", {"touch a"}, {"touch b", "write a x", "rm a", "mkdir d"}, {}, true, 0);
    }
    void filters()
    {
        runScenario();
    }

    void pathForms_data()
    {
        QTest::addColumn<QString>("dir");      // relative to the temporary directory
        QTest::addColumn<QString>("expected"); // FileName1 of new.txt in the watched folder
        QTest::newRow("plain") << "w"
                               << "w/new.txt";
        QTest::newRow("not normalised") << "w/../w"
                                        << "w/../w/new.txt";
#ifdef _WIN32
        // Only a backslash ends the folder; '/' is another character there (the recorder writes the
        // watcher's '\' as '/').
        QTest::newRow("trailing backslash") << "w\\"
                                            << "w/new.txt";
        QTest::newRow("trailing slash") << "w/"
                                        << "w//new.txt";
#else
        QTest::newRow("trailing slash") << "w/"
                                        << "w/new.txt";
        QTest::newRow("double slash kept") << "w//"
                                           << "w//new.txt";
        QTest::newRow("through a symbolic link") << "wlink"
                                                 << "wlink/new.txt";
#endif
    }
    void pathForms()
    {
        QFETCH(QString, dir);
        QFETCH(QString, expected);
#ifndef _WIN32
        QVERIFY(::symlink("w", (m_base + "/wlink").c_str()) == 0);
#endif
        TFileSystemWatcher w;
        Recorder rec;
        w.setWatchedDir(m_base + "/" + dir.toStdString());
        w.setOnChange(rec.handler());
        w.setActived(true);
        QVERIFY(touchFile(m_root + "/new.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), std::size_t(1), WaitMs);
        QCOMPARE(rec.events[0].op, foAdded);
        QCOMPARE(QString::fromStdString(rec.events[0].name1), QString::fromStdString(m_base + "/") + expected);
        QVERIFY(rec.events[0].name2.empty());
    }

    void emptyFolderMeansRoot()
    {
        // An empty folder path is the root, "/".
        // On Windows "/" is the root of the current drive, and so is the empty folder's "\\".
        const std::string name = "/quiverel-watch-test-" + std::to_string(QCoreApplication::applicationPid());
        if (!touchFile(name))
            QSKIP("the root folder is not writable here");
        removeFile(name);
        TFileSystemWatcher w;
        Recorder rec;
        w.setWatchedDir("");
        w.setWatchSubTree(false);
        w.setOnChange(rec.handler());
        w.setActived(true);
        QVERIFY(touchFile(name));
        removeFile(name);
        const bool seen = QTest::qWaitFor(
            [&] {
                return std::any_of(rec.events.begin(), rec.events.end(),
                                   [&](const Event& e) { return e.op == foRemoved && e.name1 == name; });
            },
            WaitMs);
        QVERIFY(seen);
        QVERIFY(std::any_of(rec.events.begin(), rec.events.end(),
                            [&](const Event& e) { return e.op == foAdded && e.name1 == name; }));
    }

    void namesPassedAsBytes_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("renamed");
        QTest::newRow("trailing blank") << QByteArray("name ") << QByteArray("name  ");
        QTest::newRow("leading blank") << QByteArray(" name") << QByteArray("\tname");
        QTest::newRow("only a blank") << QByteArray(" ") << QByteArray("  ");
        QTest::newRow("newline") << QByteArray("new\nline") << QByteArray("\r\n");
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\x80") << QByteArray("latin-\xe9");
        QTest::newRow("UTF-8") << QByteArray("\xe7\x9b\x91\xe8\xa7\x86.txt") << QByteArray("\xc3\xa4");
        QTest::newRow("backslash") << QByteArray("a\\b") << QByteArray("\\");
    }
    void namesPassedAsBytes()
    {
        LINUX_ONLY("Windows keeps no blank at a name's end nor control bytes; its names are the "
                   "conversion's, checked by tst_windowschanges");
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, renamed);
        TFileSystemWatcher w;
        Recorder rec;
        start(w, rec);
        const std::string from = prefix() + name.toStdString();
        const std::string to = prefix() + renamed.toStdString();
        QVERIFY(touchFile(from));
        QVERIFY(moveEntry(from, to));
        QVERIFY(removeFile(to));
        std::vector<Event> got;
        QVERIFY(settle(w, rec, m_root, got));
        QCOMPARE(got.size(), std::size_t(3));
        QCOMPARE(got[0].op, foAdded);
        QCOMPARE(shown(got[0].name1), shown(from));
        QCOMPARE(got[1].op, foRenamed);
        QCOMPARE(shown(got[1].name1), shown(from));
        QCOMPARE(shown(got[1].name2), shown(to));
        QCOMPARE(got[2].op, foRemoved);
        QCOMPARE(shown(got[2].name1), shown(to));
    }

    // A folder created while watching is watched at once, and what was made inside it before its
    // watch was in place is still reported, each entry exactly once.
    void newFoldersScannedOnce()
    {
        TFileSystemWatcher w;
        Recorder rec;
        start(w, rec);
        QStringList expected;
        for (int i = 0; i < 40; ++i) {
            const std::string top = "t" + std::to_string(i);
            QVERIFY(makeDirs(m_root + "/" + top + "/b/c"));
            expected << "added " + QString::fromStdString(top) << "added " + QString::fromStdString(top + "/b")
                     << "added " + QString::fromStdString(top + "/b/c");
            for (int f = 0; f < 10; ++f) {
                const std::string file = top + "/b/c/f" + std::to_string(f);
                QVERIFY(touchFile(m_root + "/" + file));
                expected << "added " + QString::fromStdString(file);
            }
            const std::string late = top + "/late";
            QVERIFY(touchFile(m_root + "/" + late));
            expected << "added " + QString::fromStdString(late);
        }
        std::vector<Event> got;
        QVERIFY(settle(w, rec, m_root, got));
        QStringList seen = describe(got, prefix());
        seen.sort();
        expected.sort();
        QCOMPARE(seen, expected);

        // Inside a folder made a moment ago, a removal and a re-creation are ordinary events again.
        QVERIFY(removeFile(m_root + "/t0/late"));
        QVERIFY(touchFile(m_root + "/t0/late"));
        QVERIFY(settle(w, rec, m_root, got));
        QCOMPARE(describe(got, prefix()), QStringList({"removed t0/late", "added t0/late"}));
    }

    // A folder made and renamed before the watcher could watch it: its contents are reported once
    // (under the old or the new name, as the race went), and it is watched at its new place.
    void newFolderRenamedAtOnce()
    {
#ifdef _WIN32
        if (underWine())
            QSKIP("Wine's subtree watch does not follow a folder that moves");
#endif
        TFileSystemWatcher w;
        Recorder rec;
        start(w, rec);
        const int n = 30;
        for (int i = 0; i < n; ++i) {
            const std::string t = m_root + "/t" + std::to_string(i);
            QVERIFY(makeDir(t));
            QVERIFY(touchFile(t + "/f"));
            QVERIFY(moveEntry(t, m_root + "/u" + std::to_string(i)));
        }
        std::vector<Event> got;
        QVERIFY(settle(w, rec, m_root, got));
        const QStringList seen = describe(got, prefix());
        for (int i = 0; i < n; ++i) {
            const QString t = "t" + QString::number(i);
            const QString u = "u" + QString::number(i);
            QCOMPARE(seen.count("added " + t), 1);
            QCOMPARE(seen.count("renamed " + t + " " + u), 1);
            QCOMPARE(seen.count("added " + t + "/f") + seen.count("added " + u + "/f"), 1);
        }
        QCOMPARE(seen.size(), 3 * n);

        QStringList expected;
        for (int i = 0; i < n; ++i) {
            QVERIFY(touchFile(m_root + "/u" + std::to_string(i) + "/g"));
            expected << "added u" + QString::number(i) + "/g";
        }
        QVERIFY(settle(w, rec, m_root, got));
        QCOMPARE(describe(got, prefix()), expected);
    }

    // A new folder removed before it could be watched, then made again under the same name with a
    // file in it: renaming the second one reports the rename, not its file a second time. The
    // source is driven directly, so that its reads stand for a worker that never finds the kernel
    // queue empty in between (another program keeps the folder busy).
    void newFolderRemadeThenRenamed()
    {
#ifdef _WIN32
        QSKIP("drives the inotify source or its limits");
#else
        std::vector<ChangeRecord> records;
        InotifySource source(prefix(), true, 0x13, 1, records);
        QVERIFY(source.watching());
        auto readAll = [&] {
            while (source.readOnce(records) || (source.holdsEvents() && source.waitReadable(1000))) { }
            source.settleHeld(records);
        };
        QVERIFY(run(m_root, "mkdir d"));
        QVERIFY(run(m_root, "rmdir d"));
        readAll();
        QVERIFY(run(m_root, "mkdir d"));
        QVERIFY(run(m_root, "touch d/f"));
        readAll();
        QVERIFY(run(m_root, "mv d e"));
        readAll();
        QStringList seen;
        for (const ChangeRecord& r : records) {
            static const char* const kinds[] = {"", "added", "removed", "modified", "old", "new", "overflow"};
            seen << QString::fromLatin1(kinds[r.action]) + ' ' + shown(r.name);
        }
        QCOMPARE(seen, QStringList({"added d", "removed d", "added d", "added d/f", "old d", "new e"}));
#endif
    }

    // A folder (or file) moved onto an entry that the scan of a new folder has just reported, before
    // the kernel queue was found empty: the move is reported, and the moved folder stays watched.
    // The source is driven read by read, so that no drain comes between the scan and the move.
    void movedOntoScannedEntry_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("folder") << true;
        QTest::newRow("file") << false;
    }
    void movedOntoScannedEntry()
    {
#ifdef _WIN32
        QSKIP("drives the inotify source or its limits");
#else
        QFETCH(bool, folder);
        QVERIFY(run(m_root, folder ? "mkdir g" : "touch g"));
        std::vector<ChangeRecord> records;
        InotifySource source(prefix(), true, 0x13, 1, records);
        QVERIFY(source.watching());
        auto readAll = [&] {
            while (source.readOnce(records) || (source.holdsEvents() && source.waitReadable(1000))) { }
            source.settleHeld(records);
        };
        QVERIFY(run(m_root, "mkdir n"));
        QVERIFY(run(m_root, folder ? "mkdir n/f" : "touch n/f"));
        readAll();
        QVERIFY(run(m_root, "mv g n/f"));
        readAll();
        if (folder)
            QVERIFY(run(m_root, "touch n/f/inner"));
        readAll();
        QStringList seen;
        for (const ChangeRecord& r : records) {
            static const char* const kinds[] = {"", "added", "removed", "modified", "old", "new", "overflow"};
            seen << QString::fromLatin1(kinds[r.action]) + ' ' + shown(r.name);
        }
        QStringList expected{"added n", "added n/f", "old g", "new n/f"};
        if (folder)
            expected << "added n/f/inner";
        QCOMPARE(seen, expected);
#endif
    }

    // The tree changes before the source reads anything, as it does for a watcher that is behind;
    // then it reads until the kernel queue is empty (where folders in doubt are listed again),
    // and more changes follow. Each change is reported once, under the path it has now. The race
    // suite runs these through the probe as a program; here they run under the sanitizers.
    void backlogAtSourceLevel_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QStringList>("behind");
        QTest::addColumn<QStringList>("beforeLook"); // after the backlog is read, before the queue is said empty
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("name reused") << QStringList()
                                     << QStringList{"mkdir a", "touch a/x", "mv a b", "mkdir a", "touch a/y"}
                                     << QStringList() << QStringList{"touch b/later"}
                                     << QStringList{"added a", "added a/y", "renamed a b",
                                                    "added a", "added b/x", "added b/later"};
        QTest::newRow("staging folder") << QStringList()
                                        << QStringList{"mkdirs tmp/x/y", "touch tmp/x/y/f", "mv tmp final",
                                                       "mkdirs tmp/x"}
                                        << QStringList() << QStringList{"touch final/x/y/g"}
                                        << QStringList{"added tmp",         "added tmp/x",      "renamed tmp final",
                                                       "added tmp",         "added final/x",    "added final/x/y",
                                                       "added final/x/y/f", "added final/x/y/g"};
        QTest::newRow("folders exchanged")
            << QStringList{"mkdir a", "mkdir b"} << QStringList{"swap a b", "touch a/x", "touch b/y"} << QStringList()
            << QStringList{"touch a/later"}
            << QStringList{"renamed a b", "renamed b a", "added a/x", "added b/y", "added a/later"};
        QTest::newRow("link in a folder's place")
            << QStringList{"mkdir sub", "mkdir ../out/t"}
            << QStringList{"mkdir sub/new", "mv sub away", "ln ../out/t sub", "touch away/new/x", "touch ../out/t/z"}
            << QStringList() << QStringList{"touch away/new/later", "touch ../out/t/later"}
            << QStringList{"added sub/new", "renamed sub away", "added sub", "added away/new/x",
                           "added away/new/later"};
        // The second look at the folder lists entries whose events are still queued: each is told once.
        QTest::newRow("second look sees what is still queued")
            << QStringList{"mkdir sub", "mkdir ../out/t"}
            << QStringList{"mkdir sub/new", "mv sub away", "ln ../out/t sub", "touch away/y"}
            << QStringList{"touch late", "mkdir late-dir", "touch away/moved", "mv away/moved moved"}
            << QStringList{"touch late-dir/later"}
            << QStringList{"added sub/new",      "renamed sub away",    "added sub",   "added away/y",
                           "added late",         "added late-dir",      "added moved", "added away/moved",
                           "removed away/moved", "added late-dir/later"};
    }
    void backlogAtSourceLevel()
    {
#ifdef _WIN32
        QSKIP("drives the inotify source or its limits");
#else
        QFETCH(QStringList, setup);
        QFETCH(QStringList, behind);
        QFETCH(QStringList, beforeLook);
        QFETCH(QStringList, after);
        QFETCH(QStringList, expected);
        QStringList seen;
        backlogStory(m_base, setup, behind, beforeLook, after, seen);
        if (QTest::currentTestFailed())
            return;
        expected.sort();
        QVERIFY2(seen == expected, qPrintable(seen.join(" | ")));
#endif
    }

    // The same backlogs with the reads ending after each of their events in turn, then with one
    // event per read: where the kernel ends a read must not change what is told. The test's read
    // plan (ReadSplits.h) chooses the boundaries; each run has a fresh folder.
    void backlogSplitAtEveryEvent_data()
    {
        backlogAtSourceLevel_data();
    }
    void backlogSplitAtEveryEvent()
    {
#ifdef _WIN32
        QSKIP("drives the inotify source or its limits");
#else
        QFETCH(QStringList, setup);
        QFETCH(QStringList, behind);
        QFETCH(QStringList, beforeLook);
        QFETCH(QStringList, after);
        QFETCH(QStringList, expected);
        int runs = 0;
        auto story = [&](QStringList& seen) {
            const std::string base = m_base + "/run-" + std::to_string(++runs);
            QVERIFY(makeDir(base));
            backlogStory(base, setup, behind, beforeLook, after, seen);
        };
        auto restore = qScopeGuard([] { setReadSplitsForTests({}); });
        // fanotify sees the whole file system: only this process's events are counted.
        const pid_t self = NamePrograms ? ::getpid() : 0;
        // Unsplit first, counting the events: the fanotify source tells a backlog in its own way
        // (each event under the names it had then), which the splits must give too.
        QStringList whole;
        setReadSplitsForTests({SIZE_MAX, 0, self});
        story(whole);
        if (QTest::currentTestFailed())
            return;
        const std::size_t events = readSplitsCounted();
        QVERIFY(events > 1);
        if (!NamePrograms) {
            expected.sort();
            QVERIFY2(whole == expected, qPrintable(whole.join(" | ")));
        }
        QStringList wrong;
        for (std::size_t k = 1; k < events; ++k) {
            setReadSplitsForTests({k, 0, self});
            QStringList seen;
            story(seen);
            if (QTest::currentTestFailed())
                return;
            if (seen != whole)
                wrong << QStringLiteral("split after event %1: ").arg(k) + seen.join(" | ");
        }
        setReadSplitsForTests({0, 1, self});
        QStringList seen;
        story(seen);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(readSplitsMade() > 0);
        if (seen != whole)
            wrong << "one event per read: " + seen.join(" | ");
        // Every split that went wrong, each on a line of its own.
        QVERIFY2(wrong.isEmpty(), qPrintable("\n    unsplit: " + whole.join(" | ") + "\n    " + wrong.join("\n    ")));
#endif
    }

    // Every read ends right after an old-name event: the new-name half, read next, still pairs up.
    void renamesSplitAcrossReads()
    {
#ifdef _WIN32
        QSKIP("drives the inotify source or its limits");
#else
        // One event per read (an event with a name of up to 15 bytes takes 32).
        InotifySource::setReadLimitForTests(32);
        auto restore = qScopeGuard([] { InotifySource::setReadLimitForTests(0); });
        QVERIFY(touchFile(m_out + "/in"));
        QVERIFY(touchFile(m_root + "/leaving"));
        TFileSystemWatcher w;
        Recorder rec;
        start(w, rec);
        QStringList expected;
        for (int i = 0; i < 100; ++i) {
            const std::string a = "a" + std::to_string(i);
            const std::string b = "b" + std::to_string(i);
            QVERIFY(touchFile(m_root + "/" + a));
            QVERIFY(::rename((m_root + "/" + a).c_str(), (m_root + "/" + b).c_str()) == 0);
            expected << QString::fromStdString("added " + a) << QString::fromStdString("renamed " + a + " " + b);
        }
        QVERIFY(::rename((m_root + "/leaving").c_str(), (m_out + "/left").c_str()) == 0);
        QVERIFY(::rename((m_out + "/in").c_str(), (m_root + "/in").c_str()) == 0);
        expected << "removed leaving"
                 << "added in";
        std::vector<Event> got;
        QVERIFY(settle(w, rec, m_root, got));
        QCOMPARE(describe(got, prefix()), expected);
#endif
    }

    // The two halves of a rename come out adjacent and once, however the reads split them.
    void renameBurst()
    {
        TFileSystemWatcher w;
        Recorder rec;
        const int n = 3000;
        for (int i = 0; i < n; ++i)
            QVERIFY(touchFile(m_root + "/f" + std::to_string(i)));
        start(w, rec);
        QStringList expected;
        for (int i = 0; i < n; ++i) {
            const std::string a = "f" + std::to_string(i);
            const std::string b = "renamed-to-a-longer-name-" + std::to_string(i);
            QVERIFY(moveEntry(m_root + "/" + a, m_root + "/" + b));
            expected << QString::fromStdString("renamed " + a + " " + b);
        }
        std::vector<Event> got;
        QVERIFY(settle(w, rec, m_root, got));
        QCOMPARE(describe(got, prefix()), expected);
    }

    void subTreeSwitchedWhileWatching()
    {
        QVERIFY(makeDirs(m_root + "/s"));
        TFileSystemWatcher w;
        Recorder rec;
        start(w, rec, false);
        std::vector<Event> got;

        QVERIFY(touchFile(m_root + "/s/before"));
        w.setWatchSubTree(true);
        QVERIFY(touchFile(m_root + "/s/on"));
        QVERIFY(settle(w, rec, m_root, got));
        QCOMPARE(describe(got, prefix()), QStringList({"added s/on"}));

        w.setWatchSubTree(false);
        QVERIFY(touchFile(m_root + "/s/off"));
        QVERIFY(touchFile(m_root + "/top"));
        QVERIFY(settle(w, rec, m_root, got));
        QCOMPARE(describe(got, prefix()), QStringList({"added top"}));

        // A subfolder made while the option was off is watched once it is on again.
        QVERIFY(makeDirs(m_root + "/n/m"));
        w.setWatchSubTree(true);
        QVERIFY(touchFile(m_root + "/n/m/deep"));
        QVERIFY(settle(w, rec, m_root, got));
        QCOMPARE(describe(got, prefix()), QStringList({"added n", "added n/m/deep"}));
    }

    void filtersChangedWhileWatching()
    {
        QVERIFY(touchFile(m_root + "/a"));
        TFileSystemWatcher w;
        Recorder rec;
        start(w, rec, true, 0x001);
        std::vector<Event> got;
        QVERIFY(appendFile(m_root + "/a", "x"));
        QVERIFY(settle(w, rec, m_root, got));
        QCOMPARE(describe(got, prefix()), QStringList());

        w.setNotifyFilters({nfFileNameChange, nfWriteChange});
        QVERIFY(appendFile(m_root + "/a", "x"));
        QVERIFY(settle(w, rec, m_root, got));
        QCOMPARE(describe(got, prefix()), QStringList({"modified a"}));

        w.setNotifyFilters({});
        QVERIFY(appendFile(m_root + "/a", "x"));
        QVERIFY(touchFile(m_root + "/b"));
        w.setNotifyFilters({nfFileNameChange});
        QVERIFY(settle(w, rec, m_root, got));
        QCOMPARE(describe(got, prefix()), QStringList());
    }

    void setterNoOps_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("assigned");
        QTest::addColumn<bool>("taken");          // on Linux, where names are case-sensitive
        QTest::addColumn<bool>("takenOnWindows"); // ASCII case ignored, double-byte characters kept whole
        QTest::newRow("same text") << QByteArray("/data/Box") << QByteArray("/data/Box") << false << false;
        QTest::newRow("ASCII case differs") << QByteArray("/data/Box") << QByteArray("/DATA/bOX") << true << false;
        QTest::newRow("trailing slash differs") << QByteArray("/data/Box") << QByteArray("/data/Box/") << true << true;
        QTest::newRow("non-ASCII case is not folded")
            << QByteArray("/data/\xc3\xa4") << QByteArray("/data/\xc3\x84") << true << true;
        QTest::newRow("Latin-1 byte is not folded")
            << QByteArray("/data/\xe4") << QByteArray("/data/\xc4") << true << true;
        // Two GBK characters whose trail bytes are those of "a" and "A".
        QTest::newRow("trail bytes are no letters")
            << QByteArray("/data/\x81\x61") << QByteArray("/data/\x81\x41") << true << true;
        QTest::newRow("empty and root differ") << QByteArray("/") << QByteArray("") << true << true;
    }
    void setterNoOps()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, assigned);
#ifdef _WIN32
        QFETCH(bool, takenOnWindows);
        const bool taken = takenOnWindows;
#else
        QFETCH(bool, taken);
#endif
        TFileSystemWatcher w;
        w.setWatchedDir(stored.toStdString());
        w.setWatchedDir(assigned.toStdString());
        QCOMPARE(QByteArray::fromStdString(w.WatchedDir()), taken ? assigned : stored);
    }

    // Setting the folder to the text it already holds does not re-open it: changes read but not yet
    // delivered are still delivered.
    void sameFolderKeepsPendingChanges()
    {
        TFileSystemWatcher w;
        Recorder rec;
        start(w, rec);
        for (int i = 0; i < 20; ++i)
            QVERIFY(touchFile(m_root + "/p" + std::to_string(i)));
        w.setWatchedDir(std::string(m_root));
        w.setActived(true);
        w.setWatchSubTree(true);
        w.setNotifyFilters(filtersFromMask(0x13));
        std::vector<Event> got;
        QVERIFY(settle(w, rec, m_root, got));
        QCOMPARE(got.size(), std::size_t(20));
    }

    // Two folders whose names differ only in letter case are two folders: re-pointing from one to the
    // other watches the other. On Windows they are one folder: the first spelling stays and reports.
    void caseVariantIsAnotherFolder()
    {
#ifdef _WIN32
        const std::string lower = m_root + "/box", upper = m_root + "/BOX";
        QVERIFY(makeDir(lower));
        TFileSystemWatcher w;
        Recorder rec;
        w.setWatchedDir(lower);
        w.setNotifyFilters(filtersFromMask(0x13));
        w.setOnChange(rec.handler());
        w.setActived(true);
        w.setWatchedDir(upper);
        QCOMPARE(w.WatchedDir(), lower);
        std::vector<Event> got;
        QVERIFY(touchFile(upper + "/seen"));
        QVERIFY(settle(w, rec, lower, got));
        QCOMPARE(describe(got, lower + "/"), QStringList({"added seen"}));
#else
        const std::string lower = m_root + "/box", upper = m_root + "/Box";
        QVERIFY(QDir().mkpath(QString::fromStdString(lower)));
        QVERIFY(QDir().mkpath(QString::fromStdString(upper)));
        TFileSystemWatcher w;
        Recorder rec;
        w.setWatchedDir(lower);
        w.setNotifyFilters(filtersFromMask(0x13));
        w.setOnChange(rec.handler());
        w.setActived(true);
        w.setWatchedDir(upper);
        QCOMPARE(w.WatchedDir(), upper);
        QVERIFY(touchFile(lower + "/ignored"));
        QVERIFY(touchFile(upper + "/seen"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), std::size_t(1), WaitMs);
        QCOMPARE(rec.events[0].name1, upper + "/seen");
        QTest::qWait(100);
        QCOMPARE(rec.events.size(), std::size_t(1));
#endif
    }

    void stateMachine()
    {
        TFileSystemWatcher w;
        Recorder first;
        Recorder second;
        w.setWatchedDir(m_root);

        w.setActived(true); // waiting for a handler
        QVERIFY(!w.hasWorker());
        QCOMPARE(WatchWorker::liveWorkers(), 0);

        w.setOnChange(first.handler());
        QVERIFY(w.hasWorker());
        QVERIFY(touchFile(m_root + "/one"));
        QTRY_COMPARE_WITH_TIMEOUT(first.events.size(), std::size_t(1), WaitMs);

        // Assigning a handler again replaces the worker; only the last one delivers.
        w.setOnChange(second.handler());
        w.setOnChange(second.handler());
        QVERIFY(w.hasWorker());
        QVERIFY(workersGone(1));
        std::vector<Event> got;
        QVERIFY(touchFile(m_root + "/two"));
        QVERIFY(settle(w, second, m_root, got));
        QCOMPARE(describe(got, prefix()), QStringList({"added two"}));
        QCOMPARE(first.events.size(), std::size_t(1));

        w.setOnChange(nullptr);
        QVERIFY(!w.hasWorker());
        QVERIFY(w.Actived());
        QVERIFY(workersGone(0));

        w.setOnChange(first.handler());
        QVERIFY(w.hasWorker());
        w.setActived(false);
        QVERIFY(!w.hasWorker());
        QVERIFY(workersGone(0));

        // Inactive: assigning a handler starts nothing.
        w.setOnChange(second.handler());
        QVERIFY(!w.hasWorker());
        QCOMPARE(WatchWorker::liveWorkers(), 0);
    }

    // Nothing arrives once the watcher is stopped, lost its handler, is destroyed or points elsewhere,
    // even while the folder keeps changing.
    void noLateEvents_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("deactivated") << 0;
        QTest::newRow("handler removed") << 1;
        QTest::newRow("destroyed") << 2;
        QTest::newRow("pointed elsewhere") << 3;
    }
    void noLateEvents()
    {
#ifdef _WIN32
        if (underWine())
            QSKIP("under Wine a thread of this process that changes the folder without a pause starves the "
                  "watch: nothing comes through within the wait (the stress suite's slower churn does)");
#endif
        QFETCH(int, how);
        std::atomic<bool> stop{false};
        const std::string churnDir = m_root;
        std::thread churn([&] {
            for (int i = 0; !stop.load(); ++i) {
                const std::string p = churnDir + "/c" + std::to_string(i % 50);
                touchFile(p);
                appendFile(p, "x");
                removeFile(p);
            }
        });
        bool closed = false;
        int late = 0;
        int delivered = 0;
        auto w = std::make_unique<TFileSystemWatcher>();
        w->setWatchedDir(m_root);
        w->setNotifyFilters(filtersFromMask(0x13));
        w->setOnChange([&](TFileOperation, const std::string& a, const std::string&) {
            ++delivered;
            if (closed && (how != 3 || slashed(a).compare(0, m_root.size() + 1, m_root + "/") == 0))
                ++late;
        });
        w->setActived(true);
        QVERIFY(QTest::qWaitFor([&] { return delivered > 100; }, WaitMs));
        closed = true;
        switch (how) {
        case 0:
            w->setActived(false);
            break;
        case 1:
            w->setOnChange(nullptr);
            break;
        case 2:
            w.reset();
            break;
        case 3:
            w->setWatchedDir(m_out);
            break;
        }
        QTest::qWait(100); // let changes go on happening while events are processed
        stop.store(true);
        churn.join();
        QVERIFY(workersGone(how == 3 ? 1 : 0));
        QCOMPARE(late, 0);
        if (how == 3) {
            Recorder rec;
            w->setOnChange(rec.handler());
            std::vector<Event> got;
            QVERIFY(touchFile(m_out + "/new"));
            QVERIFY(settle(*w, rec, m_out, got));
            QCOMPARE(describe(got, m_out + "/"), QStringList({"added new"}));
            w.reset();
        }
    }

    // A handler may re-configure its own watcher; the rest of the batch follows the new settings.
    void handlerReconfiguresMidBatch_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("expectedOld"); // events about m_root delivered in all
        QTest::newRow("pointed elsewhere") << 0 << 1;
        QTest::newRow("deactivated") << 1 << 1;
        QTest::newRow("handler removed") << 2 << 1;
        QTest::newRow("subtree switched off") << 3 << 30;
        QTest::newRow("filters changed") << 4 << 30;
    }
    void handlerReconfiguresMidBatch()
    {
        QFETCH(int, how);
        QFETCH(int, expectedOld);
        TFileSystemWatcher w;
        Recorder rec;
        int calls = 0;
        w.setWatchedDir(m_root);
        w.setOnChange([&](TFileOperation op, const std::string& a, const std::string& b) {
            rec.events.push_back(recorded(op, a, b));
            if (++calls != 1)
                return;
            switch (how) {
            case 0:
                w.setWatchedDir(m_out);
                break;
            case 1:
                w.setActived(false);
                break;
            case 2:
                w.setOnChange(nullptr);
                break;
            case 3:
                w.setWatchSubTree(false);
                break;
            case 4:
                w.setNotifyFilters({nfFileNameChange, nfWriteChange});
                break;
            }
        });
        w.setActived(true);
        // Made while the main thread is busy here, so they reach it as one batch.
        for (int i = 0; i < 30; ++i)
            QVERIFY(touchFile(m_root + "/b" + std::to_string(i)));
        QVERIFY(QTest::qWaitFor([&] { return calls >= 1; }, WaitMs));
        if (how == 0) {
            std::vector<Event> got;
            Recorder after;
            w.setOnChange(after.handler());
            QVERIFY(touchFile(m_out + "/there"));
            QVERIFY(settle(w, after, m_out, got));
            QCOMPARE(describe(got, m_out + "/"), QStringList({"added there"}));
        } else if (how >= 3) {
            std::vector<Event> got;
            QVERIFY(settle(w, rec, m_root, got));
            rec.events = got;
        } else {
            QVERIFY(workersGone(0));
        }
        const auto old = std::count_if(rec.events.begin(), rec.events.end(),
                                       [&](const Event& e) { return e.name1.rfind(m_root + "/", 0) == 0; });
        QCOMPARE(int(old), expectedOld);
        for (int i = 0; i < int(rec.events.size()); ++i)
            QCOMPARE(rec.events[i].name1, m_root + "/b" + std::to_string(i));
    }

    // A handler that runs a nested event loop (a modal box) does not see later changes overtake
    // earlier ones.
    void nestedLoopKeepsOrder()
    {
        TFileSystemWatcher w;
        Recorder rec;
        const int n = 200;
        bool nested = false;
        w.setWatchedDir(m_root);
        w.setOnChange([&](TFileOperation op, const std::string& a, const std::string& b) {
            rec.events.push_back(recorded(op, a, b));
            if (nested)
                return;
            nested = true;
            for (int i = n / 2; i < n; ++i)
                touchFile(m_root + "/n" + std::to_string(i));
            (void)QTest::qWaitFor([&] { return rec.events.size() >= std::size_t(n); }, WaitMs);
        });
        w.setActived(true);
        for (int i = 0; i < n / 2; ++i)
            QVERIFY(touchFile(m_root + "/n" + std::to_string(i)));
        QVERIFY(QTest::qWaitFor([&] { return rec.events.size() >= std::size_t(n); }, WaitMs));
        QCOMPARE(rec.events.size(), std::size_t(n));
        for (int i = 0; i < n; ++i)
            QCOMPARE(rec.events[i].name1, m_root + "/n" + std::to_string(i));
    }

    void handlerThrows()
    {
        TFileSystemWatcher w;
        int calls = 0;
        QStringList stopped;
        connect(&w, &TFileSystemWatcher::stopped, this,
                [&](const std::string& folder) { stopped << QString::fromStdString(folder); });
        w.setWatchedDir(m_root);
        w.setOnChange([&](TFileOperation, const std::string&, const std::string&) {
            ++calls;
            throw std::runtime_error("handler failed");
        });
#ifndef _WIN32
        StderrCapture stderrCapture;
#endif
        w.setActived(true);
        for (int i = 0; i < 10; ++i)
            QVERIFY(touchFile(m_root + "/x" + std::to_string(i)));
        QVERIFY(QTest::qWaitFor([&] { return calls >= 1; }, WaitMs));
        // The worker has ended by itself and said so, once; the watcher still holds it until it is
        // stopped.
        QVERIFY(workersGone(0));
        QVERIFY(w.hasWorker());
        QCOMPARE(stopped, QStringList{QString::fromStdString(m_root)});
#ifndef _WIN32
        QCOMPARE(QString::fromStdString(stderrCapture.text()),
                 "quiverel: stopped watching " + QString::fromStdString(m_root) +
                     ": a change handler failed: handler failed\n");
#endif
        QVERIFY(touchFile(m_root + "/later"));
        w.setWatchedDir(m_out); // reaches the ended worker harmlessly
        w.setWatchSubTree(false);
        w.setNotifyFilters({nfFileNameChange});
        QVERIFY(touchFile(m_out + "/later"));
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);

        // Off and on again: a new worker reports again.
        Recorder rec;
        w.setActived(false);
        QVERIFY(!w.hasWorker());
        w.setOnChange(rec.handler());
        w.setActived(true);
        std::vector<Event> got;
        QVERIFY(touchFile(m_out + "/again"));
        QVERIFY(settle(w, rec, m_out, got));
        QCOMPARE(describe(got, m_out + "/"), QStringList({"added again"}));
        QCOMPARE(calls, 1);
        QCOMPARE(stopped.size(), 1);
    }

    // The worker's wait fails (poll() refuses more descriptors than the limit allows): the worker
    // ends, says why on stderr once, and tells the watcher after the changes read before it.
    void waitFails()
    {
#ifdef _WIN32
        QSKIP("lowers the descriptor limit, which Windows has not");
#else
        TFileSystemWatcher w;
        Recorder rec;
        QStringList stopped;
        connect(&w, &TFileSystemWatcher::stopped, this,
                [&](const std::string& folder) { stopped << QString::fromStdString(folder); });
        w.setWatchedDir(m_root);
        w.setOnChange(rec.handler());
        w.setActived(true);
        std::vector<Event> got;
        QVERIFY(touchFile(m_root + "/before"));
        QVERIFY(settle(w, rec, m_root, got));
        QCOMPARE(describe(got, prefix()), QStringList({"added before"}));

        StderrCapture stderrCapture;
        rlimit saved;
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        {
            // The worker waits on two descriptors; a limit of one makes its next wait fail.
            struct Restore {
                rlimit limit;
                ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
            } restore{saved};
            rlimit low = saved;
            low.rlim_cur = 1;
            QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
            w.setNotifyFilters({nfFileNameChange}); // wakes the worker into its next wait
            for (int i = 0; i < 5000 && WatchWorker::liveWorkers() > 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QVERIFY(workersGone(0));
        QVERIFY(QTest::qWaitFor([&] { return !stopped.isEmpty(); }, WaitMs));
        QCOMPARE(stopped, QStringList{QString::fromStdString(m_root)});
        QCOMPARE(QString::fromStdString(stderrCapture.text()),
                 "quiverel: stopped watching " + QString::fromStdString(m_root) +
                     ": the wait for changes failed: Invalid argument\n");
        QVERIFY(w.Actived() && w.hasWorker());

        // Nothing more is reported; off and on again, a new worker is.
        QVERIFY(touchFile(m_root + "/unseen"));
        QCoreApplication::processEvents();
        w.setActived(false);
        w.setActived(true);
        QVERIFY(touchFile(m_root + "/again"));
        got.clear();
        QVERIFY(settle(w, rec, m_root, got));
        QCOMPARE(describe(got, prefix()), QStringList({"added again"}));
        QCOMPARE(stopped.size(), 1);
#endif
    }

    // Folders that cannot be watched: no event, no crash, an idle worker, and a later folder that
    // can be watched works.
    void unwatchableFolders_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("missing") << 0;
        QTest::newRow("a file") << 1;
        QTest::newRow("unreadable") << 2;
        QTest::newRow("below a file") << 3;
        QTest::newRow("name too long") << 4;
    }
    void unwatchableFolders()
    {
        QFETCH(int, how);
        std::string dir;
        bool dropRights = false;
        switch (how) {
        case 0:
            dir = m_base + "/missing";
            break;
        case 1:
            dir = m_base + "/file";
            QVERIFY(touchFile(dir));
            break;
        case 2:
#ifdef _WIN32
            QSKIP("Wine gives no folder that cannot be read");
#else
            // Root reads everything; the watch is made on this thread, so taking away its
            // file-system rights for that moment makes the folder really unreadable.
            dir = m_base + "/locked";
            QVERIFY(::mkdir(dir.c_str(), 0) == 0);
            QVERIFY(::chmod(m_base.c_str(), 0755) == 0);
            dropRights = ::geteuid() == 0;
#endif
            break;
        case 3:
            QVERIFY(touchFile(m_base + "/file"));
            dir = m_base + "/file/sub";
            break;
        case 4:
            dir = m_base + "/" + std::string(300, 'n');
            break;
        }
        TFileSystemWatcher w;
        Recorder rec;
        w.setWatchedDir(dir);
        w.setOnChange(rec.handler());
#ifndef _WIN32
        if (dropRights)
            ::setfsuid(65534);
#endif
        w.setActived(true);
#ifndef _WIN32
        if (dropRights)
            ::setfsuid(0);
#endif
        QVERIFY(w.hasWorker());
        if (dropRights)
            QVERIFY(touchFile(dir + "/inside"));
        QString why;
        QVERIFY2(workersBlocked(&why), qPrintable(why));
        QCOMPARE(rec.events.size(), std::size_t(0));

        w.setWatchedDir(m_root);
        std::vector<Event> got;
        QVERIFY(touchFile(m_root + "/works"));
        QVERIFY(settle(w, rec, m_root, got));
        QCOMPARE(describe(got, prefix()), QStringList({"added works"}));
#ifndef _WIN32
        if (how == 2)
            ::chmod(dir.c_str(), 0755);
#endif
    }

    // The watched folder itself goes away. Deleted: what is known is reported, then the worker
    // idles. Moved: it is still the folder that was set, and reports go on under that name.
    void watchedFolderGoesAway_data()
    {
        QTest::addColumn<bool>("moved");
        QTest::newRow("deleted") << false;
        QTest::newRow("moved away") << true;
    }
    void watchedFolderGoesAway()
    {
        QFETCH(bool, moved);
        const std::string dir = m_root + "/watched";
        QVERIFY(makeDirs(dir + "/sub"));
        QVERIFY(touchFile(dir + "/sub/f"));
        TFileSystemWatcher w;
        Recorder rec;
        w.setWatchedDir(dir);
        w.setOnChange(rec.handler());
        w.setActived(true);

        // A second watcher on the parent tells when the kernel has seen everything.
        TFileSystemWatcher witness;
        Recorder seen;
        witness.setWatchedDir(m_root);
        witness.setOnChange(seen.handler());
        witness.setActived(true);

        if (moved) {
            QVERIFY(moveEntry(dir, m_root + "/elsewhere"));
            QVERIFY(touchFile(m_root + "/elsewhere/sub/after"));
        } else {
            QVERIFY(removeTree(dir));
        }
        std::vector<Event> got;
        QVERIFY(settle(witness, seen, m_root, got));
        QString why;
        QVERIFY2(workersBlocked(&why), qPrintable(why));
        QCoreApplication::processEvents();
        if (moved)
            QCOMPARE(describe(rec.events, dir + "/"), QStringList({"added sub/after"}));
        else
            QCOMPARE(describe(rec.events, dir + "/"), QStringList({"removed sub/f", "removed sub"}));

        // Pointed at a folder that exists, it reports again.
        rec.events.clear();
        w.setWatchedDir(m_out);
        QVERIFY(touchFile(m_out + "/fresh"));
        QVERIFY(settle(w, rec, m_out, got));
        QCOMPARE(describe(got, m_out + "/"), QStringList({"added fresh"}));
    }

    void idleWorkerSleeps()
    {
        TFileSystemWatcher w;
        Recorder rec;
        start(w, rec);
        QVERIFY(touchFile(m_root + "/a"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), std::size_t(1), WaitMs);
        QString why;
        QVERIFY2(workersBlocked(&why), qPrintable(why));
    }

    // The kernel dropped events: one overflow event names the watched folder, and later changes
    // are reported as usual.
    void overflowIsReported()
    {
        TFileSystemWatcher w;
        Recorder rec;
        w.setWatchedDir(m_root);
        w.setNotifyFilters(filtersFromMask(0x13));
        w.setOnChange(rec.handler());
#ifdef _WIN32
        // The read buffer's size is taken when the folder is opened; restored at once after. Two short
        // records fit: a burst overflows it between two reads.
        DirectoryChangeSource::setBufferSizeForTests(64);
        w.setActived(true);
        DirectoryChangeSource::setBufferSizeForTests(0);
#else
        QFile limit("/proc/sys/fs/inotify/max_queued_events");
        if (!limit.open(QIODevice::ReadWrite))
            QSKIP("the kernel's event queue length cannot be changed here");
        const QByteArray saved = limit.readAll().trimmed();
        // The length is taken when the inotify instance is made; restored at once after.
        limit.seek(0);
        limit.write("4\n");
        limit.flush();
        w.setActived(true);
        limit.seek(0);
        limit.write(saved + "\n");
        limit.close();
#endif

        auto overflowSeen = [&] {
            return std::any_of(rec.events.begin(), rec.events.end(), [](const Event& e) { return e.op == foOverflow; });
        };
        for (int round = 0; round < 50 && !overflowSeen(); ++round) {
            for (int i = 0; i < 500; ++i)
                touchFile(m_root + "/o" + std::to_string(round) + "-" + std::to_string(i));
            (void)QTest::qWaitFor(overflowSeen, 200);
        }
        QVERIFY(overflowSeen());
        const auto it =
            std::find_if(rec.events.begin(), rec.events.end(), [](const Event& e) { return e.op == foOverflow; });
        QCOMPARE(it->name1, m_root);
        QVERIFY(it->name2.empty());

        // Reports go on; once the worker has read all that the kernel kept, a quiet folder gets
        // everything again (a change made while the short queue is still full is lost, rightly).
        QString why;
        QVERIFY2(workersBlocked(&why), qPrintable(why));
        std::vector<Event> got;
        QVERIFY(settle(w, rec, m_root, got));
        QVERIFY(touchFile(m_root + "/after"));
        QVERIFY(settle(w, rec, m_root, got));
        QCOMPARE(describe(got, prefix()), QStringList({"added after"}));
    }

    // More folders than the system lets one user watch, or no inotify instance left: one overflow
    // event for the watched folder says the log is incomplete, and with watches, the watched part
    // reports. Run in a user namespace of its own, whose limits can be lowered without touching
    // anyone else's.
    void watchLimit_data()
    {
        QTest::addColumn<QString>("limit");
        QTest::newRow("watches") << "max_inotify_watches";
        QTest::newRow("instances") << "max_inotify_instances";
    }
    void watchLimit()
    {
#ifdef _WIN32
        QSKIP("drives the inotify source or its limits");
#else
        QFETCH(QString, limit);
        for (int i = 0; i < 20; ++i)
            QVERIFY(makeDirs(m_root + "/d" + std::to_string(i)));
        int code = 0;
        QByteArray out;
        if (!runChild({"unshare", "-Ur", selfPath(), "--watch-limit-child", m_root, limit.toStdString()}, &code, &out))
            QSKIP("unshare is not available");
        if (code == 77)
            QSKIP(qPrintable("no user namespace with its own watch limit: " + out));
        QVERIFY2(code == 0, out.constData());
#endif
    }

    // The application object goes away while workers are still reading a busy folder: nothing
    // crashes, whether the watcher is destroyed afterwards or left to the end of the process.
    void applicationEndsFirst_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("watcher destroyed after the application") << "destroy";
        QTest::newRow("watcher still active at exit") << "leave";
    }
    void applicationEndsFirst()
    {
#ifdef _WIN32
        if (underWine())
            QSKIP("under Wine a thread of this process that changes the folder without a pause starves the "
                  "watch: nothing comes through within the wait (the stress suite's slower churn does)");
#endif
        QFETCH(QString, mode);
        int code = -1;
        QByteArray out;
        QVERIFY(runChild({selfPath(), "--exit-child", m_root, mode.toStdString()}, &code, &out));
        QVERIFY2(code == 0, out.constData());
    }

    void threadCreationFailure()
    {
#ifdef _WIN32
        QSKIP("lowers the descriptor limit, which Windows has not");
#else
        TFileSystemWatcher w;
        Recorder rec;
        w.setWatchedDir(m_root);
        w.setOnChange(rec.handler());
        // The lowest free descriptor becomes the limit, so the worker's wake-up cannot be made.
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(probe >= 0);
        ::close(probe);
        rlimit saved;
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        rlimit low = saved;
        low.rlim_cur = static_cast<rlim_t>(probe);
        QString message;
        try {
            // Restored while the exception unwinds, before anything else needs a descriptor.
            struct Restore {
                rlimit limit;
                ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
            } restore{saved};
            QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
            w.setActived(true);
        } catch (const std::runtime_error& e) {
            message = QString::fromLocal8Bit(e.what());
        }
        QCOMPARE(message, QStringLiteral("Wake-up event creation error: Too many open files"));
        QVERIFY(w.Actived());
        QVERIFY(!w.hasWorker());

        // The next start works.
        w.setActived(false);
        w.setActived(true);
        QVERIFY(w.hasWorker());
        std::vector<Event> got;
        QVERIFY(touchFile(m_root + "/ok"));
        QVERIFY(settle(w, rec, m_root, got));
        QCOMPARE(describe(got, prefix()), QStringList({"added ok"}));
#endif
    }

#ifdef _WIN32
    // The watcher's own names carry the system's separator, also inside the relative part.
    void separatorIsBackslash()
    {
        QVERIFY(makeDirs(m_root + "/sub"));
        TFileSystemWatcher w;
        std::vector<std::string> names;
        w.setWatchedDir(m_root);
        w.setOnChange([&](TFileOperation, const std::string& a, const std::string&) { names.push_back(a); });
        w.setActived(true);
        QVERIFY(touchFile(m_root + "/sub/new.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(names.size(), std::size_t(1), WaitMs);
        QCOMPARE(names[0], m_root + "\\sub\\new.txt");
    }
#endif
};

namespace {

#ifndef _WIN32
// The child of watchLimit(), inside its own user namespace.
int watchLimitChild(const char* dir, const std::string& which)
{
    const bool instances = which == "max_inotify_instances";
    QFile limit(QString::fromStdString("/proc/sys/user/" + which));
    if (!limit.open(QIODevice::WriteOnly) || limit.write(instances ? "0\n" : "8\n") < 0 || !limit.flush()) {
        std::fprintf(stderr, "cannot lower %s\n", which.c_str());
        return 77;
    }
    limit.close();
    int argc = 1;
    char name[] = "watch-limit-child";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const std::string root = dir;
    TFileSystemWatcher w;
    Recorder rec;
    w.setWatchedDir(root);
    w.setOnChange(rec.handler());
    w.setActived(true);
    std::vector<Event> got;
    if (instances) {
        // Nothing can be watched: the one event is all there is.
        if (!QTest::qWaitFor([&] { return !rec.events.empty(); }, WaitMs)) {
            std::fputs("no overflow event\n", stderr);
            return 1;
        }
        // The event was queued while the watcher started, with everything else that start found.
        const QStringList seen = describe(rec.events, root + "/");
        if (seen != QStringList({"overflow " + shown(root)})) {
            std::fprintf(stderr, "unexpected events: %s\n", qPrintable(seen.join(" | ")));
            return 1;
        }
        return 0;
    }
    touchFile(root + "/x");
    if (!settle(w, rec, root, got)) {
        std::fputs("the watched part reports nothing\n", stderr);
        return 1;
    }
    const QStringList seen = describe(got, root + "/");
    if (seen != QStringList({"overflow " + shown(root), "added x"})) {
        std::fprintf(stderr, "unexpected events: %s\n", qPrintable(seen.join(" | ")));
        return 1;
    }
    return 0;
}

#endif

// The child of applicationEndsFirst(): the application object is destroyed while a worker is busy.
int exitChild(const std::string& root, const std::string& mode)
{
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        for (int i = 0; !stop.load(); ++i) {
            const std::string p = root + "/e" + std::to_string(i % 100);
            touchFile(p);
            removeFile(p);
        }
    });
    static std::unique_ptr<TFileSystemWatcher> kept; // destroyed after main returns
    auto w = std::make_unique<TFileSystemWatcher>();
    int delivered = 0;
    {
        int argc = 1;
        char name[] = "exit-child";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        w->setWatchedDir(root);
        w->setOnChange([&](TFileOperation, const std::string&, const std::string&) { ++delivered; });
        w->setActived(true);
        if (!QTest::qWaitFor([&] { return delivered > 50; }, WaitMs)) {
            std::fputs("nothing delivered\n", stderr);
            return 1;
        }
    }
    // No application: the worker keeps reading, and its posts go nowhere.
    const int before = delivered;
    for (int i = 0; i < 2000; ++i)
        touchFile(root + "/after" + std::to_string(i % 10));
    stop.store(true);
    churn.join();
    if (delivered != before) {
        std::fputs("an event arrived without an application\n", stderr);
        return 1;
    }
    if (mode == "destroy") {
        w.reset();
        if (!QTest::qWaitFor([] { return WatchWorker::liveWorkers() == 0; }, WaitMs)) {
            std::fputs("the worker did not end\n", stderr);
            return 1;
        }
    } else {
        kept = std::move(w);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
#ifndef _WIN32
    if (argc == 4 && std::strcmp(argv[1], "--watch-limit-child") == 0)
        return watchLimitChild(argv[2], argv[3]);
#endif
    if (argc == 4 && std::strcmp(argv[1], "--exit-child") == 0)
        return exitChild(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    TestWatcher test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_watcher.moc"
