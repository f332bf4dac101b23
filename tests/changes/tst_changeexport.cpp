// The export read back as other programs read it: the CSV by an RFC 4180 reader written here, the
// JSON Lines one object at a time by QJsonDocument. Every name comes back, odd bytes and all.

#include "changes/ChangeExport.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <string>

namespace {

// The CSV export starts with these three bytes; each test strips them with mid(Bom.size()) before
// readCsv sees the text, and manyRecordsSpanChunks checks that they are there.
const QByteArray Bom("\xef\xbb\xbf");
// The thirteen CSV columns in order; tests find a column by Header.indexOf(name), and
// eachKindsFields compares the writer's first row to this whole list.
const QStringList Header{"time", "kind",   "path",       "old_path",       "pid",       "program", "exe",
                         "ppid", "parent", "path_bytes", "old_path_bytes", "exe_bytes", "detail"};

// Every record goes to watcher 1; name2 and program default to empty and none, so most kinds need
// only a time, a kind and a first name.
ChangeStore::Index add(ChangeStore& store, qint64 utcMSecs, RecordKind kind, std::string_view name1,
                       std::string_view name2 = {}, const ChangeProgram* program = nullptr)
{
    return store.add(
        {.utcMSecs = utcMSecs, .kind = kind, .watcher = 1, .name1 = name1, .name2 = name2, .program = program});
}

// Lists every index from 0 to size() - 1 in order, so an export holds all records in the order
// they were added.
std::vector<ChangeStore::Index> allOf(const ChangeStore& store)
{
    std::vector<ChangeStore::Index> all(store.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = ChangeStore::Index(i);
    return all;
}

// Writes into an in-memory buffer; a failed write gives an empty array, which both readers turn
// into an empty list, so the comparisons after it fail instead of checking partial output.
QByteArray exported(const ChangeStore& store, ExportFormat format)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!writeChanges(buffer, format, store, allOf(store)))
        return QByteArray();
    return buffer.data();
}

// RFC 4180, strictly: records end in CR LF, a quoted field doubles its quotes and may hold commas
// and line breaks, an unquoted one holds no quote, CR or LF. Empty on any fault.
QList<QStringList> readCsv(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> records;
    QStringList record;
    QString field;
    qsizetype at = 0;
    // Each pass reads one field, then either a comma (another field of the same record) or CR LF
    // (end of record); input that ends after a field without CR LF is refused at the check below.
    while (at < text.size()) {
        if (text.at(at) == u'"') {
            // Inside quotes every character is kept, commas and line breaks included; reaching the
            // end before the closing quote is a fault.
            for (++at;; ++at) {
                if (at >= text.size())
                    return {};
                if (text.at(at) == u'"') {
                    // Two quotes in a row stand for one quote in the field; skipping the second
                    // keeps it from closing the field.
                    if (at + 1 < text.size() && text.at(at + 1) == u'"') {
                        field += u'"';
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
                field += text.at(at);
            }
        } else {
            // An unquoted field ends at a comma or CR; a quote or a lone LF inside it is a fault,
            // so a name the writer forgot to quote is caught.
            while (at < text.size() && text.at(at) != u',' && text.at(at) != u'\r') {
                if (text.at(at) == u'"' || text.at(at) == u'\n')
                    return {};
                field += text.at(at++);
            }
        }
        record << field;
        field.clear();
        if (at < text.size() && text.at(at) == u',') {
            ++at;
            continue;
        }
        // Only CR LF may follow a finished field; this also refuses text after a closing quote, as
        // in "a"b.
        if (text.mid(at, 2) != QLatin1String("\r\n"))
            return {};
        at += 2;
        records << record;
        record.clear();
    }
    return records;
}

QList<QJsonObject> readJsonLines(const QByteArray& bytes)
{
    QList<QJsonObject> objects;
    // The last object line must end in LF too; without it the whole input is refused, and an empty
    // export reads as no objects.
    if (!bytes.endsWith('\n'))
        return objects;
    // Dropping the final LF before splitting keeps split from giving an empty last line, which
    // would not parse; a blank line in the middle fails the same way.
    for (const QByteArray& line : bytes.chopped(1).split('\n')) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // Valid JSON that is not an object, such as an array, also empties the result.
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return {};
        objects << document.object();
    }
    return objects;
}

qint64 utc(const char* text)
{
    // The inputs end in Z, so they parse as UTC and the milliseconds do not depend on the local
    // zone.
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

} // namespace

class TestChangeExport : public QObject {
    Q_OBJECT
private slots:
    void formatBySuffix_data();
    void formatBySuffix();
    void eachKindsFields();
    void namesSurvive_data();
    void namesSurvive();
    void timeIsLocalWithItsOffset_data();
    void timeIsLocalWithItsOffset();
    void manyRecordsSpanChunks();
    void failingDeviceIsReported();
};

void TestChangeExport::formatBySuffix_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("format"); // -1: none
    QTest::newRow("csv") << "/home/u/changes.csv" << int(ExportFormat::Csv);
    QTest::newRow("CSV in capitals") << "C.CSV" << int(ExportFormat::Csv);
    QTest::newRow("jsonl") << "/tmp/a.b.jsonl" << int(ExportFormat::JsonLines);
    QTest::newRow("JsonL mixed case") << "x.JsonL" << int(ExportFormat::JsonLines);
    // Only the exact suffix jsonl counts; json is refused.
    QTest::newRow("json is not jsonl") << "x.json" << -1;
    // Only the last suffix counts.
    QTest::newRow("suffix after csv") << "x.csv.txt" << -1;
    // A name with no dot has no suffix, even if the whole name reads csv.
    QTest::newRow("no suffix") << "csv" << -1;
}

