// The watch-probe tool, run as a program on a real folder.

#include "tests/watcher/WatchTestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

// Runs the watch-probe program on a temporary folder, makes changes there through wt::run and
// compares the tab-separated lines it prints on stdout with each row's expected list. Before any
// action, the test waits for "ready" on stderr. It then reads stdout until enough lines have
// arrived, terminates the probe and requires a normal exit with code 0. A second table gives bad
// command lines and requires exit code 2 and a given start of stderr.
class TestWatchProbe : public QObject {
    Q_OBJECT

private slots:
    void prints_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("expected"); // "@" stands for the watched folder
        // Each expected line has three tab-separated fields; the third is empty except for a
        // rename, where it holds the new path.
        QTest::newRow("default: subtree and 0x13")
            << QStringList() << QStringList{"touch a", "write a", "mv a b", "mkdir d", "touch d/e", "rm b"}
            << QStringList{"added\t@/a\t", "modified\t@/a\t", "renamed\t@/a\t@/b",
                           "added\t@/d\t", "added\t@/d/e\t",  "removed\t@/b\t"};
        // Without the subtree, d/e inside the new folder is not expected; only entries directly in
        // the watched folder are.
        QTest::newRow("no subtree") << QStringList{"--no-subtree"} << QStringList{"mkdir d", "touch d/e", "touch f"}
                                    << QStringList{"added\t@/d\t", "added\t@/f\t"};
        // Under this mask neither the folder d nor the write to f is expected, only the creation
        // of the two files.
        QTest::newRow("file names only") << QStringList{"--filters", "0x1"}
                                         << QStringList{"mkdir d", "touch f", "write f", "touch g"}
                                         << QStringList{"added\t@/f\t", "added\t@/g\t"};
        // A name cannot break or forge a line: it is escaped as the log escapes it.
        QTest::newRow("names escaped as in the log")
            << QStringList() << QStringList{"touch new\nline", "touch tab\tbed", "touch back\\slash"}
            << QStringList{"added\t@/new\\nline\t", "added\t@/tab\\tbed\t", "added\t@/back\\\\slash\t"};
    }
    void prints()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, actions);
        QFETCH(QStringList, expected);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QProcess probe;
        probe.start(WATCH_PROBE, args << tmp.path());
        QVERIFY(probe.waitForStarted());
        // The actions wait for this, so no change is made before the probe reports it is ready.
        QVERIFY(QTest::qWaitFor([&] { return probe.readAllStandardError().contains("ready"); }, 30000));
        for (const QString& a : actions)
            QVERIFY2(wt::run(tmp.path().toStdString(), a), qPrintable(a));
        QByteArray out;
        const bool complete = QTest::qWaitFor(
            [&] {
                // Output is collected across polls, because each read drains what has arrived so
                // far.
                out += probe.readAllStandardOutput();
                // For example, the default row's six expected lines need six newline characters.
                return out.count('\n') >= expected.size();
            },
            30000);
        probe.terminate();
        QVERIFY(probe.waitForFinished(30000));
        // Reading again after exit catches lines printed late, so extra events fail the comparison
        // below.
        out += probe.readAllStandardOutput();
        QVERIFY2(complete, out.constData());
        QStringList lines = QString::fromLocal8Bit(out).split('\n');
        // Complete output ends in a newline, so the split leaves one empty last element.
        QCOMPARE(lines.takeLast(), QString());
        // replaceInStrings changes expected in place, putting the real temporary path where "@"
        // stands.
        QCOMPARE(lines, expected.replaceInStrings("@", tmp.path()));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
    }

    void rejectsBadArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("message"); // what stderr starts with
        QTest::newRow("no folder") << QStringList() << QByteArray("usage:");
        QTest::newRow("unknown option") << QStringList{"--bogus", "/tmp"} << QByteArray("usage:");
        QTest::newRow("mask bit of no filter") << QStringList{"--filters", "0x80", "/tmp"} << QByteArray("usage:");
        QTest::newRow("mask not a number") << QStringList{"--filters", "lots", "/tmp"} << QByteArray("usage:");
        QTest::newRow("empty mask") << QStringList{"--filters", "", "/tmp"}
                                    << QByteArray("watch-probe: --filters needs a mask, for instance 0x13\nusage:");
        QTest::newRow("two folders") << QStringList{"/tmp", "/var"} << QByteArray("usage:");
    }
    void rejectsBadArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, message);
        QProcess probe;
        probe.start(WATCH_PROBE, args);
        QVERIFY(probe.waitForFinished(30000));
        // Every row here must end with exit code 2, whatever the message.
        QCOMPARE(probe.exitCode(), 2);
        const QByteArray err = probe.readAllStandardError();
        QVERIFY2(err.startsWith(message), err.constData());
    }
};

QTEST_GUILESS_MAIN(TestWatchProbe)
#include "tst_watchprobe.moc"
