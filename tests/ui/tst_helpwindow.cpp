// The help window: layout, the two links, and hiding by "确定" and the close box.
#include "tests/support/Child.h"
#include "tests/support/WindowChecks.h"
#include "ui/HelpWindow.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// Stands in for the desktop's browser: QDesktopServices hands it every http address.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every address handed to open(), in arrival order; init() clears it so each test counts only
    // its own clicks.
    QList<QUrl> opened;
public slots:
    // setUrlHandler names this slot by the string "open", so renaming it or changing its QUrl
    // parameter silently stops the catching.
    void open(const QUrl& url) { opened.append(url); }
};

class TestHelpWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void window();
    void controls_data();
    void controls();
    void linksStayBlueUnderASkin();
    void linkClickOpensAddress_data();
    void linkClickOpensAddress();
    void otherClicksOpenNothing_data();
    void otherClicksOpenNothing();
    void hiding_data();
    void hiding();

private:
    // Built anew in init() for every test function and data row, and deleted in cleanup(), so no
    // state carries between rows.
    HelpWindow* m_form = nullptr;
    // A member, so the handlers registered in init() always point at a living object until
    // cleanup() unsets them.
    UrlCatcher m_catcher;
};

void TestHelpWindow::init()
{
    m_form = new HelpWindow;
    m_catcher.opened.clear();
    // Both schemes go to the catcher, so a link click never reaches a real browser and the tests
    // can count what was opened.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_catcher, "open");
}

void TestHelpWindow::cleanup()
{
    // The handlers are unset before the window is deleted, so nothing can be routed to the catcher
    // for a window that is gone.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    delete m_form;
    m_form = nullptr;
}

void TestHelpWindow::window()
{
    verifyProgramWindow(m_form, QStringLiteral("帮助"), QSize(335, 171), QPoint(192, 158));
    // Once the shared window check has failed, the rest would only repeat failures against a
    // window already known to be wrong.
    if (QTest::currentTestFailed())
        return;
    // A newly built help window stays hidden until show() is called.
    QVERIFY(!m_form->isVisible());
    // Only the button takes the keyboard.
    QCOMPARE(child<QPushButton>(m_form, "Button1")->focusPolicy() != Qt::NoFocus, true);
    // None of the four labels may take focus, so Tab and Enter always land on the button.
    for (QLabel* l : {child<QLabel>(m_form, "Label1"), child<QLabel>(m_form, "Label2"), child<QLabel>(m_form, "Label3"),
                      child<QLabel>(m_form, "Label4")})
        QCOMPARE(l->focusPolicy(), Qt::NoFocus);
}

// One row per child: its object name, its geometry inside the window, whether it acts as a link,
// and its font's pixel size.
void TestHelpWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<bool>("link");
    QTest::addColumn<int>("pixelSize");

    QTest::newRow("Label1 maker") << "Label1" << QRect(112, 8, 97, 25) << true << 20;
    QTest::newRow("Label2 address") << "Label2" << QRect(104, 48, 129, 13) << true << 13;
    QTest::newRow("Label3 advertising") << "Label3" << QRect(96, 72, 161, 13) << false << 11;
    QTest::newRow("Label4 contact") << "Label4" << QRect(104, 88, 97, 13) << false << 11;
    QTest::newRow("Button1") << "Button1" << QRect(136, 128, 65, 25) << false << 11;
}

void TestHelpWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, bounds);
    QFETCH(bool, link);
    QFETCH(int, pixelSize);

    auto* w = m_form->findChild<QWidget*>(name);
    QVERIFY(w);
    QCOMPARE(w->geometry(), bounds);
    QCOMPARE(w->font().pixelSize(), pixelSize);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        QVERIFY(!label->text().trimmed().isEmpty());
        // Equal minimum and maximum sizes pin each label, so neither a layout nor longer text can
        // resize it.
        QCOMPARE(label->minimumSize(), bounds.size());
        QCOMPARE(label->maximumSize(), bounds.size());
        QCOMPARE(label->cursor().shape(), link ? Qt::PointingHandCursor : Qt::ArrowCursor);
        const QColor colour = label->palette().color(QPalette::WindowText);
        // Blue text marks exactly the link rows: Label3 has link false, so its colour must not be
        // blue.
        QCOMPARE(colour == QColor(Qt::blue), link);
    } else {
        // The non-label row is the button; the cast yields null if Button1 were some other widget.
        QCOMPARE(qobject_cast<QPushButton*>(w)->text(), QStringLiteral("确定"));
    }
}

