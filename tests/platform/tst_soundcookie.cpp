// The sound client's cookie: handed over in memory where the user has none, left alone where they
// do, and taken back out of the environment afterwards.
#include "platform/SoundOutput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

class TstSoundCookie : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test: HOME points at the temporary folder, and the two variables are unset,
    // so the user's real cookie and settings never take part.
    void init()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("PULSE_COOKIE");
    }

    void handedOverInMemory()
    {
        keepSoundClientFromWritingCookie();
        const QByteArray name = qgetenv("PULSE_COOKIE");
        // The variable names a descriptor of this very process, so the cookie lives in memory, not
        // in a file.
        QVERIFY2(name.startsWith("/proc/" + QByteArray::number(::getpid()) + "/fd/"), name.constData());
        QFile cookie(QFile::decodeName(name));
        QVERIFY(cookie.open(QIODevice::ReadOnly));
        QCOMPARE(cookie.readAll().size(), 256);
        // Nothing was written into the home folder, hidden entries included.
        QCOMPARE(QDir(m_home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

        endSoundCookieHandover();
        QVERIFY(!qEnvironmentVariableIsSet("PULSE_COOKIE"));
        endSoundCookieHandover(); // twice is harmless
        QVERIFY(!qEnvironmentVariableIsSet("PULSE_COOKIE"));
    }

    void usersOwnCookieKept_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("config folder") << ".config/pulse/cookie";
        QTest::newRow("old place") << ".pulse-cookie";
    }
    void usersOwnCookieKept()
    {
        QFETCH(QString, file);
        const QString path = m_home.filePath(file);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile cookie(path);
        QVERIFY(cookie.open(QIODevice::WriteOnly) && cookie.write(QByteArray(256, 'k')) == 256);
        cookie.close();
        keepSoundClientFromWritingCookie();
        QVERIFY(!qEnvironmentVariableIsSet("PULSE_COOKIE"));
        // Removing the cookie leaves the shared home folder empty again for the tests after this
        // one.
        QVERIFY(QFile::remove(path));
    }

    void usersOwnVariableKept()
    {
        // A cookie path the user set must outlive both calls.
        qputenv("PULSE_COOKIE", "/somewhere/cookie");
        keepSoundClientFromWritingCookie();
        endSoundCookieHandover();
        QCOMPARE(qgetenv("PULSE_COOKIE"), QByteArray("/somewhere/cookie"));
    }

private:
    // One folder for the whole object, made once and shared by every test.
    QTemporaryDir m_home;
};

QTEST_GUILESS_MAIN(TstSoundCookie)
#include "tst_soundcookie.moc"
