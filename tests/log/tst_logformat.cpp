// The log lines: labels, line layout, date and time formats, escaped names.

#include "log/LogFormat.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QStringEncoder>
#include <QTest>

#include <ctime>

class TestLogFormat : public QObject {
    Q_OBJECT
private slots:
    void stripTimeZone_data();
    void stripTimeZone();
    void stamp_data();
    void stamp();
    void nowJoinsDateAndTime();
    void nowInTheLocalZone_data();
    void nowInTheLocalZone();
    void labelsInGbk_data();
    void labelsInGbk();
    void changeText_data();
    void changeText();
    void overflowText();
    void summaryText_data();
    void summaryText();
    void escapedNames_data();
    void programSuffix_data();
    void programSuffix();
    void programsUnnamedText_data();
    void programsUnnamedText();
    void escapedNames();
};

// Rows check that every zone field ("t" up to "tttt") is removed together with the space,
// parentheses or brackets around it. Quoted literals are left untouched, including a doubled quote
// inside quotes.
void TestLogFormat::stripTimeZone_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zone last") << "HH:mm:ss t"
                               << "HH:mm:ss";
    QTest::newRow("12-hour clock") << "h:mm:ss AP t"
                                   << "h:mm:ss AP";
    QTest::newRow("zone first") << "t HH:mm:ss"
                                << "HH:mm:ss";
    QTest::newRow("zone in parentheses") << "H:mm:ss (t)"
                                         << "H:mm:ss";
    QTest::newRow("zone in brackets") << "Bh:mm:ss [t]"
                                      << "Bh:mm:ss";
    // The zone letter is removed even when no separator divides it from the seconds.
    QTest::newRow("glued to the seconds") << "HH:mm:sst"
                                          << "HH:mm:ss";
    QTest::newRow("long zone name") << "HH:mm:ss tttt"
                                    << "HH:mm:ss";
    // Removing a zone between fields leaves a single space, so "AP t h" becomes "AP h".
    QTest::newRow("zone between fields") << "AP t h:mm:ss"
                                         << "AP h:mm:ss";
    QTest::newRow("no zone") << "HH:mm:ss"
                             << "HH:mm:ss";
    // The t inside 'at' is quoted text and stays; only the unquoted t is a zone.
    QTest::newRow("quoted t kept") << "H 'at' mm t"
                                   << "H 'at' mm";
    QTest::newRow("quoted quote kept") << "h 'o''clock' t"
                                       << "h 'o''clock'";
    QTest::newRow("literal after zone") << "H:mm:ss 'ч'. t"
                                        << "H:mm:ss 'ч'.";
    // When the format holds nothing but a zone, the result is empty.
    QTest::newRow("only a zone") << "t"
                                 << "";
}

void TestLogFormat::stripTimeZone()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    // The leading :: selects the free function, because this slot has the same name.
    QCOMPARE(::stripTimeZone(format), expected);
}

void TestLogFormat::stamp_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    // 2 December 2026, 09:05:04: single digits show where a locale pads and where it does not.
    QTest::newRow("C") << "C"
                       << "2 Dec 2026"
                       << "09:05:04";
    // en_US uses a 12-hour clock and does not pad the hour or month.
    QTest::newRow("en_US") << "en_US"
                           << "12/2/26"
                           << "9:05:04 AM";
    QTest::newRow("zh_CN") << "zh_CN"
                           << "2026/12/2"
                           << "09:05:04";
    QTest::newRow("de_DE") << "de_DE"
                           << "02.12.26"
                           << "09:05:04";
    QTest::newRow("ja_JP") << "ja_JP"
                           << "2026/12/02"
                           << "9時05分04秒";
    // fa_IR prints its own digits, so the stamp follows the locale's number system as well as its
    // layout.
    QTest::newRow("fa_IR") << "fa_IR"
                           << "۲۰۲۶/۱۲/۲"
                           << "۹:۰۵:۰۴";
}

void TestLogFormat::stamp()
{
    QFETCH(QString, locale);
    QFETCH(QString, date);
    QFETCH(QString, time);
    // dateText and timeText format a given date and time in the stamp's locale. The last check
    // requires that no 't' at all is left in the time format, even inside a quoted literal.
    const LogStamp stamp{QLocale(locale)};
    QCOMPARE(stamp.dateText(QDate(2026, 12, 2)), date);
    QCOMPARE(stamp.timeText(QTime(9, 5, 4)), time);
    QVERIFY(!stamp.timeFormat().contains(u't'));
}

