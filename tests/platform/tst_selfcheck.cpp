// The self-integrity check on real files: copies of real linked programs, sealed by the real
// quiverel-seal, stripped by the real strip and objcopy. This file must not spell the seal's magic
// as one literal: the test binary would then hold it twice and could not be sealed.
#include "platform/selfcheck/SelfCheck.h"

#include "tests/platform/SealFixture.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <elf.h>

#include <cstring>

Q_DECLARE_METATYPE(SelfCheck::Result)

namespace {

using SealFixture::codeByte;
using SealFixture::readAll;
using SealFixture::sealMagic;
using SealFixture::writeAll;

int runSeal(const QStringList& arguments)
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
    QByteArray errors;
};

// Runs a binutils command (strip, objcopy) on files of the test; true when it succeeded.
bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Offset of the section header table, which nothing loads.
qsizetype sectionTable(const QByteArray& file)
{
    Elf64_Ehdr header;
    std::memcpy(&header, file.constData(), sizeof header);
    return qsizetype(header.e_shoff);
}

QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

ProbeRun runProbe(const QString& path)
{
    QProcess probe;
    probe.start(path, {});
    ProbeRun run;
    if (probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit) {
        run.exitCode = probe.exitCode();
        run.output = probe.readAllStandardOutput();
        run.errors = probe.readAllStandardError();
    }
    return run;
}

} // namespace

class TstSelfCheck : public QObject {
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
    void strippedProbeKeepsItsSeal_data();
    void strippedProbeKeepsItsSeal();
    void windowsProgram_data();
    void windowsProgram();
    void strippedWindowsProgram_data();
    void strippedWindowsProgram();
    void signedWindowsProgram();

private:
    QTemporaryDir m_dir;
    QByteArray m_unsealed; // a copy of this test program, never sealed
    QByteArray m_sealed;   // the same, sealed
    qsizetype m_slot = -1; // where the checksum went
};

void TstSelfCheck::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_unsealed = readAll(QCoreApplication::applicationFilePath());
    QVERIFY(!m_unsealed.isEmpty());
    QCOMPARE(SelfCheck::checkFile(QCoreApplication::applicationFilePath()), SelfCheck::Result::Unsealed);

    const QString copy = m_dir.filePath("sealed");
    QVERIFY(writeAll(copy, m_unsealed));
    QCOMPARE(runSeal({copy}), 0);
    m_sealed = readAll(copy);
    QCOMPARE(m_sealed.size(), m_unsealed.size());

    // Sealing writes the slot after the magic and nothing else.
    m_slot = m_unsealed.indexOf(sealMagic()) + 16;
    QVERIFY(m_slot >= 16);
    QCOMPARE(m_unsealed.mid(m_slot, 32), QByteArray(32, '\0'));
    QVERIFY(m_sealed.mid(m_slot, 32) != QByteArray(32, '\0'));
    QCOMPARE(m_sealed.left(m_slot), m_unsealed.left(m_slot));
    QCOMPARE(m_sealed.mid(m_slot + 32), m_unsealed.mid(m_slot + 32));
    QVERIFY(codeByte(m_sealed) > 0);
    QVERIFY(sectionTable(m_sealed) > 0);
}

void TstSelfCheck::checkFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<SelfCheck::Result>("expected");

    const qsizetype magic = m_slot - 16;
    const qsizetype code = codeByte(m_sealed);
    const qsizetype sections = sectionTable(m_sealed);
    using R = SelfCheck::Result;

    QTest::newRow("sealed") << m_sealed << R::Ok;
    QTest::newRow("not sealed") << m_unsealed << R::Unsealed;
    // Whatever the loader maps is sealed.
    QTest::newRow("ELF magic damaged") << flipped(m_sealed, 1) << R::Mismatch;
    QTest::newRow("entry point changed") << flipped(m_sealed, offsetof(Elf64_Ehdr, e_entry)) << R::Mismatch;
    QTest::newRow("program header changed") << flipped(m_sealed, 64 + offsetof(Elf64_Phdr, p_flags)) << R::Mismatch;
    QTest::newRow("byte of code flipped") << flipped(m_sealed, code) << R::Mismatch;
    QTest::newRow("byte before the area flipped") << flipped(m_sealed, magic - 1) << R::Mismatch;
    QTest::newRow("byte after the area flipped") << flipped(m_sealed, m_slot + 32) << R::Mismatch;
    QTest::newRow("magic damaged") << flipped(m_sealed, magic + 3) << R::Mismatch;
    QTest::newRow("checksum damaged") << flipped(m_sealed, m_slot + 31) << R::Mismatch;
    QTest::newRow("file cut inside the slot") << m_sealed.left(m_slot + 10) << R::Mismatch;
    QTest::newRow("empty file") << QByteArray() << R::Mismatch;
    QTest::newRow("some other file") << QByteArray("#!/bin/sh\nexit 0\n") << R::Mismatch;
    // What is never loaded is not sealed: stripping rewrites it.
    QTest::newRow("section table flipped") << flipped(m_sealed, sections + 5) << R::Ok;
    QTest::newRow("section table's place changed") << flipped(m_sealed, offsetof(Elf64_Ehdr, e_shoff)) << R::Ok;
    QTest::newRow("byte appended") << m_sealed + 'x' << R::Ok;
    QTest::newRow("second seal area appended") << m_sealed + m_sealed.mid(magic, 48) << R::Ok;
}

