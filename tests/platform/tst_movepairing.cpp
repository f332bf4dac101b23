// How the halves of renames pair up within one read, on event lists as the kernel queues them.

#include "platform/linux/inotify/MovePairing.h"

#include <QtTest>

#include <sys/inotify.h>

namespace {

// One event as a test row writes it: the watch descriptor, the mask bits, the cookie that ties the
// two halves of one rename together, and the entry's name, with an empty name for events on the
// watched folder itself.
struct Ev {
    int wd;
    std::uint32_t mask;
    std::uint32_t cookie;
    const char* name;
};

// Short names keep each row on one line: Dir is or'd into a half when the moved entry is a folder,
// and Self stands for the move of a watched folder, queued on that folder's own watch.
constexpr std::uint32_t From = IN_MOVED_FROM;
constexpr std::uint32_t To = IN_MOVED_TO;
constexpr std::uint32_t Dir = IN_ISDIR;
constexpr std::uint32_t Self = IN_MOVE_SELF;

// Keeps the rows' order, because MovePairing answers with positions in this vector and the
// expected indices in each row count from its start.
std::vector<InotifyEvent> batchOf(const QList<Ev>& evs)
{
    std::vector<InotifyEvent> b;
    for (const Ev& e : evs)
        b.push_back(InotifyEvent{e.wd, e.mask, e.cookie, e.name});
    return b;
}

} // namespace

// Without these declarations QTest cannot hold the list or the kind in a data column, nor QFETCH
// them back.
Q_DECLARE_METATYPE(QList<Ev>)
Q_DECLARE_METATYPE(MovePairing::Kind)

class TestMovePairing : public QObject {
    Q_OBJECT

private slots:
    // Each row matches the event at index 0 and expects a kind, the index of its new-name half
    // (to) and, for an exchange, the index where the reverse rename's old-name half stands (back);
    // unused columns hold 0.
    void firstRename_data()
    {
        QTest::addColumn<QList<Ev>>("events");
        QTest::addColumn<MovePairing::Kind>("kind");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("back");
        using K = MovePairing::Kind;

        QTest::newRow("rename") << QList<Ev>{{1, From, 7, "a"}, {1, To, 7, "b"}, {1, IN_CREATE, 0, "c"}} << K::Rename
                                << 1 << 0;
        QTest::newRow("partner after other events")
            << QList<Ev>{{1, From, 7, "a"}, {2, IN_MODIFY, 0, "x"}, {2, To, 7, "b"}} << K::Rename << 2 << 0;
        // Alone means the read holds no partner with cookie 7, while Pending means the old-name
        // half is the last event, so its partner may still come in the next read.
        QTest::newRow("no partner: left the tree")
            << QList<Ev>{{1, From, 7, "a"}, {1, IN_CREATE, 0, "c"}} << K::Alone << 0 << 0;
        QTest::newRow("ends the read") << QList<Ev>{{1, From, 7, "a"}} << K::Pending << 0 << 0;

        // Two watched folders moved: an exchange.
        QTest::newRow("exchange of watched folders")
            << QList<Ev>{{1, From | Dir, 7, "a"}, {2, To | Dir, 7, "b"}, {5, Self, 0, ""},
                         {2, From | Dir, 8, "b"}, {1, To | Dir, 8, "a"}, {6, Self, 0, ""}}
            << K::Exchange << 1 << 3;
        // The same watched folder moved twice: a rename and its way back.
        QTest::newRow("rename and back of a watched folder")
            << QList<Ev>{{1, From | Dir, 7, "e"},  {1, To | Dir, 7, "ea"}, {5, Self, 0, ""},
                         {1, From | Dir, 8, "ea"}, {1, To | Dir, 8, "e"},  {5, Self, 0, ""}}
            << K::Rename << 1 << 0;
        // Only one Self event is queued here, for the watched folder, yet the second pair moving s
        // back into e's place still makes this an exchange, with back at index 3.
        QTest::newRow("watched folder exchanged with an unwatched one") << QList<Ev>{{1, From | Dir, 7, "e"},
                                                                                     {3, To | Dir, 7, "s"},
                                                                                     {5, Self, 0, ""},
                                                                                     {3, From | Dir, 8, "s"},
                                                                                     {1, To | Dir, 8, "e"}}
                                                                        << K::Exchange << 1 << 3;
        // The two pairs differ in the Dir bit, so the entry at b changed from a file to a folder,
        // which a rename and its way back would not do.
        QTest::newRow("a folder and a file traded places")
            << QList<Ev>{{1, From, 7, "b"}, {1, To, 7, "d"}, {1, From | Dir, 8, "d"}, {1, To | Dir, 8, "b"}}
            << K::Exchange << 1 << 2;
        // Nothing watched moved: only the disk can tell.
        QTest::newRow("two files: shaped like an exchange")
            << QList<Ev>{{1, From, 7, "a"}, {1, To, 7, "b"}, {1, From, 8, "b"}, {1, To, 8, "a"}} << K::MaybeExchange
            << 1 << 2;
        // The reverse half leaves folder 2 rather than the folder the first rename arrived in, so
        // it is not the same entry coming back.
        QTest::newRow("reverse rename in another folder")
            << QList<Ev>{{1, From, 7, "a"}, {1, To, 7, "b"}, {2, From, 8, "b"}, {1, To, 8, "a"}} << K::Rename << 1 << 0;
        QTest::newRow("reverse rename of other names")
            << QList<Ev>{{1, From, 7, "a"}, {1, To, 7, "b"}, {1, From, 8, "b"}, {1, To, 8, "c"}} << K::Rename << 1 << 0;
    }
    void firstRename()
    {
        QFETCH(QList<Ev>, events);
        QFETCH(MovePairing::Kind, kind);
        QFETCH(int, to);
        QFETCH(int, back);
        const std::vector<InotifyEvent> batch = batchOf(events);
        MovePairing pairing;
        pairing.start(batch);
        const MovePairing::Match m = pairing.match(0);
        QCOMPARE(m.kind, kind);
        // These kinds carry no partner, so only the old-name half at index 0 is marked taken.
        if (kind == MovePairing::Kind::Alone || kind == MovePairing::Kind::Pending) {
            QVERIFY(pairing.taken(0));
            return;
        }
        QCOMPARE(int(m.to), to);
        QVERIFY(pairing.taken(0) && pairing.taken(m.to));
        if (kind == MovePairing::Kind::Rename)
            return;
        QCOMPARE(int(m.back), back);
        // The reverse rename stays for its own turn until the caller settles on an exchange.
        QVERIFY(!pairing.taken(m.back) && !pairing.taken(m.back + 1));
        // Only now are both halves of the reverse rename, at back and back + 1, marked taken, so a
        // caller that rejects the exchange leaves them to be matched on their own.
        pairing.takeExchange(m);
        QVERIFY(pairing.taken(m.back) && pairing.taken(m.back + 1));
    }

