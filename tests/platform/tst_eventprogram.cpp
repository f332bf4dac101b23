// The program behind each change as the fanotify source names it: the process that made it, by pid
// and name while it surely is that process, by pid alone once it is gone, never by a wrong name.
// Real processes, real files; fanotify's filesystem marks need root, so the suite skips otherwise.

#include "platform/linux/FanotifySource.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <spawn.h>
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
            if (!m_source->readOnce(out) && m_source->hasPendingMove() && !m_source->waitReadable(2))
                m_source->concludePendingMove(out);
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
            } else {
                QVERIFY(s.program.pid > 0 && s.program.pid != child);
                const char* tool = s.action == caRemoved ? "rm" : "mv";
                QVERIFY2(s.program.name.empty() || s.program.name == tool, s.program.name.c_str());
            }
        }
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
            if (!s.program.name.empty()) {
                ++named;
                QCOMPARE(QString::fromStdString(s.program.name), QString("touch"));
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
        }
    }
};

QTEST_GUILESS_MAIN(TestEventProgram)
#include "tst_eventprogram.moc"
