// The bytes of a saved log, from the memo document's raw text.
#include "log/LogText.h"

#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

class TestLogText : public QObject {
    Q_OBJECT
private slots:
    void bytes_data();
    void bytes();
    void localBytes_data();
    void localBytes();
};

// Every paragraph separator, line separator or \n becomes CRLF, and one CRLF is always added at
// the end, so empty text still gives one line break and text ending in a break gives two.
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
    QTest::newRow("tab kept") << QStringLiteral("a\tb") << QByteArray("a\tb\r\n");
    // The locale of the test run: C.UTF-8 on Linux, code page 936 (GBK) under Wine, which has no
    // no-break space.
#ifdef Q_OS_WIN
    QTest::newRow("no-break space kept visible") << QStringLiteral("a\u00a0b") << QByteArray("a<U+00A0>b\r\n");
    QTest::newRow("chinese in the locale's encoding")
        << QStringLiteral("新  建: C:\\新") << QByteArray("\xd0\xc2  \xbd\xa8: C:\\\xd0\xc2\r\n");
#else
    QTest::newRow("no-break space kept") << QStringLiteral("a\u00a0b")
                                         << QByteArray("a\xc2\xa0"
                                                       "b\r\n");
    QTest::newRow("chinese in the locale's encoding")
        << QStringLiteral("新  建: /tmp/新") << QByteArray("\xe6\x96\xb0  \xe5\xbb\xba: /tmp/\xe6\x96\xb0\r\n");
#endif
}

void TestLogText::bytes()
{
    QFETCH(QString, raw);
    QFETCH(QByteArray, expected);
    // logFileBytes encodes with localBytes' rules, so these rows depend on the platform's locale
    // as the comment above describes.
    QCOMPARE(logFileBytes(raw), expected);
}

void TestLogText::localBytes_data()
{
    // The bytes on Linux (the test runs in C.UTF-8) and in Windows' code page 936 (GBK), where a
    // character the code page lacks would otherwise become "?" or a look-alike ("a" for "ä").
    QTest::addColumn<QString>("text");
    // Each row gives the expected bytes for both platforms; only the one matching the running
    // system is checked.
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QByteArray>("gbk");

    QTest::newRow("ascii") << QStringLiteral("C:\\data\\a.txt") << QByteArray("C:\\data\\a.txt")
                           << QByteArray("C:\\data\\a.txt");
    QTest::newRow("chinese") << QStringLiteral("新建") << QByteArray("\xe6\x96\xb0\xe5\xbb\xba")
                             << QByteArray("\xd0\xc2\xbd\xa8");
    QTest::newRow("pinyin letter of the code page")
        << QStringLiteral("é") << QByteArray("\xc3\xa9") << QByteArray("\xa8\xa6");
    // A character outside the code page is written as <U+...> with its code point in upper-case
    // hex, so it stays readable and distinct.
    QTest::newRow("letter outside the code page")
        << QStringLiteral("xäy") << QByteArray("x\xc3\xa4y") << QByteArray("x<U+00E4>y");
    // A character beyond 16 bits is handled as one code point, not as two surrogate halves.
    QTest::newRow("beyond 16 bits, among text")
        << QStringLiteral("新\U0001F600建") << QByteArray("\xe6\x96\xb0\xf0\x9f\x98\x80\xe5\xbb\xba")
        << QByteArray("\xd0\xc2<U+1F600>\xbd\xa8");
    // An unpaired surrogate is valid in neither encoding, so both platforms write it as <U+D800>.
    QTest::newRow("unpaired surrogate") << (QStringLiteral("a") + QChar(0xd800) + QStringLiteral("b"))
                                        << QByteArray("a<U+D800>b") << QByteArray("a<U+D800>b");
    // A literal question mark passes through unchanged and needs no escape.
    QTest::newRow("question mark itself") << QStringLiteral("a?b") << QByteArray("a?b") << QByteArray("a?b");
}

void TestLogText::localBytes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, utf8);
    QFETCH(QByteArray, gbk);
#ifdef Q_OS_WIN
    // GetACP gives the active ANSI code page; the gbk column holds only for 936, so other pages
    // skip the test.
    if (GetACP() != 936)
        QSKIP("the rows are written for code page 936 (LC_ALL=zh_CN.UTF-8 under Wine)");
    QCOMPARE(::localBytes(text), gbk);
#else
    // Q_UNUSED marks the fetched gbk column as intentionally unread on this platform.
    Q_UNUSED(gbk);
    QCOMPARE(::localBytes(text), utf8);
#endif
}

QTEST_GUILESS_MAIN(TestLogText)
#include "tst_logtext.moc"
