#include "settings/dialog/Form2.h"

#include "settings/Settings.h"
#include "watcher/FileSystemWatcher.h"
#include "widgets/Messages.h"
#include "widgets/WindowLook.h"

#include <QCheckBox>
#include <QPushButton>

#include <exception>

namespace {

QCheckBox* makeBox(QWidget* parent, const char* name, const QString& caption, int left, int top, int width)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(left, top, width, 17);
    return box;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, int left)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, 120, 65, 25);
    // Neither button answers Enter or Esc on its own.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

TForm2::TForm2(TFileSystemWatcher* w1, TFileSystemWatcher* w2, QWidget* parent)
    : QWidget(parent, ProgramWindowFlags)
    , FWatcher1(w1)
    , FWatcher2(w2)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("监视设置"));
    // Closing this window hides it; it must never end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    SetUpProgramWindow(this, QSize(324, 162), QPoint(222, 180));

    // Declaration order is also the tab order: the two buttons first, then the boxes 1 to 7.
    Button1 = makeButton(this, "Button1", QStringLiteral("设置"), 72);
    Button2 = makeButton(this, "Button2", QStringLiteral("取消"), 184);
    CheckBox1 = makeBox(this, "CheckBox1", QStringLiteral("监视子目录"), 16, 39, 89);
    CheckBox2 = makeBox(this, "CheckBox2", QStringLiteral("语音提示"), 16, 23, 81);
    CheckBox3 = makeBox(this, "CheckBox3", QStringLiteral("发现新建的文件后自动删除"), 16, 7, 193);
    CheckBox4 = makeBox(this, "CheckBox4", QStringLiteral("监视新建行为"), 16, 63, 121);
    CheckBox5 = makeBox(this, "CheckBox5", QStringLiteral("监视修改行为"), 16, 79, 121);
    CheckBox6 = makeBox(this, "CheckBox6", QStringLiteral("监视改名行为"), 144, 63, 121);
    CheckBox7 = makeBox(this, "CheckBox7", QStringLiteral("监视删除行为"), 144, 79, 121);

    QWidget* order[] = {Button1, Button2, CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6, CheckBox7};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // Design states: everything ticked but the automatic deletion.
    for (QCheckBox* box : {CheckBox1, CheckBox2, CheckBox4, CheckBox5, CheckBox6, CheckBox7})
        box->setChecked(true);
    CheckBox3->setChecked(false);

    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);

    FormCreate();
}

void TForm2::FormCreate()
{
    // Each field is tested for the one value that flips its box, so hand-edited values such as 2
    // leave the box at its "on" reading.
    CheckBox1->setChecked(MonitorOptions.notreefiles != 1);
    CheckBox2->setChecked(MonitorOptions.ifsound != 1);
    CheckBox3->setChecked(MonitorOptions.ifadel == 1);
    CheckBox4->setChecked(MonitorOptions.ifnew != 1);
    CheckBox5->setChecked(MonitorOptions.ifmod != 1);
    CheckBox6->setChecked(MonitorOptions.ifrn != 1);
    CheckBox7->setChecked(MonitorOptions.ifdel != 1);
}

void TForm2::Button1Click()
{
    // A watcher whose setting already matches leaves its watch as it is.
    const bool subTree = CheckBox1->isChecked();
    for (TFileSystemWatcher* watcher : {FWatcher1, FWatcher2})
        if (watcher)
            watcher->setWatchSubTree(subTree);
    MonitorOptions.notreefiles = subTree ? 0 : 1;
    MonitorOptions.ifsound = CheckBox2->isChecked() ? 0 : 1;
    MonitorOptions.ifadel = CheckBox3->isChecked() ? 1 : 0;
    MonitorOptions.ifnew = CheckBox4->isChecked() ? 0 : 1;
    MonitorOptions.ifmod = CheckBox5->isChecked() ? 0 : 1;
    MonitorOptions.ifrn = CheckBox6->isChecked() ? 0 : 1;
    MonitorOptions.ifdel = CheckBox7->isChecked() ? 0 : 1;

    try {
        IniOptions.SaveToFile(SettingsFilePath());
    } catch (const std::exception& e) {
        // The choices above stay in effect; the dialog stays open so the user sees what failed.
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
        return;
    }
    close();
}

void TForm2::Button2Click()
{
    close();
}
