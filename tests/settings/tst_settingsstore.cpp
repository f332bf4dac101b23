// The settings store against real files in a temporary folder: what a file reads as, the exact bytes a
// save leaves, and the saves that must fail without harming the file.

#include "settings/IniFile.h"
#include "settings/MonitorSettings.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <climits>
#include <csignal>
#include <map>
#include <memory>
#include <random>
#include <string>

#ifndef Q_OS_WIN
#include "tests/support/StderrCapture.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace std::string_literals;

// Registers the record with Qt's meta-type system so it can be a QTest data column, fetched with
// QFETCH and compared with QCOMPARE.
Q_DECLARE_METATYPE(TMonitorOptions)

char* toString(const TMonitorOptions& o)
{
    // QTest calls this overload to print both sides of a failed QCOMPARE of two records. The paths
    // are percent-encoded except for '/' and ' ', so a NUL or a byte above 0x7F shows as %XX
    // instead of cutting the message short or garbling it. For example, mon1 "a\0b" prints as
    // "mon1=a%00b".
    const QByteArray text = QByteArray("{notreefiles=") + QByteArray::number(o.notreefiles) +
        " ifsound=" + QByteArray::number(o.ifsound) + " ifnew=" + QByteArray::number(o.ifnew) +
        " ifmod=" + QByteArray::number(o.ifmod) + " ifrn=" + QByteArray::number(o.ifrn) +
        " ifdel=" + QByteArray::number(o.ifdel) + " ifadel=" + QByteArray::number(o.ifadel) +
        " mon1=" + QByteArray::fromStdString(o.mon1).toPercentEncoding("/ ") +
        " mon2=" + QByteArray::fromStdString(o.mon2).toPercentEncoding("/ ") + "}";
    // QTest frees the returned text with delete[] after printing it. So it must be a fresh qstrdup
    // copy, not text.constData(), whose buffer dies when this function returns.
    return qstrdup(text.constData());
}

