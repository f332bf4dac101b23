// The sound module as the program loads it: real copies of the built, sealed quiverel-sound.so,
// checked and loaded by the real loader into this process. This test program is sealed after
// linking like the real one, so an unsealed module is refused here. The file must not spell the
// seal's magic as one literal (the program could not be sealed).
#include "platform/linux/sound/SoundModule.h"

#include "platform/selfcheck/SealFormat.h"
#include "platform/selfcheck/SelfCheck.h"
#include "resources/Resources.h"
#include "tests/platform/SealFixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using SealFixture::readAll;
using SealFixture::sealMagic;
using SealFixture::writeAll;

// Changes one byte of code the loader would map.
bool alterCode(QByteArray& elf)
{
    const qsizetype target = SealFixture::codeByte(elf);
    if (target < 0)
        return false;
    elf[target] = char(elf[target] ^ 0xff);
    return true;
}

// Zeroes the seal slot: the file as it was before sealing.
bool unseal(QByteArray& elf)
{
    const qsizetype area = QuiverelSeal::findArea(elf, sealMagic());
    if (area < 0)
        return false;
    std::memset(elf.data() + area + QuiverelSeal::MagicSize, 0, QuiverelSeal::DigestSize);
    return true;
}

bool mapped(const QString& path)
{
    return readAll(QStringLiteral("/proc/self/maps")).contains(QFile::encodeName(path));
}

} // namespace

class SoundModuleTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void loadsOnlyAModuleThatPassesTheCheck_data();
    void loadsOnlyAModuleThatPassesTheCheck();
    void missingModuleLeavesThePromptsSilent();

private:
    QTemporaryDir m_dir;
    QByteArray m_module;
};

void SoundModuleTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(SelfCheck::programSealed(), "the test program was not sealed after linking");
    m_module = readAll(QStringLiteral(QUIVEREL_SOUND_MODULE));
    QVERIFY(!m_module.isEmpty());
    QCOMPARE(SelfCheck::checkFile(QStringLiteral(QUIVEREL_SOUND_MODULE)), SelfCheck::Result::Ok);
}

void SoundModuleTest::loadsOnlyAModuleThatPassesTheCheck_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("loads");
    QTest::newRow("as built") << "none" << true;
    QTest::newRow("a byte of its code changed") << "code" << false;
    QTest::newRow("unsealed, beside a sealed program") << "unseal" << false;
}

void SoundModuleTest::loadsOnlyAModuleThatPassesTheCheck()
{
    QFETCH(QString, change);
    QFETCH(bool, loads);
    QByteArray bytes = m_module;
    if (change == QLatin1String("code"))
        QVERIFY(alterCode(bytes));
    else if (change == QLatin1String("unseal"))
        QVERIFY(unseal(bytes));
    // Each row its own file: a module once loaded stays.
    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-') + ".so");
    QVERIFY(writeAll(path, bytes));

    SelfCheck selfCheck;
    QSignalSpy broken(&selfCheck, &SelfCheck::sealBroken);
    // The first place is empty: the loader goes on to the next.
    SoundModule sound(nullptr, &selfCheck, {m_dir.filePath(QStringLiteral("none/quiverel-sound.so")), path});

    sound.play(nullptr); // stopping loads nothing
    QVERIFY(!sound.loaded());
    QVERIFY(!mapped(path));

    sound.play(QuiverelResources::image(QStringLiteral(":/WAVE/NEW")));
    QCOMPARE(sound.loaded(), loads);
    QCOMPARE(mapped(path), loads);
    // The verdict reaches the window from the event loop, not from inside the prompt's request.
    QCOMPARE(broken.count(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(broken.count(), loads ? 0 : 1);

    // A refused module is not tried again with the next prompt.
    sound.play(QuiverelResources::image(QStringLiteral(":/WAVE/MOD")));
    QCoreApplication::processEvents();
    QCOMPARE(broken.count(), loads ? 0 : 1);
    sound.shutdown();
}

void SoundModuleTest::missingModuleLeavesThePromptsSilent()
{
    SelfCheck selfCheck;
    QSignalSpy broken(&selfCheck, &SelfCheck::sealBroken);
    SoundModule sound(nullptr, &selfCheck, {m_dir.filePath(QStringLiteral("nowhere.so"))});
    sound.play(QuiverelResources::image(QStringLiteral(":/WAVE/NEW")));
    sound.play(QuiverelResources::image(QStringLiteral(":/WAVE/NEW")));
    QCoreApplication::processEvents();
    QVERIFY(!sound.loaded());
    QCOMPARE(broken.count(), 0);
    sound.shutdown();
}

QTEST_MAIN(SoundModuleTest)
#include "tst_soundmodule.moc"
