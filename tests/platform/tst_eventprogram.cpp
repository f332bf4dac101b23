// The program behind each change as the fanotify source names it: the process that made it, by pid
// and name while it surely is that process, by pid alone once it is gone, never by a wrong name; and
// its parent with the name, never without it.
// Real processes, real files; fanotify's filesystem marks need root, so the suite skips otherwise.

#include "platform/linux/fanotify/FanotifySource.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Seen {
    ChangeAction action;
    std::string name;
    ChangeProgram program;
};

std::string commOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string s;
    std::getline(in, s);
    return s;
}

// The parent comes only with the name: both were read while the process surely was the one.
bool parentOnlyWithName(const ChangeProgram& p)
{
    return p.name.empty() ? p.parentPid == 0 && p.parentName.empty() : p.parentPid > 0 && !p.parentName.empty();
}

// The pid a shell wrote into `file` as a whole line, once it is there; else 0.
pid_t pidIn(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    return std::getline(in, line) && !in.eof() ? std::atoi(line.c_str()) : 0;
}

pid_t spawnShell(const std::string& script)
{
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    return pid;
}

} // namespace

class TestEventProgram : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    std::string m_root;
    std::unique_ptr<ChangeSource> m_source;

    // What the source reports up to the creation of `marker` in the watched folder (excluded). The
    // mark covers the whole file system, so the queue is never quite empty while others write. A
    // loaded machine may take many seconds for 300 processes: the wait ends with the marker.
    std::vector<Seen> drainUntil(const std::string& marker)
    {
        std::vector<Seen> seen;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 60000) {
            std::vector<ChangeRecord> out;
            if (!m_source->readOnce(out) && m_source->holdsEvents() && !m_source->waitReadable(2))
                m_source->settleHeld(out);
            for (ChangeRecord& r : out) {
                if (r.action == caAdded && r.name == marker)
                    return seen;
                seen.push_back({r.action, r.name, r.program});
            }
            if (out.empty())
                m_source->waitReadable(50);
        }
        qWarning("no marker %s", marker.c_str());
        return seen;
    }
    // Marks the end of what the test made, then reads up to it.
    std::vector<Seen> drain()
    {
        const std::string marker = ".mark" + std::to_string(++m_marks);
        std::ofstream(m_root + marker).put('m');
        return drainUntil(marker);
    }
    int m_marks = 0;

