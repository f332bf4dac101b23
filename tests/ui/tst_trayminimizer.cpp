// Minimising into the tray and coming back. The offscreen platform has no notification area, so the
// tray-present runs use a minimiser told that the tray is there; the plain class shows the
// no-tray behaviour of this very platform. The real tray is exercised under Xvfb by the e2e check.
#include "ui/TrayMinimizer.h"

#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

// A minimiser whose tray check answers from the present field instead of asking the platform, so
// tray-present behaviour can be driven on the offscreen platform. checkTray is lifted to public so
// a test can run it whenever it wants.
class TrayPresentMinimizer : public TrayMinimizer {
public:
    using TrayMinimizer::TrayMinimizer;
    // Starts true; setting it to false makes the next checkTray find the tray gone.
    bool present = true;
    using TrayMinimizer::checkTray;

protected:
    bool trayAvailable() const override { return present; }
};

class TestTrayMinimizer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void minimiseHidesEveryOpenWindow();
    void windowMadeLaterGoesWithTheOthers();
    void comingBack_data();
    void comingBack();
    void keyboardGoesBackToTheWindowThatHadIt();
    void otherIconEventsRestoreNothing_data();
    void otherIconEventsRestoreNothing();
    void pressWhileMenuOpenRestoresNothing();
    void restoreWhileShownChangesNothing();
    void unminimisedBeforeHidingStaysShown();
    void withoutTrayMinimiseIsOrdinary();
    void hidingDoesNotEndTheProgram();
    void windowsComeBackWhenTheTrayGoes();

private:
    void minimise();

    // The main window and two forms. Only m_main and m_form2 are shown in init, so m_form3 plays a
    // window that is closed at the moment of minimising.
    std::unique_ptr<QWidget> m_main, m_form2, m_form3;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<TrayMinimizer> m_tray;
};

void TestTrayMinimizer::init()
{
    m_main = std::make_unique<QWidget>();
    m_main->setWindowTitle(QStringLiteral("main"));
    m_form2 = std::make_unique<QWidget>();
    m_form3 = std::make_unique<QWidget>();
    m_icon = std::make_unique<QSystemTrayIcon>();
    // Each test starts with the tray taken as present. withoutTrayMinimiseIsOrdinary swaps in the
    // plain class instead.
    m_tray = std::make_unique<TrayPresentMinimizer>(m_icon.get(),
                                                    QList<QWidget*>{m_main.get(), m_form2.get(), m_form3.get()});
    m_main->show();
    m_form2->show(); // the settings dialog is open, the help window is not
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    QVERIFY(QTest::qWaitForWindowExposed(m_form2.get()));
}

void TestTrayMinimizer::cleanup()
{
    // The minimiser goes first, before the icon whose pointer it was given and before the windows
    // it was handed.
    m_tray.reset();
    m_icon.reset();
    m_form3.reset();
    m_form2.reset();
    m_main.reset();
}

void TestTrayMinimizer::minimise()
{
    // Only the minimised bit is added, so the other state bits stay as they were.
    m_main->setWindowState(m_main->windowState() | Qt::WindowMinimized);
    // The hide is queued behind the state change; one pass of the event loop runs it.
    QCoreApplication::processEvents();
}

void TestTrayMinimizer::minimiseHidesEveryOpenWindow()
{
    minimise();
    QVERIFY(m_tray->inTray());
    QVERIFY(!m_main->isVisible());
    QVERIFY(!m_form2->isVisible());
    QVERIFY(!m_form3->isVisible());
}

void TestTrayMinimizer::windowMadeLaterGoesWithTheOthers()
{
    // Like the help window, made when first shown, after the minimiser.
    QWidget later;
    m_tray->addWindow(&later);
    // A null window is added as well; the minimise and restore that follow must still work on the
    // real windows.
    m_tray->addWindow(nullptr);
    later.show();
    QVERIFY(QTest::qWaitForWindowExposed(&later));
    minimise();
    QVERIFY(m_tray->inTray());
    QVERIFY(!later.isVisible());
    m_tray->restore();
    QVERIFY(later.isVisible());
    QVERIFY(m_form2->isVisible());
    // m_form3 was never shown, so the restore leaves it hidden. Only what was open at the minimise
    // comes back.
    QVERIFY(!m_form3->isVisible());
}

void TestTrayMinimizer::comingBack_data()
{
    // 0 stands for a Trigger from the icon, 1 for a DoubleClick, and 2 for a direct call to
    // restore.
    QTest::addColumn<int>("how");
    QTest::newRow("left press on the icon") << 0;
    QTest::newRow("double click on the icon") << 1;
    QTest::newRow("restore (还原)") << 2;
}

void TestTrayMinimizer::comingBack()
{
    QFETCH(int, how);
    // The user minimises from the main window's own title bar, so it has the keyboard.
    m_main->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), m_main.get());
    minimise();
    QVERIFY(m_tray->inTray());

    // Emitting activated by hand stands in for the platform reporting a click on the icon.
    if (how == 0)
        emit m_icon->activated(QSystemTrayIcon::Trigger);
    else if (how == 1)
        emit m_icon->activated(QSystemTrayIcon::DoubleClick);
    else
        m_tray->restore();

    QVERIFY(!m_tray->inTray());
    QVERIFY(m_main->isVisible());
    QVERIFY(!m_main->isMinimized());
    QVERIFY(m_form2->isVisible());
    // What was closed stays closed.
    QVERIFY(!m_form3->isVisible());
    // Activation comes through window-system events, so the check retries until the main window is
    // active again.
    QTRY_COMPARE(QApplication::activeWindow(), m_main.get());

    // And the round trip works again.
    minimise();
    QVERIFY(m_tray->inTray());
    QVERIFY(!m_main->isVisible());
    QVERIFY(!m_form2->isVisible());
}