namespace {

// A file the save creates ends its lines with the system's line end; one that exists keeps its own.
#ifdef Q_OS_WIN
const std::string newLine = "\r\n";
#else
// Rows for a file that did not exist before the save expect this line end. Rows that start from a
// file expect that file's own line end.
const std::string newLine = "\n";
#endif

// Values no file in these tests holds, so that every field a load leaves alone shows.
const TMonitorOptions Untouched{7, 7, 7, 7, 7, 7, 7, "old first", "old second"};

// Lines, each followed by `eol`.
QByteArray joined(std::initializer_list<std::string> lines, const std::string& eol = "\n")
{
    // Every line gets `eol`, the last one included. For example, joined({"a","b"}) is "a\nb\n".
    // Rows whose input lacks a final line end therefore build their bytes by hand.
    std::string out;
    for (const std::string& l : lines)
        out += l + eol;
    // fromStdString takes the std::string's length, so NULs inside a line survive. The
    // "s"-suffixed literals in the NUL rows rely on this.
    return QByteArray::fromStdString(out);
}

// The nine entries of a file written from scratch with default values.
QByteArray freshFile(const std::string& eol = "\n")
{
    // The key order here is the order in which a save appends keys that a file lacks. Rows that
    // add a whole section expect exactly this block after the old content.
    return joined({"[saveconfig]", "notreefiles=0", "ifsound=0", "ifnew=0", "ifmod=0", "ifrn=0", "ifdel=0", "ifadel=0",
                   "mon1=", "mon2="},
                  eol);
}

// An unreadable file yields this marker text, never an empty array. A failed open therefore shows
// in the comparison instead of passing as empty content.
QByteArray fileBytes(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll();
}

bool putFile(const std::string& path, const QByteArray& bytes)
{
    QFile f(QString::fromStdString(path));
    // Truncate makes shorter content replace a longer old file completely. The helper is true only
    // when the open succeeds and every byte was written, so a short write stops the test at its
    // QVERIFY.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QStringList entriesOf(const QString& folder)
{
    // Hidden and System make the listing include dot-files and special files a save might leave
    // behind. Sorting by name makes two listings of the same folder compare equal, whatever order
    // the file system returns them in.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The message a save raises, or "" when it raises none.
QString saveError(const std::string& path, const TMonitorOptions& options)
{
    // Only EIniFileException is caught; any other exception escapes and fails the test. A save
    // that succeeds returns an empty string, which never equals the "Unable to write to" message
    // that writeFailure expects.
    try {
        SaveToFile(path, options);
    } catch (const EIniFileException& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

#ifndef Q_OS_WIN
// O_RDONLY lets this open a folder as well as a file. The flags are read first and only the
// immutable bit is changed, so the inode's other flags stay as they were. Any failed step returns
// false; setting the bit usually needs the CAP_LINUX_IMMUTABLE capability and a file system that
// supports the flag.
bool setImmutable(const std::string& path, bool on)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // The descriptor is closed whether or not the ioctls succeeded.
    close(fd);
    return ok;
}

// Clears the immutable flag again whatever the test's outcome, so the temporary folder can go.
struct ImmutableGuard {
    // Empty means nothing was locked; writeFailure fills the path in only after setImmutable
    // succeeded.
    std::string path;
    // The destructor also runs when QVERIFY, QCOMPARE or QSKIP return early from the test
    // function. The flag is therefore cleared before cleanup() removes the temporary folder.
    ~ImmutableGuard()
    {
        if (!path.empty())
            setImmutable(path, false);
    }
};
#endif

// Each value names one way writeFailure blocks a save. Windows gets only the three that need no
// POSIX calls.
enum class Obstacle {
    FolderOfThatName,
    MissingFolder,
    ReadOnlyFile,
#ifndef Q_OS_WIN
    ImmutableFile,
    ImmutableFolder,
    ReadOnlyFolderMode,
    Fifo,
    UnreadableFile,
#endif
};

} // namespace

// Lets Obstacle be a QTest data column for writeFailure.
Q_DECLARE_METATYPE(Obstacle)

class TestSettingsStore : public QObject {
    Q_OBJECT

private slots:
    // QTest runs this before each test function and before each data row. Every row therefore
    // starts with a new, empty folder and a default record.
    void init()
    {
        // Tests assign into m_options, so a value left by the previous row must not reach the next
        // one.
        m_options = TMonitorOptions{};
        // Each QTemporaryDir creates a folder with a unique name. Replacing the old object also
        // removes the previous folder.
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        m_dirPath = m_temp->path();
        // This is the same file name that settingsFilePath() yields in the current folder, as the
        // settingsFilePath test shows.
        m_path = m_dirPath.toStdString() + "/kelpocfg.ini";
    }
    // Destroying the QTemporaryDir removes the folder and its contents. writeFailure restores
    // folder modes and immutable flags first so that this removal can succeed.
    void cleanup() { m_temp.reset(); }

    void startsWithDefaults()
    {
        // The record as the process starts, before any load.
        const TMonitorOptions fresh;
        // A value-initialised record has every switch at 0 and both paths empty, with no load
        // involved.
        QCOMPARE(fresh, (TMonitorOptions{0, 0, 0, 0, 0, 0, 0, "", ""}));
    }

    // Each row gives the file's bytes, the record a load should produce, and the exact bytes after
    // saving that record. Keys already present are rewritten in place, and missing keys are
    // appended after the last line of the first saveconfig section. All other lines stay byte for
    // byte.
    void loadThenSave_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<TMonitorOptions>("expected");
        QTest::addColumn<QByteArray>("written");

        // ifnew keeps its place. The eight other keys follow in the fresh-file order, with ifnew
        // skipped.
        QTest::newRow("only ifnew") << joined({"[saveconfig]", "ifnew=1"}) << TMonitorOptions{.ifnew = 1}
                                    << joined({"[saveconfig]", "ifnew=1", "notreefiles=0", "ifsound=0", "ifmod=0",
                                               "ifrn=0", "ifdel=0", "ifadel=0", "mon1=", "mon2="});

        // Every key is present, so nothing is appended. The hand-edited -1 and 2 are written back
        // as read, and the save reproduces the input exactly.
        const QByteArray complete = joined({"[saveconfig]", "notreefiles=-1", "ifsound=2", "ifnew=0", "ifmod=1",
                                            "ifrn=0", "ifdel=1", "ifadel=1", "mon1=/home/u/in", "mon2="});
        QTest::newRow("complete file, hand-edited numbers")
            << complete << TMonitorOptions{-1, 2, 0, 1, 0, 1, 1, "/home/u/in", ""} << complete;

        // "$" and "0x"/"0X" introduce hexadecimal: "0X1f" is 31 and "$7FFFFFFF" is 2147483647. The
        // save writes each number in decimal.
        QTest::newRow("hexadecimal")
            << joined({"[saveconfig]", "ifnew=$1", "ifmod=0x1", "ifrn=0X1f", "ifdel=$7FFFFFFF", "ifadel=0x00000001"})
            << TMonitorOptions{.ifnew = 1, .ifmod = 1, .ifrn = 31, .ifdel = INT32_MAX, .ifadel = 1}
            << joined({"[saveconfig]", "ifnew=1", "ifmod=1", "ifrn=31", "ifdel=2147483647", "ifadel=1", "notreefiles=0",
                       "ifsound=0", "mon1=", "mon2="});

        // Each case in this row: "2147483648" is one past INT32_MAX and reads as 0, while
        // "-2147483648" is exactly INT32_MIN and is kept. "abc", "$80000000", "-2147483649" and
        // "1e3" each read as 0. " 12 " is trimmed to 12. Every key exists, so the save only
        // rewrites lines.
        QTest::newRow("out of range and letters")
            << joined({"[saveconfig]", "notreefiles=2147483648", "ifsound=-2147483648", "ifnew=abc", "ifmod=$80000000",
                       "ifrn=-2147483649", "ifdel=1e3", "ifadel= 12 "})
            << TMonitorOptions{.ifsound = INT32_MIN, .ifadel = 12}
            << joined({"[saveconfig]", "notreefiles=0", "ifsound=-2147483648", "ifnew=0", "ifmod=0", "ifrn=0",
                       "ifdel=0", "ifadel=12", "mon1=", "mon2="});

        // An empty value reads as "" and stays "mon2=". The missing keys are appended after it.
        QTest::newRow("empty mon2") << joined({"[saveconfig]", "mon1=/srv/data", "mon2="})
                                    << TMonitorOptions{0, 0, 0, 0, 0, 0, 0, "/srv/data", ""}
                                    << joined({"[saveconfig]", "mon1=/srv/data", "mon2=", "notreefiles=0", "ifsound=0",
                                               "ifnew=0", "ifmod=0", "ifrn=0", "ifdel=0", "ifadel=0"});

        // The comment, the [Paths] section and the blank lines are kept. The appended keys go
        // directly after saveconfig's last entry, before the blank line that precedes [more].
        // [more]'s ifmod=1 is not read as saveconfig's.
        QTest::newRow("other sections kept")
            << joined({"; written by hand", "[Paths]", "last = /tmp/x", "", "[saveconfig]", "ifnew=1", "", "[more]",
                       "ifmod=1", "k"})
            << TMonitorOptions{.ifnew = 1}
            << joined({"; written by hand", "[Paths]", "last = /tmp/x", "", "[saveconfig]", "ifnew=1", "notreefiles=0",
                       "ifsound=0", "ifmod=0", "ifrn=0", "ifdel=0", "ifadel=0", "mon1=", "mon2=", "", "[more]",
                       "ifmod=1", "k"});

        // Section and key names match without regard to letter case, and blanks around the header,
        // names and values are ignored. A rewritten line keeps its key's own spelling ("IFNEW",
        // "Mon1") but loses the blanks around '='. The header line itself is kept untouched.
        QTest::newRow("letter case and blanks")
            << joined({"  [ SaveConfig ]  ", "IFNEW = 1", "  Mon1\t=\t/a b/ ", "ifmod=\t$1"})
            << TMonitorOptions{0, 0, 1, 1, 0, 0, 0, "/a b/", ""}
            << joined({"  [ SaveConfig ]  ", "IFNEW=1", "Mon1=/a b/", "ifmod=1", "notreefiles=0", "ifsound=0", "ifrn=0",
                       "ifdel=0", "ifadel=0", "mon2="});

        // A matching pair of " or ' around a value is stripped, so "/with space/ " keeps its inner
        // trailing blank. "\"1'" has no matching pair and reads as text, giving 0. On saving, only
        // the value with an outer blank is quoted again, so mon2 becomes bare /b.
        QTest::newRow("quotation marks") << joined({"[saveconfig]", "mon1=\"/with space/ \"", "mon2='/b'",
                                                    "ifnew=\"1\"", "ifmod=\"1'"})
                                         << TMonitorOptions{0, 0, 1, 0, 0, 0, 0, "/with space/ ", "/b"}
                                         << joined({"[saveconfig]", "mon1=\"/with space/ \"", "mon2=/b", "ifnew=1",
                                                    "ifmod=0", "notreefiles=0", "ifsound=0", "ifrn=0", "ifdel=0",
                                                    "ifadel=0"});

        // With no saveconfig section, the whole fresh block is appended at the end. Because the
        // last line had no line end, the save first adds the file's "\n".
        QTest::newRow("missing section, no final line end")
            << QByteArray("[other]\nk=v") << TMonitorOptions{} << "[other]\nk=v\n" + freshFile();

        // No line end to follow: the system's.
        QTest::newRow("empty file") << QByteArray() << TMonitorOptions{} << freshFile(newLine);

        // The line end is taken from the file, so the appended keys end in "\r\n" like the
        // existing lines.
        QTest::newRow("CR LF") << joined({"[saveconfig]", "ifnew=1"}, "\r\n") << TMonitorOptions{.ifnew = 1}
                               << joined({"[saveconfig]", "ifnew=1", "notreefiles=0", "ifsound=0", "ifmod=0", "ifrn=0",
                                          "ifdel=0", "ifadel=0", "mon1=", "mon2="},
                                         "\r\n");

        // The missing-section case with CR LF: the added block uses the file's "\r\n", not the
        // system's line end.
        QTest::newRow("CR LF, missing section") << joined({"[other]", "k=v"}, "\r\n") << TMonitorOptions{}
                                                << joined({"[other]", "k=v"}, "\r\n") + freshFile("\r\n");

        // A lone "\r" counts as a line end and becomes the line end of every rewritten and
        // appended line. That includes the last input line, which had none.
        QTest::newRow("lone CR") << QByteArray("[saveconfig]\rifnew=1") << TMonitorOptions{.ifnew = 1}
                                 << joined({"[saveconfig]", "ifnew=1", "notreefiles=0", "ifsound=0", "ifmod=0",
                                            "ifrn=0", "ifdel=0", "ifadel=0", "mon1=", "mon2="},
                                           "\r");

        // Only the first saveconfig section is read, and within it only the first ifnew. The save
        // appends the missing keys to that first section. The duplicate ifnew=0 and the whole
        // second section stay as they were.
        QTest::newRow("duplicate sections and keys: the first counts")
            << joined({"[saveconfig]", "ifnew=1", "ifnew=0", "[SAVECONFIG]", "ifmod=1", "mon1=/second"})
            << TMonitorOptions{.ifnew = 1}
            << joined({"[saveconfig]", "ifnew=1", "ifnew=0", "notreefiles=0", "ifsound=0", "ifmod=0", "ifrn=0",
                       "ifdel=0", "ifadel=0", "mon1=", "mon2=", "[SAVECONFIG]", "ifmod=1", "mon1=/second"});

        // "ifnew=1" stands before any header and belongs to no section. The ";" and "#" lines are
        // comments, and "ifrn" has no '='. Only ifdel is read, and the other keys, ifnew included,
        // are appended.
        QTest::newRow("comments and stray lines")
            << joined({"ifnew=1", "[saveconfig]", ";ifmod=1", "ifrn", "ifdel=1", "# ifadel=1"})
            << TMonitorOptions{.ifdel = 1}
            << joined({"ifnew=1", "[saveconfig]", ";ifmod=1", "ifrn", "ifdel=1", "# ifadel=1", "notreefiles=0",
                       "ifsound=0", "ifnew=0", "ifmod=0", "ifrn=0", "ifadel=0", "mon1=", "mon2="});

        // Where Wine's profile functions read otherwise, Windows' read as these rows do.
        QTest::newRow("header without its closing bracket")
            << joined({"[saveconfig  ", "ifnew=1"}) << TMonitorOptions{.ifnew = 1}
            << joined({"[saveconfig  ", "ifnew=1", "notreefiles=0", "ifsound=0", "ifmod=0", "ifrn=0", "ifdel=0",
                       "ifadel=0", "mon1=", "mon2="});

        // "[saveconfig]x]" names the section saveconfig; what follows the first ']' is ignored.
        // The header line is written back unchanged.
        QTest::newRow("name ends at the first closing bracket")
            << joined({"[saveconfig]x]", "ifnew=1"}) << TMonitorOptions{.ifnew = 1}
            << joined({"[saveconfig]x]", "ifnew=1", "notreefiles=0", "ifsound=0", "ifmod=0", "ifrn=0", "ifdel=0",
                       "ifadel=0", "mon1=", "mon2="});

        // The bare "ifnew" is skipped, so the following "ifnew=1" is the first entry for that key.
        // The bare line keeps its place in the file.
        QTest::newRow("a line without = is no entry")
            << joined({"[saveconfig]", "ifnew", "ifnew=1"}) << TMonitorOptions{.ifnew = 1}
            << joined({"[saveconfig]", "ifnew", "ifnew=1", "notreefiles=0", "ifsound=0", "ifmod=0", "ifrn=0", "ifdel=0",
                       "ifadel=0", "mon1=", "mon2="});

        // The bytes of a UTF-8 byte-order mark are ANSI text: the header behind them is none, so the
        // save adds the section.
        const QByteArray marked = "\xEF\xBB\xBF" + joined({"[saveconfig]", "ifnew=1"});
        // No section is recognised, so every field is 0. The whole block is appended after the
        // marked content.
        QTest::newRow("byte-order mark before the header") << marked << TMonitorOptions{} << marked + freshFile();

        // The value is read only up to 2047 bytes, so the trailing "z" and the rest of the 3000
        // 'a's are lost. The save writes the shortened value in place of the long line.
        const std::string longValue(3000, 'a');
        QTest::newRow("value read up to 2047 bytes")
            << joined({"[saveconfig]", "mon1=" + longValue + "z"})
            << TMonitorOptions{0, 0, 0, 0, 0, 0, 0, std::string(2047, 'a'), ""}
            << joined({"[saveconfig]", "mon1=" + std::string(2047, 'a'), "notreefiles=0", "ifsound=0", "ifnew=0",
                       "ifmod=0", "ifrn=0", "ifdel=0", "ifadel=0", "mon2="});

        // The NUL and the high bytes inside mon1 are kept in the value and written back unchanged.
        // "ifnew=\0" reads as 0. The control-byte line has no '=' and stays where it is.
        QTest::newRow("binary and NUL bytes")
            << joined({"[saveconfig]", "mon1=a\0b\xff\xfe"s, "\x01\x02\x03", "ifnew=\0"s})
            << TMonitorOptions{0, 0, 0, 0, 0, 0, 0, "a\0b\xff\xfe"s, ""}
            << joined({"[saveconfig]", "mon1=a\0b\xff\xfe"s, "\x01\x02\x03", "ifnew=0", "notreefiles=0", "ifsound=0",
                       "ifmod=0", "ifrn=0", "ifdel=0", "ifadel=0", "mon2="});

        // Bytes above 0x7F in a path are read and written as they stand, without any conversion
        // between encodings.
        QTest::newRow("8-bit path bytes kept")
            << joined({"[saveconfig]", "mon1=D:\\\xb2\xe2\xca\xd4", "mon2=/home/\xe6\xb5\x8b"})
            << TMonitorOptions{0, 0, 0, 0, 0, 0, 0, "D:\\\xb2\xe2\xca\xd4", "/home/\xe6\xb5\x8b"}
            << joined({"[saveconfig]", "mon1=D:\\\xb2\xe2\xca\xd4", "mon2=/home/\xe6\xb5\x8b", "notreefiles=0",
                       "ifsound=0", "ifnew=0", "ifmod=0", "ifrn=0", "ifdel=0", "ifadel=0"});
    }
    // Each row checks four things: the load, the exact bytes of the save, that the folder holds
    // nothing but the settings file afterwards, and that a second load reads the same record.
    void loadThenSave()
    {
        QFETCH(QByteArray, content);
        QFETCH(TMonitorOptions, expected);
        QFETCH(QByteArray, written);
        QVERIFY(putFile(m_path, content));

        // Every field is assigned by the load: a key the file lacks resets its field.
        m_options = Untouched;
        // Starting from Untouched shows any field the load fails to assign, because 7 and "old
        // first" appear in no expected row.
        LoadFromFile(m_path, m_options);
        QCOMPARE(m_options, expected);

        SaveToFile(m_path, m_options);
        QCOMPARE(fileBytes(m_path), written);
        // A save that left a temporary or backup file beside the settings file would show up in
        // this listing.
        QCOMPARE(entriesOf(m_dirPath), QStringList{"kelpocfg.ini"});

        m_options = Untouched;
        // Reloading the saved bytes must give the same record, so the rewrite keeps the values
        // that were read.
        LoadFromFile(m_path, m_options);
        QCOMPARE(m_options, expected);
    }

    // Each key's number as the program reads it, and back through the file. The dialog and the log's
    // gates read a switch alike; prompts alone play only for a plain 0, so a hand-edited ifsound shows
    // as on and plays none. An unchanged save writes a hand-edited number back as it was read; a
    // switch the dialog has set (even to the state it read as) writes 0 or 1.
    void switchesThroughTheFile_data()
    {
        QTest::addColumn<QByteArray>("entry");  // the one entry of section saveconfig ("" for none)
        QTest::addColumn<QString>("option");    // the switch it sets ("" for none)
        QTest::addColumn<bool>("on");           // that switch's state
        QTest::addColumn<bool>("prompts");      // whether prompts play
        QTest::addColumn<QByteArray>("kept");   // the entry after an unchanged save
        QTest::addColumn<QByteArray>("chosen"); // the entry after the dialog stored the same state

        // With no entries, every switch reads its default: on for all of them except deleteNew,
        // and prompts play. The save then writes the full fresh file.
        QTest::newRow("no keys") << QByteArray() << "" << true << true << QByteArray() << QByteArray();
        // For notreefiles, only an exact 1 (also "$1") turns watchSubfolders off. 2 and -1 read as
        // on, stay as written on an unchanged save, and become 0 once the dialog stores them.
        QTest::newRow("notreefiles 0") << QByteArray("notreefiles=0") << "watchSubfolders" << true << true
                                       << QByteArray("notreefiles=0") << QByteArray("notreefiles=0");
        QTest::newRow("notreefiles 1") << QByteArray("notreefiles=1") << "watchSubfolders" << false << true
                                       << QByteArray("notreefiles=1") << QByteArray("notreefiles=1");
        QTest::newRow("notreefiles 2") << QByteArray("notreefiles=2") << "watchSubfolders" << true << true
                                       << QByteArray("notreefiles=2") << QByteArray("notreefiles=0");
        QTest::newRow("notreefiles -1") << QByteArray("notreefiles=-1") << "watchSubfolders" << true << true
                                        << QByteArray("notreefiles=-1") << QByteArray("notreefiles=0");
        QTest::newRow("notreefiles $1") << QByteArray("notreefiles=$1") << "watchSubfolders" << false << true
                                        << QByteArray("notreefiles=1") << QByteArray("notreefiles=1");
        // ifsound follows the same rule for the promptsOn switch, but prompts need a plain 0. 2
        // and -1 therefore show the switch on while prompts stay off. "0x0" reads as 0 and plays
        // prompts.
        QTest::newRow("ifsound 0") << QByteArray("ifsound=0") << "promptsOn" << true << true << QByteArray("ifsound=0")
                                   << QByteArray("ifsound=0");
        QTest::newRow("ifsound 1") << QByteArray("ifsound=1") << "promptsOn" << false << false
                                   << QByteArray("ifsound=1") << QByteArray("ifsound=1");
        QTest::newRow("ifsound 2") << QByteArray("ifsound=2") << "promptsOn" << true << false << QByteArray("ifsound=2")
                                   << QByteArray("ifsound=0");
        QTest::newRow("ifsound -1") << QByteArray("ifsound=-1") << "promptsOn" << true << false
                                    << QByteArray("ifsound=-1") << QByteArray("ifsound=0");
        QTest::newRow("ifsound $1") << QByteArray("ifsound=$1") << "promptsOn" << false << false
                                    << QByteArray("ifsound=1") << QByteArray("ifsound=1");
        QTest::newRow("ifsound 0x0") << QByteArray("ifsound=0x0") << "promptsOn" << true << true
                                     << QByteArray("ifsound=0") << QByteArray("ifsound=0");
        // An exact 1 turns logging off. "yes" reads as 0, so the switch is on, and the unchanged
        // save writes that 0, not the letters.
        QTest::newRow("ifnew 1") << QByteArray("ifnew=1") << "logCreations" << false << true << QByteArray("ifnew=1")
                                 << QByteArray("ifnew=1");
        QTest::newRow("ifnew 2") << QByteArray("ifnew=2") << "logCreations" << true << true << QByteArray("ifnew=2")
                                 << QByteArray("ifnew=0");
        QTest::newRow("ifnew -1") << QByteArray("ifnew=-1") << "logCreations" << true << true << QByteArray("ifnew=-1")
                                  << QByteArray("ifnew=0");
        QTest::newRow("ifnew $1") << QByteArray("ifnew=$1") << "logCreations" << false << true << QByteArray("ifnew=1")
                                  << QByteArray("ifnew=1");
        QTest::newRow("ifnew letters") << QByteArray("ifnew=yes") << "logCreations" << true << true
                                       << QByteArray("ifnew=0") << QByteArray("ifnew=0");
        QTest::newRow("ifmod 1") << QByteArray("ifmod=1") << "logModifications" << false << true
                                 << QByteArray("ifmod=1") << QByteArray("ifmod=1");
        QTest::newRow("ifmod 2") << QByteArray("ifmod=2") << "logModifications" << true << true << QByteArray("ifmod=2")
                                 << QByteArray("ifmod=0");
        QTest::newRow("ifrn 1") << QByteArray("ifrn=1") << "logRenames" << false << true << QByteArray("ifrn=1")
                                << QByteArray("ifrn=1");
        QTest::newRow("ifrn -1") << QByteArray("ifrn=-1") << "logRenames" << true << true << QByteArray("ifrn=-1")
                                 << QByteArray("ifrn=0");
        QTest::newRow("ifdel 1") << QByteArray("ifdel=1") << "logDeletions" << false << true << QByteArray("ifdel=1")
                                 << QByteArray("ifdel=1");
        QTest::newRow("ifdel $1") << QByteArray("ifdel=$1") << "logDeletions" << false << true << QByteArray("ifdel=1")
                                  << QByteArray("ifdel=1");
        // ifadel runs the other way: deleteNew is on only for an exact 1. 2 and -1 read as off and
        // are written as 0 once the dialog stores them.
        QTest::newRow("ifadel 0") << QByteArray("ifadel=0") << "deleteNew" << false << true << QByteArray("ifadel=0")
                                  << QByteArray("ifadel=0");
        QTest::newRow("ifadel 1") << QByteArray("ifadel=1") << "deleteNew" << true << true << QByteArray("ifadel=1")
                                  << QByteArray("ifadel=1");
        QTest::newRow("ifadel 2") << QByteArray("ifadel=2") << "deleteNew" << false << true << QByteArray("ifadel=2")
                                  << QByteArray("ifadel=0");
        QTest::newRow("ifadel -1") << QByteArray("ifadel=-1") << "deleteNew" << false << true << QByteArray("ifadel=-1")
                                   << QByteArray("ifadel=0");
        QTest::newRow("ifadel $1") << QByteArray("ifadel=$1") << "deleteNew" << true << true << QByteArray("ifadel=1")
                                   << QByteArray("ifadel=1");
    }
    // Writes a file in which a single key differs from "=0", loads it, and checks every switch. It
    // then saves twice: once unchanged, then with the row's switch re-set to its own state,
    // comparing the exact bytes each time.
    void switchesThroughTheFile()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QString, option);
        QFETCH(bool, on);
        QFETCH(bool, prompts);
        QFETCH(QByteArray, kept);
        QFETCH(QByteArray, chosen);
        // Maps the option names used in the data to pointers to members, so one loop checks every
        // switch and a row picks its switch by name. namePrograms is left out here and has its own
        // test.
        const std::map<QString, Switch MonitorSwitches::*> options = {
            {"watchSubfolders", &MonitorSwitches::watchSubfolders},
            {"promptsOn", &MonitorSwitches::promptsOn},
            {"deleteNew", &MonitorSwitches::deleteNew},
            {"logCreations", &MonitorSwitches::logCreations},
            {"logModifications", &MonitorSwitches::logModifications},
            {"logRenames", &MonitorSwitches::logRenames},
            {"logDeletions", &MonitorSwitches::logDeletions}};
        // The nine entries in the file's order, `line` in place of its key's "=0" (none: no keys at all).
        const auto fileWith = [](const QByteArray& line) {
            // An empty entry gives a header with no keys and no mon1, so folder1 reads as empty.
            if (line.isEmpty())
                return QByteArray("[saveconfig]\n");
            // The key is the text before the first '='; every non-empty entry in the data contains
            // one.
            const QByteArray key = line.left(line.indexOf('='));
            QByteArray file = "[saveconfig]\n";
            // The keys come in the fresh-file order, with the row's line in place of its key's
            // "=0". A save that keeps values as read therefore reproduces this same text.
            for (const char* k : {"notreefiles", "ifsound", "ifnew", "ifmod", "ifrn", "ifdel", "ifadel"})
                file += (key == k ? line : QByteArray(k) + "=0") + "\n";
            // mon1 is "/a b" in every non-empty file, so the folder check also sees that a path
            // containing a blank is read.
            return file + "mon1=/a b\nmon2=\n";
        };
        // A header-only file gains the whole fresh block on saving. Any other file keeps its nine
        // lines, with the expected entry in place.
        const auto savedWith = [&](const QByteArray& line) { return line.isEmpty() ? freshFile() : fileWith(line); };
        QVERIFY(putFile(m_path, fileWith(entry)));

        MonitorSettings settings = loadMonitorSettings(m_path);
        QCOMPARE(settings.folder1, entry.isEmpty() ? std::string() : std::string("/a b"));
        QCOMPARE(settings.folder2, std::string());
        for (const auto& [name, member] : options) {
            // The row's switch must have the row's state. Every other switch reads its "=0"
            // default: on, except deleteNew.
            const bool expected = name == option ? on : name != "deleteNew";
            QVERIFY2((settings.switches.*member).isOn() == expected, qPrintable(name));
        }
        QCOMPARE(settings.playsPrompts(), prompts);

        saveMonitorSettings(m_path, settings);
        QCOMPARE(fileBytes(m_path), savedWith(kept));
        // The saved file must load as a MonitorSettings equal to the one just saved, folders
        // included.
        QCOMPARE(loadMonitorSettings(m_path), settings);

        // The dialog hands every switch back plainly on or off.
        if (!option.isEmpty()) {
            // options.at throws for a name that is not in the map. Names come only from the data
            // rows and are non-empty here.
            Switch& chosenSwitch = settings.switches.*options.at(option);
            // Rebuilding the Switch from a bool drops the hand-edited number. For example,
            // notreefiles=2 reads as on, becomes plain on, and is saved as notreefiles=0, which is
            // the row's "chosen" line.
            chosenSwitch = Switch(chosenSwitch.isOn());
        }
        saveMonitorSettings(m_path, settings);
        QCOMPARE(fileBytes(m_path), savedWith(chosen));
        // Only the switches are compared: they are what this second save changed.
        QCOMPARE(loadMonitorSettings(m_path).switches, settings.switches);
    }

