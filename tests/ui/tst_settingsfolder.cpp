// Saving the log into another folder leaves the process where it started, so the settings are
// written to, and found again in, the start folder. Runs the program's real start sequence.
#include "settings/dialog/SettingsDialog.h"
#include "tests/support/Child.h"
#include "tests/support/ModalProbe.h"
#include "ui/Application.h"
#include "ui/Globals.h"
#include "ui/LogView.h"
#include "ui/MainWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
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
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_home, m_start, m_other;
};

void TestSettingsFolder::initTestCase()
{
    initApplication();
}

void TestSettingsFolder::init()
{
    m_home = QDir::currentPath();
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_start = m_tmp->filePath(QStringLiteral("start"));
    m_other = m_tmp->filePath(QStringLiteral("other"));
    QVERIFY(QDir().mkpath(m_start) && QDir().mkpath(m_other));
    QVERIFY(QDir::setCurrent(m_start));
}

void TestSettingsFolder::cleanup()
{
    if (g_mainWindow)
        destroyForms();
    QDir::setCurrent(m_home);
    m_tmp.reset();
}

void TestSettingsFolder::savingTheLogElsewhereKeepsTheSettingsHere()
{
    createForms();
    g_mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(g_mainWindow));
    child<LogView>(g_mainWindow, "Memo1")->setPlainText(QStringLiteral("x"));

    QString offered;
    ModalProbe probe([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog) {
            ModalProbe::closeIt(w);
            return;
        }
        offered = dialog->directory().absolutePath();
        dialog->setDirectory(m_other);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QTest::keyClicks(edit, QStringLiteral("log"));
        QTest::keyClick(edit, Qt::Key_Return);
        if (dialog->isVisible())
            dialog->reject();
    });
    QTest::mouseClick(child<QPushButton>(g_mainWindow, "Button7"), Qt::LeftButton);
    QCOMPARE(probe.seen.size(), 1);
    // The dialog started in the start folder, and the log went where the user chose.
    QCOMPARE(offered, m_start);
    QFile saved(QDir(m_other).filePath(QStringLiteral("log.txt")));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("x\r\n"));
    QCOMPARE(QDir::currentPath(), m_start);

    // Both saves of the settings land in the start folder.
    QTest::mouseClick(child<QPushButton>(g_mainWindow, "Button1"), Qt::LeftButton); // 开始监视
    QVERIFY(QFile::exists(QDir(m_start).filePath(QStringLiteral("kelpocfg.ini"))));
    QVERIFY(!QFile::exists(QDir(m_other).filePath(QStringLiteral("kelpocfg.ini"))));
    QTest::mouseClick(child<QPushButton>(g_mainWindow, "Button1"), Qt::LeftButton); // 停止监视
    QVERIFY(QFile::remove(QDir(m_start).filePath(QStringLiteral("kelpocfg.ini"))));

    QTest::mouseClick(child<QPushButton>(g_mainWindow, "Button5"), Qt::LeftButton); // 监视设置
    child<QCheckBox>(g_settingsDialog, "CheckBox4")->setChecked(false);             // creations are no longer logged
    QTest::mouseClick(child<QPushButton>(g_settingsDialog, "Button1"), Qt::LeftButton);
    QVERIFY(!g_settingsDialog->isVisible());
    QVERIFY(QFile::exists(QDir(m_start).filePath(QStringLiteral("kelpocfg.ini"))));
    QVERIFY(!QFile::exists(QDir(m_other).filePath(QStringLiteral("kelpocfg.ini"))));

    // The next start from the same folder finds them.
    destroyForms();
    createForms();
    QVERIFY(!g_mainWindow->settings().switches.logCreations.isOn());
    QTest::mouseClick(child<QPushButton>(g_mainWindow, "Button5"), Qt::LeftButton);
    QVERIFY(!child<QCheckBox>(g_settingsDialog, "CheckBox4")->isChecked());
}

QTEST_MAIN(TestSettingsFolder)
#include "tst_settingsfolder.moc"
