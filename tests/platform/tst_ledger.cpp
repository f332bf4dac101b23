// The rules both Linux change sources share, with no kernel and no root: which kinds a filter mask
// asks for, when a rename is told as leaving and arriving, how set-up's findings are summed, and
// the names the log holds (with the fanotify source's listing horizons on top).

#include "platform/linux/fanotify/FolderNames.h"
#include "platform/linux/ledger/FilterKinds.h"
#include "platform/linux/ledger/NameSet.h"
#include "platform/linux/ledger/RenameBack.h"
#include "platform/linux/ledger/SetupFindings.h"
#include "platform/linux/ledger/ToldNames.h"

#include <QtTest>

#include <map>
#include <random>
#include <string>

class TestLedger : public QObject {
    Q_OBJECT

private slots:
    void filterKinds_data()
    {
        QTest::addColumn<uint>("mask");
        // files, folders, writes, every status change, touches only, status events, accesses, none
        QTest::addColumn<QString>("kinds");
        QTest::newRow("nothing") << 0x000u << "-------N";
        QTest::newRow("file names") << 0x001u << "F-------";
        QTest::newRow("folder names") << 0x002u << "-D------";
        QTest::newRow("attributes") << 0x004u << "---S-R--";
        QTest::newRow("size") << 0x008u << "--W-----";
        QTest::newRow("last write: writes and touches") << 0x010u << "--W-TR--";
        QTest::newRow("last access") << 0x020u << "------A-";
        QTest::newRow("creation time") << 0x040u << "---S-R--";
        QTest::newRow("security") << 0x100u << "---S-R--";
        QTest::newRow("last write beside attributes: no touch rule") << 0x014u << "--WS-R--";
        QTest::newRow("the usual set") << 0x013u << "FDW-TR--";
        QTest::newRow("every kind") << 0x17fu << "FDWS-RA-";
        QTest::newRow("undocumented bits only") << 0x080u << "-------N";
    }
    void filterKinds()
    {
        QFETCH(uint, mask);
        QFETCH(QString, kinds);
        const FilterKinds k(mask);
        const bool got[] = {k.names(false),  k.names(true),   k.writes(),   k.statusChanges(),
                            k.touchesOnly(), k.readsStatus(), k.accesses(), k.none()};
        QString shown;
        for (int i = 0; i < 8; ++i)
            shown += got[i] ? QStringLiteral("FDWSTRAN").at(i) : QLatin1Char('-');
        QCOMPARE(shown, kinds);
        QCOMPARE(k.anyNames(), k.names(false) || k.names(true));
    }

