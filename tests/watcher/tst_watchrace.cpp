// The watcher while the tree changes under it. watch-probe runs as a program of its own and is
// frozen (SIGSTOP) while the tree changes, so that every change reaches it as one backlog, as a
// busy tree reaches a watcher that is behind; it is thawed and must then report each change once,
// under the path it has now, and nothing from outside the tree.
//
// Built a second time as tst_watchrace_programs (QUIVEREL_TEST_PROGRAMS): the same races through the
// fanotify source (watch-probe --programs, as root), whose fourth field is left out of the comparison.

#include "tests/watcher/WatchTestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>

using namespace wt;

namespace {
#ifdef QUIVEREL_TEST_PROGRAMS
constexpr bool NamePrograms = true;
#else
constexpr bool NamePrograms = false;
#endif

// Where the fanotify source tells a row's story otherwise: each event under the names it had when
// it happened, in the kernel's order, where the inotify source lists a new folder once it gets to it
// and so reports what it holds by then. Both replay to the same tree.
QStringList programsStory(const QByteArray& row)
{
    static const std::pair<const char*, QStringList> Rows[] = {
        {"name reused",
         {"added a", "added a/x", "renamed a b", "added a", "added b/in-b", "added a/in-a", "added b/later",
          "added a/later"}},
        {"name reused, with a file renamed across",
         {"renamed a/f a/g", "renamed a b", "added a", "renamed b/g a/g", "added b/later", "added a/later"}},
        {"staging folder",
         {"added tmp", "added tmp/x", "added tmp/x/y", "added tmp/x/y/f", "renamed tmp final", "added tmp",
          "added tmp/x", "added final/x/y/g", "added tmp/x/h"}},
        {"staging folder, twice",
         {"added tmp", "added tmp/x", "renamed tmp one", "added tmp", "added tmp/x", "renamed tmp two", "added tmp",
          "added tmp/x", "added one/x/f", "added two/x/f", "added tmp/x/f"}},
        {"moved onto a new folder's entry", {"added n", "added n/f", "renamed g n/f", "added n/later"}},
    };
    for (const auto& [name, story] : Rows) {
        if (row == name)
            return story;
    }
    return {};
}
} // namespace