void TstSelfCheck::checkFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(SelfCheck::Result, expected);
    const QString path = m_dir.filePath("case");
    QVERIFY(writeAll(path, bytes));
    QCOMPARE(SelfCheck::checkFile(path), expected);
}

void TstSelfCheck::sealingIsRepeatable()
{
    // Re-sealing (as a second post-link run would) leaves the file as it was.
    const QString path = m_dir.filePath("again");
    QVERIFY(writeAll(path, m_sealed));
    QCOMPARE(runSeal({path}), 0);
    QCOMPARE(readAll(path), m_sealed);

    // Sealing an altered file seals the alteration: the check then holds again.
    const QByteArray altered = flipped(m_unsealed, codeByte(m_unsealed));
    QVERIFY(writeAll(path, altered));
    QCOMPARE(runSeal({path}), 0);
    QCOMPARE(SelfCheck::checkFile(path), SelfCheck::Result::Ok);
    QVERIFY(readAll(path).mid(m_slot, 32) != m_sealed.mid(m_slot, 32));
}

void TstSelfCheck::sealToolRefuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("no seal area") << QByteArray("plain text, no area") << 1;
    QTest::newRow("two seal areas") << m_unsealed + m_unsealed.mid(m_slot - 16, 48) << 1;
    QTest::newRow("magic at the very end") << m_unsealed.left(m_slot + 8) << 1;
}

void TstSelfCheck::sealToolRefuses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, exitCode);
    const QString path = m_dir.filePath("refused");
    QVERIFY(writeAll(path, bytes));
    QCOMPARE(runSeal({path}), exitCode);
    QCOMPARE(readAll(path), bytes); // left untouched
}

void TstSelfCheck::unsealedRunningProgramSkips()
{
    // This test program is linked without the seal step.
    SelfCheck selfCheck;
    QSignalSpy error(&selfCheck, &SelfCheck::sealBroken);
    selfCheck.check();
    QCOMPARE(error.count(), 0);
    QCOMPARE(SelfCheck::checkFile("/proc/self/exe"), SelfCheck::Result::Unsealed);

    QCOMPARE(SelfCheck::checkFile(m_dir.filePath("no such file")), SelfCheck::Result::Unreadable);
    QCOMPARE(SelfCheck::checkFile(m_dir.path()), SelfCheck::Result::Unreadable);
    QCOMPARE(runSeal({}), 2);
    QCOMPARE(runSeal({m_dir.filePath("no such file")}), 1);
}

void TstSelfCheck::probeAsBuiltIsSealed()
{
    // The build sealed the probe after linking it, as it seals the program.
    const ProbeRun run = runProbe(QStringLiteral(QUIVEREL_SELFCHECK_PROBE));
    QCOMPARE(run.output, QByteArray("Ok\n"));
    QCOMPARE(run.exitCode, 0);
}

void TstSelfCheck::probeAltered_data()
{
    // 0 none, 1 change a loaded byte (the one before the area: running code could trip on a changed
    // instruction before it checks), 2 damage the checksum, 3 unseal
    QTest::addColumn<int>("change");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("errors"); // the verdict on stderr
    const QByteArray altered = "quiverel: self-check failed: the program file was altered; closing\n";
    QTest::newRow("copied unchanged") << 0 << QByteArray("Ok\n") << 0 << QByteArray();
    QTest::newRow("loaded byte changed") << 1 << QByteArray("Mismatch\nSealBroken\n") << 3 << altered;
    QTest::newRow("checksum damaged") << 2 << QByteArray("Mismatch\nSealBroken\n") << 3 << altered;
    QTest::newRow("checksum zeroed") << 3 << QByteArray("Unsealed\n") << 0
                                     << QByteArray(
                                            "quiverel: self-check skipped: this build of the program is not sealed\n");
}