    // Each step: r = a rename (from, to, entry, x for half of an exchange), o = something else
    // told. A rename that reverses the last one is told as leaving and arriving (something else),
    // as the sources tell it; the column says which renames did.
    void renameBack_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("reverses");
        QTest::newRow("straight back") << QStringList{"r a b 1", "r b a 1"} << "01";
        QTest::newRow("back and forth again") << QStringList{"r a b 1", "r b a 1", "r a b 1", "r b a 1"} << "0101";
        QTest::newRow("something told between") << QStringList{"r a b 1", "o", "r b a 1"} << "00";
        QTest::newRow("another entry") << QStringList{"r a b 1", "r b a 2"} << "00";
        QTest::newRow("onward, not back") << QStringList{"r a b 1", "r b c 1"} << "00";
        QTest::newRow("same way twice") << QStringList{"r a b 1", "r a b 1"} << "00";
        QTest::newRow("after an exchange") << QStringList{"r a b 1 x", "r b a 1"} << "00";
        QTest::newRow("paths, not names") << QStringList{"r d/a d/b 1", "r d/b d/a 1", "r e/b d/a 1"} << "010";
    }
    void renameBack()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, reverses);
        RenameBack<int> back;
        QString got;
        for (const QString& step : steps) {
            const QStringList f = step.split(' ');
            if (f[0] == "o") {
                back.toldOther();
                continue;
            }
            const std::string from = f[1].toStdString();
            const std::string to = f[2].toStdString();
            const int entry = f[3].toInt();
            const bool reversed = back.reverses(from, to, entry);
            got += reversed ? '1' : '0';
            if (reversed)
                back.toldOther();
            else
                back.renamed(from, to, entry, f.size() > 4);
        }
        QCOMPARE(got, reverses);
    }

    void renameBackWithoutIdentity()
    {
        RenameBack<AnyEntry> back;
        back.renamed("a", "b", AnyEntry{}, false);
        QVERIFY(back.reverses("b", "a", AnyEntry{}));
        QVERIFY(!back.reverses("a", "b", AnyEntry{}));
    }

    void setupFindings_data()
    {
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QStringList>("leftOut");
        // One line per record: kind, name ('|' for '\0'), count.
        QTest::addColumn<QStringList>("records");
        QTest::newRow("nothing found") << QStringList() << QStringList() << QStringList();
        QTest::newRow("one refused") << QStringList{"a/locked"} << QStringList() << QStringList{"overflow a/locked 0"};
        QTest::newRow("several refused: the first named, all counted")
            << QStringList{"a", "b/c", "d"} << QStringList() << QStringList{"overflow a 3"};
        QTest::newRow("one left out") << QStringList() << QStringList{"proc"} << QStringList{"left-out proc 0"};
        QTest::newRow("the topmost left out")
            << QStringList() << QStringList{"proc", "proc/sys/fs/binfmt_misc", "sys", "sys/kernel/debug", "proc2"}
            << QStringList{"left-out proc|sys|proc2 3"};
        QTest::newRow("both, refusals first")
            << QStringList{"x"} << QStringList{"dev/pts"} << QStringList{"overflow x 0", "left-out dev/pts 0"};
    }
    void setupFindings()
    {
        QFETCH(QStringList, refused);
        QFETCH(QStringList, leftOut);
        QFETCH(QStringList, records);
        SetupFindings findings;
        for (const QString& r : refused)
            findings.refused(r.toStdString());
        for (const QString& l : leftOut)
            findings.leftOut(l.toStdString());
        QCOMPARE(findings.empty(), records.isEmpty());
        std::vector<ChangeRecord> out;
        findings.tell(7, out);
        QStringList got;
        for (const ChangeRecord& r : out) {
            QVERIFY(r.generation == 7);
            QString name = QString::fromStdString(r.name);
            name.replace(QChar('\0'), '|');
            got << QStringLiteral("%1 %2 %3")
                       .arg(r.action == caOverflow      ? "overflow"
                                : r.action == caLeftOut ? "left-out"
                                                        : "?")
                       .arg(name)
                       .arg(r.count);
        }
        QCOMPARE(got, records);
        // Told once: a second tell finds nothing.
        QVERIFY(findings.empty());
        out.clear();
        findings.tell(7, out);
        QVERIFY(out.empty());
    }

    // Steps on folder "d" (and "e"): + name kind (arrive: f or d), = name kind (enter), - name
    // (leave), L names... (listed, all files), M (made), F (forget), K name kind (enterKnown).
    // After each arrive or leave, what it answered: r? for a replacement of a file or folder,
    // n for none; then the names held, sorted.
    void toldNames_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<QString>("held");
        QTest::newRow("arrivals, one replacing a file with a folder")
            << QStringList{"+ a f", "+ b f", "+ a d"} << "n n rf"
            << "a/ b";
        QTest::newRow("leave what was there, and what was not")
            << QStringList{"+ a d", "- a", "- a", "- z"} << "n rd n n"
            << "";
        QTest::newRow("a listing replaces what was held") << QStringList{"+ old f", "L x y", "+ x f"} << "n rf"
                                                          << "x y";
        QTest::newRow("kept only for known folders") << QStringList{"K a f", "M", "K b d", "M"} << ""
                                                     << "b/";
        QTest::newRow("forgotten with its folder") << QStringList{"+ a f", "F", "K b f"} << "n"
                                                   << "";
        QTest::newRow("enter overwrites the kind") << QStringList{"= a f", "= a d", "+ a f"} << "rd"
                                                   << "a";
    }
    void toldNames()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, answers);
        QFETCH(QString, held);
        ToldNames<std::string> names;
        const std::string d = "d";
        QStringList got;
        for (const QString& step : steps) {
            const QStringList f = step.split(' ');
            const std::string name = f.size() > 1 ? f[1].toStdString() : std::string();
            const bool isDir = f.size() > 2 && f[2] == "d";
            auto answer = [&](std::optional<bool> was) { got << (was ? (*was ? "rd" : "rf") : "n"); };
            if (f[0] == "+")
                answer(names.arrive(d, name, isDir));
            else if (f[0] == "-")
                answer(names.leave(d, name));
            else if (f[0] == "=")
                names.enter(d, name, isDir);
            else if (f[0] == "K")
                names.enterKnown(d, name, isDir);
            else if (f[0] == "M")
                names.made(d);
            else if (f[0] == "F")
                names.forget(d);
            else if (f[0] == "L") {
                std::vector<FolderEntry> listing;
                for (int i = 1; i < f.size(); ++i)
                    listing.push_back(FolderEntry{f[i].toStdString(), 0, false});
                names.listed(d, listing);
            }
        }
        QCOMPARE(got.join(' '), answers);
        QStringList kept;
        names.forEach(d, [&](std::string_view name, bool isDir) {
            kept << QString::fromUtf8(name.data(), qsizetype(name.size())) + (isDir ? "/" : "");
        });
        kept.sort();
        QCOMPARE(kept.join(' '), held);
        // Nothing leaks into another folder.
        QVERIFY(!names.knows("e"));
    }

    // A walked listing is ahead of the events below its horizon: until they are handled, what the
    // log holds there is unknown. A told listing puts its folder in doubt until then.
    void folderNamesHorizons()
    {
        FolderNames names;
        const FolderKey walked = "w";
        const FolderKey told = "t";
        names.listed(walked, {FolderEntry{"a", 1, false}}, FolderNames::Listing::Walked, 5);
        names.listed(told, {FolderEntry{"b", 2, true}}, FolderNames::Listing::Told, 8, "sub/t/");
        QVERIFY(names.told(walked, "a") == FolderNames::Told::Unknown);
        QVERIFY(names.told("never", "a") == FolderNames::Told::Unknown);
        QVERIFY(names.inDoubt(told));
        QVERIFY(!names.inDoubt(walked));
        QVERIFY(names.toldAt(told) && *names.toldAt(told) == "sub/t/");
        QVERIFY(names.told(told, "b") == FolderNames::Told::Yes);

        names.handling(5);
        QVERIFY(names.told(walked, "a") == FolderNames::Told::Yes);
        QVERIFY(names.told(walked, "z") == FolderNames::Told::No);
        QVERIFY(names.anyInDoubt());
        names.handling(8);
        QVERIFY(!names.anyInDoubt());
        QVERIFY(!names.inDoubt(told));
        QVERIFY(names.toldAt(told) == nullptr);

        // A folder made while watching starts empty and known; made again, it keeps its names.
        names.made("m");
        QVERIFY(names.told("m", "x") == FolderNames::Told::No);
        names.add("m", "x", false);
        names.made("m");
        QVERIFY(names.told("m", "x") == FolderNames::Told::Yes);
        names.remove("m", "x");
        QVERIFY(names.told("m", "x") == FolderNames::Told::No);
        // Added only where names are kept.
        names.add("unknown", "x", false);
        QVERIFY(!names.has("unknown"));
        names.clear();
        QVERIFY(names.told(told, "b") == FolderNames::Told::Unknown);
        QCOMPARE(names.size(), std::size_t(0));
    }

    // The compact set against a plain map, operation by operation, on names of every length up to
    // a file system's limit, with bytes that are no text (NUL, 0xff): growth, removals that leave
    // holes and the repacking they bring, names made again after removal.
    void nameSetAgainstMap_data()
    {
        QTest::addColumn<uint>("seed");
        QTest::addColumn<int>("distinct"); // how many different names the operations draw from
        QTest::addColumn<int>("operations");
        QTest::addColumn<int>("removeShare"); // in percent
        QTest::newRow("a few names, much churn") << 1u << 8 << 5000 << 45;
        QTest::newRow("a large folder filled") << 2u << 20000 << 30000 << 5;
        QTest::newRow("a large folder emptied again") << 3u << 3000 << 40000 << 60;
        QTest::newRow("a temporary folder's churn") << 4u << 300 << 60000 << 50;
    }
    void nameSetAgainstMap()
    {
        QFETCH(uint, seed);
        QFETCH(int, distinct);
        QFETCH(int, operations);
        QFETCH(int, removeShare);
        std::mt19937 random(seed);
        auto nameOf = [](int i) {
            std::string name = "n" + std::to_string(i);
            if (i % 7 == 0)
                name += std::string(size_t(i % 255), char(0xff)); // long, and no text
            if (i % 11 == 0)
                name.insert(1, 1, '\0');
            return name.substr(0, 255);
        };
        // -1: not held, 0: a file, 1: a folder.
        auto code = [](std::optional<bool> kind) { return kind ? int(*kind) : -1; };
        NameSet set;
        std::map<std::string, bool> model;
        auto modelCode = [&](const std::string& name) {
            const auto it = model.find(name);
            return it == model.end() ? -1 : int(it->second);
        };
        for (int op = 0; op < operations; ++op) {
            const std::string name = nameOf(int(random() % unsigned(distinct)));
            const bool isDir = random() % 2;
            const int roll = int(random() % 100);
            const int expected = modelCode(name);
            if (roll < removeShare) {
                QCOMPARE(code(set.erase(name)), expected);
                model.erase(name);
            } else if (roll < removeShare + (100 - removeShare) / 2) {
                QCOMPARE(code(set.put(name, isDir)), expected);
                model[name] = isDir;
            } else {
                QCOMPARE(set.add(name, isDir), expected < 0);
                model.try_emplace(name, isDir);
            }
            QCOMPARE(code(set.find(name)), modelCode(name));
        }
        QCOMPARE(set.size(), model.size());
        std::map<std::string, bool> seen;
        set.forEach([&](std::string_view name, bool isDir) { QVERIFY(seen.emplace(std::string(name), isDir).second); });
        QVERIFY(seen == model);
        for (int i = 0; i < distinct; ++i)
            QCOMPARE(code(set.find(nameOf(i))), modelCode(nameOf(i)));
    }
};

QTEST_GUILESS_MAIN(TestLedger)
#include "tst_ledger.moc"