void TestChangeExport::formatBySuffix()
{
    QFETCH(QString, fileName);
    QFETCH(int, format);
    const std::optional<ExportFormat> got = exportFormatFor(fileName);
    // Turning an empty optional into -1 lets one int column hold both outcomes.
    QCOMPARE(got.has_value() ? int(*got) : -1, format);
}

void TestChangeExport::eachKindsFields()
{
    ChangeStore store;
    // By position: pid, name, file, parent pid, parent name, as the expected first row shows them.
    const ChangeProgram touch{1234, "touch", "/usr/bin/touch", 99, "bash"};
    // A program whose fields are all empty still counts as a program: its record writes pid and
    // ppid 0 and empty texts, unlike records added with no program.
    const ChangeProgram unknown{};
    const qint64 when = utc("2026-12-14T07:51:21.123Z");
    add(store, when, RecordKind::Added, "/w/新建.txt", {}, &touch);
    add(store, when + 1, RecordKind::Renamed, "/w/a", "/w/d/b");
    add(store, when + 2, RecordKind::Modified, "/w/m", {}, &unknown);
    add(store, when + 3, RecordKind::Removed, "/w/r");
    add(store, when + 4, RecordKind::Overflow, "/w/", "3");
    // The explicit length keeps the NUL, which both formats must carry as a character instead of
    // ending the name there.
    add(store, when + 5, RecordKind::LeftOut, std::string("/proc\0/sys", 10), "2");
    add(store, when + 6, RecordKind::NotShown, "/root", "12");
    add(store, when + 7, RecordKind::ProgramsUnnamed, "pkexec is missing", "2");
    add(store, when + 8, RecordKind::Stopped, "/w");

    const QList<QStringList> csv = readCsv(exported(store, ExportFormat::Csv).mid(Bom.size()));
    // Shared prefix of the first seven times: 07:51 UTC shows as 15:51 at +08:00, and .123 plus 0
    // to 6 ms gives last digits 3 to 9; .123 + 7 = .130 carries into the hundredths, so the last
    // two rows spell out their times. These values hold only if the local zone is eight hours
    // ahead of UTC.
    const QString t = QStringLiteral("2026-12-14T15:51:21.12");
    // Each CSV row has all thirteen columns, empty where the record has no value; a rename puts
    // its second name in path and its first in old_path, and a notice's count goes in detail.
    const QList<QStringList> expectedCsv{
        Header,
        {t + "3+08:00", "added", "/w/新建.txt", "", "1234", "touch", "/usr/bin/touch", "99", "bash", "", "", "", ""},
        {t + "4+08:00", "renamed", "/w/d/b", "/w/a", "", "", "", "", "", "", "", "", ""},
        {t + "5+08:00", "modified", "/w/m", "", "0", "", "", "0", "", "", "", "", ""},
        {t + "6+08:00", "removed", "/w/r", "", "", "", "", "", "", "", "", "", ""},
        {t + "7+08:00", "overflow", "/w/", "", "", "", "", "", "", "", "", "", "3"},
        {t + "8+08:00", "leftout", QStringLiteral("/proc") + QChar(0) + "/sys", "", "", "", "", "", "", "", "", "",
         "2"},
        {t + "9+08:00", "notshown", "/root", "", "", "", "", "", "", "", "", "", "12"},
        {"2026-12-14T15:51:21.130+08:00", "programsunnamed", "pkexec is missing", "", "", "", "", "", "", "", "", "",
         "2"},
        {"2026-12-14T15:51:21.131+08:00", "stopped", "/w", "", "", "", "", "", "", "", "", "", ""},
    };
    QCOMPARE(csv, expectedCsv);

    const QList<QJsonObject> json = readJsonLines(exported(store, ExportFormat::JsonLines));
    // JSON leaves a key out instead of writing it empty; pid, ppid and detail are numbers, and the
    // program keys appear whenever the record has a program, even the empty one.
    const QList<QJsonObject> expectedJson{
        {{"time", t + "3+08:00"},
         {"kind", "added"},
         {"path", "/w/新建.txt"},
         {"pid", 1234},
         {"program", "touch"},
         {"exe", "/usr/bin/touch"},
         {"ppid", 99},
         {"parent", "bash"}},
        {{"time", t + "4+08:00"}, {"kind", "renamed"}, {"path", "/w/d/b"}, {"old_path", "/w/a"}},
        {{"time", t + "5+08:00"},
         {"kind", "modified"},
         {"path", "/w/m"},
         {"pid", 0},
         {"program", ""},
         {"exe", ""},
         {"ppid", 0},
         {"parent", ""}},
        {{"time", t + "6+08:00"}, {"kind", "removed"}, {"path", "/w/r"}},
        {{"time", t + "7+08:00"}, {"kind", "overflow"}, {"path", "/w/"}, {"detail", 3}},
        {{"time", t + "8+08:00"},
         {"kind", "leftout"},
         {"path", QStringLiteral("/proc") + QChar(0) + "/sys"},
         {"detail", 2}},
        {{"time", t + "9+08:00"}, {"kind", "notshown"}, {"path", "/root"}, {"detail", 12}},
        {{"time", "2026-12-14T15:51:21.130+08:00"},
         {"kind", "programsunnamed"},
         {"path", "pkexec is missing"},
         {"detail", 2}},
        {{"time", "2026-12-14T15:51:21.131+08:00"}, {"kind", "stopped"}, {"path", "/w"}},
    };
    QCOMPARE(json, expectedJson);
}

