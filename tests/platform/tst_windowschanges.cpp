// The Windows change source, the worker's wait and the Windows path rules, run inside Wine by a small
// mingw program (windows/changesource_probe.cpp) on real folders here. Code page 936 (GBK), as the
// program's users have it. Each scenario starts the source on a fresh folder, runs commands through
// Windows calls, and reads until a marker made at the end has been reported; what came before it is
// compared. Names show as the system gives them ('\' between folders), bytes outside printable ASCII
// as \xNN.
//
// Wine departs from Windows here, and the cases keep to what both do (see the notes at each):
// - a deleted watched folder stays until its last handle closes and nothing tells the watch so;
// - a folder moved to another folder inside the watched tree keeps being reported under its old path.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestWindowsChanges : public QObject {
    Q_OBJECT

private:
    QString m_probe;
    QString m_runner;
    std::unique_ptr<QTemporaryDir> m_tmp;

    static QString windowsPath(const QString& path) { return "Z:" + QString(path).replace('/', '\\'); }

    // Runs the probe under Wine; its standard output, one entry per line.
    QStringList runProbe(const QStringList& args, int* code)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(m_runner, QStringList{m_probe} + args);
        if (!p.waitForFinished(300'000)) {
            p.kill();
            p.waitForFinished();
            *code = -1;
            return {};
        }
        *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        const QByteArray err = p.readAllStandardError();
        if (*code != 0)
            qWarning("probe: %s", err.constData());
        QStringList lines = QString::fromLatin1(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        for (QString& l : lines)
            l = l.trimmed();
        return lines;
    }

    static bool prepare(const QString& root, const QStringList& setup)
    {
        for (const QString& c : setup) {
            const QString arg = c.section(' ', 1);
            if (c.startsWith("mkdir ")) {
                if (!QDir().mkpath(root + '/' + arg))
                    return false;
            } else if (c.startsWith("touch ")) {
                QFile f(root + '/' + arg);
                if (!f.open(QIODevice::WriteOnly))
                    return false;
            } else {
                return false;
            }
        }
        return true;
    }

    // Watches a fresh folder w, runs the commands, and returns what was reported before the marker,
    // followed by "watching" or "idle".
    QStringList scenario(const QStringList& setup, const QStringList& commands, bool subTree, uint mask,
                         const QStringList& options = {})
    {
        const QString base = m_tmp->path() + "/" + QString::number(++m_serial);
        const QString root = base + "/w";
        // The marker of a mask without name changes is a change to ".qmark".
        if (!QDir().mkpath(root) || !QDir().mkpath(base + "/out") ||
            !prepare(root, QStringList{"touch .qmark"} + setup))
            return {"setup failed"};
        int code = 0;
        const QStringList out =
            runProbe(QStringList{"watch", windowsPath(root), subTree ? "1" : "0", QString::number(mask, 16)} + options +
                         commands + QStringList{"settle"},
                     &code);
        if (code != 0)
            return QStringList{"probe failed"} + out;
        return out;
    }
    int m_serial = 0;

    static void scenarioColumns()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<bool>("subTree");
        QTest::addColumn<uint>("mask");
        QTest::addColumn<QStringList>("expected");
    }
    static void row(const char* name, const QStringList& setup, const QStringList& commands,
                    const QStringList& expected, bool subTree = true, uint mask = 0x13)
    {
        QTest::newRow(name) << setup << commands << subTree << mask << expected;
    }

