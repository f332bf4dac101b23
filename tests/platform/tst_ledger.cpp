// The rules both Linux change sources share, with no kernel and no root: which kinds a filter mask
// asks for, when a rename is told as leaving and arriving, and how set-up's findings are summed.

#include "platform/linux/ledger/FilterKinds.h"
#include "platform/linux/ledger/RenameBack.h"
#include "platform/linux/ledger/SetupFindings.h"

#include <QtTest>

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
};

QTEST_GUILESS_MAIN(TestLedger)
#include "tst_ledger.moc"
