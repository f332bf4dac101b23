// Saving the log into another folder leaves the process where it started, so the settings are
// written to, and found again in, the start folder. Runs the program's real start sequence.
#include "settings/dialog/SettingsDialog.h"
#include "tests/support/Child.h"
#include "tests/support/ModalProbe.h"
#include "ui/Application.h"
#include "ui/Globals.h"
#include "ui/MainWindow.h"

#include "settings/Settings.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class TestSettingsFolder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void savingTheLogElsewhereKeepsTheSettingsHere();

private:
    std::unique_ptr<QTemporaryDir> tmp;
    QString home, start, other;
};

void TestSettingsFolder::initTestCase()
{
    InitApplication();
}

void TestSettingsFolder::init()
{
    home = QDir::currentPath();
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
    start = tmp->filePath(QStringLiteral("start"));
    other = tmp->filePath(QStringLiteral("other"));
    QVERIFY(QDir().mkpath(start) && QDir().mkpath(other));
    QVERIFY(QDir::setCurrent(start));
    MonitorOptions = TMonitorOptions{};
}

void TestSettingsFolder::cleanup()
{
    if (g_mainWindow)
        DestroyForms();
    QDir::setCurrent(home);
    tmp.reset();
}

void TestSettingsFolder::savingTheLogElsewhereKeepsTheSettingsHere()
{
    CreateForms();
    g_mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(g_mainWindow));
    child<QPlainTextEdit>(g_mainWindow, "Memo1")->setPlainText(QStringLiteral("x"));

    QString offered;
    ModalProbe probe([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog) {
            ModalProbe::CloseIt(w);
            return;
        }
        offered = dialog->directory().absolutePath();
        dialog->setDirectory(other);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QTest::keyClicks(edit, QStringLiteral("log"));
        QTest::keyClick(edit, Qt::Key_Return);
        if (dialog->isVisible())
            dialog->reject();
    });
    QTest::mouseClick(child<QPushButton>(g_mainWindow, "Button7"), Qt::LeftButton);
    QCOMPARE(probe.seen.size(), 1);
    // The dialog started in the start folder, and the log went where the user chose.
    QCOMPARE(offered, start);
    QFile saved(QDir(other).filePath(QStringLiteral("log.txt")));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("x\r\n"));
    QCOMPARE(QDir::currentPath(), start);

    // Both saves of the settings land in the start folder.
    QTest::mouseClick(child<QPushButton>(g_mainWindow, "Button1"), Qt::LeftButton); // 开始监视
    QVERIFY(QFile::exists(QDir(start).filePath(QStringLiteral("kelpocfg.ini"))));
    QVERIFY(!QFile::exists(QDir(other).filePath(QStringLiteral("kelpocfg.ini"))));
    QTest::mouseClick(child<QPushButton>(g_mainWindow, "Button1"), Qt::LeftButton); // 停止监视
    QVERIFY(QFile::remove(QDir(start).filePath(QStringLiteral("kelpocfg.ini"))));

    g_settingsDialog->show();
    child<QCheckBox>(g_settingsDialog, "CheckBox4")->setChecked(false); // creations are no longer logged
    QTest::mouseClick(child<QPushButton>(g_settingsDialog, "Button1"), Qt::LeftButton);
    QVERIFY(!g_settingsDialog->isVisible());
    QVERIFY(QFile::exists(QDir(start).filePath(QStringLiteral("kelpocfg.ini"))));
    QVERIFY(!QFile::exists(QDir(other).filePath(QStringLiteral("kelpocfg.ini"))));

    // The next start from the same folder finds them.
    DestroyForms();
    MonitorOptions = TMonitorOptions{};
    CreateForms();
    QCOMPARE(MonitorOptions.ifnew, 1);
    QVERIFY(!child<QCheckBox>(g_settingsDialog, "CheckBox4")->isChecked());
}

QTEST_MAIN(TestSettingsFolder)
#include "tst_settingsfolder.moc"
