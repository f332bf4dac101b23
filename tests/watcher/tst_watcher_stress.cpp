// Start, stop, re-point and re-configure a watcher many times while another thread churns files:
// no event from a stopped or replaced worker, none about a folder no longer watched, no crash, and
// every worker ends.

#include "tests/watcher/WatchTestSupport.h"

#include <QTemporaryDir>

#include <atomic>
#include <random>
#include <thread>

using namespace wt;

class TestWatcherStress : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test function and fails it while any watcher worker is still alive, so a
    // worker left behind is caught in the test that left it.
    void cleanup() { QVERIFY(workersGone()); }

    void churnWhileReconfiguring()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        // Two sibling folders: after case 1 switches the watched folder, any report still naming
        // the other one fails the prefix check in the handler.
        const std::string dirs[2] = {tmp.path().toStdString() + "/a", tmp.path().toStdString() + "/b"};
        for (const std::string& d : dirs)
            QVERIFY(makeDirs(d + "/sub"));

        std::atomic<bool> stop{false};
        std::thread churn([&] {
            for (unsigned i = 0; !stop.load(); ++i) {
                // i % 2 alternates the folder on each pass, so the watched folder sees traffic
                // whichever one it is, and the modulo counts reuse a small set of names.
                const std::string& d = dirs[i % 2];
                const std::string f = d + "/f" + std::to_string(i % 17);
                const std::string g = d + "/sub/g" + std::to_string(i % 13);
                const std::string s = d + "/s" + std::to_string(i % 5);
                touchFile(f);
                appendFile(g, "x");
                moveEntry(f, f + ".r");
                removeFile(f + ".r");
                if (makeDir(s)) {
                    touchFile(s + "/inner");
                    removeFile(s + "/inner");
                    removeDir(s);
                }
                // Folder trees made, renamed within the tree, moved out and back, and removed.
                const std::string t = d + "/tree" + std::to_string(i % 3);
                // A sibling of d, not inside it: for d ending in "/a" this is ".../a-outside",
                // which does not start with ".../a/", so a report naming it counts as a violation.
                const std::string outside = d + "-outside";
                if (makeDirs(t + "/x/y")) {
                    touchFile(t + "/x/y/leaf");
                    moveEntry(t + "/x", t + "/x2");
                    moveEntry(t, outside);
                    moveEntry(outside, t);
                    removeTree(t);
                }
            }
        });

        // What the watcher is set to right now, as its handlers must see it.
        int currentHandler = 0;
        int current = 0;
        bool active = false;
        // Plain ints are enough because the handler itself requires the main thread, and
        // processEvents runs only on that thread.
        int violations = 0;
        int delivered = 0;
        QStringList firstViolations;
        auto makeHandler = [&](int id) -> TFileDealMethod {
            // id is captured by value and the rest by reference, so a handler that was replaced
            // still compares its old id with the latest currentHandler and counts as a violation
            // if it fires.
            return [&, id](TFileOperation op, const std::string& a, const std::string& b) {
                ++delivered;
                const std::string prefix = dirs[current] + "/";
                // rfind(prefix, 0) == 0 is a starts-with test. For renames, both the old and the
                // new path must lie inside the watched folder.
                const bool ok = active && id == currentHandler && slashed(a).rfind(prefix, 0) == 0 &&
                    (op != foRenamed || slashed(b).rfind(prefix, 0) == 0) &&
                    QThread::currentThread() == QCoreApplication::instance()->thread();
                if (!ok) {
                    ++violations;
                    if (firstViolations.size() < 5)
                        firstViolations << QString::fromStdString(std::to_string(id) + " " + a);
                }
            };
        };

        auto w = std::make_unique<TFileSystemWatcher>();
        w->setWatchedDir(dirs[0]);
        w->setNotifyFilters(TNotifyFilters::fromBits(0x13));
        // The fixed seed repeats the same 2000-step sequence on every run.
        std::mt19937 random(20261212);
        int nextId = 1;
        for (int iter = 0; iter < 2000; ++iter) {
            // Remainders 5 and 6 … remainder 6 falls to the default, a short wait that lets events
            // arrive.
            switch (random() % 7) {
            case 0:
                active = !w->Actived();
                w->setActived(active);
                break;
            case 1:
                current = 1 - current;
                w->setWatchedDir(dirs[current]);
                break;
            case 2:
                w->setWatchSubTree(!w->WatchSubTree());
                break;
            case 3:
                currentHandler = nextId++;
                w->setOnChange(makeHandler(currentHandler));
                break;
            case 4:
                currentHandler = 0;
                w->setOnChange(nullptr);
                break;
            // Assigning to w destroys the old watcher. Its handler keeps its old id, so a late
            // event from it is a violation.
            case 5: {
                // A new watcher in the old one's place, set up as the old one was.
                const bool wasActive = w->Actived();
                const bool subTree = w->WatchSubTree();
                w = std::make_unique<TFileSystemWatcher>();
                w->setWatchedDir(dirs[current]);
                w->setWatchSubTree(subTree);
                w->setNotifyFilters(TNotifyFilters::fromBits(0x13));
                currentHandler = nextId++;
                w->setOnChange(makeHandler(currentHandler));
                w->setActived(wasActive);
                active = wasActive;
                break;
            }
            default:
                QTest::qWait(2);
                break;
            }
            // A watcher that is active but has no handler is not active in this sense. This is the
            // case after case 4 clears the handler.
            active = w->Actived() && w->OnChange();
            // Handlers run here, on the main thread, between steps.
            QCoreApplication::processEvents();
        }
        // End in a watching state for a moment, so that delivery is known to work at the end too.
        currentHandler = nextId++;
        w->setOnChange(makeHandler(currentHandler));
        w->setActived(true);
        active = true;
        const int before = delivered;
        // The churn thread is still running, so more than 50 new deliveries must arrive within
        // WaitMs.
        QVERIFY(QTest::qWaitFor([&] { return delivered > before + 50; }, WaitMs));

        // Cleared before the reset, so any event delivered during teardown counts as a violation.
        active = false;
        // The watcher is destroyed while files still change, before the churn stops and is joined.
        w.reset();
        stop.store(true);
        churn.join();
        QVERIFY(workersGone());
        QVERIFY2(violations == 0, qPrintable(firstViolations.join(", ")));
        QVERIFY(delivered > 0);
    }
};

// Runs the test with a QCoreApplication, whose thread the handler compares against.
QTEST_GUILESS_MAIN(TestWatcherStress)
#include "tst_watcher_stress.moc"