    // The kernel queues both halves back to back: a partner far away is another entry's.
    void partnerWindow()
    {
        // Forty unrelated events separate the halves, so the new-name half at the end lies beyond
        // the partner window: it stays untaken and the first half is Alone.
        QList<Ev> events{{1, From, 7, "a"}};
        for (int i = 0; i < 40; ++i)
            events.append(Ev{1, IN_MODIFY, 0, "x"});
        events.append(Ev{1, To, 7, "b"});
        const std::vector<InotifyEvent> batch = batchOf(events);
        MovePairing pairing;
        pairing.start(batch);
        QCOMPARE(pairing.match(0).kind, MovePairing::Kind::Alone);
        QVERIFY(!pairing.taken(batch.size() - 1));
    }

    // The old-name half that ended the last read finds its partner at the start of this one, once,
    // and an exchange split across the two reads is still one.
    void pendingHalf()
    {
        // Both new-name halves carry cookie 9. The first matchPending takes index 1 and the second
        // takes index 2, so each half is used once, and cookie 10 finds no partner at all.
        const std::vector<InotifyEvent> batch =
            batchOf({{1, IN_CREATE, 0, "c"}, {2, To, 9, "b"}, {2, To, 9, "b"}, {1, From, 3, "x"}});
        MovePairing pairing;
        pairing.start(batch);
        const InotifyEvent from{1, From, 9, "a"};
        const MovePairing::Match first = pairing.matchPending(from);
        QCOMPARE(first.kind, MovePairing::Kind::Rename);
        QCOMPARE(first.to, std::size_t(1));
        QCOMPARE(pairing.matchPending(from).to, std::size_t(2));
        QCOMPARE(pairing.matchPending(InotifyEvent{1, From, 10, "a"}).kind, MovePairing::Kind::Alone);

        // The old-name half with cookie 9 ended the previous read, so this read opens with its
        // partner, and the reverse rename at index 2 still makes the pair an exchange.
        const std::vector<InotifyEvent> split = batchOf({{2, To | Dir, 9, "d"},
                                                         {5, Self, 0, ""},
                                                         {2, From | Dir, 10, "d"},
                                                         {1, To | Dir, 10, "c"},
                                                         {6, Self, 0, ""}});
        pairing.start(split);
        const MovePairing::Match exchange = pairing.matchPending(InotifyEvent{1, From | Dir, 9, "c"});
        QCOMPARE(exchange.kind, MovePairing::Kind::Exchange);
        QCOMPARE(exchange.back, std::size_t(2));
    }
};

// Runs the slots without a GUI application, since nothing here shows a window.
QTEST_GUILESS_MAIN(TestMovePairing)
#include "tst_movepairing.moc"