    // The key that names the programs behind changes: off unless the file says exactly 1, and written
    // only once it has been on or stands in the file, so that a file of anyone who never asked for it
    // keeps its nine entries byte for byte.
    void namePrograms_data()
    {
        QTest::addColumn<QByteArray>("entry"); // the key's line in the file ("" for none)
        QTest::addColumn<bool>("on");          // as read
        QTest::addColumn<int>("chosen");       // -1: saved unchanged; 0 or 1: the dialog's choice
        QTest::addColumn<QByteArray>("saved"); // the key's line after the save ("" for none)
        QTest::newRow("never asked: not written") << QByteArray() << false << -1 << QByteArray();
        QTest::newRow("left off in the dialog: not written") << QByteArray() << false << 0 << QByteArray();
        QTest::newRow("turned on: written") << QByteArray() << false << 1 << QByteArray("nameprograms=1");
        QTest::newRow("on") << QByteArray("nameprograms=1") << true << -1 << QByteArray("nameprograms=1");
        // Once the key stands in the file, turning it off writes 0 instead of removing the line.
        QTest::newRow("turned off: stays as 0")
            << QByteArray("nameprograms=1") << true << 0 << QByteArray("nameprograms=0");
        // Only an exact 1 is on. An unchanged save writes the hand-edited 2 back as it was read.
        QTest::newRow("hand-edited 2: off, kept")
            << QByteArray("nameprograms=2") << false << -1 << QByteArray("nameprograms=2");
        // "$1" is hexadecimal for 1, so the switch reads on, and the save writes it back in
        // decimal.
        QTest::newRow("$1 is 1") << QByteArray("nameprograms=$1") << true << -1 << QByteArray("nameprograms=1");
    }
    void namePrograms()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, on);
        QFETCH(int, chosen);
        QFETCH(QByteArray, saved);
        // These nine lines are what namePrograms keeps byte for byte. The key's own line, if any,
        // comes after mon2, and the expected saved line is checked in the same place.
        const QByteArray nine = "[saveconfig]\nnotreefiles=0\nifsound=0\nifnew=0\nifmod=0\nifrn=0\nifdel=0\n"
                                "ifadel=0\nmon1=/a\nmon2=\n";
        QVERIFY(putFile(m_path, nine + (entry.isEmpty() ? QByteArray() : entry + "\n")));
        MonitorSettings settings = loadMonitorSettings(m_path);
        QCOMPARE(settings.switches.namePrograms.isOn(), on);
        // -1 leaves the switch exactly as loaded, so the save sees no dialog choice.
        if (chosen >= 0)
            settings.switches.namePrograms = Switch(chosen == 1);
        saveMonitorSettings(m_path, settings);
        // A save that writes no key must leave exactly the nine lines. One that does write it must
        // add the single expected line after mon2.
        QCOMPARE(fileBytes(m_path), nine + (saved.isEmpty() ? QByteArray() : saved + "\n"));
    }

    // No file, or a folder in its place: the defaults, and nothing written.
    void switchesWithoutFile()
    {
        // A missing file gives the defaults.
        QCOMPARE(loadMonitorSettings(m_path), MonitorSettings{});
        // A folder with the settings file's name reads the same as a missing file.
        QVERIFY(QDir(m_dirPath).mkdir("kelpocfg.ini"));
        QCOMPARE(loadMonitorSettings(m_path), MonitorSettings{});
        // Neither load created, replaced or removed anything in the folder.
        QCOMPARE(entriesOf(m_dirPath), QStringList{"kelpocfg.ini"});
        QVERIFY(QFileInfo(QString::fromStdString(m_path)).isDir());
    }

    void integerText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("expected");
        QTest::newRow("zero") << QByteArray("0") << 0;
        QTest::newRow("plus sign") << QByteArray("+5") << 5;
        QTest::newRow("minus sign") << QByteArray("-7") << -7;
        QTest::newRow("leading zeros") << QByteArray("007") << 7;
        QTest::newRow("minus zero") << QByteArray("-0") << 0;
        QTest::newRow("largest") << QByteArray("2147483647") << INT32_MAX;
        QTest::newRow("smallest") << QByteArray("-2147483648") << INT32_MIN;
        // A number one past the 32-bit range reads as 0; it is not clamped to the largest value.
        QTest::newRow("one above largest") << QByteArray("2147483648") << 0;
        QTest::newRow("one below smallest") << QByteArray("-2147483649") << 0;
        QTest::newRow("twenty digits") << QByteArray("99999999999999999999") << 0;
        QTest::newRow("dollar hex") << QByteArray("$ff") << 255;
        QTest::newRow("0x hex") << QByteArray("0xFF") << 255;
        QTest::newRow("0X hex, largest") << QByteArray("0X7fffffff") << INT32_MAX;
        QTest::newRow("hex above range") << QByteArray("0x80000000") << 0;
        // Hexadecimal above 0x7FFFFFFF also reads as 0, so "$FFFFFFFF" does not wrap around to -1.
        QTest::newRow("hex all ones") << QByteArray("$FFFFFFFF") << 0;
        // Leading zeros do not count against the length, so this long hexadecimal text still reads
        // as 1.
        QTest::newRow("hex, many leading zeros") << QByteArray("0x0000000000000000001") << 1;
        QTest::newRow("dollar alone") << QByteArray("$") << 0;
        QTest::newRow("0x alone") << QByteArray("0x") << 0;
        QTest::newRow("sign alone") << QByteArray("-") << 0;
        // A sign before a "$" or "0x" prefix makes the text no number at all.
        QTest::newRow("signed hex") << QByteArray("-$1") << 0;
        QTest::newRow("sign before 0x") << QByteArray("+0x1") << 0;
        QTest::newRow("x without zero") << QByteArray("x1") << 0;
        QTest::newRow("hex digits without prefix") << QByteArray("1f") << 0;
        QTest::newRow("blank inside") << QByteArray("1 2") << 0;
        QTest::newRow("trailing letters") << QByteArray("12abc") << 0;
        QTest::newRow("fraction") << QByteArray("1.0") << 0;
        QTest::newRow("empty") << QByteArray("") << 0;
        // The quotation marks are stripped before the number is read, so "\"5\"" reads as 5.
        QTest::newRow("in quotation marks") << QByteArray("\"5\"") << 5;
        QTest::newRow("blanks around") << QByteArray(" \t-3\t ") << -3;
    }
    void integerText()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, expected);
        // The file holds only ifnew, so the save appends the other keys after this line.
        QVERIFY(putFile(m_path, "[saveconfig]\nifnew=" + text + "\n"));
        // A load that skipped ifnew would leave 7 here instead of the expected value.
        m_options = Untouched;
        LoadFromFile(m_path, m_options);
        QCOMPARE(m_options.ifnew, expected);
        // Written back as the number read, in decimal.
        SaveToFile(m_path, m_options);
        // Only the start of the file is checked, because the other eight keys are appended after
        // the ifnew line.
        QVERIFY(fileBytes(m_path).startsWith("[saveconfig]\nifnew=" + QByteArray::number(expected) + "\n"));
    }

    void newFile_data()
    {
        QTest::addColumn<TMonitorOptions>("options");
        QTest::addColumn<QByteArray>("written");
        // There was no file before, so the system's line end is used.
        QTest::newRow("defaults") << TMonitorOptions{} << freshFile(newLine);
        QTest::newRow("all set") << TMonitorOptions{1, 1, 1, 1, 1, 1, 1, "/home/u/a b", "/tmp"}
                                 << joined({"[saveconfig]", "notreefiles=1", "ifsound=1", "ifnew=1", "ifmod=1",
                                            "ifrn=1", "ifdel=1", "ifadel=1", "mon1=/home/u/a b", "mon2=/tmp"},
                                           newLine);
    }
    void newFile()
    {
        QFETCH(TMonitorOptions, options);
        QFETCH(QByteArray, written);
        m_options = options;
        // The file does not exist yet, so the save creates it from the record alone.
        SaveToFile(m_path, m_options);
        QCOMPARE(fileBytes(m_path), written);
        // Saving must not change the caller's record.
        QCOMPARE(m_options, options);
    }

    // What a save writes for a path, and that it reads back as itself; a line break would start a
    // line of its own (a foreign entry), so the value ends before it.
    void stringValue_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("readBack");
        QTest::newRow("plain") << QByteArray("/home/u/a b") << QByteArray("mon1=/home/u/a b")
                               << QByteArray("/home/u/a b");
        QTest::newRow("empty") << QByteArray() << QByteArray("mon1=") << QByteArray();
        // An outer blank would be trimmed on reading, so the save wraps such a value in quotation
        // marks. Reading then strips the pair and keeps the blank.
        QTest::newRow("leading blank") << QByteArray(" /x") << QByteArray("mon1=\" /x\"") << QByteArray(" /x");
        QTest::newRow("trailing tab") << QByteArray("/x\t") << QByteArray("mon1=\"/x\t\"") << QByteArray("/x\t");
        // A value that already starts and ends with " gains one more pair. Reading strips only the
        // outer pair, which gives back the original value.
        QTest::newRow("in quotation marks")
            << QByteArray("\"/x\"") << QByteArray("mon1=\"\"/x\"\"") << QByteArray("\"/x\"");
        QTest::newRow("in apostrophes") << QByteArray("'/x'") << QByteArray("mon1=\"'/x'\"") << QByteArray("'/x'");
        // A single " is no pair, so it is written bare and read back as itself.
        QTest::newRow("one quotation mark") << QByteArray("\"") << QByteArray("mon1=\"") << QByteArray("\"");
        // The first and last marks differ, so nothing is stripped on reading and no quotes are
        // added on saving.
        QTest::newRow("unmatched marks") << QByteArray("\"/x'") << QByteArray("mon1=\"/x'") << QByteArray("\"/x'");
        // The value is cut at the line break, so "ifadel=1" never becomes an entry of its own and
        // reads back only as "/a".
        QTest::newRow("LF") << QByteArray("/a\nifadel=1") << QByteArray("mon1=/a") << QByteArray("/a");
        QTest::newRow("CR") << QByteArray("/a\r[x]") << QByteArray("mon1=/a") << QByteArray("/a");
        // The explicit lengths keep the NUL; the constructor that takes a plain char* would stop
        // at it.
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << QByteArray("mon1=a\0b", 8) << QByteArray("a\0b", 3);
    }
    void stringValue()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, readBack);
        // toStdString keeps the length, so an embedded NUL reaches the record.
        m_options.mon1 = value.toStdString();
        SaveToFile(m_path, m_options);
        // The file is new, so every line ends with the system's line end. Only the mon1 line
        // differs from the fresh file.
        QCOMPARE(fileBytes(m_path),
                 joined({"[saveconfig]", "notreefiles=0", "ifsound=0", "ifnew=0", "ifmod=0", "ifrn=0", "ifdel=0",
                         "ifadel=0", line.toStdString(), "mon2="},
                        newLine));
        m_options = Untouched;
        LoadFromFile(m_path, m_options);
        // Apart from mon1, every field reads back as its default of 0 or "".
        QCOMPARE(m_options, (TMonitorOptions{0, 0, 0, 0, 0, 0, 0, readBack.toStdString(), ""}));
    }

    void nullIniObject()
    {
        m_options = Untouched;
        // Both calls take a null INI object and must leave the record exactly as it was, without
        // crashing.
        LoadSettings(nullptr, m_options);
        SaveSettings(nullptr, m_options);
        QCOMPARE(m_options, Untouched);
    }

    // "No file": nothing at all happens, and nothing is created.
    void loadWithoutFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("folder of that name") << "folder";
