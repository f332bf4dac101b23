// The changes window's filter and find over a store of real records: kinds, pieces of names,
// wildcards, folders, programs and the programs they started.

#include "changes/ChangeFilter.h"

#include <QTest>

#include <string>
#include <vector>

namespace {

// Three generations (bash started make, which started cc1plus), two programs whose pids were taken
// again so that each names the other as its parent, and one started by one of them.
const ChangeProgram Systemd{1, "systemd", "/usr/lib/systemd/systemd", 0, ""};
// Each program is pid, name, file, parent pid, parent name; Bash's parent pid 1 is Systemd's, so
// Systemd is Bash's parent, not a program Bash started.
const ChangeProgram Bash{100, "bash", "/usr/bin/bash", 1, "systemd"};
const ChangeProgram Make{200, "make", "/usr/bin/make", 100, "bash"};
const ChangeProgram Compiler{300, "cc1plus", "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus", 200, "make"};
// LoopX and LoopY each give the other's pid as parent pid, so following started programs from
// either has to stop instead of going round.
const ChangeProgram LoopX{700, "x", "/usr/bin/x", 800, "y"};
const ChangeProgram LoopY{800, "y", "/usr/bin/y", 700, "x"};
const ChangeProgram StartedByY{900, "z", "/usr/bin/z", 800, "y"};
// The kernel cuts names to 15 bytes: the file tells the whole one.
const ChangeProgram Terminal{1000, "gnome-terminal-", "/usr/libexec/gnome-terminal-server", 100, "bash"};

// One record to add; label is the name the expected lists use for it.
struct Row {
    const char* label;
    RecordKind kind;
    std::string name1;
    std::string name2;
    const ChangeProgram* program;
};

// Built once, and the order matters: fill adds the rows to an empty store in this order, so a
// row's position equals its store index.
const std::vector<Row>& rows()
{
    static const std::vector<Row> all = {
        {"a", RecordKind::Added, "/w/a/b/file.txt", "", &Bash},
        {"ab", RecordKind::Modified, "/w/a/bc/file.txt", "", &Make},
        {"abdir", RecordKind::Added, "/w/a/b", "", &Compiler},
        {"ren", RecordKind::Renamed, "/w/x/old.log", "/w/a/b/new.log", &Compiler},
        {"ren2", RecordKind::Renamed, "/w/a/b/moved", "/w/y/moved", &Systemd},
        {"rm", RecordKind::Removed, "/w/y/z.txt", "", &LoopX},
        {"utf", RecordKind::Added, "/w/中文/报告.txt", "", &LoopY},
        {"z", RecordKind::Modified, "/w/y/z.dat", "", &StartedByY},
        {"cut", RecordKind::Added, "/w/c.txt", "", &Terminal},
        {"overflow", RecordKind::Overflow, "/w/a/b/", "3", nullptr},
        {"leftout", RecordKind::LeftOut, std::string("/proc\0/sys", 10), "2", nullptr},
        {"unnamed", RecordKind::ProgramsUnnamed, "pkexec is missing", "2", nullptr},
        {"noprog", RecordKind::Modified, "/w/q.txt", "", nullptr},
    };
    return all;
}

ChangeStore::Index add(ChangeStore& store, RecordKind kind, std::string_view name1, std::string_view name2,
                       const ChangeProgram* program)
{
    // Times grow by one millisecond per record, taken from store.size(), so they stay distinct and
    // in order.
    return store.add({.utcMSecs = 1'800'000'000'000 + qint64(store.size()),
                      .kind = kind,
                      .watcher = 1,
                      .name1 = name1,
                      .name2 = name2,
                      .program = program});
}

void fill(ChangeStore& store)
{
    for (const Row& row : rows())
        add(store, row.kind, row.name1, row.name2, row.program);
}

// Maps indices back to labels by position in rows(); this holds only for a store filled by fill
// with nothing added before.
QStringList labels(const std::vector<ChangeStore::Index>& records)
{
    QStringList out;
    for (const ChangeStore::Index i : records)
        out << QString::fromLatin1(rows()[i].label);
    return out;
}

// A kind's bit in ChangeFilter::kinds: 1 shifted left by the kind's value.
constexpr std::uint16_t bit(RecordKind kind)
{
    return std::uint16_t(1u << int(kind));
}

} // namespace

class TestChangeFilter : public QObject {
    Q_OBJECT
private slots:
    void selectsTheMatchingRecords_data();
    void selectsTheMatchingRecords();
    void programsLearntLaterCount();
    void findIgnoresCase_data();
    void findIgnoresCase();
};

