/*
 * Checks the message-box helpers from Messages.h in two ways. Data-driven rows cover the
 * punctuation rule of errorBoxText. The boxes() rows look at the real modal box that showMessage
 * or showErrorBox opens, checked while that box blocks. whileModal makes this possible: a QTimer
 * ticks inside the event loop that the blocking call runs, hands the box to a checking lambda,
 * then closes the box so the call returns. initTestCase sets the display name that every box is
 * expected to carry as its title.
 */
#include "widgets/Messages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <functional>

class TstMessages : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void errorBoxText_data();
    void errorBoxText();
    void boxes_data();
    void boxes();

private:
    // Runs `show` (which blocks in a modal box) and, once the box is up, hands it to `inspect`
    // and presses its OK button.
    void whileModal(const std::function<void()>& show, const std::function<void(QMessageBox*)>& inspect);
};

void TstMessages::initTestCase()
{
    // A non-ASCII display name, which boxes() expects back unchanged as each box's title.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quiverel程序"));
}

void TstMessages::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");

    // The rows pin the rule: a full stop is added only when the last UTF-16 unit sorts after '.'
    // (U+002E). For example, "a," ends in U+002C and stays as it is, while "a:" ends in U+003A and
    // becomes "a:.".
    QTest::newRow("letter") << "abc"
                            << "abc.";
    QTest::newRow("already a full stop") << "abc."
                                         << "abc.";
    QTest::newRow("exclamation sorts before") << "abc!"
                                              << "abc!";
    QTest::newRow("closing parenthesis sorts before") << "I/O error (5)"
                                                      << "I/O error (5)";
    QTest::newRow("blank sorts before") << "abc "
                                        << "abc ";
    QTest::newRow("comma sorts before") << "a,"
                                        << "a,";
    QTest::newRow("hyphen sorts before") << "a-"
                                         << "a-";
    QTest::newRow("slash sorts after") << "Unable to write to /tmp/"
                                       << "Unable to write to /tmp/.";
    QTest::newRow("digit") << "I/O error 103"
                           << "I/O error 103.";
    QTest::newRow("colon") << "a:"
                           << "a:.";
    QTest::newRow("file path") << "Unable to write to /tmp/x/kelpocfg.ini"
                               << "Unable to write to /tmp/x/kelpocfg.ini.";
    QTest::newRow("Chinese last character") << "还没有记录"
                                            << "还没有记录.";
    QTest::newRow("Chinese full stop sorts after") << "出错了。"
                                                   << "出错了。.";
    // The emoji is a surrogate pair, and its last unit is a low surrogate (0xDC00 to 0xDFFF),
    // which sorts after '.', so a stop follows.
    QTest::newRow("character beyond the BMP")
        << QString::fromUtf8("a\xF0\x9F\x98\x80") << QString::fromUtf8("a\xF0\x9F\x98\x80.");
    // Empty text has no last character, so nothing is added.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only a full stop") << "."
                                      << ".";
    // '\n' is U+000A, below '.', so no stop is added after a trailing line break.
    QTest::newRow("line break sorts before") << "abc\n"
                                             << "abc\n";
}

void TstMessages::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, expected);
    // The leading :: reaches the free function, which this slot of the same name would otherwise
    // hide.
    QCOMPARE(::errorBoxText(message), expected);
}

void TstMessages::whileModal(const std::function<void()>& show, const std::function<void(QMessageBox*)>& inspect)
{
    bool inspected = false;
    QTimer poll;
    poll.setInterval(10);
    // Capturing by reference holds because show() blocks until the box closes, so every tick runs
    // while this frame is still alive.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The first ticks can come before the box is created or shown, and those ticks just wait
        // for the next one.
        if (!box || !box->isVisible())
            return;
        // The timer is stopped before inspecting, so a later tick cannot inspect or close the same
        // box a second time.
        poll.stop();
        inspect(box);
        inspected = true;
        // Close it in any case, so that a failed check cannot leave the test blocked.
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            box->reject();
    });
    poll.start();
    show(); // returns only once the box is closed
    // Fails when show() returned without a tick ever finding a visible box.
    QVERIFY(inspected);
    // After the click, no modal widget may remain open for the next row.
    QVERIFY(!QApplication::activeModalWidget());
}

void TstMessages::boxes_data()
{
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("objectName");
    // Kept as an int and compared as int(box->icon()), so the column needs no enum metatype.
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain message") << false << "请选择监视路径!"
                                   << "ShowMessage" << int(QMessageBox::NoIcon) << "请选择监视路径!";
    // The markup and '&' must appear literally, which matches the PlainText format checked in
    // boxes().
    QTest::newRow("plain message is not markup") << false << "<b>a</b> & b"
                                                 << "ShowMessage" << int(QMessageBox::NoIcon) << "<b>a</b> & b";
    // "ini" ends in 'i', which sorts after '.', so the error text gains a stop, just as in
    // errorBoxText_data.
    QTest::newRow("error gains a full stop")
        << true << "Unable to write to /tmp/kelpocfg.ini"
        << "ErrorBox" << int(QMessageBox::Critical) << "Unable to write to /tmp/kelpocfg.ini.";
    QTest::newRow("error keeps its own stop") << true << "File access denied."
                                              << "ErrorBox" << int(QMessageBox::Critical) << "File access denied.";
}

void TstMessages::boxes()
{
    QFETCH(bool, error);
    QFETCH(QString, message);
    QFETCH(QString, objectName);
    QFETCH(int, icon);
    QFETCH(QString, shown);

    // Both branches are void calls, so the conditional expression serves only to pick which box to
    // open.
    whileModal([&] { error ? showErrorBox(message) : showMessage(message); },
               [&](QMessageBox* box) {
                   QCOMPARE(box->objectName(), objectName);
                   QCOMPARE(box->windowTitle(), QStringLiteral("Quiverel程序"));
                   QCOMPARE(int(box->icon()), icon);
                   QCOMPARE(box->text(), shown);
                   QCOMPARE(box->textFormat(), Qt::PlainText);
                   // Exactly one button, and it is OK.
                   QCOMPARE(box->buttons().size(), 1);
                   QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
                   QVERIFY(box->isModal());
                   // With no parent, the box is placed against the screen rather than over a
                   // window, which the centring check relies on.
                   QVERIFY(!box->parentWidget());
                   // Centred on the screen (within a pixel of rounding).
                   const QPoint screenCentre = box->screen()->availableGeometry().center();
                   const QPoint boxCentre = box->frameGeometry().center();
                   // A Manhattan distance of 2 allows one pixel of rounding on each axis.
                   QVERIFY2((screenCentre - boxCentre).manhattanLength() <= 2,
                            qPrintable(QStringLiteral("box centre %1,%2 screen centre %3,%4")
                                           .arg(boxCentre.x())
                                           .arg(boxCentre.y())
                                           .arg(screenCentre.x())
                                           .arg(screenCentre.y())));
               });
}

// QTEST_MAIN builds the QApplication that the widgets and modal loops need.
QTEST_MAIN(TstMessages)
#include "tst_messages.moc"
