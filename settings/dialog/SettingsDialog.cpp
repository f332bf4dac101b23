#include "settings/dialog/SettingsDialog.h"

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

SettingsDialog::SettingsDialog(TFileSystemWatcher* watcher1, TFileSystemWatcher* watcher2, QWidget* parent)
    : QWidget(parent, ProgramWindowFlags)
    , m_watcher1(watcher1)
    , m_watcher2(watcher2)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("监视设置"));
    // Closing this window hides it; it must never end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setUpProgramWindow(this, QSize(324, 162), QPoint(222, 180));

    // Creation order is also the tab order: the two buttons first, then the boxes 1 to 7.
    m_setButton = makeButton(this, "Button1", QStringLiteral("设置"), 72);
    m_cancelButton = makeButton(this, "Button2", QStringLiteral("取消"), 184);
    m_subfoldersBox = makeBox(this, "CheckBox1", QStringLiteral("监视子目录"), 16, 39, 89);
    m_promptsBox = makeBox(this, "CheckBox2", QStringLiteral("语音提示"), 16, 23, 81);
    m_autoDeleteBox = makeBox(this, "CheckBox3", QStringLiteral("发现新建的文件后自动删除"), 16, 7, 193);
    m_logCreationsBox = makeBox(this, "CheckBox4", QStringLiteral("监视新建行为"), 16, 63, 121);
    m_logModificationsBox = makeBox(this, "CheckBox5", QStringLiteral("监视修改行为"), 16, 79, 121);
    m_logRenamesBox = makeBox(this, "CheckBox6", QStringLiteral("监视改名行为"), 144, 63, 121);
    m_logDeletionsBox = makeBox(this, "CheckBox7", QStringLiteral("监视删除行为"), 144, 79, 121);

    QWidget* order[] = {m_setButton,       m_cancelButton,        m_subfoldersBox, m_promptsBox,     m_autoDeleteBox,
                        m_logCreationsBox, m_logModificationsBox, m_logRenamesBox, m_logDeletionsBox};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // Design states: everything ticked but the automatic deletion.
    for (QCheckBox* box :
         {m_subfoldersBox, m_promptsBox, m_logCreationsBox, m_logModificationsBox, m_logRenamesBox, m_logDeletionsBox})
        box->setChecked(true);
    m_autoDeleteBox->setChecked(false);

    connect(m_setButton, &QPushButton::clicked, this, &SettingsDialog::applyAndSave);
    connect(m_cancelButton, &QPushButton::clicked, this, &QWidget::close);

    showOptions();
}

void SettingsDialog::showOptions()
{
    // Each field is tested for the one value that flips its box, so hand-edited values such as 2
    // leave the box at its "on" reading.
    m_subfoldersBox->setChecked(MonitorOptions.notreefiles != 1);
    m_promptsBox->setChecked(MonitorOptions.ifsound != 1);
    m_autoDeleteBox->setChecked(MonitorOptions.ifadel == 1);
    m_logCreationsBox->setChecked(MonitorOptions.ifnew != 1);
    m_logModificationsBox->setChecked(MonitorOptions.ifmod != 1);
    m_logRenamesBox->setChecked(MonitorOptions.ifrn != 1);
    m_logDeletionsBox->setChecked(MonitorOptions.ifdel != 1);
}

void SettingsDialog::applyAndSave()
{
    // A watcher whose setting already matches leaves its watch as it is.
    const bool subTree = m_subfoldersBox->isChecked();
    for (TFileSystemWatcher* watcher : {m_watcher1, m_watcher2})
        if (watcher)
            watcher->setWatchSubTree(subTree);
    MonitorOptions.notreefiles = subTree ? 0 : 1;
    MonitorOptions.ifsound = m_promptsBox->isChecked() ? 0 : 1;
    MonitorOptions.ifadel = m_autoDeleteBox->isChecked() ? 1 : 0;
    MonitorOptions.ifnew = m_logCreationsBox->isChecked() ? 0 : 1;
    MonitorOptions.ifmod = m_logModificationsBox->isChecked() ? 0 : 1;
    MonitorOptions.ifrn = m_logRenamesBox->isChecked() ? 0 : 1;
    MonitorOptions.ifdel = m_logDeletionsBox->isChecked() ? 0 : 1;

    try {
        IniOptions.SaveToFile(settingsFilePath());
    } catch (const std::exception& e) {
        // The choices above stay in effect; the dialog stays open so the user sees what failed.
        showErrorBox(QString::fromLocal8Bit(e.what()));
        return;
    }
    close();
}
