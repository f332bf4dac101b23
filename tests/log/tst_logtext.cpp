// The bytes of a saved log, from the memo document's raw text.
#include "log/LogText.h"

#include <QTest>

class TestLogText : public QObject {
    Q_OBJECT
private slots:
    void bytes_data();
    void bytes();
};

void TestLogText::bytes_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QByteArray>("expected");

    const QString ps(QChar::ParagraphSeparator);
    QTest::newRow("empty text") << QString() << QByteArray("\r\n");
    QTest::newRow("one letter") << QStringLiteral("a") << QByteArray("a\r\n");
    QTest::newRow("only a line break") << ps << QByteArray("\r\n\r\n");
    QTest::newRow("two lines") << (QStringLiteral("L1") + ps + QStringLiteral("L2")) << QByteArray("L1\r\nL2\r\n");
    QTest::newRow("ends in a line break")
        << (QStringLiteral("L1") + ps + QStringLiteral("L2") + ps) << QByteArray("L1\r\nL2\r\n\r\n");
    QTest::newRow("line separator and newline")
        << (QStringLiteral("a") + QChar(QChar::LineSeparator) + QStringLiteral("b\nc"))
        << QByteArray("a\r\nb\r\nc\r\n");
    QTest::newRow("no-break space kept") << QStringLiteral("a\u00a0b")
                                         << QByteArray("a\xc2\xa0"
                                                       "b\r\n");
    QTest::newRow("tab kept") << QStringLiteral("a\tb") << QByteArray("a\tb\r\n");
    // The locale of the test run is C.UTF-8.
    QTest::newRow("chinese in the locale's encoding")
        << QStringLiteral("新  建: /tmp/新") << QByteArray("\xe6\x96\xb0  \xe5\xbb\xba: /tmp/\xe6\x96\xb0\r\n");
}

void TestLogText::bytes()
{
    QFETCH(QString, raw);
    QFETCH(QByteArray, expected);
    QCOMPARE(LogFileBytes(raw), expected);
}

QTEST_GUILESS_MAIN(TestLogText)
#include "tst_logtext.moc"
