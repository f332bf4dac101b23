/*
 * Builds the settings window, fills its eight boxes from a MonitorSwitches value once in the
 * constructor, and on "设置" reads the boxes back into a MonitorSwitches that it emits through
 * chosen. The dialog never saves or closes itself on "设置"; that is left to the receiver of chosen.
 * "取消" only closes the window.
 */
#include "settings/dialog/SettingsDialog.h"

#include "widgets/WindowLook.h"

#include <QCheckBox>
#include <QPushButton>

#include <iterator>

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

SettingsDialog::SettingsDialog(const MonitorSwitches& shown, QWidget* parent)
    : QWidget(parent, ProgramWindowFlags)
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
    // On Windows this box is hidden but still set by showSwitches and read by chosenSwitches, so
    // the loaded namePrograms state goes back unchanged.
    m_namesProgramsBox = makeBox(this, "CheckBox8", QStringLiteral("显示改动的进程(需管理员授权)"), 16, 99, 249);
#ifdef _WIN32
    // ReadDirectoryChangesW names no process.
    m_namesProgramsBox->hide();
#endif

    QWidget* order[] = {m_setButton,       m_cancelButton,    m_subfoldersBox,       m_promptsBox,
                        m_autoDeleteBox,   m_logCreationsBox, m_logModificationsBox, m_logRenamesBox,
                        m_logDeletionsBox, m_namesProgramsBox};
    // Starting at 1 chains each widget to the one before it: ten widgets, nine calls.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // Design states: everything ticked but the automatic deletion.
    for (QCheckBox* box :
         {m_subfoldersBox, m_promptsBox, m_logCreationsBox, m_logModificationsBox, m_logRenamesBox, m_logDeletionsBox})
        box->setChecked(true);
    // These states last only until showSwitches below sets every box from `shown`.
    m_autoDeleteBox->setChecked(false);

    // The boxes are read at the moment of the click, not when the dialog was built.
    connect(m_setButton, &QPushButton::clicked, this, [this] { emit chosen(chosenSwitches()); });
    connect(m_cancelButton, &QPushButton::clicked, this, &QWidget::close);

    // This runs last, so it overrides the design states above.
    showSwitches(shown);
}

void SettingsDialog::showSwitches(const MonitorSwitches& shown)
{
    // isOn() lets a hand-edited number show as the state it was read as: notreefiles=2 is not 1,
    // so it reads as on and the box is ticked.
    m_subfoldersBox->setChecked(shown.watchSubfolders.isOn());
    m_promptsBox->setChecked(shown.promptsOn.isOn());
    m_autoDeleteBox->setChecked(shown.deleteNew.isOn());
    m_logCreationsBox->setChecked(shown.logCreations.isOn());
    m_logModificationsBox->setChecked(shown.logModifications.isOn());
    m_logRenamesBox->setChecked(shown.logRenames.isOn());
    m_logDeletionsBox->setChecked(shown.logDeletions.isOn());
    m_namesProgramsBox->setChecked(shown.namePrograms.isOn());
}

MonitorSwitches SettingsDialog::chosenSwitches() const
{
    // Every switch is assigned from a plain bool, so none keeps a hand-edited number; once stored
    // and saved, each key goes back as 0 or 1.
    MonitorSwitches s;
    s.watchSubfolders = m_subfoldersBox->isChecked();
    s.promptsOn = m_promptsBox->isChecked();
    s.deleteNew = m_autoDeleteBox->isChecked();
    s.logCreations = m_logCreationsBox->isChecked();
    s.logModifications = m_logModificationsBox->isChecked();
    s.logRenames = m_logRenamesBox->isChecked();
    s.logDeletions = m_logDeletionsBox->isChecked();
    s.namePrograms = m_namesProgramsBox->isChecked();
    return s;
}
