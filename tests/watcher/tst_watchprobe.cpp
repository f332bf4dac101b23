// The watch-probe tool, run as a program on a real folder.

#include "WatchTestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

class TestWatchProbe : public QObject {
    Q_OBJECT

private slots:
    void prints_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("expected"); // "@" stands for the watched folder
        QTest::newRow("default: subtree and 0x13")
            << QStringList() << QStringList{"touch a", "write a", "mv a b", "mkdir d", "touch d/e", "rm b"}
            << QStringList{"added\t@/a\t",    "modified\t@/a\t", "renamed\t@/a\t@/b", "added\t@/d\t",
                           "added\t@/d/e\t", "removed\t@/b\t"};
        QTest::newRow("no subtree") << QStringList{"--no-subtree"}
                                    << QStringList{"mkdir d", "touch d/e", "touch f"}
                                    << QStringList{"added\t@/d\t", "added\t@/f\t"};
        QTest::newRow("file names only") << QStringList{"--filters", "0x1"}
                                         << QStringList{"mkdir d", "touch f", "write f", "touch g"}
                                         << QStringList{"added\t@/f\t", "added\t@/g\t"};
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
        QVERIFY(QTest::qWaitFor([&] { return probe.readAllStandardError().contains("ready"); }, 30000));
        for (const QString& a : actions)
            QVERIFY2(wt::run(tmp.path().toStdString(), a), qPrintable(a));
        QByteArray out;
        const bool complete = QTest::qWaitFor(
            [&] {
                out += probe.readAllStandardOutput();
                return out.count('\n') >= expected.size();
            },
            30000);
        probe.terminate();
        QVERIFY(probe.waitForFinished(30000));
        out += probe.readAllStandardOutput();
        QVERIFY2(complete, out.constData());
        QStringList lines = QString::fromLocal8Bit(out).split('\n');
        QCOMPARE(lines.takeLast(), QString());
        QCOMPARE(lines, expected.replaceInStrings("@", tmp.path()));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
    }

    void rejectsBadArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no folder") << QStringList();
        QTest::newRow("unknown option") << QStringList{"--bogus", "/tmp"};
        QTest::newRow("mask bit of no filter") << QStringList{"--filters", "0x80", "/tmp"};
        QTest::newRow("mask not a number") << QStringList{"--filters", "lots", "/tmp"};
        QTest::newRow("two folders") << QStringList{"/tmp", "/var"};
    }
    void rejectsBadArguments()
    {
        QFETCH(QStringList, args);
        QProcess probe;
        probe.start(WATCH_PROBE, args);
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 2);
        QVERIFY(probe.readAllStandardError().startsWith("usage:"));
    }
};

QTEST_GUILESS_MAIN(TestWatchProbe)
#include "tst_watchprobe.moc"
