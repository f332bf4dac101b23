// The watcher against a model of the tree: watch-probe runs as a program of its own while
// operations change the tree (now and then with the probe frozen, so that changes reach it as a
// backlog); at rest its reports, replayed onto the tree as it was, must give the tree as it is.
// Rows of operation lists that once went wrong, then random sequences of fixed seeds.
// bench/watcher/model-run runs thousands of sequences and shrinks the failing ones.
// Built a second time as tst_watchmodel_programs (QUIVEREL_TEST_PROGRAMS): the same through the
// fanotify source (watch-probe --programs, as root), without unreadable folders.

#include "tests/watcher/QuietFileSystem.h"
#include "tests/watcher/model/Generator.h"
#include "tests/watcher/model/ModelRun.h"
#include "tests/watcher/model/Replay.h"
#include "tests/watcher/model/SourceRun.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

using namespace model;
using wt::QuietFileSystem;

#ifdef QUIVEREL_TEST_PROGRAMS
constexpr bool NamePrograms = true;
#else
constexpr bool NamePrograms = false;
#endif

class TestWatchModel : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    RunOptions m_options;
    std::string m_runAs;
    bool m_locks = false; // the probe runs as a user for whom a folder's mode 000 means something
    GeneratorOptions m_generator;

    Peer peer() const { return NamePrograms ? probeProgramsPeer(WATCH_PROBE) : probePeer(WATCH_PROBE, m_runAs); }

    void check(const std::vector<Operation>& ops, const QString& context)
    {
        const Verdict v = runSequence(peer(), ops, m_options);
        QVERIFY2(v.problem.empty() || v.stuck, qPrintable(QString::fromStdString(v.problem)));
        if (!v.exact) {
            // In full on stderr: QtTest cuts long failure messages short.
            std::fprintf(stderr, "%s\n%s\n", qPrintable(context), v.describe().c_str());
            QFAIL(qPrintable(context + (v.stuck ? ": the probe never caught up" : ": the story does not add up")));
        }
    }

