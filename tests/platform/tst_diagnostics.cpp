// The program's stderr lines: one line per report, whatever bytes the message holds.
#include "platform/Diagnostics.h"

#include "tests/support/StderrCapture.h"

#include <QtTest>

class TstDiagnostics : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a message with the exact bytes stderr must get: the "quiverel: " prefix,
    // control bytes such as tab, CR, escape and DEL written as \xNN so a report stays one line,
    // and backslashes and UTF-8 left as they are.
    void oneLine_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("plain") << QByteArray("cannot watch /tmp/a: Permission denied")
                               << QByteArray("quiverel: cannot watch /tmp/a: Permission denied\n");
        // Left raw, the newline would start a forged second "quiverel:" line; as \x0a it stays
        // inside the first.
        QTest::newRow("line break in a name") << QByteArray("cannot watch /tmp/a\nquiverel: forged")
                                              << QByteArray("quiverel: cannot watch /tmp/a\\x0aquiverel: forged\n");
        QTest::newRow("tab, CR, escape, DEL")
            << QByteArray("a\tb\rc\x1b[2Jd\x7f") << QByteArray("quiverel: a\\x09b\\x0dc\\x1b[2Jd\\x7f\n");
        QTest::newRow("Windows path as it is")
            << QByteArray("cannot watch C:\\新建\\a") << QByteArray("quiverel: cannot watch C:\\新建\\a\n");
        QTest::newRow("UTF-8 as it is") << QByteArray("无法监视 /tmp/新建")
                                        << QByteArray("quiverel: 无法监视 /tmp/新建\n");
    }
    void oneLine()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, written);
        StderrCapture capture;
        // The view takes an explicit length, so the message's own bytes decide what is reported.
        diagnose(std::string_view(message.constData(), size_t(message.size())));
        // The whole captured text must match, trailing newline included, so a split or
        // unterminated line fails the row.
        QCOMPARE(QByteArray::fromStdString(capture.text()), written);
    }
};

QTEST_GUILESS_MAIN(TstDiagnostics)
#include "tst_diagnostics.moc"