void TstSelfCheck::probeAltered()
{
    QFETCH(int, change);
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, errors);

    QByteArray probe = readAll(QStringLiteral(QUIVEREL_SELFCHECK_PROBE));
    QVERIFY(!probe.isEmpty());
    // The area's magic as it stands in this test's own copy.
    const QByteArray magic = m_unsealed.mid(m_slot - 16, 16);
    const qsizetype slot = probe.indexOf(magic) + 16;
    QVERIFY(slot >= 16);
    if (change == 1)
        probe = flipped(probe, slot - 17);
    else if (change == 2)
        probe[slot] = char(probe[slot] ^ 0x80);
    else if (change == 3)
        probe.replace(slot, 32, QByteArray(32, '\0'));

    const QString path = m_dir.filePath("probe");
    QFile::remove(path);
    QVERIFY(writeAll(path, probe));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const ProbeRun run = runProbe(path);
    QCOMPARE(run.output, output);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.errors, errors);
}

void TstSelfCheck::strippedProbeKeepsItsSeal_data()
{
    // How packaging tools treat a program: each rewrites the file but not its loaded image.
    QTest::addColumn<QStringList>("strip");
    QTest::addColumn<bool>("splitDebug");
    QTest::newRow("strip") << QStringList{} << false;
    QTest::newRow("strip --strip-unneeded") << QStringList{"--strip-unneeded"} << false;
    QTest::newRow("debug split off, as dh_strip does")
        << QStringList{"--remove-section=.comment", "--remove-section=.note", "--strip-unneeded"} << true;
}

void TstSelfCheck::strippedProbeKeepsItsSeal()
{
    QFETCH(QStringList, strip);
    QFETCH(bool, splitDebug);
    const QString path = m_dir.filePath("stripped-probe");
    const QString debug = m_dir.filePath("stripped-probe.debug");
    QFile::remove(path);
    QVERIFY(QFile::copy(QStringLiteral(QUIVEREL_SELFCHECK_PROBE), path));
    const qint64 before = QFileInfo(path).size();
    if (splitDebug)
        QVERIFY(runTool("objcopy", {"--only-keep-debug", path, debug}));
    QVERIFY(runTool("strip", strip + QStringList{path}));
    if (splitDebug)
        QVERIFY(runTool("objcopy", {"--add-gnu-debuglink=" + debug, path}));
    QVERIFY2(QFileInfo(path).size() < before, "strip removed nothing: the probe has no symbols?");

    QCOMPARE(SelfCheck::checkFile(path), SelfCheck::Result::Ok);
    const ProbeRun run = runProbe(path);
    QCOMPARE(run.output, QByteArray("Ok\n"));
    QCOMPARE(run.exitCode, 0);

    // Stripped, it still notices a change to what it runs.
    QVERIFY(writeAll(path, flipped(readAll(path), codeByte(readAll(path)))));
    QCOMPARE(SelfCheck::checkFile(path), SelfCheck::Result::Mismatch);
}

// PE32+ offsets: e_lfanew at 0x3C; from the "PE\0\0" signature, the time stamp at 8, the symbol
// table's place at 12, the characteristics at 22 and the optional header at 24 with the entry point
// at 16, CheckSum at 64 and the certificate table's directory entry at 144; the section table after
// the optional header (whose size is at signature + 20), 40 bytes a section.
struct PeLayout {
    qsizetype pe = -1;
    qsizetype symbols = -1; // the COFF symbol table, 0 when stripped
    qsizetype optional = -1;
    qsizetype firstSection = -1;
    qsizetype textRaw = -1;      // file offset of .text's raw data
    qsizetype rdataPadding = -1; // a byte of .rdata's raw data past its virtual size, or -1
};