class TestWatchRace : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::string m_base;
    QProcess m_probe;
    QByteArray m_out;
    int m_marks = 0;

    static constexpr uid_t Nobody = 65534;

    // Waits until the probe has reported marker, and returns the lines before it (FileName1 and
    // FileName2 relative to the watched folder as set, "@" for that folder itself).
    bool settle(const std::string& asSet, const std::string& now, uint mask, QStringList& lines)
    {
        std::string mark;
        std::string kind;
        if (mask & 0x001) {
            mark = ".mark-" + std::to_string(++m_marks);
            kind = "added";
            if (!touchFile(now + "/" + mark))
                return false;
        } else {
            mark = ".qmark";
            kind = "modified";
            const QString how = (mask & 0x020) ? "read" : (mask & 0x018) ? "write" : "chmod";
            if (!run(now, how + " " + QString::fromStdString(mark)))
                return false;
        }
        // The marker's line, up to the program's field when there is one.
        const QByteArray expect =
            QByteArray::fromStdString("\n" + kind + "\t" + asSet + "/" + mark + (NamePrograms ? "\t\t" : "\t\n"));
        const bool seen = QTest::qWaitFor(
            [&] {
                m_out += m_probe.readAllStandardOutput();
                const qsizetype at = ("\n" + m_out).indexOf(expect);
                return at >= 0 && m_out.indexOf('\n', at) >= 0;
            },
            WaitMs);
        if (!seen)
            return false;
        const qsizetype at = ("\n" + m_out).indexOf(expect);
        const QByteArray before = m_out.left(at);
        m_out.remove(0, m_out.indexOf('\n', at) + 1);
        const QString prefix = QString::fromStdString(asSet);
        for (const QByteArray& line : before.split('\n')) {
            if (line.isEmpty())
                continue;
            QStringList f = QString::fromLocal8Bit(line).split('\t');
            if (NamePrograms && f.size() == 4)
                f.removeLast();
            for (int i = 1; i < f.size(); ++i) {
                if (f[i] == prefix)
                    f[i] = "@";
                else if (f[i].startsWith(prefix + "/"))
                    f[i] = f[i].mid(prefix.size() + 1);
            }
            lines << f.join(' ').trimmed();
        }
        return true;
    }

    bool freeze(bool stop)
    {
        const pid_t pid = static_cast<pid_t>(m_probe.processId());
        if (::kill(pid, stop ? SIGSTOP : SIGCONT) != 0)
            return false;
        // Stopped means every thread of it is: nothing is read until SIGCONT.
        return QTest::qWaitFor(
            [&] {
                QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
                if (!stat.open(QIODevice::ReadOnly))
                    return false;
                const QByteArray s = stat.readAll();
                const qsizetype close = s.lastIndexOf(')');
                return close > 0 && close + 2 < s.size() && (s.at(close + 2) == 'T') == stop;
            },
            WaitMs);
    }

    static bool runAll(const std::string& base, const QStringList& commands)
    {
        for (const QString& c : commands) {
            if (!run(base, c)) {
                qWarning("command failed: %s (%s)", qPrintable(c), std::strerror(errno));
                return false;
            }
        }
        return true;
    }

    static bool chownTree(const std::string& path, uid_t uid)
    {
        if (::lchown(path.c_str(), uid, uid) != 0)
            return false;
        DIR* d = opendir(path.c_str());
        if (!d)
            return true;
        bool ok = true;
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            if (e->d_type == DT_DIR)
                ok = chownTree(path + "/" + name, uid) && ok;
            else
                ok = ::lchown((path + "/" + name).c_str(), uid, uid) == 0 && ok;
        }
        closedir(d);
        return ok;
    }

    // The row's expected lines, sorted, as this build's source tells them.
    static QStringList expectedOf(QStringList expected)
    {
        if (NamePrograms && !programsStory(QTest::currentDataTag()).isEmpty())
            expected = programsStory(QTest::currentDataTag());
        expected.sort();
        return expected;
    }

    // Why the row cannot run here, or nothing.
    static const char* cannotRun()
    {
        QFETCH(bool, unprivileged);
        if (NamePrograms && unprivileged)
            return "fanotify needs root: a probe running as another user cannot use it";
        if (NamePrograms && ::geteuid() != 0)
            return "fanotify's filesystem marks need root";
        if (unprivileged && ::geteuid() != 0)
            return "needs root to run the probe as another user";
        if (unprivileged && QStandardPaths::findExecutable("setpriv").isEmpty())
            return "setpriv is not installed";
        return nullptr;
    }

    // Runs the row in base (made already) with the probe given `extra` arguments: the setup, the
    // probe started, the frozen commands while it is stopped, the later ones once it has caught up.
    // got: the lines it reported, sorted; errors: its stderr, to its end.
    void runRow(const std::string& base, const QStringList& extra, QStringList& got, QByteArray& errors)
    {
        QFETCH(QString, watched);
        QFETCH(QString, now);
        QFETCH(uint, mask);
        QFETCH(bool, unprivileged);
        QFETCH(QStringList, setup);
        QFETCH(QStringList, frozen);
        QFETCH(QStringList, after);

        m_base = base;
        m_out.clear();
        QVERIFY(makeDirs(m_base + "/w"));
        QVERIFY(makeDirs(m_base + "/out"));
        QVERIFY(makeDirs(m_base + "/" + watched.toStdString()));
        QVERIFY(runAll(m_base, setup));
        const std::string asSet = m_base + "/" + watched.toStdString();
        const std::string real = m_base + "/" + now.toStdString();
        if (!(mask & 0x001))
            QVERIFY(appendFile(asSet + "/.qmark", "m"));

        QString program = QStringLiteral(WATCH_PROBE);
        QStringList args = QStringList{"--filters", QString::number(mask)} + extra;
        if (NamePrograms)
            args << "--programs";
        if (unprivileged) {
            // Root reads every folder; the probe runs as an ordinary user on a tree of its own.
            QVERIFY(::chmod(m_tmp->path().toLocal8Bit().constData(), 0755) == 0);
            QVERIFY(::chmod(m_base.c_str(), 0755) == 0);
            QVERIFY(chownTree(m_base, Nobody));
            args.prepend(program);
            args = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + args;
            program = "setpriv";
        }
        m_probe.start(program, args << QString::fromStdString(asSet));
        QVERIFY(m_probe.waitForStarted());
        errors.clear();
        QVERIFY(QTest::qWaitFor(
            [&] {
                errors += m_probe.readAllStandardError();
                return errors.contains("ready");
            },
            WaitMs));

        QVERIFY(freeze(true));
        QVERIFY(runAll(m_base, frozen));
        QVERIFY(freeze(false));
        QVERIFY(settle(asSet, real, mask, got));
        QVERIFY(runAll(m_base, after));
        QVERIFY(settle(asSet, real, mask, got));
        got.sort();

        m_probe.terminate();
        QVERIFY(m_probe.waitForFinished(WaitMs));
        errors += m_probe.readAllStandardError();
    }