void TestChangeExport::namesSurvive_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("bytes"); // empty: the text says it all
    // Names that are valid UTF-8 come back as text with no _bytes value, even with commas, quotes,
    // line breaks, tabs or backslashes.
    QTest::newRow("comma and quotes") << QByteArray("/w/a,\"b\".txt") << "/w/a,\"b\".txt"
                                      << "";
    QTest::newRow("line breaks") << QByteArray("/w/one\r\ntwo\nthree") << "/w/one\r\ntwo\nthree"
                                 << "";
    QTest::newRow("tab and backslash") << QByteArray("/w/a\tb\\c") << "/w/a\tb\\c"
                                       << "";
    QTest::newRow("Chinese") << QByteArray("/w/报告 2026.txt") << "/w/报告 2026.txt"
                             << "";
    // A name that is not UTF-8 shows each bad byte as U+FFFD in the text, and _bytes spells the
    // name out: each bad byte as \x with two lowercase hex digits, a backslash doubled so that it
    // cannot be read as the start of an escape, all else as it is.
    QTest::newRow("bytes that are no UTF-8, and a backslash")
        << QByteArray("/w/x\\y\xff\xfe.txt") << "/w/x\\y\uFFFD\uFFFD.txt"
        << "/w/x\\\\y\\xff\\xfe.txt";
    // Each byte that forms no character gets its own replacement: two bytes give two U+FFFD here,
    // three in the next row.
    QTest::newRow("overlong form") << QByteArray("/w/\xc0\xaf") << "/w/\uFFFD\uFFFD"
                                   << "/w/\\xc0\\xaf";
    QTest::newRow("surrogate half") << QByteArray("/w/\xed\xa0\x80z") << "/w/\uFFFD\uFFFD\uFFFDz"
                                    << "/w/\\xed\\xa0\\x80z";
    // Only the cut tail is escaped; the whole character and the line break stay as they are in
    // _bytes.
    QTest::newRow("cut character beside a whole one") << QByteArray("/w/中\xe6\x96\n") << "/w/中\uFFFD\uFFFD\n"
                                                      << "/w/中\\xe6\\x96\n";
}