#ifndef Q_OS_WIN
        QTest::newRow("dangling symbolic link") << "dangling";
#endif
    }
    void loadWithoutFile()
    {
        QFETCH(QString, kind);
        // A folder in the file's place reads the same as no file.
        if (kind == "folder")
            QVERIFY(QDir(m_dirPath).mkdir("kelpocfg.ini"));
#ifndef Q_OS_WIN
        if (kind == "dangling")
            QCOMPARE(symlink("nowhere.ini", m_path.c_str()), 0);
#endif
        // The listing is taken after the setup, so the link or folder itself counts as existing
        // content.
        const QStringList before = entriesOf(m_dirPath);
        m_options = Untouched;
        LoadFromFile(m_path, m_options);
        // Unlike a file that exists, "no file" assigns nothing: every field keeps its Untouched
        // value.
        QCOMPARE(m_options, Untouched);
        QCOMPARE(entriesOf(m_dirPath), before);
    }

#ifndef Q_OS_WIN
    // Something that is not a readable file reads as empty: every field its default, and no hang;
    // one line on stderr says why.
    void loadFromFifo()
    {
        // The FIFO has no writer, so opening it for reading could wait forever; the load must
        // return instead.
        QCOMPARE(mkfifo(m_path.c_str(), 0644), 0);
        m_options = Untouched;
        StderrCapture stderrCapture;
        LoadFromFile(m_path, m_options);
        // A FIFO reads as an empty file: every field is reset to its default. A missing file, by
        // contrast, leaves the record as it was.
        QCOMPARE(m_options, TMonitorOptions{});
        // Exactly one line is expected, naming the path and the reason the values read as the
        // defaults.
        QCOMPARE(QString::fromStdString(stderrCapture.text()),
                 "quiverel: cannot read the settings file " + QString::fromStdString(m_path) +
                     ": not a regular file; its values read as the defaults\n");
    }
