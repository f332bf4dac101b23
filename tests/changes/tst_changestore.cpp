// The store of kept changes: each record gives back exactly what was added, and draws the line the
// log showed when it came.

#include "changes/ChangeLines.h"
#include "changes/ChangeStore.h"

#include <QSignalSpy>
#include <QTest>

#include <string>

// Lets RecordKind be a column type in QTest data.
Q_DECLARE_METATYPE(RecordKind)

namespace {

// watcher is left at its default, so a test that cares sets it afterwards.
ChangeStore::Change change(std::string_view name1, RecordKind kind = RecordKind::Added, qint64 time = 0,
                           std::string_view name2 = {}, const ChangeProgram* program = nullptr, bool own = false)
{
    ChangeStore::Change c;
    c.utcMSecs = time;
    c.kind = kind;
    c.name1 = name1;
    c.name2 = name2;
    c.program = program;
    c.own = own;
    return c;
}

} // namespace

class TestChangeStore : public QObject {
    Q_OBJECT
private slots:
    void namesComeBackExactly_data();
    void namesComeBackExactly();
    void programsAreKeptOncePerProgram();
    void linesAreTheLogsOwn_data();
    void linesAreTheLogsOwn();
    void burstIsAnnouncedOnceAndClearForgetsAll();
    void manyRecordsCrossBlocks();
};

void TestChangeStore::namesComeBackExactly_data()
{
    QTest::addColumn<QByteArray>("name1");
    QTest::addColumn<QByteArray>("name2");
    QTest::addColumn<QByteArray>("folder1");
    // folder1 is the first name up to and including its last separator.
    QTest::newRow("file in a folder") << QByteArray("/w/sub/a.txt") << QByteArray() << QByteArray("/w/sub/");
    QTest::newRow("the root itself") << QByteArray("/") << QByteArray() << QByteArray("/");
    QTest::newRow("entry of the root") << QByteArray("/etc") << QByteArray() << QByteArray("/");
    // A name with no separator has an empty folder.
    QTest::newRow("notice text without separator") << QByteArray("boom") << QByteArray("12") << QByteArray();
    QTest::newRow("rename") << QByteArray("/w/old") << QByteArray("/w/d/new") << QByteArray("/w/");
    QTest::newRow("invalid UTF-8 and a line break")
        << QByteArray("/w/\xff\xfe\nx") << QByteArray("/w/\x01") << QByteArray("/w/");
    // 3 << 20 is 3,145,728 bytes of name after the folder.
    QTest::newRow("long name past a block")
        << QByteArray("/w/" + QByteArray(3 << 20, 'n')) << QByteArray() << QByteArray("/w/");
    // The folder ends at the last separator even when a NUL comes earlier; the explicit lengths
    // keep the NULs in both arrays.
    QTest::newRow("names holding NUL") << QByteArray("/p/a\0/q/b", 9) << QByteArray() << QByteArray("/p/a\0/q/", 8);
}

void TestChangeStore::namesComeBackExactly()
{
    QFETCH(QByteArray, name1);
    QFETCH(QByteArray, name2);
    QFETCH(QByteArray, folder1);
    ChangeStore store;
    // Something before it, so that the record does not sit at the start of every block.
    store.add(change("/x/y", RecordKind::Added, 1));
    // Two names make it a rename, one a removal, so both one-name and two-name records are read
    // back.
    ChangeStore::Change second = change(std::string_view(name1.data(), name1.size()),
                                        name2.isEmpty() ? RecordKind::Removed : RecordKind::Renamed, 2,
                                        std::string_view(name2.data(), name2.size()));
    // A watcher other than the default shows that it is kept per record.
    second.watcher = 2;
    const auto i = store.add(second);
    QCOMPARE(store.size(), std::size_t(2));
    QCOMPARE(QByteArray::fromStdString(store.name(i, 1)), name1);
    QCOMPARE(QByteArray::fromStdString(store.name(i, 2)), name2);
    // folderId(i, 1) is the first name's folder; folder() gives its bytes.
    QCOMPARE(QByteArray::fromStdString(store.folder(store.folderId(i, 1))), folder1);
    QCOMPARE(store.watcher(i), 2);
    QCOMPARE(store.time(i), qint64(2));
    // The first record still reads back after the second was added.
    QCOMPARE(QByteArray::fromStdString(store.name(0, 1)), QByteArray("/x/y"));
}