void TestTrayMinimizer::keyboardGoesBackToTheWindowThatHadIt()
{
    // This time the second form holds the keyboard before the minimise, so the restore must give
    // focus back to it rather than to the main window.
    m_form2->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), m_form2.get());
    minimise();
    QVERIFY(m_tray->inTray());
    emit m_icon->activated(QSystemTrayIcon::Trigger);
    QVERIFY(m_main->isVisible() && m_form2->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), m_form2.get());
}

void TestTrayMinimizer::otherIconEventsRestoreNothing_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    // Context and MiddleClick are the reasons that must leave everything hidden and in the tray.
    QTest::newRow("right click") << QSystemTrayIcon::Context;
    QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick;
}

void TestTrayMinimizer::otherIconEventsRestoreNothing()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    minimise();
    emit m_icon->activated(reason);
    QVERIFY(m_tray->inTray());
    QVERIFY(!m_main->isVisible());
    QVERIFY(!m_form2->isVisible());
}

void TestTrayMinimizer::pressWhileMenuOpenRestoresNothing()
{
    QMenu menu;
    menu.addAction(QStringLiteral("还原"));
    m_icon->setContextMenu(&menu);
    minimise();
    // While the context menu is showing, a Trigger from the icon is ignored. Once the menu is
    // hidden, the same Trigger restores the windows.
    menu.popup(QPoint(10, 10));
    QVERIFY(menu.isVisible());
    emit m_icon->activated(QSystemTrayIcon::Trigger);
    QVERIFY(m_tray->inTray());
    QVERIFY(!m_main->isVisible());
    menu.hide();
    emit m_icon->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!m_tray->inTray());
    QVERIFY(m_main->isVisible());
}

void TestTrayMinimizer::restoreWhileShownChangesNothing()
{
    // m_form3 is opened and closed again, and then an icon press arrives while nothing is in the
    // tray. The windows keep their state and the main window ends up active.
    m_form3->show();
    m_form3->hide();
    emit m_icon->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!m_tray->inTray());
    QVERIFY(m_main->isVisible());
    QVERIFY(!m_main->isMinimized());
    QVERIFY(m_form2->isVisible());
    QVERIFY(!m_form3->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), m_main.get());
}

void TestTrayMinimizer::unminimisedBeforeHidingStaysShown()
{
    // The window is minimised and unminimised before the queued hide can run. When processEvents
    // runs that hide, it must see the window no longer minimised and leave everything shown.
    m_main->setWindowState(m_main->windowState() | Qt::WindowMinimized);
    m_main->setWindowState(m_main->windowState() & ~Qt::WindowMinimized);
    QCoreApplication::processEvents();
    QVERIFY(!m_tray->inTray());
    QVERIFY(m_main->isVisible());
    QVERIFY(m_form2->isVisible());
}

void TestTrayMinimizer::withoutTrayMinimiseIsOrdinary()
{
    // The plain class asks the platform, and the offscreen platform has no tray.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    // The icon is given an image and shown, so the only thing keeping this plain minimiser out of
    // the tray is the platform's answer. The window then stays visible but minimised, as an
    // ordinary minimise would leave it.
    m_icon->setIcon(QIcon(QPixmap(16, 16)));
    m_icon->show();
    m_tray = std::make_unique<TrayMinimizer>(m_icon.get(), QList<QWidget*>{m_main.get(), m_form2.get(), m_form3.get()});
    minimise();
    QVERIFY(!m_tray->inTray());
    QVERIFY(m_main->isVisible());
    QVERIFY(m_main->isMinimized());
    QVERIFY(m_form2->isVisible());

    m_tray->restore();
    QVERIFY(m_main->isVisible());
    QVERIFY(!m_main->isMinimized());
    QVERIFY(m_form2->isVisible());
}

void TestTrayMinimizer::hidingDoesNotEndTheProgram()
{
    // Hiding every window could count as the last window closing. The spy checks that no
    // lastWindowClosed is emitted.
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    minimise();
    QVERIFY(m_tray->inTray());
    QCoreApplication::processEvents();
    QCOMPARE(lastClosed.size(), 0);
}

void TestTrayMinimizer::windowsComeBackWhenTheTrayGoes()
{
    // The cast holds because init built a TrayPresentMinimizer.
    auto* minimizer = static_cast<TrayPresentMinimizer*>(m_tray.get());
    minimise();
    QVERIFY(m_tray->inTray());
    // Still there: nothing happens.
    minimizer->checkTray();
    QVERIFY(m_tray->inTray());
    QVERIFY(!m_main->isVisible());

    // With the tray gone, checkTray must show again what was hidden, un-minimise the main window
    // and keep the closed form closed.
    minimizer->present = false;
    minimizer->checkTray();
    QVERIFY(!m_tray->inTray());
    QVERIFY(m_main->isVisible());
    QVERIFY(!m_main->isMinimized());
    QVERIFY(m_form2->isVisible());
    QVERIFY(!m_form3->isVisible());
}

QTEST_MAIN(TestTrayMinimizer)
#include "tst_trayminimizer.moc"
