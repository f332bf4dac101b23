// The self-integrity check of a running Windows program: copies of a sealed probe .exe, changed the
// ways a file can be, run and close (or not) as the program's main window would. The probe is
// sealed by the build exactly as quiverel.exe is. This file must not spell the seal's magic as one
// literal: the test program would then hold it twice.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray sealMagic()
{
    return QByteArray(1, char(0xb7)) + QByteArray("QVRL-SEAL-AREA") + QByteArray(1, char(0x5e));
}

} // namespace

class TstSelfCheckWin : public QObject {
    Q_OBJECT
private slots:
    void probe_data();
    void probe();
};

void TstSelfCheckWin::probe_data()
{
    // 0 none, 1 change the loaded byte before the area, 2 damage the checksum, 3 unseal
    QTest::addColumn<int>("change");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("errors");
    const QByteArray altered = "quiverel: self-check failed: the program file was altered; closing\n";
    QTest::newRow("as built") << 0 << QByteArray("Ok\n") << 0 << QByteArray();
    QTest::newRow("loaded byte changed") << 1 << QByteArray("Mismatch\nSealBroken\n") << 3 << altered;
    QTest::newRow("checksum damaged") << 2 << QByteArray("Mismatch\nSealBroken\n") << 3 << altered;
    QTest::newRow("checksum zeroed") << 3 << QByteArray("Unsealed\n") << 0
                                     << QByteArray(
                                            "quiverel: self-check skipped: this build of the program is not sealed\n");
}

void TstSelfCheckWin::probe()
{
    QFETCH(int, change);
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, errors);

    QByteArray bytes = readAll(QStringLiteral(QUIVEREL_SELFCHECK_PROBE));
    QVERIFY(!bytes.isEmpty());
    const qsizetype slot = bytes.indexOf(sealMagic()) + 16;
    QVERIFY(slot >= 16);
    if (change == 1)
        bytes[slot - 17] = char(bytes[slot - 17] ^ 0x01);
    else if (change == 2)
        bytes[slot] = char(bytes[slot] ^ 0x80);
    else if (change == 3)
        bytes.replace(slot, 32, QByteArray(32, '\0'));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("probe.exe"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    out.close();

    QProcess probe;
    probe.start(path, {});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.readAllStandardOutput().replace("\r\n", "\n"), output);
    QCOMPARE(probe.exitCode(), exitCode);
    QCOMPARE(probe.readAllStandardError().replace("\r\n", "\n"), errors);
}

QTEST_GUILESS_MAIN(TstSelfCheckWin)
#include "tst_selfcheck_win.moc"