void TestLogFormat::nowJoinsDateAndTime()
{
    // The system locale of this process (LC_ALL is set by the test's environment).
    const LogStamp stamp;
    // A default LogStamp takes the system locale's short date format.
    QCOMPARE(stamp.dateFormat(), QLocale::system().dateFormat(QLocale::ShortFormat));
    // now() is read between two readings formatted the same way. Only when both readings agree, so
    // no second ended in between, is now() compared; otherwise the attempt is repeated, up to
    // three times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QString before = stamp.dateText(QDate::currentDate()) + "  " + stamp.timeText(QTime::currentTime());
        const QString now = stamp.now();
        const QString after = stamp.dateText(QDate::currentDate()) + "  " + stamp.timeText(QTime::currentTime());
        if (before == after) {
            QCOMPARE(now, before);
            return;
        }
    }
    // Reached only when all three attempts straddled a change of second.
    QFAIL("the clock moved on during every attempt");
}

namespace {

// The stamp Qt's own reading of the local clock gives, or an empty string when the clock moved on
// to another second while it was being read.
QString qtStamp(const LogStamp& stamp, QString& now)
{
    // now is an out parameter set between the two readings, so it is always filled, even when the
    // function returns an empty string.
    const QString before = stamp.dateText(QDate::currentDate()) + "  " + stamp.timeText(QTime::currentTime());
    now = stamp.now();
    const QString after = stamp.dateText(QDate::currentDate()) + "  " + stamp.timeText(QTime::currentTime());
    return before == after ? before : QString();
}

void setZone(const QByteArray& zone)
{
    // tzset makes the C library reread TZ, so local-time conversions in this process follow the
    // new zone from here on.
    qputenv("TZ", zone);
    tzset();
}

} // namespace

// Each zone has a nonzero offset from UTC; St John's also has a half-hour part.
void TestLogFormat::nowInTheLocalZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("UTC+8") << QByteArray("Asia/Shanghai");
    QTest::newRow("UTC-3:30 or -2:30") << QByteArray("America/St_Johns");
    QTest::newRow("UTC+14") << QByteArray("Pacific/Kiritimati");
    QTest::newRow("UTC-10") << QByteArray("Pacific/Honolulu");
}

void TestLogFormat::nowInTheLocalZone()
{
    QFETCH(QByteArray, zone);
    // Both the value and whether TZ was set at all are kept, so the guard can unset an originally
    // unset TZ instead of setting it to an empty value.
    const QByteArray oldZone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    // The guard runs on every way out of the function, including a failed QCOMPARE or QVERIFY,
    // which return early.
    const auto restore = qScopeGuard([&] {
        if (hadZone)
            setZone(oldZone);
        else {
            qunsetenv("TZ");
            tzset();
        }
    });
    // A 24-hour clock, so that a wrong hour cannot hide behind the same "AM".
    const LogStamp stamp{QLocale(QLocale::German, QLocale::Germany)};
    // First a baseline in UTC, to show that now() and Qt's reading agree before the zone changes.
    setZone("UTC");
    QString now;
    QString expected;
    // qtStamp returns an empty string when a second ended during the reading, so the loop retries
    // up to three times.
    for (int attempt = 0; attempt < 3 && expected.isEmpty(); ++attempt)
        expected = qtStamp(stamp, now);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(now, expected);

    // The same stamp follows the new zone from the clock's next second on at the latest.
    setZone(zone);
    // Polls every 20 ms for up to 2.5 s until now() matches Qt's reading in the new zone. If the
    // deadline passes, the QCOMPARE after the loop reports the last mismatch.
    QDeadlineTimer deadline(2500);
    do {
        expected = qtStamp(stamp, now);
        if (!expected.isEmpty() && now == expected)
            break;
        QTest::qWait(20);
    } while (!deadline.hasExpired());
    QCOMPARE(now, expected);
    // Qt's own reading saw the zone too: the comparison above was not one of UTC with itself.
    QVERIFY(QDateTime::currentDateTime().offsetFromUtc() != 0);
}

// Each label, encoded in GBK, must equal the given bytes and be exactly 9 bytes long, so every
// label takes the same width.
void TestLogFormat::labelsInGbk_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QByteArray>("gbk");
    QTest::newRow("created") << logLabel(foAdded) << QByteArray::fromHex("20D0C22020BDA83A20");
    QTest::newRow("deleted") << logLabel(foRemoved) << QByteArray::fromHex("20C9BE2020B3FD3A20");
    QTest::newRow("modified") << logLabel(foModified) << QByteArray::fromHex("20D0DE2020B8C43A20");
    QTest::newRow("renamed") << logLabel(foRenamed) << QByteArray::fromHex("20D6D8C3FCC3FB3A20");
    // The second line of a rename, taken from the text itself.
    QTest::newRow("renamed to") << changeLogText(foRenamed, QString(), "a", "").section(u'\n', 1)
                                << QByteArray::fromHex("D6D8C3FCC3FBCEAA3A");
}