#endif

    // The settings path is the current folder, plus a separator, plus the file name. At a drive or
    // file-system root, the root's own separator and the added one both appear.
    void settingsFilePath()
    {
#ifdef Q_OS_WIN
        // The working folder is restored before any comparison, so later tests run where they
        // started.
        const QString back = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dirPath));
        // The leading :: selects the settings function, not this test slot of the same name.
        const std::string here = ::settingsFilePath();
        // The folder of the moment: a save goes there.
        m_options.ifnew = 1;
        SaveToFile(::settingsFilePath(), m_options);
        // The root of the temporary folder's drive ("C:/").
        const QString drive = m_dirPath.left(2);
        QVERIFY(QDir::setCurrent(drive + "/"));
        const std::string atRoot = ::settingsFilePath();
        QVERIFY(QDir::setCurrent(back));

        QCOMPARE(QString::fromStdString(here), QDir::toNativeSeparators(m_dirPath) + "\\kelpocfg.ini");
        // At "C:/" the result is "C:" followed by two backslashes and the file name.
        QCOMPARE(QString::fromStdString(atRoot), drive + "\\\\kelpocfg.ini");
#else
        // getcwd with a null buffer allocates one of the needed size. It is copied into a
        // std::string and freed straight away.
        char* saved = getcwd(nullptr, 0);
        QVERIFY(saved);
        const std::string back = saved;
        free(saved);

        QCOMPARE(chdir(m_dirPath.toLocal8Bit().constData()), 0);
        const std::string here = ::settingsFilePath();
        // The folder of the moment: a save goes there.
        m_options.ifnew = 1;
        SaveToFile(::settingsFilePath(), m_options);
        QCOMPARE(chdir("/"), 0);
        // At "/" the result gains a second slash: "//kelpocfg.ini".
        const std::string atRoot = ::settingsFilePath();
        QCOMPARE(chdir(back.c_str()), 0);

        QCOMPARE(QString::fromStdString(here), m_dirPath + "/kelpocfg.ini");
        QCOMPARE(QString::fromStdString(atRoot), QString("//kelpocfg.ini"));