private slots:
    void initTestCase()
    {
#if defined(QUIVEREL_CHANGESOURCE_PROBE) && defined(QUIVEREL_WINE_RUN)
        m_probe = QStringLiteral(QUIVEREL_CHANGESOURCE_PROBE);
        m_runner = QStringLiteral(QUIVEREL_WINE_RUN);
#endif
        if (m_probe.isEmpty()) {
            const char* why = "x86_64-w64-mingw32-g++ or wine64 was not found when the build was configured "
                              "(Debian: g++-mingw-w64-x86-64-posix wine64)";
            if (qEnvironmentVariableIsSet("QUIVEREL_REQUIRE_WINE"))
                QFAIL(why);
            QSKIP(why);
        }
        // Paths reach Wine on its command line: keep them to plain characters.
        m_tmp = std::make_unique<QTemporaryDir>("/tmp/tst_windowschanges-XXXXXX");
        QVERIFY(m_tmp->isValid());
    }

    void scenarios_data()
    {
        scenarioColumns();
        row("new file", {}, {"touch a"}, {"added a"});
        row("new file with content", {}, {"write a"}, {"added a", "modified a"});
        row("file written", {"touch a"}, {"write a"}, {"modified a"});
        row("file removed", {"touch a"}, {"rm a"}, {"removed a"});
        row("file renamed", {"touch a"}, {"mv a b"}, {"renamed a b"});
        row("new folder", {}, {"mkdir d"}, {"added d"});
        row("folder removed", {"mkdir d"}, {"rmdir d"}, {"removed d"});
        row("folder renamed", {"mkdir d"}, {"mv d e"}, {"renamed d e"});
        row("in the system's order", {}, {"touch a", "touch b", "rm a", "mv b c", "write c"},
            {"added a", "added b", "removed a", "renamed b c", "modified c"});
        row("folder removed with its contents", {"mkdir d/e", "touch d/e/f"}, {"rmtree d"},
            {"removed d\\e\\f", "removed d\\e", "removed d"});
        row("rename chain", {"touch a"}, {"mv a b", "mv b c", "mv c a"}, {"renamed a b", "renamed b c", "renamed c a"});
        row("moved out is a removal", {}, {"touch a", "mv a ../out/a"}, {"added a", "removed a"});
        row("moved in is an addition", {}, {"touch ../out/a", "mv ../out/a a"}, {"added a"});

        // The subtree: folders that were there before the watch, and new ones.
        row("subtree: existing folders", {"mkdir s/deep"}, {"touch s/x", "touch s/deep/y"},
            {"added s\\x", "added s\\deep\\y"});
        row("subtree: a new folder is watched", {}, {"mkdir a", "touch a/f", "mkdir a/b", "touch a/b/g"},
            {"added a", "added a\\f", "added a\\b", "added a\\b\\g"});
        row("subtree off: subfolders are not watched", {"mkdir s"}, {"touch s/x", "mkdir t", "touch y"},
            {"added t", "added y"}, false);
        row("subtree switched on and off", {"mkdir s"},
            {"touch s/x", "reconfigure 1 13", "touch s/y", "reconfigure 0 13", "touch s/z", "touch top"},
            {"added s\\y", "added top"}, false);

        // The filter mask goes to the system as it is.
        row("file names only", {}, {"mkdir d", "touch a"}, {"added a"}, true, 0x001);
        row("folder names only", {}, {"touch a", "mkdir d"}, {"added d"}, true, 0x002);
        row("last write", {"touch a"}, {"touch b", "write a"}, {"modified a"}, true, 0x010);
        row("size", {"touch a"}, {"touch b", "write a"}, {"modified a"}, true, 0x008);
        row("attributes", {"touch a"}, {"touch b", "attrib a"}, {"modified a"}, true, 0x004);
        row("filters changed while watching", {"touch a"}, {"write a", "reconfigure 1 1", "write a", "touch b"},
            {"modified a", "added b"}, true, 0x011);

        // The watched folder renamed: still the folder that was set, reported relative to it.
        row("watched folder renamed", {"mkdir sub"}, {"away w2", "touch after", "touch sub/after"},
            {"added after", "added sub\\after"});

        // Names in the ANSI code page; what it cannot hold is marked, never "?" nor a look-alike.
        row("name in the code page", {}, {"touch %4e2d%6587.txt"}, {"added \\xd6\\xd0\\xce\\xc4.txt"});
        row("full-width letter is in GBK", {}, {"touch %ff41"}, {"added \\xa3\\xe1"});
        row("Hangul is not", {}, {"touch %d55c"}, {"added <U+D55C>"});
        row("no best fit: A with macron is not A", {"touch A"}, {"touch %0100"}, {"added <U+0100>"});
        row("outside the BMP", {}, {"touch x%d83d%de00"}, {"added x<U+1F600>"});
        row("renamed out of the code page", {}, {"touch %4e2d", "mv %4e2d %d55c"},
            {"added \\xd6\\xd0", "renamed \\xd6\\xd0 <U+D55C>"});
    }
    void scenarios()
    {
        QFETCH(QStringList, setup);
        QFETCH(QStringList, commands);
        QFETCH(bool, subTree);
        QFETCH(uint, mask);
        QFETCH(QStringList, expected);
        QCOMPARE(scenario(setup, commands, subTree, mask), expected + QStringList{"watching"});
    }

    // No filter: nothing is asked of the system and nothing is reported; a filter set afterwards
    // lets the marker through.
    void emptyFilterReportsNothing()
    {
        QCOMPARE(scenario({"touch a"}, {"touch b", "write a", "rm a", "reconfigure 1 1"}, true, 0),
                 QStringList{"watching"});
    }

    // A burst larger than the buffer: one overflow record for the watched folder, and reports go on.
    void overflowIsReported()
    {
        QStringList burst;
        for (int i = 0; i < 300; ++i)
            burst << "touch burst-" + QString::number(i);
        const QStringList out = scenario({}, burst + QStringList{"settle", "touch later"}, true, 0x13, {"buffer=4096"});
        QCOMPARE(out.count("overflow"), 1);
        QVERIFY2(out.size() >= 3 && out.at(out.size() - 2) == "added later", qPrintable(out.join(" | ")));
        QCOMPARE(out.last(), QStringLiteral("watching"));
        QVERIFY(out.size() < 300 + 3); // some were dropped: that is what the overflow says
    }

    void folderPrefix_data()
    {
        QTest::addColumn<QString>("dir"); // ANSI bytes in hex
        QTest::addColumn<QString>("expected");
        QTest::newRow("appended") << "433a5c77"
                                  << "433a5c775c";
        QTest::newRow("kept") << "433a5c775c"
                              << "433a5c775c";
        QTest::newRow("empty is the separator") << ""
                                                << "5c";
        QTest::newRow("slash is no separator") << "433a2f"
                                               << "433a2f5c";
        // 0x81 0x5C is one GBK character whose trail byte is a backslash's.
        QTest::newRow("trail byte 5c") << "433a5c815c"
                                       << "433a5c815c5c";
        QTest::newRow("after a double-byte character") << "815c5c"
                                                       << "815c5c";
    }
    void folderPrefix()
    {
        QFETCH(QString, dir);
        QFETCH(QString, expected);
        int code = 0;
        const QStringList out = runProbe({"prefix", dir.isEmpty() ? "-" : dir}, &code);
        QCOMPARE(code, 0);
        QCOMPARE(out, QStringList{expected});
    }

    void sameFolderSetting_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("ASCII case") << "433a5c446174615c"
                                    << "633a5c646154615c" << true;
        QTest::newRow("another length") << "433a5c61"
                                        << "433a5c615c" << false;
        // 0x81 0x61 and 0x81 0x41 are two GBK characters: their trail bytes are no letters.
        QTest::newRow("trail bytes that look like letters") << "8161"
                                                            << "8141" << false;
        QTest::newRow("same double-byte character") << "8161"
                                                    << "8161" << true;
        QTest::newRow("two double-byte characters") << "c4e4"
                                                    << "e4e4" << false;
    }
    void sameFolderSetting()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        int code = 0;
        const QStringList out = runProbe({"same", a, b}, &code);
        QCOMPARE(code, 0);
        QCOMPARE(out, QStringList{same ? "1" : "0"});
    }

    // The conversion on its own, for what no file name can carry (a lone surrogate).
    void ansiNames()
    {
        int code = 0;
        const QStringList out = runProbe({"ansi", "4e2d,6587", "d800", "41,dc00,42", "ff41", "100"}, &code);
        QCOMPARE(code, 0);
        // "<U+D800>" is 3c 55 2b 44 38 30 30 3e.
        QCOMPARE(out,
                 QStringList({"d6d0cec4", "3c552b443830303e", "413c552b444330303e42", "a3e1", "3c552b303130303e"}));
    }

    // The worker's wait: a wake-up from another thread, the source's handle, and a wake-up made before
    // the wait (kept for it).
    void workerWait()
    {
        int code = 0;
        QCOMPARE(runProbe({"wait"}, &code), QStringList{"woken ready woken"});
        QCOMPARE(code, 0);
    }
};

QTEST_GUILESS_MAIN(TestWindowsChanges)
#include "tst_windowschanges.moc"