void TestLogFormat::labelsInGbk()
{
    QFETCH(QString, label);
    QFETCH(QByteArray, gbk);
    // The GBK encoder must be available to Qt; isValid stops the test before encoding if it is
    // not.
    QStringEncoder encoder("GBK");
    QVERIFY(encoder.isValid());
    const QByteArray bytes = encoder.encode(label);
    QVERIFY(!encoder.hasError());
    // Comparing hex dumps with spaces shows a mismatch byte by byte.
    QCOMPARE(bytes.toHex(' '), gbk.toHex(' '));
    QCOMPARE(bytes.size(), 9);
}

void TestLogFormat::changeText_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QByteArray>("name1");
    QTest::addColumn<QByteArray>("name2");
    QTest::addColumn<QByteArray>("expected");
    // The stamp is passed in as text. A line is the stamp, a space, the label, the escaped first
    // name, three spaces, then the second name.
    const QByteArray s = "1/2/26  09:05:04";
    QTest::newRow("created") << int(foAdded) << QByteArray("/w/a.txt") << QByteArray() << s + " 新  建: /w/a.txt   ";
    QTest::newRow("deleted") << int(foRemoved) << QByteArray("/w/a") << QByteArray() << s + " 删  除: /w/a   ";
    QTest::newRow("modified") << int(foModified) << QByteArray("/w/文件") << QByteArray() << s + " 修  改: /w/文件   ";
    QTest::newRow("second name kept") << int(foModified) << QByteArray("/w/a") << QByteArray("x")
                                      << s + " 修  改: /w/a   x";
    QTest::newRow("renamed") << int(foRenamed) << QByteArray("/w/old") << QByteArray("/w/new")
                             << s + " 重命名: /w/old\n重命名为:/w/new";
    // A name made only of a space is written as it is.
    QTest::newRow("blank names") << int(foAdded) << QByteArray(" ") << QByteArray() << s + " 新  建: " + " " + "   ";
    // 8 is a value outside the known kinds, and the expected result is an empty string.
    QTest::newRow("unknown kind") << 8 << QByteArray("/w/a") << QByteArray() << QByteArray();
    // Lost changes have their own line; they are not one of the four kinds.
    QTest::newRow("overflow is not a change") << int(foOverflow) << QByteArray("/w") << QByteArray() << QByteArray();
    QTest::newRow("not shown is not a change")
        << int(foNotShown) << QByteArray("/w") << QByteArray("3") << QByteArray();
}

void TestLogFormat::changeText()
{
    QFETCH(int, op);
    QFETCH(QByteArray, name1);
    QFETCH(QByteArray, name2);
    QFETCH(QByteArray, expected);
    // The row stores the kind as an int, so it is cast back to TFileOperation here.
    const QString text = changeLogText(static_cast<TFileOperation>(op), QStringLiteral("1/2/26  09:05:04"),
                                       name1.toStdString(), name2.toStdString());
    // Compared as UTF-8 bytes, because the expected rows are UTF-8 literals.
    QCOMPARE(text.toUtf8(), expected);
}

void TestLogFormat::overflowText()
{
    QCOMPARE(overflowLogText(QStringLiteral("1/2/26  09:05:04"), "/w/文件夹").toUtf8(),
             QByteArray("1/2/26  09:05:04 溢  出: /w/文件夹   部分变化未能记录"));
    // The folder name is escaped the same way as in logName, so a trailing line feed shows as a
    // backslash and n and the notice stays on one line.
    QCOMPARE(overflowLogText(QStringLiteral("S"), "/w\n").toUtf8(), QByteArray("S 溢  出: /w\\n   部分变化未能记录"));
}

