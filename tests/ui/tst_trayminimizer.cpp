// Minimising into the tray and coming back. The offscreen platform has no notification area, so the
// tray-present runs use a minimiser told that the tray is there; the plain class shows the
// no-tray behaviour of this very platform. The real tray is exercised under Xvfb by the e2e check.
#include "ui/TrayMinimizer.h"

#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

class TrayPresentMinimizer : public TrayMinimizer {
public:
    using TrayMinimizer::TrayMinimizer;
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

    std::unique_ptr<QWidget> main, form2, form3;
    std::unique_ptr<QSystemTrayIcon> icon;
    std::unique_ptr<TrayMinimizer> tray;
};

void TestTrayMinimizer::init()
{
    main = std::make_unique<QWidget>();
    main->setWindowTitle(QStringLiteral("main"));
    form2 = std::make_unique<QWidget>();
    form3 = std::make_unique<QWidget>();
    icon = std::make_unique<QSystemTrayIcon>();
    tray = std::make_unique<TrayPresentMinimizer>(icon.get(), QList<QWidget*>{main.get(), form2.get(), form3.get()});
    main->show();
    form2->show(); // the settings dialog is open, the help window is not
    QVERIFY(QTest::qWaitForWindowExposed(main.get()));
    QVERIFY(QTest::qWaitForWindowExposed(form2.get()));
}

void TestTrayMinimizer::cleanup()
{
    tray.reset();
    icon.reset();
    form3.reset();
    form2.reset();
    main.reset();
}

void TestTrayMinimizer::minimise()
{
    main->setWindowState(main->windowState() | Qt::WindowMinimized);
    // The hide is queued behind the state change; one pass of the event loop runs it.
    QCoreApplication::processEvents();
}

void TestTrayMinimizer::minimiseHidesEveryOpenWindow()
{
    minimise();
    QVERIFY(tray->inTray());
    QVERIFY(!main->isVisible());
    QVERIFY(!form2->isVisible());
    QVERIFY(!form3->isVisible());
}

void TestTrayMinimizer::comingBack_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("left press on the icon") << 0;
    QTest::newRow("double click on the icon") << 1;
    QTest::newRow("restore (还原)") << 2;
}

void TestTrayMinimizer::comingBack()
{
    QFETCH(int, how);
    // The user minimises from the main window's own title bar, so it has the keyboard.
    main->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), main.get());
    minimise();
    QVERIFY(tray->inTray());

    if (how == 0)
        emit icon->activated(QSystemTrayIcon::Trigger);
    else if (how == 1)
        emit icon->activated(QSystemTrayIcon::DoubleClick);
    else
        tray->restore();

    QVERIFY(!tray->inTray());
    QVERIFY(main->isVisible());
    QVERIFY(!main->isMinimized());
    QVERIFY(form2->isVisible());
    // What was closed stays closed.
    QVERIFY(!form3->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), main.get());

    // And the round trip works again.
    minimise();
    QVERIFY(tray->inTray());
    QVERIFY(!main->isVisible());
    QVERIFY(!form2->isVisible());
}

void TestTrayMinimizer::keyboardGoesBackToTheWindowThatHadIt()
{
    form2->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), form2.get());
    minimise();
    QVERIFY(tray->inTray());
    emit icon->activated(QSystemTrayIcon::Trigger);
    QVERIFY(main->isVisible() && form2->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), form2.get());
}

void TestTrayMinimizer::otherIconEventsRestoreNothing_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::newRow("right click") << QSystemTrayIcon::Context;
    QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick;
}

void TestTrayMinimizer::otherIconEventsRestoreNothing()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    minimise();
    emit icon->activated(reason);
    QVERIFY(tray->inTray());
    QVERIFY(!main->isVisible());
    QVERIFY(!form2->isVisible());
}

void TestTrayMinimizer::pressWhileMenuOpenRestoresNothing()
{
    QMenu menu;
    menu.addAction(QStringLiteral("还原"));
    icon->setContextMenu(&menu);
    minimise();
    menu.popup(QPoint(10, 10));
    QVERIFY(menu.isVisible());
    emit icon->activated(QSystemTrayIcon::Trigger);
    QVERIFY(tray->inTray());
    QVERIFY(!main->isVisible());
    menu.hide();
    emit icon->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!tray->inTray());
    QVERIFY(main->isVisible());
}

void TestTrayMinimizer::restoreWhileShownChangesNothing()
{
    form3->show();
    form3->hide();
    emit icon->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!tray->inTray());
    QVERIFY(main->isVisible());
    QVERIFY(!main->isMinimized());
    QVERIFY(form2->isVisible());
    QVERIFY(!form3->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), main.get());
}

void TestTrayMinimizer::unminimisedBeforeHidingStaysShown()
{
    main->setWindowState(main->windowState() | Qt::WindowMinimized);
    main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
    QCoreApplication::processEvents();
    QVERIFY(!tray->inTray());
    QVERIFY(main->isVisible());
    QVERIFY(form2->isVisible());
}

void TestTrayMinimizer::withoutTrayMinimiseIsOrdinary()
{
    // The plain class asks the platform, and the offscreen platform has no tray.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    icon->setIcon(QIcon(QPixmap(16, 16)));
    icon->show();
    tray = std::make_unique<TrayMinimizer>(icon.get(), QList<QWidget*>{main.get(), form2.get(), form3.get()});
    minimise();
    QVERIFY(!tray->inTray());
    QVERIFY(main->isVisible());
    QVERIFY(main->isMinimized());
    QVERIFY(form2->isVisible());

    tray->restore();
    QVERIFY(main->isVisible());
    QVERIFY(!main->isMinimized());
    QVERIFY(form2->isVisible());
}

void TestTrayMinimizer::hidingDoesNotEndTheProgram()
{
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    minimise();
    QVERIFY(tray->inTray());
    QCoreApplication::processEvents();
    QCOMPARE(lastClosed.size(), 0);
}

void TestTrayMinimizer::windowsComeBackWhenTheTrayGoes()
{
    auto* minimizer = static_cast<TrayPresentMinimizer*>(tray.get());
    minimise();
    QVERIFY(tray->inTray());
    // Still there: nothing happens.
    minimizer->checkTray();
    QVERIFY(tray->inTray());
    QVERIFY(!main->isVisible());

    minimizer->present = false;
    minimizer->checkTray();
    QVERIFY(!tray->inTray());
    QVERIFY(main->isVisible());
    QVERIFY(!main->isMinimized());
    QVERIFY(form2->isVisible());
    QVERIFY(!form3->isVisible());
}

QTEST_MAIN(TestTrayMinimizer)
#include "tst_trayminimizer.moc"