#endif
        // The save ran in the temporary folder, so it created m_path there. Its first lines show
        // ifnew=1 in the fresh-file order.
        QVERIFY(
            fileBytes(m_path).startsWith(joined({"[saveconfig]", "notreefiles=0", "ifsound=0", "ifnew=1"}, newLine)));
    }

    void writeFailure_data()
    {
        QTest::addColumn<Obstacle>("obstacle");
        QTest::newRow("folder named kelpocfg.ini") << Obstacle::FolderOfThatName;
        QTest::newRow("folder does not exist") << Obstacle::MissingFolder;
        QTest::newRow("read-only file (no write bit)") << Obstacle::ReadOnlyFile;
#ifndef Q_OS_WIN
        QTest::newRow("immutable file") << Obstacle::ImmutableFile;
        QTest::newRow("immutable folder") << Obstacle::ImmutableFolder;
        QTest::newRow("read-only folder (mode)") << Obstacle::ReadOnlyFolderMode;
        QTest::newRow("FIFO in place of the file") << Obstacle::Fifo;
        QTest::newRow("unreadable file") << Obstacle::UnreadableFile;
#endif
    }
    void writeFailure()
    {
        QFETCH(Obstacle, obstacle);
        // The foreign section makes a file that the save left alone easy to recognise byte for
        // byte.
        const QByteArray old = joined({"[other]", "k=v", "[saveconfig]", "ifnew=1"});
        // The obstacles work on the subfolder "cfg", so mode and immutable changes never touch the
        // folder cleanup has to remove. Leftovers are also looked for in cfg.
        const std::string folder = m_dirPath.toStdString() + "/cfg";
        std::string target = folder + "/kelpocfg.ini";
        QVERIFY(QDir().mkdir(QString::fromStdString(folder)));
#ifndef Q_OS_WIN
        ImmutableGuard guard;
#endif
        bool fileStays = false; // an existing file the save must leave as it was

        switch (obstacle) {
        case Obstacle::FolderOfThatName:
            // A folder stands where the file would go.
            QVERIFY(QDir().mkdir(QString::fromStdString(target)));
            break;
        case Obstacle::MissingFolder:
            // The parent folder "absent" is never created.
            target = folder + "/absent/kelpocfg.ini";
            break;
        case Obstacle::ReadOnlyFile:
            QVERIFY(putFile(target, old));
#ifdef Q_OS_WIN
            // The read-only attribute.
            QVERIFY(QFile::setPermissions(QString::fromStdString(target),
                                          QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther));
#else
            QCOMPARE(chmod(target.c_str(), 0444), 0);
#endif
            fileStays = true;
            break;
#ifndef Q_OS_WIN
        case Obstacle::ImmutableFile:
        case Obstacle::ImmutableFolder: {
            QVERIFY(putFile(target, old));
            // ImmutableFolder leaves the file itself writable but locks its folder, so no entry in
            // it can be created, removed or renamed.
            const std::string locked = obstacle == Obstacle::ImmutableFile ? target : folder;
            // When the flag cannot be set, the guard is still empty, so there is nothing to clear
            // on skipping.
            if (!setImmutable(locked, true))
                QSKIP("this file system or this user cannot set the immutable attribute");
            guard.path = locked;
            fileStays = true;
            break;
        }
        case Obstacle::ReadOnlyFolderMode:
            if (geteuid() == 0)
                QSKIP("the superuser writes into a folder whatever its mode");
            QVERIFY(putFile(target, old));
            // The file stays writable and only the folder loses its write bits, yet the test
            // expects the save to fail all the same.
            QCOMPARE(chmod(folder.c_str(), 0555), 0);
            break;
        case Obstacle::Fifo:
            // Something does exist at the path, but it is not a regular file.
            QCOMPARE(mkfifo(target.c_str(), 0644), 0);
            break;
        case Obstacle::UnreadableFile:
            if (geteuid() == 0)
                QSKIP("the superuser reads a file whatever its mode");
            QVERIFY(putFile(target, old));
            // Mode 0200 leaves the file writable but unreadable, and the save is expected to fail
            // rather than replace content it cannot read.
            QCOMPARE(chmod(target.c_str(), 0200), 0);
            break;
#endif
        }

        // This listing is taken after the setup, so only entries the failed save added or removed
        // would differ.
        const QStringList before = entriesOf(QString::fromStdString(folder));
        const TMonitorOptions assigned{1, 0, 1, 0, 1, 0, 1, "/assigned", ""};
        m_options = assigned;
        // A save that succeeds returns "" and fails this comparison, just as a different message
        // would.
        QCOMPARE(saveError(target, m_options), "Unable to write to " + QString::fromStdString(target));
        // The caller's values stay, the file stays as it was, and nothing is left beside it.
        QCOMPARE(m_options, assigned);
        QCOMPARE(entriesOf(QString::fromStdString(folder)), before);
        if (fileStays)
            QCOMPARE(fileBytes(target), old);
#ifndef Q_OS_WIN
        // Restores the folder's write and search bits so cleanup() can remove it after the
        // read-only folder case.
        chmod(folder.c_str(), 0755);
#endif
    }