quint32 le32(const QByteArray& b, qsizetype at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

PeLayout peOf(const QByteArray& b)
{
    PeLayout l;
    const qsizetype pe = le32(b, 0x3C);
    l.pe = pe;
    l.symbols = le32(b, pe + 12);
    l.optional = pe + 24;
    l.firstSection = l.optional + (quint8(b[pe + 20]) | quint8(b[pe + 21]) << 8);
    const int sections = quint8(b[pe + 6]) | quint8(b[pe + 7]) << 8;
    for (int i = 0; i < sections; ++i) {
        const qsizetype h = l.firstSection + 40 * i;
        const QByteArray name = b.mid(h, 8);
        const quint32 virtualSize = le32(b, h + 8);
        const quint32 rawSize = le32(b, h + 16);
        const quint32 raw = le32(b, h + 20);
        if (name.startsWith(".text"))
            l.textRaw = raw;
        if (name.startsWith(".rdata") && rawSize > virtualSize)
            l.rdataPadding = raw + virtualSize;
    }
    return l;
}

QByteArray set32(QByteArray b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
    return b;
}

void TstSelfCheck::windowsProgram_data()
{
#ifndef QUIVEREL_PE_FIXTURE
    QSKIP("no mingw compiler: no Windows program to seal");
#else
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<SelfCheck::Result>("expected");
    using R = SelfCheck::Result;

    const QByteArray unsealed = readAll(QStringLiteral(QUIVEREL_PE_FIXTURE));
    QVERIFY(!unsealed.isEmpty());
    const QString path = m_dir.filePath("sealed.exe");
    QVERIFY(writeAll(path, unsealed));
    QCOMPARE(runSeal({path}), 0);
    const QByteArray sealed = readAll(path);
    const PeLayout pe = peOf(sealed);
    QVERIFY(pe.textRaw > 0);
    const qsizetype slot = sealed.indexOf(m_unsealed.mid(m_slot - 16, 16)) + 16;
    QVERIFY(slot >= 16);
    QVERIFY(sealed.mid(slot, 32) != QByteArray(32, '\0'));

    QTest::newRow("sealed") << sealed << R::Ok;
    QTest::newRow("not sealed") << unsealed << R::Unsealed;
    QTest::newRow("byte of code flipped") << flipped(sealed, pe.textRaw + 16) << R::Mismatch;
    QTest::newRow("entry point changed") << flipped(sealed, pe.optional + 16) << R::Mismatch;
    QTest::newRow("section table changed") << flipped(sealed, pe.firstSection + 36) << R::Mismatch;
    QTest::newRow("DOS stub changed") << flipped(sealed, 0x50) << R::Mismatch;
    QTest::newRow("byte after the area flipped") << flipped(sealed, slot + 32) << R::Mismatch;
    QTest::newRow("checksum damaged") << flipped(sealed, slot + 1) << R::Mismatch;
    QTest::newRow("PE signature damaged") << flipped(sealed, le32(sealed, 0x3C)) << R::Mismatch;
    QTest::newRow("cut inside the sections") << sealed.left(pe.textRaw + 8) << R::Mismatch;
    // Signing fills in the header's checksum and certificate entry and appends the certificate.
    QTest::newRow("signed") << set32(set32(set32(sealed, pe.optional + 64, 0x5a5a5a), pe.optional + 144,
                                           quint32(sealed.size())),
                                     pe.optional + 148, 64) +
            QByteArray(64, '\x33')
                            << R::Ok;
    if (pe.rdataPadding > 0)
        QTest::newRow("file alignment padding") << flipped(sealed, pe.rdataPadding) << R::Ok;
    QTest::newRow("relocations marked stripped") << flipped(sealed, pe.pe + 22) << R::Mismatch;
    QTest::newRow("section renamed") << flipped(sealed, pe.firstSection + 1) << R::Mismatch;
    // What a strip removes or rewrites is not sealed: the debug information (its producer string
    // lies in a debug section), the symbol table, the time stamp and the "stripped" flags.
    const qsizetype producer = sealed.indexOf("GNU C");
    QVERIFY(producer > pe.textRaw);
    QVERIFY(pe.symbols > producer);
    QTest::newRow("debug information changed") << flipped(sealed, producer + 2) << R::Ok;
    QTest::newRow("symbol changed") << flipped(sealed, pe.symbols + 18 + 8) << R::Ok;
    QTest::newRow("time stamp changed") << flipped(sealed, pe.pe + 8) << R::Ok;
    QTest::newRow("marked debug-stripped") << set32(sealed, pe.pe + 22, le32(sealed, pe.pe + 22) | 0x0200) << R::Ok;
#endif
}

void TstSelfCheck::windowsProgram()
{
    QFETCH(QByteArray, bytes);
    QFETCH(SelfCheck::Result, expected);
    const QString path = m_dir.filePath("case.exe");
    QVERIFY(writeAll(path, bytes));
    QCOMPARE(SelfCheck::checkFile(path), expected);
}

void TstSelfCheck::strippedWindowsProgram_data()
{
#ifndef QUIVEREL_PE_FIXTURE
    QSKIP("no mingw compiler: no Windows program to strip");
#else
    // What the Windows build does to its program after sealing it, and what else a user may do.
    QTest::addColumn<QStringList>("strip");
    QTest::addColumn<bool>("splitDebug");
    QTest::newRow("strip") << QStringList{} << false;
    QTest::newRow("strip --strip-debug") << QStringList{"--strip-debug"} << false;
    QTest::newRow("debug split off beside it") << QStringList{} << true;
#endif
}

void TstSelfCheck::strippedWindowsProgram()
{
#ifdef QUIVEREL_PE_FIXTURE
    QFETCH(QStringList, strip);
    QFETCH(bool, splitDebug);
    const QString path = m_dir.filePath("stripped.exe");
    const QString debug = m_dir.filePath("stripped.exe.debug");
    QFile::remove(path);
    QVERIFY(QFile::copy(QStringLiteral(QUIVEREL_PE_FIXTURE), path));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(runSeal({path}), 0);
    const QByteArray sealed = readAll(path);
    if (splitDebug)
        QVERIFY(runTool(QStringLiteral(QUIVEREL_MINGW_OBJCOPY), {"--only-keep-debug", path, debug}));
    QVERIFY(runTool(QStringLiteral(QUIVEREL_MINGW_STRIP), strip + QStringList{path}));
    if (splitDebug)
        QVERIFY(runTool(QStringLiteral(QUIVEREL_MINGW_OBJCOPY), {"--add-gnu-debuglink=" + debug, path}));
    const QByteArray stripped = readAll(path);
    QVERIFY2(stripped.size() < sealed.size() / 2, "strip removed little: the fixture has no debug information?");
    // The file was laid out anew: the code's data moved.
    QVERIFY(peOf(stripped).textRaw != peOf(sealed).textRaw);

    QCOMPARE(SelfCheck::checkFile(path), SelfCheck::Result::Ok);
    // Signing after the strip keeps it too.
    const PeLayout pe = peOf(stripped);
    const QByteArray signedCopy =
        set32(set32(set32(stripped, pe.optional + 64, 0x3c3c3c), pe.optional + 144, quint32(stripped.size())),
              pe.optional + 148, 64) +
        QByteArray(64, '\x44');
    QVERIFY(writeAll(path, signedCopy));
    QCOMPARE(SelfCheck::checkFile(path), SelfCheck::Result::Ok);

    // Stripped, it still notices a changed byte of code.
    QVERIFY(writeAll(path, flipped(stripped, pe.textRaw + 16)));
    QCOMPARE(SelfCheck::checkFile(path), SelfCheck::Result::Mismatch);
#endif
}

void TstSelfCheck::signedWindowsProgram()
{
#if !defined(QUIVEREL_PE_FIXTURE) || !defined(QUIVEREL_OSSLSIGNCODE) || !defined(QUIVEREL_OPENSSL)
    QSKIP("no mingw compiler, osslsigncode or openssl: no Windows program to sign");
#else
    // Stripped as the build ships it, then signed with Authenticode by a certificate of the test's own.
    const QString path = m_dir.filePath("to-sign.exe");
    const QString debug = m_dir.filePath("to-sign.exe.debug");
    const QString signedPath = m_dir.filePath("signed.exe");
    QFile::remove(path);
    QFile::remove(signedPath);
    QVERIFY(QFile::copy(QStringLiteral(QUIVEREL_PE_FIXTURE), path));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(runSeal({path}), 0);
    QVERIFY(runTool(QStringLiteral(QUIVEREL_MINGW_OBJCOPY), {"--only-keep-debug", path, debug}));
    QVERIFY(runTool(QStringLiteral(QUIVEREL_MINGW_STRIP), {path}));
    QVERIFY(runTool(QStringLiteral(QUIVEREL_MINGW_OBJCOPY), {"--add-gnu-debuglink=" + debug, path}));
    const QString key = m_dir.filePath("key.pem");
    const QString certificate = m_dir.filePath("certificate.pem");
    QVERIFY(runTool(QStringLiteral(QUIVEREL_OPENSSL),
                    {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate, "-subj",
                     "/CN=Quiverel test", "-days", "2"}));
    QVERIFY(runTool(QStringLiteral(QUIVEREL_OSSLSIGNCODE),
                    {"sign", "-certs", certificate, "-key", key, "-n", "Quiverel", "-in", path, "-out", signedPath}));

    const QByteArray stripped = readAll(path);
    const QByteArray signedBytes = readAll(signedPath);
    const PeLayout pe = peOf(signedBytes);
    QVERIFY2(le32(signedBytes, pe.optional + 148) > 0, "no certificate table in the signed file");
    QVERIFY(signedBytes.size() > stripped.size());
    QCOMPARE(SelfCheck::checkFile(signedPath), SelfCheck::Result::Ok);

    QVERIFY(writeAll(signedPath, flipped(signedBytes, pe.textRaw + 16)));
    QCOMPARE(SelfCheck::checkFile(signedPath), SelfCheck::Result::Mismatch);
#endif
}

QTEST_GUILESS_MAIN(TstSelfCheck)
#include "tst_selfcheck.moc"