private slots:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_base = m_tmp->path().toStdString();
        m_out.clear();
        QVERIFY(makeDirs(m_base + "/w"));
        QVERIFY(makeDirs(m_base + "/out"));
    }

    void cleanup()
    {
        if (m_probe.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_probe.processId()), SIGCONT);
            m_probe.terminate();
            m_probe.waitForFinished(WaitMs);
        }
        m_tmp.reset();
    }

    void backlog_data()
    {
        QTest::addColumn<QString>("watched"); // the folder as set, relative to the temporary one
        QTest::addColumn<QString>("now");     // where it is after the changes
        QTest::addColumn<uint>("mask");
        QTest::addColumn<bool>("unprivileged");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QStringList>("frozen"); // made while the probe is stopped
        QTest::addColumn<QStringList>("after");  // made once it has caught up
        QTest::addColumn<QStringList>("expected");
        auto row = [](const char* name, const QStringList& setup, const QStringList& frozen, const QStringList& after,
                      const QStringList& expected, uint mask = 0x13, bool unprivileged = false) {
            QTest::newRow(name) << "w"
                                << "w" << mask << unprivileged << setup << frozen << after << expected;
        };

        // A folder's name is taken by another folder before its creation was handled.
        row("name reused", {},
            {"mkdir w/a", "touch w/a/x", "mv w/a w/b", "mkdir w/a", "touch w/b/in-b", "touch w/a/in-a"},
            {"touch w/b/later", "touch w/a/later"},
            {"added a", "renamed a b", "added a", "added b/x", "added b/in-b", "added a/in-a", "added b/later",
             "added a/later"});
        row("name reused, nested", {"mkdirs w/s/t"},
            {"mkdir w/s/t/a", "mv w/s/t/a w/s/t/b", "mkdir w/s/t/a", "touch w/s/t/b/in-b", "touch w/s/t/a/in-a"},
            {"touch w/s/t/b/later"},
            {"added s/t/a", "renamed s/t/a s/t/b", "added s/t/a", "added s/t/b/in-b", "added s/t/a/in-a",
             "added s/t/b/later"});
        row("name reused again and again", {},
            {"mkdir w/a", "mv w/a w/b1", "mkdir w/a", "mv w/a w/b2", "mkdir w/a", "touch w/b1/f", "touch w/b2/f",
             "touch w/a/f"},
            {"touch w/b1/later", "touch w/b2/later", "touch w/a/later"},
            {"added a", "renamed a b1", "added a", "renamed a b2", "added a", "added b1/f", "added b2/f", "added a/f",
             "added b1/later", "added b2/later", "added a/later"});
        row("name reused, with a file renamed across", {"mkdir w/a", "touch w/a/f"},
            {"mv w/a/f w/a/g", "mv w/a w/b", "mkdir w/a", "mv w/b/g w/a/g"}, {"touch w/b/later", "touch w/a/later"},
            {"renamed a/f a/g", "renamed a b", "added a", "added a/g", "removed b/g", "added b/later",
             "added a/later"});

        // A staging folder filled, given its final name and made again.
        row("staging folder", {}, {"mkdirs w/tmp/x/y", "touch w/tmp/x/y/f", "mv w/tmp w/final", "mkdirs w/tmp/x"},
            {"touch w/final/x/y/g", "touch w/tmp/x/h"},
            {"added tmp", "added tmp/x", "renamed tmp final", "added tmp", "added final/x", "added final/x/y",
             "added final/x/y/f", "added final/x/y/g", "added tmp/x/h"});
        row("staging folder, twice", {},
            {"mkdirs w/tmp/x", "mv w/tmp w/one", "mkdirs w/tmp/x", "mv w/tmp w/two", "mkdirs w/tmp/x"},
            {"touch w/one/x/f", "touch w/two/x/f", "touch w/tmp/x/f"},
            {"added tmp", "added tmp/x", "renamed tmp one", "added tmp", "renamed tmp two", "added tmp", "added one/x",
             "added two/x", "added one/x/f", "added two/x/f", "added tmp/x/f"});

        // Two entries exchanged in one step.
        row("folders exchanged", {"mkdir w/a", "mkdir w/b"}, {"swap w/a w/b", "touch w/a/x", "touch w/b/y"},
            {"touch w/a/later", "touch w/b/later"},
            {"renamed a b", "renamed b a", "added a/x", "added b/y", "added a/later", "added b/later"});
        row("folders exchanged across parents", {"mkdirs w/p/a", "mkdirs w/q/b"},
            {"swap w/p/a w/q/b", "touch w/p/a/x", "touch w/q/b/y"}, {"touch w/q/b/later"},
            {"renamed p/a q/b", "renamed q/b p/a", "added p/a/x", "added q/b/y", "added q/b/later"});
        row("folder exchanged with a file", {"mkdir w/d", "touch w/f"}, {"swap w/d w/f", "touch w/f/x"},
            {"touch w/f/later"}, {"renamed d f", "renamed f d", "added f/x", "added f/later"});
        row("folders exchanged twice", {"mkdir w/a", "mkdir w/b", "touch w/a/in-a"},
            {"swap w/a w/b", "swap w/a w/b", "touch w/a/x"}, {"touch w/b/later"},
            {"renamed a b", "renamed b a", "renamed a b", "renamed b a", "added a/x", "added b/later"});

        // A folder renamed away and a link to an outside folder put in its place.
        row("link in a folder's place", {"mkdir w/sub", "mkdir out/t"},
            {"mkdir w/sub/new", "mv w/sub w/away", "ln ../out/t w/sub", "touch w/away/new/x", "touch out/t/z",
             "touch w/away/y"},
            {"touch w/away/new/later", "touch out/t/later", "touch w/sub/through-link"},
            {"added sub/new", "renamed sub away", "added sub", "added away/new/x", "added away/y",
             "added away/new/later"});
        row("link in a nested folder's place", {"mkdirs w/p/sub/deep", "mkdir out/t"},
            {"mkdir w/p/sub/deep/new", "mv w/p w/q", "ln ../out/t w/p", "touch w/q/sub/deep/new/x"},
            {"touch out/t/later", "touch w/q/sub/deep/new/later"},
            {"added p/sub/deep/new", "renamed p q", "added p", "added q/sub/deep/new/x", "added q/sub/deep/new/later"});

        // A new folder's entry replaced while behind: its scan sees what is there.
        row("moved onto a new folder's entry", {"touch w/g"}, {"mkdir w/n", "touch w/n/f", "mv w/g w/n/f"},
            {"touch w/n/later"}, {"added n", "added n/f", "removed g", "added n/later"});

        // The watcher's own listings are no accesses.
        row("last access: own listings not reported", {"mkdirs w/a/b", "write w/a/f x"},
            {"read w/a/f", "mkdirs w/n/m", "write w/n/m/g x"}, {"read w/n/m/g"}, {"modified a/f", "modified n/m/g"},
            0x020);

        // A new last-write time is a last-write change; a mode change is not.
        row("touch is a write", {"write w/a x", "write w/b x"}, {"utime w/a", "chmod w/b"}, {"utime w/b"},
            {"modified a", "modified b"});
        row("attributes report mode changes", {"write w/a x"}, {"chmod w/a"}, {"past w/a"},
            {"modified a", "modified a"}, 0x004);

        // Folders the watching user cannot read.
        row("unreadable folder", {"mkdir w/locked", "mode w/locked 0300"}, {"mkdir w/n", "mode w/n 0300"},
            {"touch w/ok"}, {"overflow locked", "added n", "overflow n", "added ok"}, 0x13, true);
        row("unreadable nested folder", {}, {"mkdirs w/p/q", "mode w/p/q 0300", "touch w/p/f"}, {"touch w/p/g"},
            {"added p", "added p/q", "overflow p/q", "added p/f", "added p/g"}, 0x13, true);

        // An ancestor of the watched folder renamed: reports go on under the folder as set.
        QTest::newRow("ancestor renamed")
            << "p/w"
            << "q/w" << 0x13u << false << QStringList{"mkdirs p/w/old"}
            << QStringList{"mv p q", "mkdir q/w/n", "touch q/w/n/f"}
            << QStringList{"touch q/w/n/g", "mkdir q/w/old/m", "touch q/w/old/m/h"}
            << QStringList{"added n", "added n/f", "added n/g", "added old/m", "added old/m/h"};
    }
    void backlog()
    {
        QFETCH(QString, watched);
        QFETCH(QStringList, expected);
        if (const char* why = cannotRun())
            QSKIP(why);
        QStringList got;
        QByteArray errors;
        runRow(m_base, {}, got, errors);
        if (QTest::currentTestFailed())
            return;
        expected = expectedOf(expected);
        QVERIFY2(got == expected, qPrintable("got: " + got.join(" | ")));

        // Each folder that could not be watched is also named on stderr, with the reason.
        const std::string asSet = m_base + "/" + watched.toStdString();
        for (const QString& e : expected) {
            if (!e.startsWith("overflow ") || e == "overflow ")
                continue;
            const QByteArray line = "quiverel: cannot watch " + QByteArray::fromStdString(asSet) + "/" +
                e.mid(9).toUtf8() + ": Permission denied\n";
            QVERIFY2(errors.contains(line), errors.constData());
        }
    }

    // The same races with the probe's reads ending after each event of the story in turn, then one
    // event per read (its read plan, --split-after and --split-each): where the kernel ends a read
    // must not change what is told. Each run has a fresh folder.
    void backlogSplit_data() { backlog_data(); }
    void backlogSplit()
    {
        QFETCH(QStringList, expected);
        if (const char* why = cannotRun())
            QSKIP(why);
        expected = expectedOf(expected);
        // fanotify sees the whole file system: only this process's changes are counted.
        const QStringList self = NamePrograms ? QStringList{"--split-pid", QString::number(::getpid())} : QStringList();
        const std::string top = m_base;
        int runs = 0;
        auto attempt = [&](const QStringList& plan, QStringList& got, QByteArray& errors) {
            const std::string base = top + "/run-" + std::to_string(++runs);
            QVERIFY(makeDirs(base));
            runRow(base, plan + self, got, errors);
        };
        // A plan whose split is never reached counts the events.
        QStringList whole;
        QByteArray errors;
        attempt({"--split-after", "1000000000"}, whole, errors);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(whole == expected, qPrintable("got: " + whole.join(" | ")));
        const QRegularExpressionMatch counted =
            QRegularExpression("split reads: (\\d+) events counted").match(QString::fromLocal8Bit(errors));
        QVERIFY2(counted.hasMatch(), errors.constData());
        const int events = counted.captured(1).toInt();
        QVERIFY(events > 1);
        QStringList wrong;
        for (int k = 1; k < events; ++k) {
            QStringList got;
            attempt({"--split-after", QString::number(k)}, got, errors);
            if (QTest::currentTestFailed())
                return;
            if (got != expected)
                wrong << QStringLiteral("split after event %1: ").arg(k) + got.join(" | ");
        }
        QStringList got;
        attempt({"--split-each", "1"}, got, errors);
        if (QTest::currentTestFailed())
            return;
        if (got != expected)
            wrong << "one event per read: " + got.join(" | ");
        QVERIFY2(wrong.isEmpty(), qPrintable("\n    " + wrong.join("\n    ")));
    }
};

QTEST_GUILESS_MAIN(TestWatchRace)
#include "tst_watchrace.moc"
