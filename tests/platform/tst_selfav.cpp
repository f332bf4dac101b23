// The self-integrity check on real files: copies of real linked programs, sealed by the real
// quiverel-seal. This file must not spell the seal's magic itself: the test binary would then
// hold it twice and could not be sealed.
#include "SelfAV.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(TSelfAV::Result)

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

int RunSeal(const QStringList& arguments)
{
    QProcess seal;
    seal.start(QStringLiteral(QUIVEREL_SEAL_TOOL), arguments);
    if (!seal.waitForFinished(60000) || seal.exitStatus() != QProcess::NormalExit)
        return -1;
    return seal.exitCode();
}

struct ProbeRun {
    int exitCode = -1;
    QByteArray output;
};

ProbeRun RunProbe(const QString& path)
{
    QProcess probe;
    probe.start(path, {});
    ProbeRun run;
    if (probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit) {
        run.exitCode = probe.exitCode();
        run.output = probe.readAllStandardOutput();
    }
    return run;
}

} // namespace

class TstSelfAV : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void checkFile_data();
    void checkFile();
    void sealingIsRepeatable();
    void sealToolRefuses_data();
    void sealToolRefuses();
    void unsealedRunningProgramSkips();
    void probeAsBuiltIsSealed();
    void probeAltered_data();
    void probeAltered();

private:
    QTemporaryDir m_dir;
    QByteArray m_unsealed; // a copy of this test program, never sealed
    QByteArray m_sealed;   // the same, sealed
    qsizetype m_slot = -1; // where the checksum went
};

void TstSelfAV::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_unsealed = ReadAll(QCoreApplication::applicationFilePath());
    QVERIFY(!m_unsealed.isEmpty());
    QCOMPARE(TSelfAV::CheckFile(QCoreApplication::applicationFilePath()), TSelfAV::Result::Unsealed);

    const QString copy = m_dir.filePath("sealed");
    QVERIFY(WriteAll(copy, m_unsealed));
    QCOMPARE(RunSeal({copy}), 0);
    m_sealed = ReadAll(copy);
    QCOMPARE(m_sealed.size(), m_unsealed.size());

    // The seal is the BLAKE2b-256 checksum of the file with the slot zeroed; in the unsealed copy
    // the slot is zero already, so the checksum is simply that of the unsealed file, and it marks
    // the slot.
    const QByteArray digest = QCryptographicHash::hash(m_unsealed, QCryptographicHash::Blake2b_256);
    m_slot = m_sealed.indexOf(digest);
    QVERIFY(m_slot >= 16);
    QCOMPARE(m_unsealed.mid(m_slot, 32), QByteArray(32, '\0'));
    // Nothing else changed.
    QCOMPARE(m_sealed.left(m_slot), m_unsealed.left(m_slot));
    QCOMPARE(m_sealed.mid(m_slot + 32), m_unsealed.mid(m_slot + 32));
}

void TstSelfAV::checkFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<TSelfAV::Result>("expected");

    const auto flipped = [](QByteArray b, qsizetype at) {
        b[at] = char(b[at] ^ 0x01);
        return b;
    };
    const qsizetype magic = m_slot - 16;
    using R = TSelfAV::Result;

    QTest::newRow("sealed") << m_sealed << R::Ok;
    QTest::newRow("not sealed") << m_unsealed << R::Unsealed;
    QTest::newRow("first byte flipped") << flipped(m_sealed, 0) << R::Mismatch;
    QTest::newRow("middle byte flipped") << flipped(m_sealed, m_sealed.size() / 2) << R::Mismatch;
    QTest::newRow("last byte flipped") << flipped(m_sealed, m_sealed.size() - 1) << R::Mismatch;
    QTest::newRow("byte before the area flipped") << flipped(m_sealed, magic - 1) << R::Mismatch;
    QTest::newRow("byte after the area flipped") << flipped(m_sealed, m_slot + 32) << R::Mismatch;
    QTest::newRow("magic damaged") << flipped(m_sealed, magic + 3) << R::Mismatch;
    QTest::newRow("checksum damaged") << flipped(m_sealed, m_slot + 31) << R::Mismatch;
    QTest::newRow("byte appended") << m_sealed + 'x' << R::Mismatch;
    QTest::newRow("last byte cut off") << m_sealed.chopped(1) << R::Mismatch;
    QTest::newRow("second seal area appended") << m_sealed + m_sealed.mid(magic, 48) << R::Mismatch;
    QTest::newRow("file cut inside the slot") << m_sealed.left(m_slot + 10) << R::Mismatch;
    QTest::newRow("empty file") << QByteArray() << R::Mismatch;
    QTest::newRow("some other file") << QByteArray("#!/bin/sh\nexit 0\n") << R::Mismatch;
}