// The lines that stand for several folders or changes at once: the folders a watch could not watch,
// the pseudo file systems it left out, and the changes in a folder the user may not look into.
void TestLogFormat::summaryText_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QByteArray>("name1");
    QTest::addColumn<QByteArray>("name2");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("one folder not watched")
        << int(foOverflow) << QByteArray("/w/a") << QByteArray() << QByteArray("S 溢  出: /w/a   部分变化未能记录");
    // When name2 holds a count, the line names the first folder and then adds that count.
    QTest::newRow("many folders not watched")
        << int(foOverflow) << QByteArray("/w/a") << QByteArray("889")
        << QByteArray("S 溢  出: /w/a 等 889 个文件夹无法监视   部分变化未能记录");
    QTest::newRow("one left out") << int(foLeftOut) << QByteArray("/proc") << QByteArray()
                                  << QByteArray("S 略  过: /proc   系统的伪文件系统，未监视");
    // name1 holds several names separated by NUL bytes, so the explicit length of 19 is needed;
    // constructing from the pointer alone would stop at the first NUL. name2 gives how many names
    // there are.
    QTest::newRow("three left out") << int(foLeftOut) << QByteArray("/proc\0/sys\0/dev/pts", 19) << QByteArray("3")
                                    << QByteArray("S 略  过: /proc、/sys、/dev/pts   系统的伪文件系统，未监视");
    // Seven names are given but only the first five are listed, followed by the total taken from
    // name2.
    QTest::newRow("more left out than shown")
        << int(foLeftOut) << QByteArray("/a\0/b\0/c\0/d\0/e\0/f\0/g", 20) << QByteArray("7")
        << QByteArray("S 略  过: /a、/b、/c、/d、/e 等 7 个   系统的伪文件系统，未监视");
    // Each of the NUL-separated names is escaped on its own.
    QTest::newRow("names escaped") << int(foLeftOut) << QByteArray("/a\nb\0/c", 7) << QByteArray("2")
                                   << QByteArray("S 略  过: /a\\nb、/c   系统的伪文件系统，未监视");
    QTest::newRow("changes not shown") << int(foNotShown) << QByteArray("/var/cache/apt/archives/partial")
                                       << QByteArray("12")
                                       << QByteArray(
                                              "S 未列出: /var/cache/apt/archives/partial 中 12 个变化   无权查看");
    // 0xff is not valid UTF-8, so it shows as \xff after the escaped line feed.
    QTest::newRow("not shown, folder escaped") << int(foNotShown) << QByteArray("/w/a\nb\xff") << QByteArray("1")
                                               << QByteArray("S 未列出: /w/a\\nb\\xff 中 1 个变化   无权查看");
}

void TestLogFormat::summaryText()
{
    QFETCH(int, op);
    QFETCH(QByteArray, name1);
    QFETCH(QByteArray, name2);
    QFETCH(QByteArray, expected);
    const std::string n1 = name1.toStdString();
    const std::string n2 = name2.toStdString();
    const QString stamp = QStringLiteral("S");
    // foLeftOut and foNotShown select their own functions; any other op uses the three-argument
    // overflow text.
    const QString text = op == foLeftOut ? leftOutLogText(stamp, n1, n2)
        : op == foNotShown               ? notShownLogText(stamp, n1, n2)
                                         : overflowLogText(stamp, n1, n2);
    QCOMPARE(text.toUtf8(), expected);
}

// Control characters, DEL, C1 controls, line and paragraph separators and noncharacters become
// escapes. A backslash is doubled, so an escape can never be mistaken for a literal backslash
// followed by a letter.
void TestLogFormat::escapedNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("/w/a b.txt") << "/w/a b.txt";
    QTest::newRow("chinese") << QByteArray("/w/新建文件夹") << "/w/新建文件夹";
    QTest::newRow("line feed") << QByteArray("/w/a\nb") << "/w/a\\nb";
    QTest::newRow("carriage return") << QByteArray("/w/a\rb") << "/w/a\\rb";
    QTest::newRow("tab") << QByteArray("/w/a\tb") << "/w/a\\tb";
    QTest::newRow("other control") << QByteArray("/w/a\x01\x1f") << "/w/a\\x01\\x1f";
    QTest::newRow("delete") << QByteArray("/w/a\x7f") << "/w/a\\x7f";
    QTest::newRow("backslash") << QByteArray("/w/a\\nb") << "/w/a\\\\nb";
    QTest::newRow("next line (C1)") << QByteArray("/w/a\xc2\x85") << "/w/a\\u0085";
    QTest::newRow("line separator") << QByteArray("/w/a\xe2\x80\xa8") << "/w/a\\u2028";
    QTest::newRow("paragraph separator") << QByteArray("/w/a\xe2\x80\xa9") << "/w/a\\u2029";
    QTest::newRow("frame start") << QByteArray("/w/a\xef\xb7\x90") << "/w/a\\ufdd0";
    QTest::newRow("frame end") << QByteArray("/w/a\xef\xb7\x91") << "/w/a\\ufdd1";
    // A name holding a line feed and text shaped like a log line stays inside one line.
    QTest::newRow("a forged line") << QByteArray("/w/x\n2/12/26  09:05:04 删  除: /etc/passwd")
                                   << QString::fromUtf8("/w/x\\n2/12/26  09:05:04 删  除: /etc/passwd");
    // Bytes that are no character of the encoding show as themselves, so different names differ.
    QTest::newRow("not the locale's encoding") << QByteArray("/w/\xff") << "/w/\\xff";
    // Only the byte that cannot be decoded is escaped; the valid sequence after it still decodes.
    QTest::newRow("undecodable byte beside characters")
        << QByteArray("/w/\xfe\xe6\x96\x87\n") << QString::fromUtf8("/w/\\xfe文\\n");
    // A multibyte sequence cut short has each of its bytes escaped.
    QTest::newRow("cut-off character") << QByteArray("/w/\xe6\x96") << "/w/\\xe6\\x96";
    // A real U+FFFD in the name is kept, while the invalid byte after it is escaped, so the two
    // remain distinguishable.
    QTest::newRow("replacement character itself")
        << QByteArray("/w/\xef\xbf\xbd\xff") << QString::fromUtf8("/w/\xef\xbf\xbd\\xff");
}

