// How a change source is drained (platform/SourceDrive.h), step by step, with a real inotify
// source on a real folder. Every read takes one event only, so that the steps can be told apart:
// a rename's old name then ends a read and is held, as it is when a burst fills the buffer.
#include "platform/SourceDrive.h"
#include "platform/linux/inotify/InotifySource.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

QString describe(const std::vector<ChangeRecord>& records)
{
    QStringList seen;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ChangeRecord& r = records[i];
        const QString name = QString::fromStdString(r.name);
        if (r.action == caOldName && i + 1 < records.size() && records[i + 1].action == caNewName)
            seen << "renamed " + name + ' ' + QString::fromStdString(records[++i].name);
        else if (r.action == caAdded)
            seen << "added " + name;
        else if (r.action == caRemoved)
            seen << "removed " + name;
        else
            seen << QString::number(r.action) + ' ' + name;
    }
    return seen.join(", ");
}

const char* stepName(DriveStep step)
{
    switch (step) {
    case DriveStep::Read:
        return "read";
    case DriveStep::Waited:
        return "waited";
    case DriveStep::Settled:
        return "settled";
    case DriveStep::Looked:
        return "looked";
    case DriveStep::Done:
        return "done";
    }
    return "?";
}

} // namespace

class TestSourceDrive : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    int m_serial = 0;
    QString m_root;    // watched
    QString m_outside; // beside it, not watched
    std::unique_ptr<InotifySource> m_source;

    static bool make(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly);
    }
    static bool move(const QString& from, const QString& to)
    {
        return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    }
    // "make N" in the watched folder, "rename A B" within it, "in N" from beside it, "out N" to there.
    bool change(const QString& what)
    {
        const QStringList w = what.split(' ');
        if (w[0] == "make")
            return make(m_root + '/' + w[1]);
        if (w[0] == "rename")
            return move(m_root + '/' + w[1], m_root + '/' + w[2]);
        if (w[0] == "in")
            return move(m_outside + '/' + w[1], m_root + '/' + w[1]);
        if (w[0] == "out")
            return move(m_root + '/' + w[1], m_outside + '/' + w[1]);
        return false;
    }
    // How a turn stops the drain: before it runs its step, or once its step has run.
    enum class Stop { BeforeStep, AfterStep };
    // Runs one drain; each step is listed with the records it brought. With stopAfter >= 0, the
    // drain is stopped once that many steps have run.
    QStringList drain(int stopAfter = -1, Stop how = Stop::BeforeStep)
    {
        QStringList steps;
        std::vector<ChangeRecord> records;
        drainSource(records, [&](DriveRun& run) {
            if (how == Stop::BeforeStep && stopAfter >= 0 && steps.size() >= stopAfter)
                return false;
            QString line = stepName(run(*m_source));
            if (!records.empty())
                line += ": " + describe(records);
            records.clear();
            steps << line;
            return how == Stop::BeforeStep || stopAfter < 0 || steps.size() < stopAfter;
        });
        return steps;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // An event with a name of up to 15 bytes takes 32.
        InotifySource::setReadLimitForTests(32);
    }
    void cleanupTestCase() { InotifySource::setReadLimitForTests(0); }
    void init()
    {
        m_root = m_tmp.filePath("watched" + QString::number(++m_serial));
        m_outside = m_root + "-outside";
        QVERIFY(QDir().mkpath(m_root));
        QVERIFY(QDir().mkpath(m_outside));
        QVERIFY(make(m_root + "/a"));
        QVERIFY(make(m_outside + "/c"));
        std::vector<ChangeRecord> none;
        // The names of files and folders, in the watched folder only.
        m_source = std::make_unique<InotifySource>(QFile::encodeName(m_root).toStdString() + "/", false, 0x03, 1, none);
        QVERIFY(m_source->watching());
        QVERIFY(none.empty());
    }
    void cleanup() { m_source.reset(); }

    // Every change is queued before the drain begins. Held events are settled only once a read
    // found the queue empty; a rename split across two reads is still one rename (the renames that
    // end a read are held whole and read again with the next, where a reverse rename may follow).
    void steps_data()
    {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("made") << QStringList{"make b"} << QStringList{"read: added b", "done"};
        QTest::newRow("moved in") << QStringList{"in c"} << QStringList{"read: added c", "done"};
        QTest::newRow("renamed") << QStringList{"rename a b"}
                                 << QStringList{"read", "read", "settled: renamed a b", "done"};
        QTest::newRow("moved out") << QStringList{"out a"} << QStringList{"read", "settled: removed a", "done"};
        QTest::newRow("moved out, then made")
            << QStringList{"out a", "make b"} << QStringList{"read", "read: removed a, added b", "done"};
    }
    void steps()
    {
        QFETCH(QStringList, changes);
        QFETCH(QStringList, expected);
        for (const QString& c : changes)
            QVERIFY2(change(c), qPrintable(c));
        const QStringList got = drain();
        QVERIFY2(got == expected, qPrintable(got.join(" / ")));
        // Nothing is left behind.
        QVERIFY(!m_source->holdsEvents());
        QVERIFY(!m_source->waitReadable(0));
    }

    // With the last-access filter, a drain of an idle queue ends: the source's look at the empty
    // queue brings something to read only when it listed a folder, whose own accesses it reads
    // next. (It once said so always, and a drain with that filter never ended.)
    void accessFilterEnds_data()
    {
        QTest::addColumn<bool>("subTree");
        QTest::newRow("the folder alone") << false;
        QTest::newRow("with its subfolders") << true;
    }
    void accessFilterEnds()
    {
        QFETCH(bool, subTree);
        QVERIFY(QDir().mkpath(m_root + "/sub"));
        std::vector<ChangeRecord> none;
        m_source =
            std::make_unique<InotifySource>(QFile::encodeName(m_root).toStdString() + "/", subTree, 0x20, 1, none);
        QVERIFY(m_source->watching());
        QFile a(m_root + "/a");
        QVERIFY(a.open(QIODevice::ReadOnly));
        a.readAll();
        a.close();
        QStringList steps;
        std::vector<ChangeRecord> records;
        drainSource(records, [&](DriveRun& run) {
            steps << stepName(run(*m_source));
            records.clear();
            return steps.size() < 20;
        });
        QVERIFY2(steps.last() == QStringLiteral("done"), qPrintable(steps.join(", ")));
    }

    // A turn that stops the drain, before its step or once the step has run, leaves the rest
    // queued and held events held: the next drain goes on from there, and nothing is lost or told
    // twice.
    void stopBetweenSteps_data()
    {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<int>("stopAfter");
        QTest::addColumn<bool>("afterStep"); // the turn of the last step run stops the drain
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        const QStringList three{"make b", "rename a d", "make e"};
        QTest::newRow("before the first step")
            << three << 0 << false << QStringList()
            << QStringList{"read: added b", "read", "read", "read: renamed a d, added e", "done"};
        for (const bool afterStep : {false, true}) {
            const char* const by = afterStep ? "its turn" : "the next turn";
            QTest::addRow("after one read, by %s", by)
                << three << 1 << afterStep << QStringList{"read: added b"}
                << QStringList{"read", "read", "read: renamed a d, added e", "done"};
            QTest::addRow("with an old name held, by %s", by)
                << three << 2 << afterStep << QStringList{"read: added b", "read"}
                << QStringList{"read", "read: renamed a d, added e", "done"};
            QTest::addRow("with a move out held, by %s", by)
                << QStringList{"out a"} << 1 << afterStep << QStringList{"read"}
                << QStringList{"settled: removed a", "done"};
        }
    }
    void stopBetweenSteps()
    {
        QFETCH(QStringList, changes);
        QFETCH(int, stopAfter);
        QFETCH(bool, afterStep);
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        for (const QString& c : changes)
            QVERIFY2(change(c), qPrintable(c));
        QCOMPARE(drain(stopAfter, afterStep ? Stop::AfterStep : Stop::BeforeStep), first);
        QVERIFY(m_source->waitReadable(0) || m_source->holdsEvents());
        const QStringList rest = drain();
        QVERIFY2(rest == second, qPrintable(rest.join(" / ")));
    }
};

QTEST_GUILESS_MAIN(TestSourceDrive)
#include "tst_sourcedrive.moc"