void TstSelfAV::checkFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(TSelfAV::Result, expected);
    const QString path = m_dir.filePath("case");
    QVERIFY(WriteAll(path, bytes));
    QCOMPARE(TSelfAV::CheckFile(path), expected);
}

void TstSelfAV::sealingIsRepeatable()
{
    // Re-sealing (as a second post-link run would) leaves the file as it was.
    const QString path = m_dir.filePath("again");
    QVERIFY(WriteAll(path, m_sealed));
    QCOMPARE(RunSeal({path}), 0);
    QCOMPARE(ReadAll(path), m_sealed);

    // Sealing an altered file seals the alteration: the check then holds again.
    QByteArray altered = m_unsealed;
    altered[altered.size() / 3] = char(altered[altered.size() / 3] ^ 0x40);
    QVERIFY(WriteAll(path, altered));
    QCOMPARE(RunSeal({path}), 0);
    QCOMPARE(TSelfAV::CheckFile(path), TSelfAV::Result::Ok);
    QVERIFY(ReadAll(path).mid(m_slot, 32) != m_sealed.mid(m_slot, 32));
}

void TstSelfAV::sealToolRefuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("no seal area") << QByteArray("plain text, no area") << 1;
    QTest::newRow("two seal areas") << m_unsealed + m_unsealed.mid(m_slot - 16, 48) << 1;
    QTest::newRow("magic at the very end") << m_unsealed.left(m_slot + 8) << 1;
}

void TstSelfAV::sealToolRefuses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, exitCode);
    const QString path = m_dir.filePath("refused");
    QVERIFY(WriteAll(path, bytes));
    QCOMPARE(RunSeal({path}), exitCode);
    QCOMPARE(ReadAll(path), bytes); // left untouched
}

void TstSelfAV::unsealedRunningProgramSkips()
{
    // This test program is linked without the seal step.
    TSelfAV selfAV;
    QSignalSpy error(&selfAV, &TSelfAV::OnCRCError);
    selfAV.Check();
    QCOMPARE(error.count(), 0);
    QCOMPARE(TSelfAV::CheckFile("/proc/self/exe"), TSelfAV::Result::Unsealed);

    QCOMPARE(TSelfAV::CheckFile(m_dir.filePath("no such file")), TSelfAV::Result::Unreadable);
    QCOMPARE(TSelfAV::CheckFile(m_dir.path()), TSelfAV::Result::Unreadable);
    QCOMPARE(RunSeal({}), 2);
    QCOMPARE(RunSeal({m_dir.filePath("no such file")}), 1);
}

void TstSelfAV::probeAsBuiltIsSealed()
{
    // The build sealed the probe after linking it, as it seals the program.
    const ProbeRun run = RunProbe(QStringLiteral(QUIVEREL_SELFAV_PROBE));
    QCOMPARE(run.output, QByteArray("Ok\n"));
    QCOMPARE(run.exitCode, 0);
}

void TstSelfAV::probeAltered_data()
{
    QTest::addColumn<int>("change"); // 0 none, 1 append a byte, 2 damage the checksum, 3 unseal
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("copied unchanged") << 0 << QByteArray("Ok\n") << 0;
    QTest::newRow("byte appended") << 1 << QByteArray("Mismatch\nCRCError\n") << 3;
    QTest::newRow("checksum damaged") << 2 << QByteArray("Mismatch\nCRCError\n") << 3;
    QTest::newRow("checksum zeroed") << 3 << QByteArray("Unsealed\n") << 0;
}

void TstSelfAV::probeAltered()
{
    QFETCH(int, change);
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);

    QByteArray probe = ReadAll(QStringLiteral(QUIVEREL_SELFAV_PROBE));
    QVERIFY(!probe.isEmpty());
    // The area's magic as it stands in this test's own copy.
    const QByteArray magic = m_unsealed.mid(m_slot - 16, 16);
    const qsizetype slot = probe.indexOf(magic) + 16;
    QVERIFY(slot >= 16);
    if (change == 1)
        probe += '\0';
    else if (change == 2)
        probe[slot] = char(probe[slot] ^ 0x80);
    else if (change == 3)
        probe.replace(slot, 32, QByteArray(32, '\0'));

    const QString path = m_dir.filePath("probe");
    QFile::remove(path);
    QVERIFY(WriteAll(path, probe));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const ProbeRun run = RunProbe(path);
    QCOMPARE(run.output, output);
    QCOMPARE(run.exitCode, exitCode);
}

QTEST_GUILESS_MAIN(TstSelfAV)
#include "tst_selfav.moc"