void TestChangeExport::namesSurvive()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, text);
    QFETCH(QString, bytes);
    // The name as a path, as a rename's old name, and as a program's file.
    ChangeStore store;
    // The view covers all of name's bytes, NULs and bad bytes included, and points into name,
    // which lives until the test ends.
    const std::string_view view(name.constData(), std::size_t(name.size()));
    // The program's file is the same name, so exe and exe_bytes share the expectations of path.
    const ChangeProgram program{42, "sh", std::string(view), 1, "init"};
    add(store, 0, RecordKind::Added, view, {}, &program);
    add(store, 0, RecordKind::Renamed, view, "/w/new");

    const QList<QStringList> csv = readCsv(exported(store, ExportFormat::Csv).mid(Bom.size()));
    // The header and two records.
    QCOMPARE(csv.size(), 3);
    QCOMPARE(csv[1][Header.indexOf("path")], text);
    QCOMPARE(csv[1][Header.indexOf("path_bytes")], bytes);
    QCOMPARE(csv[1][Header.indexOf("exe")], text);
    QCOMPARE(csv[1][Header.indexOf("exe_bytes")], bytes);
    QCOMPARE(csv[2][Header.indexOf("path")], QStringLiteral("/w/new"));
    // The rename's new name is plain UTF-8, so its path_bytes is empty while old_path_bytes
    // carries the escape of the old name.
    QCOMPARE(csv[2][Header.indexOf("path_bytes")], QString());
    QCOMPARE(csv[2][Header.indexOf("old_path")], text);
    QCOMPARE(csv[2][Header.indexOf("old_path_bytes")], bytes);

    const QList<QJsonObject> json = readJsonLines(exported(store, ExportFormat::JsonLines));
    QCOMPARE(json.size(), 2);
    QCOMPARE(json[0]["path"].toString(), text);
    QCOMPARE(json[0]["exe"].toString(), text);
    QCOMPARE(json[1]["old_path"].toString(), text);
    QCOMPARE(json[1].contains("path_bytes"), false);
    // Each escaped key is present exactly when the name needed escaping; a missing key reads as
    // undefined, whose toString is empty, so the second check also holds for plain names.
    for (const auto& [object, key] :
         {std::pair{json[0], "path_bytes"}, {json[0], "exe_bytes"}, {json[1], "old_path_bytes"}}) {
        QCOMPARE(object.contains(key), !bytes.isEmpty());
        QCOMPARE(object[key].toString(), bytes);
    }
}

