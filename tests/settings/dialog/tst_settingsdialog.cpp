// The settings dialog alone: what its boxes show of the settings a real file gives, and what its
// set button hands back. What the main window does with that choice is tests/ui/tst_settingschoice.
#include "settings/dialog/SettingsDialog.h"
#include "tests/support/Child.h"
#include "tests/support/ModalProbe.h"
#include "tests/support/WindowChecks.h"

#include "settings/MonitorSettings.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Lets the values QSignalSpy records for chosen be turned back into MonitorSwitches with
// value<>().
Q_DECLARE_METATYPE(MonitorSwitches)

namespace {

using Fields = QList<int>; // notreefiles, ifsound, ifnew, ifmod, ifrn, ifdel, ifadel
using Boxes = QList<bool>; // CheckBox1 .. CheckBox7

// Key names in the order of Fields; fileText writes Fields[i] under Keys[i].
const QStringList Keys = {"notreefiles", "ifsound", "ifnew", "ifmod", "ifrn", "ifdel", "ifadel"};

QList<QCheckBox*> boxesOf(SettingsDialog* f)
{
    // Boxes in number order, which is also the order of Boxes and of inBoxOrder.
    QList<QCheckBox*> list;
    for (const char* name : {"CheckBox1", "CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5", "CheckBox6", "CheckBox7"})
        list << child<QCheckBox>(f, name);
    return list;
}

Boxes boxes(SettingsDialog* f)
{
    Boxes b;
    for (QCheckBox* box : boxesOf(f))
        b << box->isChecked();
    return b;
}

// A settings file that holds the seven numbers.
QByteArray fileText(const Fields& fields)
{
    // formCreate compares the file with this same text afterwards, to show that loading left it
    // byte for byte as written.
    QByteArray text = "[saveconfig]\n";
    for (int i = 0; i < Keys.size(); ++i)
        text += Keys[i].toUtf8() + "=" + QByteArray::number(fields[i]) + "\n";
    return text;
}

// The switches in the order of the boxes.
QList<Switch> inBoxOrder(const MonitorSwitches& s)
{
    // Position i must be the switch behind CheckBox(i+1); setButton compares the two lists entry
    // by entry.
    return {s.watchSubfolders,  s.promptsOn,  s.deleteNew,   s.logCreations,
            s.logModifications, s.logRenames, s.logDeletions};
}

} // namespace

class TestSettingsDialog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void window();
    void controls_data();
    void controls();
    void formCreate_data();
    void formCreate();
    void formCreateRunsOnce();
    void setButton_data();
    void setButton();
    void cancelAndCloseBoxTouchNothing_data();
    void cancelAndCloseBoxTouchNothing();
    void uncommittedBoxesShowAgain();

private:
    // A dialog showing the settings of a file that holds `fields` (none: no file).
    std::unique_ptr<SettingsDialog> makeForm(const Fields& fields = {});
    // The file lives in the per-test temporary directory, so each test function starts without
    // one.
    QString settingsFile() const { return m_dir->filePath(QStringLiteral("kelpocfg.ini")); }

    // Made fresh in init and dropped in cleanup.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSettingsDialog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSettingsDialog::cleanup()
{
    m_dir.reset();
}

std::unique_ptr<SettingsDialog> TestSettingsDialog::makeForm(const Fields& fields)
{
    // With no fields nothing is written, and the dialog shows what loadMonitorSettings gives when
    // the file is absent.
    if (!fields.isEmpty()) {
        const QByteArray text = fileText(fields);
        QFile file(settingsFile());
        // A short write would let the dialog read values other than the row expects, so the whole
        // run is stopped.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write the settings file");
    }
    // The dialog is given only the loaded switches, never the file path.
    return std::make_unique<SettingsDialog>(loadMonitorSettings(settingsFile().toStdString()).switches);
}

void TestSettingsDialog::window()
{
    auto form = makeForm();
    verifyProgramWindow(form.get(), QStringLiteral("监视设置"), QSize(324, 162), QPoint(222, 180));
    // A failed check inside the helper returns only from the helper, so the failure is checked
    // here before going on.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!form->isVisible());
    // With neither button a default, Enter clicks nothing.
    for (QPushButton* b : {child<QPushButton>(form.get(), "Button1"), child<QPushButton>(form.get(), "Button2")}) {
        QVERIFY(!b->isDefault());
        QVERIFY(!b->autoDefault());
    }

    // Tab order: Button1, Button2, CheckBox1 .. CheckBox7, round again.
    QList<QWidget*> expected = {child<QPushButton>(form.get(), "Button1"), child<QPushButton>(form.get(), "Button2")};
    for (QCheckBox* box : boxesOf(form.get()))
        expected << box;
    QList<QWidget*> chain;
    QWidget* w = child<QPushButton>(form.get(), "Button1");
    // Only widgets in expected are collected, so other focusable children do not fail the check;
    // the walk ends after one round back to Button1, or once more widgets are collected than
    // expected.
    do {
        if (expected.contains(w))
            chain << w;
        w = w->nextInFocusChain();
    } while (w != child<QPushButton>(form.get(), "Button1") && chain.size() <= expected.size());
    QCOMPARE(chain, expected);
}