void TestChangeStore::programsAreKeptOncePerProgram()
{
    ChangeStore store;
    const ChangeProgram touch{42, "touch", "/usr/bin/touch", 7, "sh"};
    const ChangeProgram sameTouch = touch;
    // Same pid as touch but another name and file: a different program, so the pid alone does not
    // make two programs one.
    const ChangeProgram pidReused{42, "cp", "/usr/bin/cp", 7, "sh"};
    const ChangeProgram unknown{};
    const auto a = store.add(change("/w/a", RecordKind::Added, 0, {}, &touch));
    // b shares a's program yet is marked own, so own is kept per record, not per program.
    const auto b = store.add(change("/w/b", RecordKind::Added, 0, {}, &sameTouch, true));
    const auto c = store.add(change("/w/c", RecordKind::Added, 0, {}, &pidReused));
    const auto d = store.add(change("/w/d", RecordKind::Added, 0, {}, &unknown));
    const auto e = store.add(change("/w/e"));
    QCOMPARE(store.programId(a), store.programId(b));
    QVERIFY(store.programId(a) != store.programId(c));
    // touch, cp and the empty program; e adds none.
    QCOMPARE(store.programCount(), std::size_t(3));
    const StoredProgram& p = store.program(store.programId(a));
    QCOMPARE(p.pid, 42);
    QCOMPARE(p.name, std::string("touch"));
    QCOMPARE(p.exe, std::string("/usr/bin/touch"));
    QCOMPARE(p.parentPid, 7);
    QCOMPARE(p.parentName, std::string("sh"));
    QVERIFY(!store.own(a));
    QVERIFY(store.own(b));
    // Named with an unknown program is not the same as not named at all.
    QVERIFY(store.named(d));
    QCOMPARE(store.program(store.programId(d)).pid, 0);
    QVERIFY(!store.named(e));
}

void TestChangeStore::linesAreTheLogsOwn_data()
{
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<QByteArray>("name1");
    QTest::addColumn<QByteArray>("name2");
    QTest::addColumn<bool>("named");
    QTest::newRow("added") << RecordKind::Added << QByteArray("/w/a") << QByteArray() << false;
    QTest::newRow("removed, named") << RecordKind::Removed << QByteArray("/w/a") << QByteArray() << true;
    QTest::newRow("modified, escaped name")
        << RecordKind::Modified << QByteArray("/w/a\nb\xff") << QByteArray() << false;
    QTest::newRow("renamed, named") << RecordKind::Renamed << QByteArray("/w/a") << QByteArray("/w/b") << true;
    QTest::newRow("overflow of many") << RecordKind::Overflow << QByteArray("/w/d") << QByteArray("9") << false;
    QTest::newRow("left out") << RecordKind::LeftOut << QByteArray("/proc\0/sys", 10) << QByteArray("2") << false;
    QTest::newRow("not shown") << RecordKind::NotShown << QByteArray("/root") << QByteArray("3") << false;
    QTest::newRow("programs unnamed") << RecordKind::ProgramsUnnamed << QByteArray("why") << QByteArray("1") << false;
    QTest::newRow("stopped") << RecordKind::Stopped << QByteArray("/w") << QByteArray() << false;
}