void TestChangeFilter::selectsTheMatchingRecords_data()
{
    QTest::addColumn<int>("kinds");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("underFolder");
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("withStarted");
    QTest::addColumn<QStringList>("expected");
    const int all = ChangeFilter::AllKinds;
    const int notices = bit(RecordKind::Overflow) | bit(RecordKind::LeftOut) | bit(RecordKind::ProgramsUnnamed) |
        bit(RecordKind::NotShown) | bit(RecordKind::Stopped);
    const QStringList everything{"a", "ab",  "abdir",    "ren",     "ren2",    "rm",    "utf",
                                 "z", "cut", "overflow", "leftout", "unnamed", "noprog"};
    QTest::newRow("no filter") << all << "" << false << "" << false << everything;
    QTest::newRow("added only") << int(bit(RecordKind::Added)) << "" << false << "" << false
                                << QStringList{"a", "abdir", "utf", "cut"};
    // The mask also takes NotShown and Stopped, but no row has those kinds, so three records
    // match.
    QTest::newRow("notices only") << notices << "" << false << "" << false
                                  << QStringList{"overflow", "leftout", "unnamed"};

    // A plain piece matches anywhere in either name, case-sensitively: /w/a/bc/file.txt holds a/b,
    // ren matches by its second name and ren2 by its first.
    QTest::newRow("piece, either name of a rename")
        << all << "a/b" << false << "" << false << QStringList{"a", "ab", "abdir", "ren", "ren2", "overflow"};
    QTest::newRow("piece across folder and leaf") << all << "x/old" << false << "" << false << QStringList{"ren"};
    QTest::newRow("piece is case-sensitive") << all << "FILE" << false << "" << false << QStringList{};
    // Brackets are taken literally, and no name holds [ab].
    QTest::newRow("brackets are no wildcard") << all << "[ab]" << false << "" << false << QStringList{};

    // ab's folder /w/a/bc starts with the text /w/a/b but is a sibling, so it is left out; abdir
    // is the folder itself and counts as under it.
    const QStringList underAB{"a", "abdir", "ren", "ren2", "overflow"};
    QTest::newRow("under a folder, not its sibling /w/a/bc") << all << "/w/a/b" << true << "" << false << underAB;
    QTest::newRow("under a folder given with its separator") << all << "/w/a/b/" << true << "" << false << underAB;
    // Every record whose name starts with the separator; only unnamed, whose text has none, is
    // left out.
    QTest::newRow("under the root") << all << "/" << true << "" << false
                                    << QStringList{"a",   "ab", "abdir", "ren",      "ren2",    "rm",
                                                   "utf", "z",  "cut",   "overflow", "leftout", "noprog"};
    // leftout's name is two paths joined by a NUL, and the second one, /sys, is enough to put it
    // under that folder.
    QTest::newRow("under a folder a notice left out") << all << "/sys" << true << "" << false << QStringList{"leftout"};
    QTest::newRow("under a wildcard folder") << all << "/w/a/?" << true << "" << false << underAB;

    // A wildcard must match a whole name; ren's names end in .log and abdir has no suffix.
    QTest::newRow("wildcard over the whole name")
        << all << "*.txt" << false << "" << false << QStringList{"a", "ab", "rm", "utf", "cut", "noprog"};
    QTest::newRow("wildcard star crosses separators")
        << all << "/w/*/file.txt" << false << "" << false << QStringList{"a", "ab"};
    // ab's /w/a/bc/... does not fit, because the star must follow the separator after b; abdir's
    // /w/a/b lacks that separator; overflow's /w/a/b/ fits with the star taking nothing, and ren
    // fits by its second name.
    QTest::newRow("wildcard matches no mere piece")
        << all << "/w/a/b/*" << false << "" << false << QStringList{"a", "ren", "ren2", "overflow"};
    QTest::newRow("question mark is one character")
        << all << "/w/?\?/报告.txt" << false << "" << false << QStringList{"utf"};
    // Seventy stars then .txt give the same records as one star.
    QTest::newRow("a long wildcard is matched whole") << all << QString(70, u'*') + ".txt" << false << "" << false
                                                      << QStringList{"a", "ab", "rm", "utf", "cut", "noprog"};
    // One ? takes one character, so it can neither cover a two-character folder nor one byte of a
    // character.
    QTest::newRow("question mark is no byte") << all << "/w/?/报告.txt" << false << "" << false << QStringList{};

    // Digits match the pid; Terminal, whose parent pid is 100, is not included without
    // withStarted.
    QTest::newRow("pid") << all << "" << false << "100" << false << QStringList{"a"};
    QTest::newRow("name") << all << "" << false << "make" << false << QStringList{"ab"};
    QTest::newRow("name is whole") << all << "" << false << "mak" << false << QStringList{};
    // The full name matches by the program's file, whose last part is that name, though the
    // record's program name is the cut one.
    QTest::newRow("name cut by the kernel, by its file")
        << all << "" << false << "gnome-terminal-server" << false << QStringList{"cut"};
    // Bash's own record a; Make and Terminal, whose parent pid is 100, give ab and cut; Compiler,
    // whose parent pid is 200, gives abdir and ren; ren2 belongs to Systemd, Bash's parent, and is
    // not counted.
    QTest::newRow("with started: three generations")
        << all << "" << false << "bash" << true << QStringList{"a", "ab", "abdir", "ren", "cut"};
    QTest::newRow("with started from a pid")
        << all << "" << false << "200" << true << QStringList{"ab", "abdir", "ren"};
    QTest::newRow("with started: the last generation started none")
        << all << "" << false << "cc1plus" << true << QStringList{"abdir", "ren"};
    // LoopX gives rm, LoopY (parent 700) gives utf, and StartedByY (parent 800) gives z; the loop
    // between 700 and 800 ends.
    QTest::newRow("with started through pids taken again")
        << all << "" << false << "x" << true << QStringList{"rm", "utf", "z"};
    // StartedByY's pid 900 is no record's parent pid, so only its own record.
    QTest::newRow("with started outside the loop") << all << "" << false << "z" << true << QStringList{"z"};
    // All three conditions must hold: abdir is Added but not .txt, and ren is Renamed, so a, ab
    // and cut remain.
    QTest::newRow("kinds, wildcard and programs together")
        << int(bit(RecordKind::Added) | bit(RecordKind::Modified)) << "*.txt" << false << "bash" << true
        << QStringList{"a", "ab", "cut"};
}