private slots:
    void init()
    {
        if (geteuid() != 0)
            QSKIP("fanotify's filesystem marks need root");
        QVERIFY(m_tmp.isValid());
        m_root = m_tmp.path().toStdString() + "/w/";
        QVERIFY(mkdir(m_root.c_str(), 0755) == 0);
        std::vector<ChangeRecord> out;
        FanotifyStart start = createFanotifySource(m_root, true, 0x13, 1, out);
        // A container without CAP_SYS_ADMIN, or a kernel without FAN_RENAME, has no fanotify to test.
        if (!start.source && start.reason == ProgramsUnnamed::Unsupported)
            QSKIP(qPrintable(QString::fromStdString(start.detail)));
        QVERIFY2(start.source, start.detail.c_str());
        m_source = std::move(start.source);
    }
    void cleanup()
    {
        m_source.reset();
        if (!m_root.empty())
            QVERIFY(system(("rm -rf '" + m_root + "'").c_str()) == 0);
    }

    // A running child that makes, writes, renames and removes: every change carries its pid and
    // its name, read while it still runs.
    void runningChildIsNamed()
    {
        const std::string go = m_tmp.path().toStdString() + "/go";
        const pid_t child = spawnShell("cd '" + m_root +
                                       "' && echo x > a && echo y >> a && mv a b; "
                                       "exec 3<>b; rm b; : > done; n=0; while [ ! -e '" +
                                       go + "' ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done");
        QVERIFY(child > 0);
        const std::vector<Seen> seen = drainUntil("done");
        std::ofstream(go).put('x');
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(seen.size() >= 4);
        // The shell writes itself; mv and rm are programs of their own that have ended since: their
        // pid, with their name if they were still there when the event was read.
        for (const Seen& s : seen) {
            if (s.action == caAdded || s.action == caModified) {
                QCOMPARE(s.program.pid, child);
                QCOMPARE(QString::fromStdString(s.program.name), QString("sh"));
                QVERIFY(!s.program.path.empty());
                QCOMPARE(s.program.parentPid, getpid());
                QCOMPARE(s.program.parentName, commOf(getpid()));
            } else {
                QVERIFY(s.program.pid > 0 && s.program.pid != child);
                const char* tool = s.action == caRemoved ? "rm" : "mv";
                QVERIFY2(s.program.name.empty() || s.program.name == tool, s.program.name.c_str());
                // The shell waits for them: named, they had it as their parent.
                QVERIFY(parentOnlyWithName(s.program));
                if (!s.program.name.empty()) {
                    QCOMPARE(s.program.parentPid, child);
                    QCOMPARE(s.program.parentName, std::string("sh"));
                }
            }
        }
    }

    void parentOfAGrandchild_data()
    {
        QTest::addColumn<bool>("parentEnds"); // before the change is read, reaped by this test
        QTest::newRow("parent running") << false;
        QTest::newRow("parent ended and reaped") << true;
    }

    // A shell of this test's starts a child (named qchild) that writes and waits. Its parent is that
    // shell while the shell runs; once the shell has ended and been reaped, it is the process the
    // kernel handed the child to, here this test (a subreaper): never the ended shell.
    void parentOfAGrandchild()
    {
        QFETCH(bool, parentEnds);
        QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
        const auto notReaper = qScopeGuard([] { prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0); });
        const std::string tmp = m_tmp.path().toStdString();
        const std::string childShell = tmp + "/qchild";
        QVERIFY(symlink("/bin/sh", childShell.c_str()) == 0 || errno == EEXIST);
        const std::string go = tmp + "/go-grandchild";
        std::remove(go.c_str());
        const pid_t parent =
            spawnShell("cd '" + m_root + "'; '" + childShell + "' -c 'echo $$ > by-child; n=0; while [ ! -e \"" + go +
                       "\" ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done' & "
                       "while [ ! -s by-child ]; do sleep 0.01; done; " +
                       (parentEnds ? "exit 0" : "wait"));
        QVERIFY(parent > 0);
        const auto release = qScopeGuard([&] { std::ofstream(go).put('x'); });
        pid_t child = 0;
        QTRY_VERIFY_WITH_TIMEOUT((child = pidIn(m_root + "by-child")) > 0, 10000);
        int status = 0;
        if (parentEnds)
            QCOMPARE(waitpid(parent, &status, 0), parent);
        const std::vector<Seen> seen = drain();
        std::ofstream(go).put('x');
        // Once its parent ended, the child is this test's to reap.
        const pid_t waitFor = parentEnds ? child : parent;
        QCOMPARE(waitpid(waitFor, &status, 0), waitFor);
        const pid_t parentSeen = parentEnds ? getpid() : parent;
        const std::string parentName = parentEnds ? commOf(getpid()) : "sh";
        int byChild = 0;
        for (const Seen& s : seen) {
            if (s.name != "by-child")
                continue;
            ++byChild;
            QCOMPARE(s.program.pid, child);
            QCOMPARE(s.program.name, std::string("qchild"));
            QCOMPARE(s.program.parentPid, parentSeen);
            QCOMPARE(s.program.parentName, parentName);
        }
        QVERIFY(byChild > 0);
    }

    // The process ended and was reaped before the event was read: its pid alone.
    void reapedProcessByPidAlone()
    {
        const pid_t child = spawnShell("echo x > '" + m_root + "gone'");
        QVERIFY(child > 0);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        const std::vector<Seen> seen = drain();
        QVERIFY(!seen.empty());
        for (const Seen& s : seen) {
            QCOMPARE(s.program.pid, child);
            QVERIFY2(s.program.name.empty(), s.program.name.c_str());
            QVERIFY(s.program.path.empty());
            QCOMPARE(s.program.parentPid, 0);
            QVERIFY2(s.program.parentName.empty(), s.program.parentName.c_str());
        }
    }

    // Many short-lived processes, reaped while the source reads: each change names its own
    // process or gives the pid alone, and no name but theirs ever shows.
    void shortLivedProcessesNeverMisnamed()
    {
        const pid_t loop =
            spawnShell("cd '" + m_root + "' && i=0; while [ $i -lt 300 ]; do touch f$i; i=$((i+1)); done; : > done");
        QVERIFY(loop > 0);
        // Read while they come, so that some are read before their process is reaped.
        const std::vector<Seen> seen = drainUntil("done");
        int status = 0;
        QCOMPARE(waitpid(loop, &status, 0), loop);
        int added = 0;
        int named = 0;
        for (const Seen& s : seen) {
            if (s.action != caAdded)
                continue;
            ++added;
            QVERIFY(s.program.pid > 0);
            QVERIFY(s.program.pid != loop); // touch made them, not the shell
            QVERIFY(parentOnlyWithName(s.program));
            if (!s.program.name.empty()) {
                ++named;
                QCOMPARE(QString::fromStdString(s.program.name), QString("touch"));
                QCOMPARE(s.program.parentPid, loop);
                QCOMPARE(s.program.parentName, std::string("sh"));
            }
        }
        QCOMPARE(added, 300);
        qInfo("%d of %d named, the rest by pid alone", named, added);
    }

    // A thread of a process is told as its process.
    void threadIsItsProcess()
    {
        std::thread t([this] { std::ofstream(m_root + "from-thread").put('x'); });
        t.join();
        const std::vector<Seen> seen = drain();
        QVERIFY(!seen.empty());
        for (const Seen& s : seen) {
            QCOMPARE(s.program.pid, getpid());
            QCOMPARE(QString::fromStdString(s.program.name), QString::fromStdString(commOf(getpid())));
            QVERIFY(!s.program.path.empty());
            QCOMPARE(s.program.parentPid, getppid());
            QCOMPARE(s.program.parentName, commOf(getppid()));
        }
    }
};

QTEST_GUILESS_MAIN(TestEventProgram)
#include "tst_eventprogram.moc"