void TestSettingsDialog::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("bounds");

    // Listed top to bottom, left column before right.
    QTest::newRow("CheckBox3") << "CheckBox3"
                               << "发现新建的文件后自动删除" << QRect(16, 7, 193, 17);
    QTest::newRow("CheckBox2") << "CheckBox2"
                               << "语音提示" << QRect(16, 23, 81, 17);
    QTest::newRow("CheckBox1") << "CheckBox1"
                               << "监视子目录" << QRect(16, 39, 89, 17);
    QTest::newRow("CheckBox4") << "CheckBox4"
                               << "监视新建行为" << QRect(16, 63, 121, 17);
    QTest::newRow("CheckBox6") << "CheckBox6"
                               << "监视改名行为" << QRect(144, 63, 121, 17);
    QTest::newRow("CheckBox5") << "CheckBox5"
                               << "监视修改行为" << QRect(16, 79, 121, 17);
    QTest::newRow("CheckBox7") << "CheckBox7"
                               << "监视删除行为" << QRect(144, 79, 121, 17);
    QTest::newRow("Button1") << "Button1"
                             << "设置" << QRect(72, 120, 65, 25);
    QTest::newRow("Button2") << "Button2"
                             << "取消" << QRect(184, 120, 65, 25);
}

void TestSettingsDialog::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, bounds);
    auto form = makeForm();
    // QAbstractButton covers both the check boxes and the push buttons.
    auto* button = form->findChild<QAbstractButton*>(name);
    QVERIFY(button);
    QCOMPARE(button->text(), caption);
    QCOMPARE(button->geometry(), bounds);
}

void TestSettingsDialog::formCreate_data()
{
    QTest::addColumn<Fields>("given");
    QTest::addColumn<Boxes>("shown");

    //                                     tree snd new mod rn del adel     box1..box7
    QTest::newRow("defaults = design states") << Fields{0, 0, 0, 0, 0, 0, 0} << Boxes{1, 1, 0, 1, 1, 1, 1};
    QTest::newRow("everything off") << Fields{1, 1, 1, 1, 1, 1, 1} << Boxes{0, 0, 1, 0, 0, 0, 0};
    QTest::newRow("notreefiles 1") << Fields{1, 0, 0, 0, 0, 0, 0} << Boxes{0, 1, 0, 1, 1, 1, 1};
    QTest::newRow("ifsound 1") << Fields{0, 1, 0, 0, 0, 0, 0} << Boxes{1, 0, 0, 1, 1, 1, 1};
    QTest::newRow("ifadel 1") << Fields{0, 0, 0, 0, 0, 0, 1} << Boxes{1, 1, 1, 1, 1, 1, 1};
    QTest::newRow("ifnew 1") << Fields{0, 0, 1, 0, 0, 0, 0} << Boxes{1, 1, 0, 0, 1, 1, 1};
    QTest::newRow("ifmod 1") << Fields{0, 0, 0, 1, 0, 0, 0} << Boxes{1, 1, 0, 1, 0, 1, 1};
    QTest::newRow("ifrn 1") << Fields{0, 0, 0, 0, 1, 0, 0} << Boxes{1, 1, 0, 1, 1, 0, 1};
    QTest::newRow("ifdel 1") << Fields{0, 0, 0, 0, 0, 1, 0} << Boxes{1, 1, 0, 1, 1, 1, 0};
    // Values edited by hand: only exactly 1 flips a box.
    QTest::newRow("ifsound 2, notreefiles 2") << Fields{2, 2, 0, 0, 0, 0, 0} << Boxes{1, 1, 0, 1, 1, 1, 1};
    QTest::newRow("notreefiles -1, ifnew -1") << Fields{-1, 0, -1, 0, 0, 0, 0} << Boxes{1, 1, 0, 1, 1, 1, 1};
    // CheckBox3's design state is off, so 2 leaves it off.
    QTest::newRow("ifadel 2 is not on") << Fields{0, 0, 0, 0, 0, 0, 2} << Boxes{1, 1, 0, 1, 1, 1, 1};
}

void TestSettingsDialog::formCreate()
{
    QFETCH(Fields, given);
    QFETCH(Boxes, shown);
    auto form = makeForm(given);
    QCOMPARE(boxes(form.get()), shown);
    // Reading changes nothing.
    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file must still hold exactly the text makeForm wrote.
    QCOMPARE(file.readAll(), fileText(given));
}

void TestSettingsDialog::formCreateRunsOnce()
{
    auto form = makeForm();
    // Writes the all-ones file after the first dialog is built; the second dialog is discarded at
    // once.
    makeForm({1, 1, 1, 1, 1, 1, 1}); // the file changes after the dialog was made
    form->show();
    form->hide();
    form->show();
    // Still the defaults after hiding and showing again, so the settings are read only when the
    // dialog is constructed.
    QCOMPARE(boxes(form.get()), (Boxes{1, 1, 0, 1, 1, 1, 1}));
}