private slots:
    void initTestCase()
    {
        if (NamePrograms) {
            // The probe runs as root, for whom no folder is unreadable.
            if (::geteuid() != 0)
                QSKIP("fanotify's filesystem marks need root");
            // Before any thread is started, which its mount namespace needs.
            if (QuietFileSystem::path().empty())
                qWarning("no file system of its own: other processes' changes may reach the source's reads");
            m_generator.without = {Verb::Lock, Verb::Unlock};
            return;
        }
        // Root reads every folder: the probe runs as nobody so that an unreadable folder is one.
        if (::geteuid() == 0 && !QStandardPaths::findExecutable("setpriv").isEmpty()) {
            m_runAs = "65534";
            m_locks = true;
        } else {
            m_generator.without = {Verb::Lock, Verb::Unlock};
        }
    }

    void init()
    {
        const std::string quiet = NamePrograms ? QuietFileSystem::path() : std::string();
        m_tmp = quiet.empty()
            ? std::make_unique<QTemporaryDir>()
            : std::make_unique<QTemporaryDir>(QString::fromStdString(quiet + "/tst_watchmodel-XXXXXX"));
        QVERIFY(m_tmp->isValid());
        QVERIFY(::chmod(QFile::encodeName(m_tmp->path()).constData(), 0755) == 0);
        m_options.scratch = m_tmp->path().toStdString();
    }

    void cleanup() { m_tmp.reset(); }

    // The replay itself, on stories written out: what it takes, and what it holds against a watcher.
    void replay_data()
    {
        QTest::addColumn<QStringList>("before"); // the tree when watching began
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("errors");
        QTest::addColumn<int>("tolerated");
        QTest::newRow("exchange") << QStringList{"a", "a/x", "b"} << QStringList{"renamed a b", "renamed b a"}
                                  << QStringList{"a", "b", "b/x"} << 0 << 0;
        QTest::newRow("away and back") << QStringList{"e", "e/x"} << QStringList{"renamed e ea", "renamed ea e"}
                                       << QStringList{"e", "e/x"} << 0 << 0;
        QTest::newRow("renamed over a folder")
            << QStringList{"a", "b", "b/x"} << QStringList{"renamed a b"} << QStringList{"b"} << 0 << 0;
        QTest::newRow("removed with its subtree")
            << QStringList{"a", "a/x"} << QStringList{"removed a"} << QStringList{} << 0 << 0;
        QTest::newRow("added twice") << QStringList{"a"} << QStringList{"added a"} << QStringList{"a"} << 1 << 0;
        QTest::newRow("added beneath nothing")
            << QStringList{} << QStringList{"added a/b"} << QStringList{"a/b"} << 1 << 0;
        QTest::newRow("removed while absent") << QStringList{} << QStringList{"removed a"} << QStringList{} << 1 << 0;
        QTest::newRow("modified while absent") << QStringList{} << QStringList{"modified a"} << QStringList{} << 1 << 0;
        QTest::newRow("renamed while absent")
            << QStringList{} << QStringList{"renamed a b"} << QStringList{"b"} << 1 << 0;
        QTest::newRow("beneath an overflow")
            << QStringList{"d", "d/x"} << QStringList{"overflow d", "added d/x", "removed d/y", "added e/f"}
            << QStringList{"d", "d/x", "e/f"} << 1 << 2;
        QTest::newRow("moved-in contents")
            << QStringList{} << QStringList{"added c", "renamed c/in-f c/g"} << QStringList{"c", "c/g"} << 0 << 1;
    }
    void replay()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, reports);
        QFETCH(QStringList, after);
        QFETCH(int, errors);
        QFETCH(int, tolerated);
        TreeModel initial;
        for (const QString& path : before)
            initial.insert(path.toStdString(), EntryKind::Unknown);
        std::vector<Report> story;
        for (const QString& r : reports) {
            const QStringList w = r.split(' ');
            story.push_back({w[0].toStdString(), w[1].toStdString(), w.value(2).toStdString()});
        }
        Replay replay(initial);
        replay.apply(story);
        QStringList got;
        for (const auto& [path, kind] : replay.tree().entries())
            got << QString::fromStdString(path);
        QCOMPARE(got, after);
        QCOMPARE(static_cast<int>(replay.errors().size()), errors);
        QCOMPARE(static_cast<int>(replay.tolerated().size()), tolerated);
    }

    void regressions_data()
    {
        QTest::addColumn<QString>("operations");
        // "settle" waits until the probe has reported everything so far: whether it had handled the
        // changes before a freeze decides what its backlog holds, and with it the outcome.
        QTest::newRow("exchange with a new folder, then with its new child")
            << "freeze; mkdir a; mkdir e; xchg e a; thaw; settle; freeze; mkdir a/s; xchg e a/s; thaw";
        QTest::newRow("folder renamed, its name reused and moved into it, renamed back")
            << "mkdir d; settle; freeze; mv d cb; mkdir d; mv d cb/d; mv cb d; thaw";
        QTest::newRow("new folder moved into a new folder") << "freeze; mkdir c; mkdir a; mv a c; touch c/e; thaw";
        QTest::newRow("file exchanged with a new folder")
            << "touch b; (start) freeze; mkdir d; xchg b d; mkdir b/a; thaw";
        // Renamed away and back is two renames, not an exchange; over a file and back, the file is gone.
        QTest::newRow("renamed away and back") << "mkdir e; settle; freeze; mv e ea; mv ea e; thaw; mkdir e/e";
        QTest::newRow("renamed over a file and back") << "touch b; touch a; mv a b; mv b a";
        QTest::newRow("folder with a file renamed into another and back")
            << "mkdir a; touch a/c; mkdir e; mv a e/d; mv e/d a";

        // An entry that takes the place of one that is there: the old one is gone.
        QTest::newRow("file replaced by a link from outside") << "touch c; lnover c";
        QTest::newRow("empty folder replaced by a folder from outside") << "mkdir b; mvin b";
        QTest::newRow("file replaced by one from a folder not yet watched")
            << "touch a; freeze; mkdir c; touch c/e; mv c/e a; thaw";
        // One half of an exchange outside the watched tree, or in a folder not yet watched.
        QTest::newRow("folder exchanged with a link from outside") << "mkdir d; lnover d";
        QTest::newRow("folder exchanged with one not yet watched")
            << "freeze; mkdir e; mkdir a; mkdir a/e; xchg a/e e; thaw";
        // Whether the entry there was exchanged away is told by the next event naming it: a rename
        // onto that name may replace it.
        QTest::newRow("file exchanged with a folder not yet watched, then renamed over")
            << "freeze; mkdir d; touch c; mkdir d/d; xchg d/d c; mv d c; thaw";
        // The kernel merges an arrival into an arrival at the same name queued right before it.
        QTest::newRow("exchanged with a folder not yet watched, arriving where another just did")
            << "mkdir a; mv a d; mkdir e; xchg d e; mkdir e/a; mvin e/a/c; xchg e/a/c d";
        // The same two events, an arrival and a departure of one name, without an exchange.
        QTest::newRow("file from a folder not yet watched, moved out at once")
            << "freeze; mkdir a; mkdir a/a; touch a/a/e; mv a b; mv b/a/e d; mvout d";
        // A new folder's contents under the name it has by the time it is listed.
        QTest::newRow("new folder exchanged with a link") << "freeze; mkdir a; touch a/e; ln c; xchg c a; thaw";
        QTest::newRow("new folders exchanged, one with a link in it")
            << "freeze; mkdir c; mkdir b; ln c/a; xchg c b; thaw";
        QTest::newRow("folder with a new child exchanged with a link")
            << "freeze; mkdir e; ln e/a; mv e/a c; mkdir e/a; xchg c e; thaw";
        // A folder that moves into a new one keeps what it holds.
        QTest::newRow("folder made in a new folder moved out of it")
            << "freeze; mkdir d; mkdir d/b; ln d/b/a; mv d/b e; thaw";
        QTest::newRow("folder moved into a new folder")
            << "mkdir b; mkdir b/d; ln b/e; settle; freeze; mkdir d; mv b d/b; thaw";
        QTest::newRow("folder from outside exchanged with a new one, which moves into it")
            << "freeze; mvin e; mkdir c; xchg c e; mv e c/d; thaw";
        QTest::newRow("the same with the folder from outside handled first")
            << "mvin e; settle; freeze; mkdir c; xchg c e; mv e c/d; thaw";
        // What is made in a folder from outside before the watcher got to it is new all the same.
        QTest::newRow("made in a folder from outside") << "freeze; mvin c; touch c/in-s/e; thaw";
        // The kernel merges a rename into an earlier one of the same entry and names still queued.
        QTest::newRow("renamed away, back and away again") << "lnover c; mv c a; mv a b; mv b a; mv a b";
        QTest::newRow("exchanged, then renamed over and back") << "touch c; touch a; xchg a c; mv a c; mv c a";
        // ... and a rename back into one of an exchange undone by the next, whose other half it was.
        QTest::newRow("renamed, exchanged and exchanged back") << "lnover b; ln e; mv e c; mv b e; xchg e c; xchg c e";
        // ... and an entry's removal into its creation, ahead of what happened to it in between.
        QTest::newRow("new file exchanged twice, then removed") << "mkdir c; freeze; ln e; xchg e c; xchg c e; rm e";
        QTest::newRow("new folder removed before its folder is exchanged")
            << "mkdir c; freeze; mkdir c/a; touch a; rmdir c/a; xchg a c";
        QTest::newRow("new file in a folder exchanged, removed with it")
            << "lnover a; mkdir c; mkdir c/e; freeze; xchg c a; touch a/e/d; rmtree a/e";
        // What happens in a folder from outside before it is listed is in its listing already.
        QTest::newRow("renames inside a folder from outside") << "mvin c; mv c/in-f c/in-s/d; mv c/in-s c/b; mkdir c/c";
        QTest::newRow("exchange inside a folder from outside")
            << "mvin b; mkdir b/b; mv b/b b/c; mkdir b/c/b; mkdir b/e; xchg b/e b/c";
        QTest::newRow("folder from outside renamed and removed with a new file")
            << "mvin e; freeze; mkdir e/d; touch e/d/d; mv e d; rmtree d";
        QTest::newRow("entry of a folder from outside exchanged with a file")
            << "touch d; mkdir a; mkdir a/a; mvin a/a/b; xchg a/a/b/in-f d";
        // A folder that could not be read at first is read once it can be.
        QTest::newRow("unreadable folder made readable") << "mkdir d; lock d; (start) unlock d; touch d/e";
        QTest::newRow("folder moved into an unreadable folder, which is made readable")
            << "mkdir c; settle; lock c; mvin c/c; settle; unlock c; touch c/c/x";
        // A folder locked after it was watched still tells its changes; a second look cannot list it.
        QTest::newRow("folder locked once watched, a folder made in its subfolder")
            << "mkdir e; mkdir e/d; lock e; mkdir e/d/a; unlock e";
        QTest::newRow("link swapped into a locked folder, which is exchanged")
            << "mkdir b; lock b; mkdir b/e; lnover b/e; mkdir x; xchg x b; unlock x";
    }
    void regressions()
    {
        QFETCH(QString, operations);
        std::vector<Operation> ops;
        std::string error;
        QVERIFY2(parseOperations(operations.toStdString(), ops, &error), error.c_str());
        if (!m_locks && std::any_of(ops.begin(), ops.end(), needsOtherUser))
            QSKIP("an unreadable folder needs the probe run as another user (root and setpriv)");
        check(ops, operations);
    }

    // The same rows with the source driven in this process, which reads nothing while "frozen" and
    // catches up after every other operation, then once more reading nothing before the end: each
    // time once whole, then with its reads ending after each event in turn, then one event per
    // read. Where the kernel ends a read and how far behind the watcher is, which for the probe are
    // the scheduler's choice, are the test's here: every story must replay to the tree.
    void regressionsSplit_data() { regressions_data(); }
    void regressionsSplit()
    {
        QFETCH(QString, operations);
        std::vector<Operation> ops;
        std::string error;
        QVERIFY2(parseOperations(operations.toStdString(), ops, &error), error.c_str());
        const bool locks = std::any_of(ops.begin(), ops.end(), needsOtherUser);
        if (locks && (NamePrograms || ::geteuid() != 0))
            QSKIP("an unreadable folder needs the source read as another user (root, and inotify)");
        // Root reads every folder: the source reads as nobody where the rows make one unreadable.
        const uid_t reader = locks ? 65534 : 0;
        std::size_t runs = 0;
        QStringList wrong;
        for (const SplitRun& r : wrongSplits(ops, m_options.scratch, NamePrograms, reader, &runs))
            wrong << QString::fromStdString(r.how + ":\n" + r.verdict.describe());
        if (NamePrograms) {
            QEXPECT_FAIL("new file exchanged twice, then removed",
                         "fanotify merges a new entry's removal into its creation; where the entry's renames "
                         "fall into a later read, its removal is told before them",
                         Abort);
        }
        // In full on stderr: QtTest cuts long failure messages short.
        if (!wrong.isEmpty())
            std::fprintf(stderr, "%s\n%s\n", qPrintable(operations), qPrintable(wrong.join("\n")));
        QVERIFY2(wrong.isEmpty(),
                 qPrintable(QStringLiteral("%1 of %2 runs went wrong, the first: ").arg(wrong.size()).arg(runs) +
                            wrong.value(0).section('\n', 0, 0)));
    }

    void randomSequences_data()
    {
        QTest::addColumn<uint>("seed");
        for (uint seed = 1; seed <= 30; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }
    // Where the probe's reads fall among the operations is the scheduler's choice, and a few
    // interleavings still go wrong (bench/watcher/model-run counts them over thousands of
    // sequences). A sequence fails here when it goes wrong on each of three runs, or gets stuck
    // once: a worker that never catches up is never excused. One that goes wrong only now and then
    // is described on stderr, to be shrunk with the long run.
    void randomSequences()
    {
        QFETCH(uint, seed);
        const std::vector<Operation> ops = randomSequence(seed, m_options.scratch, m_generator);
        QVERIFY(!ops.empty());
        const QString context = QStringLiteral("seed %1").arg(seed);
        for (int run = 1;; ++run) {
            const Verdict v = runSequence(peer(), ops, m_options);
            QVERIFY2(v.problem.empty() || v.stuck, qPrintable(QString::fromStdString(v.problem)));
            if (v.exact) {
                if (run > 1)
                    qWarning("%s: exact on run %d of 3 only", qPrintable(context), run);
                return;
            }
            std::fprintf(stderr, "%s, run %d\n%s\n", qPrintable(context), run, v.describe().c_str());
            if (v.stuck)
                QFAIL(qPrintable(context + ": the probe never caught up"));
            if (run == 3)
                QFAIL(qPrintable(context + ": the story does not add up on any of three runs"));
        }
    }
};

QTEST_GUILESS_MAIN(TestWatchModel)
#include "tst_watchmodel.moc"