#ifndef Q_OS_WIN
    // The disk filling up in the middle of the write: the old file stays whole.
    void diskFullMidWrite()
    {
        QByteArray old = "[saveconfig]\nifnew=1\n[foreign]\n";
        // The old file grows past 64 KiB, far above the 4096-byte limit below, so rewriting it
        // must cross the limit.
        for (int i = 0; old.size() < 64 * 1024; ++i)
            old += "entry" + QByteArray::number(i) + "=" + QByteArray(40, 'v') + "\n";
        QVERIFY(putFile(m_path, old));

        struct rlimit saved { };
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        small.rlim_cur = 4096;
        // Writing past RLIMIT_FSIZE raises SIGXFSZ, which would otherwise end the test process.
        // Once it is ignored, the over-long write fails with EFBIG instead. The signal is set
        // before the limit is lowered.
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        m_options.ifmod = 1;
        const QString message = saveError(m_path, m_options);
        // The limit and the handler are restored before any comparison, so an early return cannot
        // leave them in force.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);

        QCOMPARE(message, "Unable to write to " + QString::fromStdString(m_path));
        // The old content must survive whole, and no partial or temporary file may remain beside
        // it.
        QCOMPARE(fileBytes(m_path), old);
        QCOMPARE(entriesOf(m_dirPath), QStringList{"kelpocfg.ini"});
    }

    // The process dies half-way through the write (killed by the file-size signal): the settings file
    // is still the old one, whole.
    void processDiesMidWrite()
    {
        QByteArray old = "[saveconfig]\nifnew=1\n[foreign]\n";
        for (int i = 0; old.size() < 64 * 1024; ++i)
            old += "entry" + QByteArray::number(i) + "=" + QByteArray(40, 'v') + "\n";
        QVERIFY(putFile(m_path, old));

        // The child makes the save under a small file-size limit, and the parent checks how it
        // ended and what it left behind.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            struct rlimit none {
                0, 0
            };
            // A zero core-file limit keeps the killed child from writing a core dump.
            setrlimit(RLIMIT_CORE, &none);
            struct rlimit small { };
            getrlimit(RLIMIT_FSIZE, &small);
            small.rlim_cur = 4096;
            setrlimit(RLIMIT_FSIZE, &small);
            // With the default action, crossing the limit kills the child with SIGXFSZ in the
            // middle of the write.
            signal(SIGXFSZ, SIG_DFL);
            m_options.ifmod = 1;
            try {
                SaveToFile(m_path, m_options);
            } catch (...) {
                // _exit ends the child without running exit handlers or the destructors it copied
                // from the parent. Exit codes 0 and 2 tell the parent that the save finished or
                // threw instead of being killed.
                _exit(2);
            }
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        // Only death by SIGXFSZ proves that the write was cut off partway through.
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ, "the save was expected to be killed mid-write");
        QCOMPARE(fileBytes(m_path), old);
        m_options = Untouched;
        LoadFromFile(m_path, m_options);
        // The file that survived still reads as the old settings: ifnew=1 and every other field at
        // its default.
        QCOMPARE(m_options, (TMonitorOptions{.ifnew = 1}));
    }

    void keepsMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("0600") << 0600;
        QTest::newRow("0640") << 0640;
        QTest::newRow("0666") << 0666;
        QTest::newRow("0604") << 0604;
    }
    void keepsMode()
    {
        QFETCH(int, mode);
        QVERIFY(putFile(m_path, "[saveconfig]\n"));
        // The chmod bits are set directly, without the umask, so the file starts with exactly the
        // row's mode.
        QCOMPARE(chmod(m_path.c_str(), static_cast<mode_t>(mode)), 0);
        m_options.ifrn = 1;
        SaveToFile(m_path, m_options);
        struct stat st { };
        QCOMPARE(stat(m_path.c_str(), &st), 0);
        // The mask 07777 keeps the permission and special bits and drops the file-type bits from
        // st_mode.
        QCOMPARE(static_cast<int>(st.st_mode & 07777), mode);
        QVERIFY(fileBytes(m_path).contains("\nifrn=1\n"));
    }

    void newFileFollowsUmask_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("022") << 022;
        QTest::newRow("077") << 077;
    }
    void newFileFollowsUmask()
    {
        QFETCH(int, mask);
        // umask returns the previous mask, which is restored right after the save.
        const mode_t savedMask = umask(static_cast<mode_t>(mask));
        SaveToFile(m_path, m_options);
        umask(savedMask);
        struct stat st { };
        QCOMPARE(stat(m_path.c_str(), &st), 0);
        // A newly created file gets 0666 minus the mask. For example, 0666 & ~077 is 0600, and
        // 0666 & ~022 is 0644.
        QCOMPARE(static_cast<int>(st.st_mode & 07777), 0666 & ~mask);
    }

    void keepsOwner()
    {
        if (geteuid() != 0)
            QSKIP("only the superuser can hand a file to another owner");
        QVERIFY(putFile(m_path, "[saveconfig]\n"));
        // These ids differ from root's, so a save that replaced the file as root would show a
        // different owner.
        QCOMPARE(chown(m_path.c_str(), 4321, 4322), 0);
        SaveToFile(m_path, m_options);
        struct stat st { };
        QCOMPARE(stat(m_path.c_str(), &st), 0);
        QCOMPARE(st.st_uid, uid_t(4321));
        QCOMPARE(st.st_gid, gid_t(4322));
    }

    // A settings file that is a symbolic link is written through: the link stays and leads to the
    // new content.
    void symbolicLink_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("link to a file") << true;
        QTest::newRow("dangling link") << false;
    }
    void symbolicLink()
    {
        QFETCH(bool, targetExists);
        QVERIFY(QDir(m_dirPath).mkdir("elsewhere"));
        const std::string real = m_dirPath.toStdString() + "/elsewhere/real.ini";
        if (targetExists)
            QVERIFY(putFile(real, "; mine\n"));
        // A relative target is resolved from the link's own folder, here "elsewhere/real.ini".
        QCOMPARE(symlink("elsewhere/real.ini", m_path.c_str()), 0);

        m_options.ifdel = 1;
        SaveToFile(m_path, m_options);

        struct stat st { };
        // lstat inspects the link itself, not its target, so this checks that the link was not
        // replaced by a regular file.
        QCOMPARE(lstat(m_path.c_str(), &st), 0);
        QVERIFY(S_ISLNK(st.st_mode));
        // The existing "; mine" line stays in front of the appended block. With a dangling link,
        // the save creates the target with only the block.
        const QByteArray expected = (targetExists ? QByteArray("; mine\n") : QByteArray()) +
            joined({"[saveconfig]", "notreefiles=0", "ifsound=0", "ifnew=0", "ifmod=0", "ifrn=0", "ifdel=1", "ifadel=0",
                    "mon1=", "mon2="});
        QCOMPARE(fileBytes(real), expected);
        // Nothing else was left in the target's folder.
        QCOMPARE(entriesOf(m_dirPath + "/elsewhere"), QStringList{"real.ini"});
    }
