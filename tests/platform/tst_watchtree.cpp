// The picture of watched folders: places, paths, folders cut off, and no loop whatever is asked.

#include "platform/linux/inotify/WatchTree.h"

#include <QtTest>

#include <algorithm>

namespace {

FolderId idOf(int wd)
{
    return FolderId{1, static_cast<ino_t>(1000 + wd)};
}

// root(1) / a(2) / b(3) / c(4), and root / d(5)
WatchTree chain()
{
    WatchTree t;
    t.reset(1, idOf(1));
    t.add(2, 1, "a", idOf(2));
    t.add(3, 2, "b", idOf(3));
    t.add(4, 3, "c", idOf(4));
    t.add(5, 1, "d", idOf(5));
    return t;
}

} // namespace

class TestWatchTree : public QObject {
    Q_OBJECT

private slots:
    void paths()
    {
        const WatchTree t = chain();
        QCOMPARE(QString::fromStdString(t.rel(1)), QString());
        QCOMPARE(QString::fromStdString(t.rel(4)), QString("a/b/c/"));
        QCOMPARE(t.child(2, "b"), 3);
        QCOMPARE(t.child(2, "x"), -1);
        QVERIFY(t.isWithin(4, 2) && t.isWithin(2, 2) && !t.isWithin(2, 4));
    }

    // Whatever the events claim, a folder never lands at or beneath itself; nothing changes then.
    void noLoop_data()
    {
        QTest::addColumn<int>("wd");
        QTest::addColumn<int>("parent");
        QTest::newRow("into its child") << 2 << 3;
        QTest::newRow("into its grandchild") << 2 << 4;
        QTest::newRow("into itself") << 3 << 3;
        QTest::newRow("the root anywhere") << 1 << 5;
        QTest::newRow("to an unknown folder") << 2 << 99;
    }
    void noLoop()
    {
        QFETCH(int, wd);
        QFETCH(int, parent);
        WatchTree t = chain();
        QVERIFY(!t.move(wd, parent, "x").done);
        QCOMPARE(QString::fromStdString(t.rel(4)), QString("a/b/c/"));
        QCOMPARE(t.child(1, "a"), 2);
        QCOMPARE(t.all().size(), std::size_t(5));
    }

    void moveCarriesSubtree()
    {
        WatchTree t = chain();
        const WatchTree::Placement p = t.move(3, 5, "b2");
        QVERIFY(p.done);
        QCOMPARE(p.displaced, -1);
        QCOMPARE(QString::fromStdString(t.rel(4)), QString("d/b2/c/"));
        QCOMPARE(t.child(2, "b"), -1);
        QCOMPARE(t.child(5, "b2"), 3);
    }

    // A folder moved onto another's name cuts that one off with all beneath it, until it is
    // placed again.
    void displacedAndPlacedAgain()
    {
        WatchTree t = chain();
        const WatchTree::Placement p = t.move(5, 1, "a");
        QVERIFY(p.done);
        QCOMPARE(p.displaced, 2);
        QVERIFY(!t.isPlaced(2) && !t.isPlaced(4));
        QVERIFY(t.displaced().count(2));
        QCOMPARE(t.child(1, "a"), 5);
        QVERIFY(t.move(2, 5, "old").done);
        QVERIFY(t.isPlaced(4));
        QVERIFY(t.displaced().empty());
        QCOMPARE(QString::fromStdString(t.rel(4)), QString("a/old/b/c/"));
    }

    void removeTakesSubtree()
    {
        WatchTree t = chain();
        std::vector<int> gone = t.remove(2);
        std::sort(gone.begin(), gone.end());
        QCOMPARE(gone, std::vector<int>({2, 3, 4}));
        QCOMPARE(t.child(1, "a"), -1);
        QVERIFY(!t.contains(3));
        QCOMPARE(t.size(), std::size_t(2));
        // A known watch or an unknown parent adds nothing.
        QVERIFY(!t.add(5, 1, "again", idOf(5)).done);
        QVERIFY(!t.add(6, 42, "x", idOf(6)).done);
        QVERIFY(t.add(6, 5, "x", idOf(6)).done);
        QCOMPARE(QString::fromStdString(t.rel(6)), QString("d/x/"));
    }
};

QTEST_GUILESS_MAIN(TestWatchTree)
#include "tst_watchtree.moc"