void TestChangeExport::timeIsLocalWithItsOffset_data()
{
    // Under TZ=Asia/Shanghai, which kept summer time from 1986 to 1991.
    QTest::addColumn<QString>("utc");
    QTest::addColumn<QString>("local");
    QTest::newRow("today's offset") << "2026-12-14T07:51:21.123Z"
                                    << "2026-12-14T15:51:21.123+08:00";
    QTest::newRow("into the next day") << "2024-02-29T16:00:00.000Z"
                                       << "2024-03-01T00:00:00.000+08:00";
    QTest::newRow("leap day") << "2024-02-29T15:59:59.999Z"
                              << "2024-02-29T23:59:59.999+08:00";
    // In this zone's summer time the offset is +09:00, so the offset written must be the one in
    // force at the record's moment, not today's.
    QTest::newRow("summer time") << "1987-07-01T00:00:00.005Z"
                                 << "1987-07-01T09:00:00.005+09:00";
    // A moment before the epoch has negative milliseconds and must still print right.
    QTest::newRow("before 1970") << "1969-12-31T00:00:00.001Z"
                                 << "1969-12-31T08:00:00.001+08:00";
    QTest::newRow("end of a century year") << "2000-12-31T15:59:59.000Z"
                                           << "2000-12-31T23:59:59.000+08:00";
}

void TestChangeExport::timeIsLocalWithItsOffset()
{
    QFETCH(QString, utc);
    QFETCH(QString, local);
    const qint64 when = QDateTime::fromString(utc, Qt::ISODateWithMs).toMSecsSinceEpoch();
    ChangeStore store;
    add(store, when, RecordKind::Added, "/w/a");
    const QList<QJsonObject> json = readJsonLines(exported(store, ExportFormat::JsonLines));
    QCOMPARE(json.size(), 1);
    const QString time = json[0]["time"].toString();
    QCOMPARE(time, local);
    // Reading the written text back, offset included, gives the same instant, so the local clock
    // and the offset agree.
    QCOMPARE(QDateTime::fromString(time, Qt::ISODateWithMs).toMSecsSinceEpoch(), when);
    const QList<QStringList> csv = readCsv(exported(store, ExportFormat::Csv).mid(Bom.size()));
    // value() gives an empty string when parsing failed, so a bad export fails the comparison
    // instead of indexing past the list.
    QCOMPARE(csv.value(1).value(0), local);
}

void TestChangeExport::manyRecordsSpanChunks()
{
    ChangeStore store;
    constexpr int count = 40000; // several megabytes: many chunks
    // Each name holds quotes and a comma, so every path field is quoted with its quotes doubled; n
    // % 9 spreads the names over nine folders.
    for (int n = 0; n < count; ++n)
        add(store, n, RecordKind::Modified,
            "/w/folder-" + std::to_string(n % 9) + "/a \"long\", name " + std::to_string(n));
    const QByteArray csvBytes = exported(store, ExportFormat::Csv);
    QVERIFY(csvBytes.startsWith(Bom));
    // More than 2 MiB of output.
    QVERIFY(csvBytes.size() > 2 * 1024 * 1024);
    const QList<QStringList> csv = readCsv(csvBytes.mid(Bom.size()));
    QCOMPARE(csv.size(), count + 1);
    QCOMPARE(csv.first(), Header);
    // The last record is n = 39999, and 39999 % 9 is 3, so the path is /w/folder-3/a "long", name
    // 39999, showing the tail written after many chunks is whole.
    QCOMPARE(csv.last()[2], QStringLiteral("/w/folder-%1/a \"long\", name %2").arg((count - 1) % 9).arg(count - 1));
    const QList<QJsonObject> json = readJsonLines(exported(store, ExportFormat::JsonLines));
    QCOMPARE(json.size(), count);
    // The header moves CSV down one row, so CSV row count / 2 + 1 and JSON object count / 2 are
    // the same record; column 2 is path.
    QCOMPARE(json[count / 2]["path"].toString(), csv[count / 2 + 1][2]);
}

void TestChangeExport::failingDeviceIsReported()
{
    ChangeStore store;
    add(store, 0, RecordKind::Added, "/w/a");
    // A device that takes nothing: every write fails for want of room.
    QFile full(QStringLiteral("/dev/full"));
    // Unbuffered makes each write reach the device at once, so the failure shows inside
    // writeChanges instead of waiting in QFile's buffer.
    QVERIFY(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QVERIFY(!writeChanges(full, ExportFormat::JsonLines, store, allOf(store)));
    // The error text stays on the device for the caller to report.
    QVERIFY(!full.errorString().isEmpty());
}

QTEST_GUILESS_MAIN(TestChangeExport)
#include "tst_changeexport.moc"