#endif

    // Large and odd shapes: a 10 MB line, ten million line ends, a long value with no final line end.
    void largeInput_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<TMonitorOptions>("expected");
        QTest::addColumn<QByteArray>("written");
        // 10 MiB of 'x', shared by the first two rows.
        const QByteArray big(10 * 1024 * 1024, 'x');

        const QByteArray foreign = "[other]\nk=" + big + "\n";
        // A very long line in another section is kept whole, and the block is appended after it.
        QTest::newRow("10 MB foreign line") << foreign << TMonitorOptions{} << foreign + freshFile();

        // Even in a 10 MiB line with no line end, only 2047 bytes of the value are read. The save
        // then writes the short value and the file shrinks.
        QTest::newRow("10 MB value, no final line end")
            << "[saveconfig]\nifnew=1\nmon1=" + big << TMonitorOptions{0, 0, 1, 0, 0, 0, 0, std::string(2047, 'x'), ""}
            << joined({"[saveconfig]", "ifnew=1", "mon1=" + std::string(2047, 'x'), "notreefiles=0", "ifsound=0",
                       "ifmod=0", "ifrn=0", "ifdel=0", "ifadel=0", "mon2="});

        // 10 MiB of bare line ends. The block is appended after all of them.
        const QByteArray breaks(10 * 1024 * 1024, '\n');
        QTest::newRow("ten million line ends") << breaks << TMonitorOptions{} << breaks + freshFile();
    }
    void largeInput()
    {
        QFETCH(QByteArray, content);
        QFETCH(TMonitorOptions, expected);
        QFETCH(QByteArray, written);
        QVERIFY(putFile(m_path, content));
        m_options = Untouched;
        LoadFromFile(m_path, m_options);
        QCOMPARE(m_options, expected);
        SaveToFile(m_path, m_options);
        const QByteArray after = fileBytes(m_path);
        // The sizes are compared first so a mismatch prints two numbers. Equality is then checked
        // with QVERIFY so a failure does not print megabytes of bytes.
        QCOMPARE(after.size(), written.size());
        QVERIFY(after == written);
    }

    // Arbitrary bytes: loading never fails, and what a save writes loads back as the same values and
    // is written again unchanged.
    void randomBytes_data()
    {
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<QByteArray>("alphabet");
        QTest::newRow("any byte") << 1u << QByteArray();
        QTest::newRow("INI punctuation") << 2u << QByteArray("[]=;\"' \t\r\n$0x1-aSAVECONFIGifnewmon1");
        QTest::newRow("INI punctuation, other seed") << 3u << QByteArray("[]=;\"' \t\r\n$0x1-aSAVECONFIGifnewmon1");
    }
    void randomBytes()
    {
        QFETCH(unsigned, seed);
        QFETCH(QByteArray, alphabet);
        // A fixed seed makes every row generate the same bytes on each run.
        std::mt19937 random(seed);
        QByteArray content = "[saveconfig]\n";
        for (int i = 0; i < 256 * 1024; ++i) {
            const unsigned r = random();
            // An empty alphabet draws every byte value from 0 to 255. Otherwise each byte is drawn
            // from the alphabet, which keeps brackets, '=', quotation marks and line ends
            // frequent.
            content += alphabet.isEmpty() ? char(r & 0xff) : alphabet[int(r % unsigned(alphabet.size()))];
        }
        QVERIFY(putFile(m_path, content));
        // m_options holds init()'s defaults at this point, and the load must not throw, whatever
        // the bytes.
        LoadFromFile(m_path, m_options);
        const TMonitorOptions first = m_options;
        SaveToFile(m_path, m_options);
        const QByteArray once = fileBytes(m_path);
        m_options = Untouched;
        LoadFromFile(m_path, m_options);
        // The saved bytes must read back as the record the random file gave.
        QCOMPARE(m_options, first);
        SaveToFile(m_path, m_options);
        // A second save of the same record must produce exactly the bytes of the first.
        QVERIFY(fileBytes(m_path) == once);
    }

private:
    // Held by pointer so that init() can create a new folder for each row and cleanup() can remove
    // it.
    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_dirPath;         // a fresh folder for each test function and row
    std::string m_path;        // kelpocfg.ini in it
    TMonitorOptions m_options; // the record loaded and saved
};

// Builds a main() that creates no QApplication and runs every private slot, with init() and
// cleanup() around each one.
QTEST_APPLESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
