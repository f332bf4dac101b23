// Removal of a new entry on Windows, confined beneath the watched folder, on real files and links.
// Under Wine the links are Unix symbolic links (Wine makes none of its own); on Windows they are a
// symbolic link to a file and a junction to a folder.

#include "platform/SafeRemove.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <winioctl.h>

#include <cstring>
#include <vector>

namespace {

using WineUnixName = char*(__cdecl*)(const wchar_t*);

// Wine's own export that turns a Windows name into the Unix one; null on Windows.
WineUnixName wineNameFunction()
{
    return reinterpret_cast<WineUnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

std::wstring native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

bool exists(const QString& path)
{
    return GetFileAttributesW(native(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool makeFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
}

// Under Wine: /bin/ln -s run as a Unix program (Wine starts those too).
bool unixLink(WineUnixName unixName, const QString& target, const QString& link)
{
    char* t = unixName(native(target).c_str());
    char* l = unixName(native(link).c_str());
    if (!t || !l)
        return false;
    // Quoted as a Windows command line is: Wine splits it into the Unix program's arguments.
    std::string command = std::string("/bin/ln -s \"") + t + "\" \"" + l + "\"";
    HeapFree(GetProcessHeap(), 0, t);
    HeapFree(GetProcessHeap(), 0, l);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // The handle Wine gives for a Unix program may be signalled before the program has run: wait
    // for the link itself.
    for (int i = 0; i < 600 && !exists(link); ++i)
        Sleep(50);
    return exists(link);
}

// A junction (a mount point reparse point) at `link` leading to the folder `target`.
bool junction(const QString& target, const QString& link)
{
    const std::wstring l = native(link);
    if (!CreateDirectoryW(l.c_str(), nullptr))
        return false;
    HANDLE h = CreateFileW(l.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const std::wstring print = native(target);
    const std::wstring substitute = L"\\??\\" + print;
    const auto subBytes = USHORT(substitute.size() * 2);
    const auto printBytes = USHORT(print.size() * 2);
    // REPARSE_DATA_BUFFER's mount point form: tag, data length, reserved, then the two names' offsets
    // and lengths, then the names, each followed by a null.
    std::vector<unsigned char> buf(16 + subBytes + 2 + printBytes + 2);
    const auto put16 = [&buf](size_t at, USHORT v) { std::memcpy(&buf[at], &v, 2); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(&buf[0], &tag, 4);
    put16(4, USHORT(buf.size() - 8));
    put16(10, subBytes);
    put16(12, USHORT(subBytes + 2));
    put16(14, printBytes);
    std::memcpy(&buf[16], substitute.data(), subBytes);
    std::memcpy(&buf[16 + subBytes + 2], print.data(), printBytes);
    DWORD done = 0;
    const BOOL ok =
        DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), DWORD(buf.size()), nullptr, 0, &done, nullptr);
    CloseHandle(h);
    return ok;
}

// A link at `link` to `target`; false (the row is skipped) where this system lets the test make none.
bool makeLink(const QString& target, const QString& link, bool folder)
{
    if (const WineUnixName unixName = wineNameFunction())
        return unixLink(unixName, target, link);
    if (folder)
        return junction(target, link);
    return CreateSymbolicLinkW(native(link).c_str(), native(target).c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
}

} // namespace

class TestSafeRemoveWin : public QObject {
    Q_OBJECT
private slots:
    void remove_data();
    void remove();
    void openByItsCreator();
};

void TestSafeRemoveWin::remove_data()
{
    QTest::addColumn<QString>("watched"); // relative to the fixture, '/' for '\'; "" stays empty
    QTest::addColumn<QString>("path");    // the reported entry, written as the watcher reports it
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QStringList>("kept"); // entries that must still be there afterwards

    // The fixture: w\ is watched; out\ lies beside it, w2\ shares its name's beginning.
    //   w\a.txt  w\in.txt  w\sub\b.txt  w\dir\  out\t.txt  out\b.txt  w2\c.txt
    //   links: w\link-file -> out\t.txt   w\link-in -> w\in.txt   w\link-dir -> out\   wl -> w
    const QStringList all = {"w", "w/in.txt", "out/t.txt", "out/b.txt", "w2/c.txt"};
    QTest::newRow("file") << "w"
                          << "w\\a.txt" << true << all;
    QTest::newRow("file in a subfolder") << "w"
                                         << "w\\sub\\b.txt" << true << (all + QStringList{"w/sub"});
    QTest::newRow("names differing in case only") << "W"
                                                  << "w\\A.TXT" << true << all;
    QTest::newRow("forward slashes") << "w"
                                     << "w/sub/b.txt" << true << all;
    QTest::newRow("doubled backslash") << "w"
                                       << "w\\\\sub\\\\b.txt" << true << all;
    QTest::newRow("watched folder with a trailing backslash") << "w\\"
                                                              << "w\\a.txt" << true << all;
    QTest::newRow("folder stays") << "w"
                                  << "w\\dir" << false << (all + QStringList{"w/dir"});
    QTest::newRow("path ending in a backslash") << "w"
                                                << "w\\a.txt\\" << false << (all + QStringList{"w/a.txt"});
    QTest::newRow("link to a file outside: both stay") << "w"
                                                       << "w\\link-file" << false << (all + QStringList{"w/link-file"});
    QTest::newRow("link to a file inside: both stay") << "w"
                                                      << "w\\link-in" << false << (all + QStringList{"w/link-in"});
    QTest::newRow("link to a folder: both stay") << "w"
                                                 << "w\\link-dir" << false << (all + QStringList{"w/link-dir"});
    QTest::newRow("link to a folder as a folder of the path") << "w"
                                                              << "w\\link-dir\\t.txt" << false << all;
    QTest::newRow("entry outside the watched folder") << "w"
                                                      << "out\\t.txt" << false << all;
    QTest::newRow("sibling sharing the name's beginning") << "w"
                                                          << "w2\\c.txt" << false << all;
    QTest::newRow("climbing out with ..") << "w"
                                          << "w\\..\\out\\t.txt" << false << all;
    QTest::newRow("dot component") << "w"
                                   << "w\\.\\a.txt" << false << (all + QStringList{"w/a.txt"});
    QTest::newRow("a stream of the file") << "w"
                                          << "w\\a.txt:s" << false << (all + QStringList{"w/a.txt"});
    QTest::newRow("a wildcard") << "w"
                                << "w\\*.txt" << false << (all + QStringList{"w/a.txt"});
    QTest::newRow("the watched folder itself") << "w"
                                               << "w" << false << all;
    QTest::newRow("no watched folder") << ""
                                       << "w\\a.txt" << false << (all + QStringList{"w/a.txt"});
    QTest::newRow("entry already gone") << "w"
                                        << "w\\missing" << false << all;
    QTest::newRow("watched folder named through a link") << "wl"
                                                         << "wl\\a.txt" << true << (all + QStringList{"wl"});
}

void TestSafeRemoveWin::remove()
{
    QFETCH(QString, watched);
    QFETCH(QString, path);
    QFETCH(bool, removed);
    QFETCH(QStringList, kept);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.path() + u'/';
    QDir r(root);
    for (const char* d : {"w/sub", "w/dir", "out", "w2"})
        QVERIFY(r.mkpath(QString::fromLatin1(d)));
    for (const char* f : {"w/a.txt", "w/in.txt", "w/sub/b.txt", "out/t.txt", "out/b.txt", "w2/c.txt"})
        QVERIFY(makeFile(root + QString::fromLatin1(f)));
    if (!makeLink(root + "out/t.txt", root + "w/link-file", false) ||
        !makeLink(root + "w/in.txt", root + "w/link-in", false) || !makeLink(root + "out", root + "w/link-dir", true) ||
        !makeLink(root + "w", root + "wl", true)) {
        // Wine always can (through ln); Windows only with the right to make symbolic links.
        QVERIFY2(!wineNameFunction(), "no link could be made under Wine");
        QSKIP("this account may not make symbolic links");
    }

    const QString nativeRoot = QDir::toNativeSeparators(root);
    const std::string watchedDir =
        watched.isEmpty() ? std::string() : (nativeRoot + watched).toLocal8Bit().toStdString();
    const std::string entry = (nativeRoot + path).toLocal8Bit().toStdString();
    QCOMPARE(removeNewEntry(watchedDir, entry), removed);
    if (removed)
        QVERIFY2(!exists(root + QString(path).replace(u'\\', u'/')), "the entry is still there");
    for (const QString& k : kept)
        QVERIFY2(exists(root + k), qPrintable(k + " was removed"));
}

void TestSafeRemoveWin::openByItsCreator()
{
    // A file its creator holds open without sharing deletion stays, and the failure is quiet.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString file = tmp.path() + "/held.txt";
    HANDLE held = CreateFileW(native(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    const bool removed = removeNewEntry(QDir::toNativeSeparators(tmp.path()).toLocal8Bit().toStdString(),
                                        QDir::toNativeSeparators(file).toLocal8Bit().toStdString());
    CloseHandle(held);
    QVERIFY(!removed);
    QVERIFY(exists(file));
}

QTEST_GUILESS_MAIN(TestSafeRemoveWin)
#include "tst_saferemove_win.moc"