void TestHelpWindow::linksStayBlueUnderASkin()
{
    // Like the program's skin: one text colour for every widget of the window.
    m_form->setStyleSheet(QStringLiteral("QWidget { color: #2b2b2b; }"));
    m_form->show();
    // Waiting for exposure lets the style sheet be applied before the palettes are read.
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    QCOMPARE(child<QLabel>(m_form, "Label1")->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QCOMPARE(child<QLabel>(m_form, "Label2")->palette().color(QPalette::WindowText), QColor(Qt::blue));
    // A non-link label takes the sheet's colour, showing that the sheet did apply and that only
    // the links override it.
    QCOMPARE(child<QLabel>(m_form, "Label3")->palette().color(QPalette::WindowText), QColor(0x2b, 0x2b, 0x2b));
}

void TestHelpWindow::linkClickOpensAddress_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("maker's name") << "Label1";
    QTest::newRow("web address") << "Label2";
}

void TestHelpWindow::linkClickOpensAddress()
{
    QFETCH(QString, name);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    auto* label = m_form->findChild<QLabel*>(name);
    QTest::mouseClick(label, Qt::LeftButton);

    // One left click opens exactly one address, whichever link label is clicked.
    QCOMPARE(m_catcher.opened.size(), 1);
    const QUrl url = m_catcher.opened.first();
    QCOMPARE(url, HelpWindow::makerUrl());
    // A reserved example domain, and the address the window shows.
    QVERIFY2(url.host() == u"example.com" || url.host().endsWith(u".example.com"), qPrintable(url.host()));
    // The opened address contains the text Label2 shows, so the visible address and the real one
    // agree.
    QVERIFY(url.toString().contains(child<QLabel>(m_form, "Label2")->text()));
    QVERIFY(m_form->isVisible());
}

void TestHelpWindow::otherClicksOpenNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Qt::MouseButton>("button");
    // Only a left click on a link opens anything; the right-click row checks that.
    QTest::newRow("right click on the address") << "Label2" << Qt::RightButton;
    QTest::newRow("advertising line") << "Label3" << Qt::LeftButton;
    QTest::newRow("contact line") << "Label4" << Qt::LeftButton;
}

void TestHelpWindow::otherClicksOpenNothing()
{
    QFETCH(QString, name);
    QFETCH(Qt::MouseButton, button);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    QTest::mouseClick(m_form->findChild<QLabel*>(name), button);
    QCOMPARE(m_catcher.opened.size(), 0);
    // The same window still opens the address on a left click: the catcher is live.
    QTest::mouseClick(child<QLabel>(m_form, "Label2"), Qt::LeftButton);
    QCOMPARE(m_catcher.opened.size(), 1);
}

void TestHelpWindow::hiding_data()
{
    QTest::addColumn<bool>("byButton");
    QTest::newRow("确定") << true;
    QTest::newRow("close box") << false;
}

void TestHelpWindow::hiding()
{
    QFETCH(bool, byButton);
    // The guard turns null if the window is deleted, so the check below tells hiding from
    // destroying.
    QPointer<HelpWindow> guard(m_form);
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    m_form->move(300, 200);

    if (byButton)
        QTest::mouseClick(child<QPushButton>(m_form, "Button1"), Qt::LeftButton);
    else
        QVERIFY(m_form->close());

    QVERIFY(guard);
    QVERIFY(!m_form->isVisible());
    // Hiding the help window never ends the program, even when it was the only window shown.
    QCOMPARE(lastClosed.size(), 0);

    // Showing the window again after hiding proves it is reused whole, with its four labels and
    // their text intact.
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    QCOMPARE(m_form->findChildren<QLabel*>().size(), 4);
    QVERIFY(!child<QLabel>(m_form, "Label1")->text().isEmpty());
}

QTEST_MAIN(TestHelpWindow)
#include "tst_helpwindow.moc"
