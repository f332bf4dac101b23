// Removal of a new entry, confined beneath the watched folder, on real files and links.

#include "platform/SafeRemove.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a link counts as present by itself: after a link is removed this reports false
// even while its target still exists, and a kept link is found even if its target is gone.
bool exists(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

void makeFile(const QString& path)
{
    QFile f(path);
    // A failed open is recorded as a test failure; the one byte written keeps every fixture file
    // non-empty.
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write("x");
}

void makeLink(const QString& target, const QString& link)
{
    // The link stores the target as given, and root is the temporary folder's path, so each link
    // names its target in full.
    QVERIFY2(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0,
             qPrintable(link));
}

} // namespace

class TestSafeRemove : public QObject {
    Q_OBJECT
private slots:
    void remove_data();
    void remove();
};

void TestSafeRemove::remove_data()
{
    QTest::addColumn<QString>("watched"); // relative to the fixture; "" stays empty
    QTest::addColumn<QString>("path");    // the reported entry, relative to the fixture
    // The expected return of removeNewEntry; only when true does the test also check that the
    // entry itself is gone.
    QTest::addColumn<bool>("removed");
    // Checked in every row, so a refused removal must also leave the named entries and every
    // link's target in place.
    QTest::addColumn<QStringList>("kept"); // entries that must still be there afterwards

    // The fixture: w/ is watched; out/ lies beside it, w2/ shares its name's beginning.
    //   w/a.txt  w/sub/b.txt  w/dir/  w/fifo  w/link-file -> out/t.txt  w/link-dir -> out/
    //   w/swapped -> out/ (a link standing where a folder was)   out/t.txt  out/b.txt  w2/c.txt
    //   wl -> w (the watched folder named through a link)
    const QStringList all = {"w", "out/t.txt", "out/b.txt", "w2/c.txt"};
    QTest::newRow("file") << "w"
                          << "w/a.txt" << true << all;
    QTest::newRow("file in a subfolder") << "w"
                                         << "w/sub/b.txt" << true << (all + QStringList{"w/sub"});
    QTest::newRow("doubled slash") << "w"
                                   << "w//sub//b.txt" << true << all;
    QTest::newRow("watched folder with a trailing slash") << "w/"
                                                          << "w/a.txt" << true << all;
    QTest::newRow("a fifo") << "w"
                            << "w/fifo" << true << all;
    // A plain folder inside the watched one is not removed, so the call reports false.
    QTest::newRow("folder stays") << "w"
                                  << "w/dir" << false << (all + QStringList{"w/dir"});
    QTest::newRow("path ending in a slash") << "w"
                                            << "w/a.txt/" << false << (all + QStringList{"w/a.txt"});
    QTest::newRow("link to a file: the link goes, its target stays") << "w"
                                                                     << "w/link-file" << true << all;
    // The link w/link-dir goes, while out, which it pointed to, must still exist.
    QTest::newRow("link to a folder: the link goes, its target stays")
        << "w"
        << "w/link-dir" << true << (all + QStringList{"out"});
    // The path runs through a link that stands in for a folder, so it reaches out/b.txt; that file
    // lies outside w and must stay.
    QTest::newRow("link swapped in for a folder of the path")
        << "w"
        << "w/swapped/b.txt" << false << (all + QStringList{"w/swapped"});
    QTest::newRow("link to a folder as a folder of the path") << "w"
                                                              << "w/link-dir/t.txt" << false << all;
    QTest::newRow("entry outside the watched folder") << "w"
                                                      << "out/t.txt" << false << all;
    QTest::newRow("sibling sharing the name's beginning") << "w"
                                                          << "w2/c.txt" << false << all;
    QTest::newRow("climbing out with ..") << "w"
                                          << "w/../out/t.txt" << false << all;
    QTest::newRow("climbing out from a subfolder") << "w"
                                                   << "w/sub/../../out/b.txt" << false << all;
    // A path with a "." component is refused rather than normalised, so w/a.txt stays.
    QTest::newRow("dot component") << "w"
                                   << "w/./a.txt" << false << (all + QStringList{"w/a.txt"});
    QTest::newRow("the watched folder itself") << "w"
                                               << "w" << false << all;
    QTest::newRow("the watched folder with a slash") << "w"
                                                     << "w/" << false << all;
    // An empty watched folder makes every removal fail.
    QTest::newRow("no watched folder") << ""
                                       << "w/a.txt" << false << (all + QStringList{"w/a.txt"});
    QTest::newRow("entry already gone") << "w"
                                        << "w/missing" << false << all;
    // The watched folder is named through the link wl, and the entry beneath it is still removed;
    // only a.txt goes, while wl stays.
    QTest::newRow("watched folder named through a link") << "wl"
                                                         << "wl/a.txt" << true << (all + QStringList{"wl"});
}

// Each row builds a fresh fixture in its own temporary folder, so a removal in one row cannot
// change what the next row sees.
void TestSafeRemove::remove()
{
    QFETCH(QString, watched);
    QFETCH(QString, path);
    QFETCH(bool, removed);
    QFETCH(QStringList, kept);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Root ends in '/', so "w/" yields ".../w/" and "w//sub//b.txt" keeps its doubled slashes
    // exactly as the row wrote them.
    const QString root = tmp.path() + u'/';
    QDir r(root);
    for (const char* d : {"w/sub", "w/dir", "out", "w2"})
        QVERIFY(r.mkpath(QString::fromLatin1(d)));
    for (const char* f : {"w/a.txt", "w/sub/b.txt", "out/t.txt", "out/b.txt", "w2/c.txt"})
        makeFile(root + QString::fromLatin1(f));
    QVERIFY(::mkfifo(QFile::encodeName(root + "w/fifo").constData(), 0600) == 0);
    makeLink(root + "out/t.txt", root + "w/link-file");
    makeLink(root + "out", root + "w/link-dir");
    makeLink(root + "out", root + "w/swapped");
    makeLink(root + "w", root + "wl");

    // An empty watched value passes an empty string rather than root itself; other names are
    // converted with QFile::encodeName, the local file-name encoding.
    const std::string watchedDir = watched.isEmpty() ? std::string() : QFile::encodeName(root + watched).toStdString();
    const std::string entry = QFile::encodeName(root + path).toStdString();
    QCOMPARE(removeNewEntry(watchedDir, entry), removed);
    // Removal is only checked when it was expected, while the kept list is checked in every row.
    if (removed)
        QVERIFY2(!exists(root + path), "the entry is still there");
    for (const QString& k : kept)
        QVERIFY2(exists(root + k), qPrintable(k + " was removed"));
}

QTEST_GUILESS_MAIN(TestSafeRemove)
#include "tst_saferemove.moc"