void TestLogFormat::escapedNames()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QCOMPARE(logName(name.toStdString()), shown);
    // Whatever the name, a creation stays exactly one line.
    QVERIFY(!changeLogText(foAdded, QStringLiteral("S"), name.toStdString(), "").contains(u'\n'));
}

// With the programs named, each change line ends with the process behind it, or says why not.
void TestLogFormat::programSuffix_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<int>("pid");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("own");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray s = "S 新  建: /w/a   ";
    // A pid of 0 means the process is unknown. A pid with an empty name prints the pid alone. The
    // own flag adds a marker after the name.
    QTest::newRow("named") << int(foAdded) << 1234 << QByteArray("touch") << false << s + "进程: 1234 touch";
    QTest::newRow("gone: pid alone") << int(foAdded) << 1234 << QByteArray() << false << s + "进程: 1234";
    QTest::newRow("not told") << int(foAdded) << 0 << QByteArray() << false << s + "进程: 未知";
    QTest::newRow("own write") << int(foAdded) << 77 << QByteArray("quiverel") << true
                               << s + "进程: 77 quiverel（本程序）";
    // The program name is escaped like a file name, so it cannot start a new line.
    QTest::newRow("a name cannot break the line")
        << int(foAdded) << 5 << QByteArray("evil\n1/1/26 新  建: x") << false << s + "进程: 5 evil\\n1/1/26 新  建: x";
    QTest::newRow("rename: after its second line")
        << int(foRenamed) << 9 << QByteArray("mv") << false << QByteArray("S 重命名: /w/a\n重命名为:/w/b   进程: 9 mv");
}

void TestLogFormat::programSuffix()
{
    QFETCH(int, op);
    QFETCH(int, pid);
    QFETCH(QByteArray, name);
    QFETCH(bool, own);
    QFETCH(QByteArray, expected);
    const auto kind = static_cast<TFileOperation>(op);
    // Only the pid and name matter here; the remaining fields are zero or empty.
    const ChangeProgram program{pid, name.toStdString(), {}, 0, {}};
    // For a rename, the suffix follows the second line, so both names come before the process.
    const QString text = changeLogText(kind, QStringLiteral("S"), "/w/a", kind == foRenamed ? "/w/b" : "") +
        programLogSuffix(kind, program, own);
    QCOMPARE(text.toUtf8(), expected);
}

// The reason is a decimal string. 1 to 5 each have their own text, and any other number gets the
// same text as 5.
void TestLogFormat::programsUnnamedText_data()
{
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray s = "S 提  示: 无法显示改动的进程（";
    const QByteArray e = "），照常监视";
    QTest::newRow("refused") << QByteArray("1") << s + "未获管理员授权" + e;
    QTest::newRow("no helper") << QByteArray("2") << s + "未安装 pkexec 或特权助手" + e;
    QTest::newRow("unsupported") << QByteArray("3") << s + "系统内核或容器不支持 fanotify" + e;
    QTest::newRow("file system") << QByteArray("4") << s + "所在文件系统不提供文件句柄" + e;
    QTest::newRow("failed") << QByteArray("5") << s + "特权助手未能启动或已退出" + e;
    QTest::newRow("unknown number reads as a failure") << QByteArray("99") << s + "特权助手未能启动或已退出" + e;
}

void TestLogFormat::programsUnnamedText()
{
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, expected);
    QCOMPARE(programsUnnamedLogText(QStringLiteral("S"), reason.toStdString()).toUtf8(), expected);
}

QTEST_GUILESS_MAIN(TestLogFormat)
#include "tst_logformat.moc"