void TestChangeStore::linesAreTheLogsOwn()
{
    QFETCH(RecordKind, kind);
    QFETCH(QByteArray, name1);
    QFETCH(QByteArray, name2);
    QFETCH(bool, named);
    const std::string n1 = name1.toStdString();
    const std::string n2 = name2.toStdString();
    // The line break in the program name must be shown escaped in the log's program suffix, like
    // the escaped name row.
    const ChangeProgram program{1234, "tou\nch", "/usr/bin/touch", 1, "init"};
    // A local time with 654 ms; the expected text is built from whole seconds, so the line shows
    // no milliseconds.
    const qint64 when = QDateTime(QDate(2026, 12, 14), QTime(9, 8, 7, 654)).toMSecsSinceEpoch();
    ChangeStore store;
    const auto i = store.add(change(n1, kind, when, n2, named ? &program : nullptr));
    const LogStamp stamp;
    // Date and time text from the same stamp, joined by two spaces, as recordLogText is expected
    // to write them.
    const QString at = stamp.dateText(QDate(2026, 12, 14)) + "  " + stamp.timeText(QTime(9, 8, 7));
    QString expected;
    switch (kind) {
    case RecordKind::Overflow:
        expected = overflowLogText(at, n1, n2);
        break;
    case RecordKind::LeftOut:
        expected = leftOutLogText(at, n1, n2);
        break;
    case RecordKind::NotShown:
        expected = notShownLogText(at, n1, n2);
        break;
    case RecordKind::ProgramsUnnamed:
        // Only the count in name2 goes into this line.
        expected = programsUnnamedLogText(at, n2);
        break;
    case RecordKind::Stopped:
        expected = stoppedLogText(at, n1);
        break;
    default:
        expected = changeLogText(TFileOperation(kind), at, n1, n2);
        if (named)
            expected += programLogSuffix(TFileOperation(kind), program, false);
    }
    QCOMPARE(recordLogText(store, i, stamp), expected);
    // Line breaks plus one must equal recordLineCount for the kind, so a line break inside a name
    // must not become a real one.
    QCOMPARE(recordLogText(store, i, stamp).count(u'\n') + 1, recordLineCount(kind));
    // The tooltip is the program's file for a named record, empty otherwise.
    QCOMPARE(recordToolTip(store, i), named ? QStringLiteral("/usr/bin/touch") : QString());
}

void TestChangeStore::burstIsAnnouncedOnceAndClearForgetsAll()
{
    ChangeStore store;
    QSignalSpy added(&store, &ChangeStore::added);
    QSignalSpy cleared(&store, &ChangeStore::cleared);
    const ChangeProgram p{5, "sh", "/bin/sh", 1, "init"};
    for (int n = 0; n < 1000; ++n)
        store.add(change("/w/f" + std::to_string(n), RecordKind::Added, 0, {}, &p));
    // wait runs the event loop until added fires; the thousand adds came in one burst, so one
    // signal covers them all.
    QVERIFY(added.wait());
    QCOMPARE(added.size(), 1);
    // The arguments are a half-open range, first index and end: 0 and 1000.
    QCOMPARE(added.at(0).at(0).value<ChangeStore::Index>(), ChangeStore::Index(0));
    QCOMPARE(added.at(0).at(1).value<ChangeStore::Index>(), ChangeStore::Index(1000));
    store.add(change("/w/late"));
    // announceNow sends the pending range at once, without the event loop, so the count is already
    // 2 on the next line.
    store.announceNow();
    QCOMPARE(added.size(), 2);
    // The new range starts at 1000, where the previous one ended.
    QCOMPARE(added.at(1).at(0).value<ChangeStore::Index>(), ChangeStore::Index(1000));

    store.add(change("/w/pending"));
    // clear also drops the pending record and forgets programs and folders.
    store.clear();
    QCOMPARE(cleared.size(), 1);
    QCOMPARE(store.size(), std::size_t(0));
    QCOMPARE(store.programCount(), std::size_t(0));
    QCOMPARE(store.folderCount(), std::size_t(0));
    // The record added before the clear is never announced.
    QTest::qWait(50);
    // After fifty milliseconds of event loop the count is still 2.
    QCOMPARE(added.size(), 2);
    const auto i = store.add(change("/v/again"));
    // Indices start again at 0 after a clear.
    QCOMPARE(i, ChangeStore::Index(0));
    QCOMPARE(store.name(i, 1), std::string("/v/again"));
}

void TestChangeStore::manyRecordsCrossBlocks()
{
    ChangeStore store;
    constexpr int count = 200000; // three blocks of records and several of names
    for (int n = 0; n < count; ++n) {
        const std::string name = "/w/d" + std::to_string(n % 7) + "/file-" + std::to_string(n);
        // RecordKind(n % 4) cycles through the first four kinds, and the time is n.
        store.add(change(name, RecordKind(n % 4), n));
    }
    QCOMPARE(store.folderCount(), std::size_t(8)); // seven folders and the empty second name
    // Indices on each side of 65536 and 131072, plus the first and the last.
    for (int n : {0, 65535, 65536, 131071, 131072, count - 1}) {
        const auto i = ChangeStore::Index(n);
        QCOMPARE(store.name(i, 1), "/w/d" + std::to_string(n % 7) + "/file-" + std::to_string(n));
        QCOMPARE(store.kind(i), RecordKind(n % 4));
        QCOMPARE(store.time(i), qint64(n));
    }
}

QTEST_GUILESS_MAIN(TestChangeStore)
#include "tst_changestore.moc"
