// The settings file on Windows: read and replaced as a whole, written in the ANSI code page with
// CR LF as the system's profile functions write it, and read back by them (under Wine with code
// page 936 here).
#include "platform/WholeFile.h"
#include "settings/Settings.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

namespace {

std::string ansi(const QString& path)
{
    return QDir::toNativeSeparators(path).toLocal8Bit().toStdString();
}

// The temporary files a replacement leaves behind (none is expected).
QStringList leftovers(const QString& folder)
{
    return QDir(folder).entryList({"*.tmp"}, QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

class TestWholeFileWin : public QObject {
    Q_OBJECT
private slots:
    void readAndReplace();
    void refused_data();
    void refused();
    void settingsFile();
};

void TestWholeFileWin::readAndReplace()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const std::string path = ansi(tmp.filePath("a.ini"));
    std::string content;
    std::string reason;
    QCOMPARE(readWholeFile(path, content, reason), WholeRead::Missing);
    QCOMPARE(readWholeFile(ansi(tmp.filePath("no/a.ini")), content, reason), WholeRead::Missing);
    QVERIFY(replaceWholeFile(path, "one\r\n"));
    QCOMPARE(readWholeFile(path, content, reason), WholeRead::Read);
    QCOMPARE(content, std::string("one\r\n"));
    QVERIFY(replaceWholeFile(path, std::string(100000, 'x')));
    QCOMPARE(readWholeFile(path, content, reason), WholeRead::Read);
    QCOMPARE(content, std::string(100000, 'x'));
    QVERIFY(leftovers(tmp.path()).isEmpty());

    // A folder of that name is no file: nothing to read and nothing to say.
    QVERIFY(QDir(tmp.path()).mkdir("d.ini"));
    QCOMPARE(readWholeFile(ansi(tmp.filePath("d.ini")), content, reason), WholeRead::Missing);
    QVERIFY(reason.empty());
}

void TestWholeFileWin::refused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("setup"); // "readonly", "folder" or ""
    QTest::newRow("read-only file") << "a.ini"
                                    << "readonly";
    QTest::newRow("a folder of that name") << "a.ini"
                                           << "folder";
    QTest::newRow("in a missing folder") << "missing/a.ini"
                                         << "";
}

void TestWholeFileWin::refused()
{
    QFETCH(QString, name);
    QFETCH(QString, setup);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const std::string path = ansi(tmp.filePath(name));
    if (setup == "readonly") {
        QVERIFY(replaceWholeFile(path, "old"));
        QVERIFY(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    } else if (setup == "folder") {
        QVERIFY(QDir(tmp.path()).mkdir(name));
    }
    QVERIFY(!replaceWholeFile(path, "new"));
    std::string content;
    std::string reason;
    if (setup == "readonly") {
        QCOMPARE(readWholeFile(path, content, reason), WholeRead::Read);
        QCOMPARE(content, std::string("old"));
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    QVERIFY(leftovers(tmp.path()).isEmpty());
}

void TestWholeFileWin::settingsFile()
{
    if (GetACP() != 936)
        QSKIP("written for code page 936 (LC_ALL=zh_CN.UTF-8 under Wine)");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(tmp.path()));
    const std::string folder = ansi(tmp.path());
    QCOMPARE(settingsFilePath(), folder + "\\kelpocfg.ini");

    // "C:\中文" in GBK, as the path field hands it over.
    const std::string gbkPath = "C:\\\xd6\xd0\xce\xc4";
    TMonitorOptions options;
    options.ifadel = 1;
    options.mon1 = gbkPath;
    SaveToFile(settingsFilePath(), options);
    std::string content;
    std::string reason;
    QCOMPARE(readWholeFile(settingsFilePath(), content, reason), WholeRead::Read);
    QCOMPARE(QByteArray::fromStdString(content),
             QByteArray("[saveconfig]\r\nnotreefiles=0\r\nifsound=0\r\nifnew=0\r\nifmod=0\r\nifrn=0\r\nifdel=0\r\n"
                        "ifadel=1\r\nmon1=C:\\\xd6\xd0\xce\xc4\r\nmon2=\r\n"));
    // The system's own reader sees the same value.
    char value[64] = {};
    GetPrivateProfileStringA("saveconfig", "mon1", "", value, sizeof value, settingsFilePath().c_str());
    QCOMPARE(std::string(value), gbkPath);
    TMonitorOptions loaded;
    LoadFromFile(settingsFilePath(), loaded);
    QCOMPARE(loaded.mon1, gbkPath);
    QCOMPARE(loaded.ifadel, 1);

    // At a drive's root the name follows a second backslash.
    QVERIFY(QDir::setCurrent(QStringLiteral("C:/")));
    QCOMPARE(settingsFilePath(), std::string("C:\\\\kelpocfg.ini"));
    QVERIFY(QDir::setCurrent(before));
}

QTEST_GUILESS_MAIN(TestWholeFileWin)
#include "tst_wholefile_win.moc"