void TestSettingsDialog::setButton_data()
{
    QTest::addColumn<Boxes>("ticked");

    //                                         box1..box7
    QTest::newRow("all design states") << Boxes{1, 1, 0, 1, 1, 1, 1};
    QTest::newRow("all cleared") << Boxes{0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("all ticked") << Boxes{1, 1, 1, 1, 1, 1, 1};
    QTest::newRow("no subfolders") << Boxes{0, 1, 0, 1, 1, 1, 1};
    QTest::newRow("no prompts") << Boxes{1, 0, 0, 1, 1, 1, 1};
    QTest::newRow("creations off, delete on") << Boxes{1, 1, 1, 0, 1, 1, 1};
    QTest::newRow("modifications off") << Boxes{1, 1, 0, 1, 0, 1, 1};
    QTest::newRow("renames off") << Boxes{1, 1, 0, 1, 1, 0, 1};
    QTest::newRow("deletions off") << Boxes{1, 1, 0, 1, 1, 1, 0};
}

// "设置" hands back what the boxes show, each switch plainly on or off (a hand-edited number behind
// a switch ends here), and leaves the rest to its receiver: it saves nothing and stays where it is.
void TestSettingsDialog::setButton()
{
    QFETCH(Boxes, ticked);
    auto form = makeForm({2, 2, -1, 0, 0, 0, 2});
    QSignalSpy chosen(form.get(), &SettingsDialog::chosen);
    // The file is removed once the dialog holds its values, so its absence at the end shows the
    // button wrote nothing.
    QVERIFY(QFile::remove(settingsFile()));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    const QList<QCheckBox*> all = boxesOf(form.get());
    for (int i = 0; i < all.size(); ++i)
        all[i]->setChecked(ticked[i]);

    ModalProbe probe;
    QTest::mouseClick(child<QPushButton>(form.get(), "Button1"), Qt::LeftButton);

    QCOMPARE(probe.seen.size(), 0);
    QCOMPARE(chosen.size(), 1);
    // The only emission's first argument carries the switches.
    const auto switches = chosen.at(0).at(0).value<MonitorSwitches>();
    const QList<Switch> handed = inBoxOrder(switches);
    for (int i = 0; i < handed.size(); ++i) {
        QCOMPARE(handed[i].isOn(), bool(ticked[i]));
        QVERIFY(!handed[i].keepsNumber());
    }
    // The stored choice must match what was emitted.
    QCOMPARE(form->chosenSwitches(), switches);
    QVERIFY(form->isVisible());
    QVERIFY(!QFile::exists(settingsFile()));
}

void TestSettingsDialog::cancelAndCloseBoxTouchNothing_data()
{
    QTest::addColumn<bool>("byButton");
    QTest::newRow("取消") << true;
    QTest::newRow("close box") << false;
}

void TestSettingsDialog::cancelAndCloseBoxTouchNothing()
{
    QFETCH(bool, byButton);
    auto form = makeForm();
    // Goes null if the dialog is deleted, so it shows that cancelling or closing only hides the
    // dialog.
    QPointer<SettingsDialog> guard(form.get());
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    QSignalSpy chosen(form.get(), &SettingsDialog::chosen);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Every box is flipped, so any write or emission of the boxes would show up.
    for (QCheckBox* box : boxesOf(form.get()))
        box->setChecked(!box->isChecked());

    if (byButton)
        QTest::mouseClick(child<QPushButton>(form.get(), "Button2"), Qt::LeftButton);
    else
        QVERIFY(form->close());

    QVERIFY(guard);
    QVERIFY(!form->isVisible());
    QCOMPARE(chosen.size(), 0);
    // makeForm wrote no file here, so any file now would come from the dialog.
    QVERIFY(!QFile::exists(settingsFile()));
    // Closing the dialog never ends the program, even when it was the only window shown.
    QCOMPARE(lastClosed.size(), 0);
}

void TestSettingsDialog::uncommittedBoxesShowAgain()
{
    auto form = makeForm();
    QSignalSpy chosen(form.get(), &SettingsDialog::chosen);
    form->show();
    // An unticked box that was cancelled keeps its state on the next show instead of being reset
    // from the settings, and a later 设置 hands that state back.
    child<QCheckBox>(form.get(), "CheckBox4")->setChecked(false); // "监视新建行为"
    QTest::mouseClick(child<QPushButton>(form.get(), "Button2"), Qt::LeftButton);
    QCOMPARE(chosen.size(), 0);

    form->show();
    QVERIFY(!child<QCheckBox>(form.get(), "CheckBox4")->isChecked());
    QTest::mouseClick(child<QPushButton>(form.get(), "Button1"), Qt::LeftButton);
    QCOMPARE(chosen.size(), 1);
    // CheckBox4 is the box behind logCreations.
    QVERIFY(!chosen.at(0).at(0).value<MonitorSwitches>().logCreations.isOn());
}

QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