void TestChangeFilter::selectsTheMatchingRecords()
{
    QFETCH(int, kinds);
    QFETCH(QString, path);
    QFETCH(bool, underFolder);
    QFETCH(QString, program);
    QFETCH(bool, withStarted);
    QFETCH(QStringList, expected);
    ChangeStore store;
    fill(store);
    const ChangeFilter filter{.kinds = std::uint16_t(kinds),
                              .path = path,
                              .underFolder = underFolder,
                              .program = program,
                              .withStarted = withStarted};
    ChangeMatcher matcher(store, filter);
    // select takes a half-open range of indices, here the whole store.
    QCOMPARE(labels(matcher.select(0, ChangeStore::Index(store.size()))), expected);
    // Asked again, from what it kept.
    QCOMPARE(labels(matcher.select(0, ChangeStore::Index(store.size()))), expected);
}

void TestChangeFilter::programsLearntLaterCount()
{
    // The grandchild's change comes first; only its parent's later change links it to bash.
    ChangeStore store;
    add(store, RecordKind::Added, "/w/o.o", "", &Compiler);
    add(store, RecordKind::Added, "/w/other", "", &LoopX);
    ChangeFilter filter;
    filter.program = QStringLiteral("bash");
    filter.withStarted = true;
    ChangeMatcher matcher(store, filter);
    // Compiler's parent pid 200 is not yet tied to any program with the name asked for, so nothing
    // matches.
    QVERIFY(matcher.select(0, 2).empty());
    // Nothing selected before has gained a match yet.
    QVERIFY(!matcher.takeWidened());
    // Make's record gives that name as its parent, which ties pid 200 to it and through it
    // Compiler's record at index 0.
    const auto made = add(store, RecordKind::Added, "/w/Makefile", "", &Make);
    // Only the new range [2, 3) is scanned, so the widened match at index 0 does not show up here.
    QCOMPARE(matcher.select(2, 3), std::vector<ChangeStore::Index>{made});
    // What was selected before is no longer all that matches, and the matcher says so, once.
    QVERIFY(matcher.takeWidened());
    QVERIFY(!matcher.takeWidened());
    // matches answers one record with what the matcher knows now; LoopX's record still does not
    // match.
    QVERIFY(matcher.matches(0));
    QVERIFY(!matcher.matches(1));
}

void TestChangeFilter::findIgnoresCase_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    // Names match whatever their case.
    QTest::newRow("name, other case") << "FILE.txt" << QStringList{"a", "ab"};
    QTest::newRow("a rename's new name") << "new.LOG" << QStringList{"ren"};
    QTest::newRow("Chinese") << "报告" << QStringList{"utf"};
    // Only ren2's own program is Systemd; Bash gives it as parent name, but parent names are not
    // searched.
    QTest::newRow("program name") << "SystemD" << QStringList{"ren2"};
    QTest::newRow("program file") << "terminal-SERVER" << QStringList{"cut"};
    // The pid is searched as text, so 80 is found in 800, LoopY's pid; rm and z give 800 only as
    // parent pid and are not found.
    QTest::newRow("pid") << "80" << QStringList{"utf"};
    QTest::newRow("nothing") << "nowhere" << QStringList{};
}

void TestChangeFilter::findIgnoresCase()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    ChangeStore store;
    fill(store);
    std::vector<ChangeStore::Index> found;
    // Each record is checked alone with recordContains, with no matcher involved.
    for (ChangeStore::Index i = 0; i < store.size(); ++i) {
        if (recordContains(store, i, text))
            found.push_back(i);
    }
    QCOMPARE(labels(found), expected);
}

QTEST_GUILESS_MAIN(TestChangeFilter)
#include "tst_changefilter.moc"
