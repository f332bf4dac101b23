#pragma once
// The settings dialog: which kinds of change are logged, voice prompts, subfolders and the automatic
// deletion of new files. Made once by the main window; shown modeless; closing only hides it.

#include "settings/MonitorSettings.h"

#include <QWidget>

class QCheckBox;
class QPushButton;

class SettingsDialog : public QWidget {
    Q_OBJECT
public:
    // The boxes show `shown` from here on; nothing fills them again.
    explicit SettingsDialog(const MonitorSwitches& shown, QWidget* parent = nullptr);

    // What the boxes show now, each switch plainly on or off.
    MonitorSwitches chosenSwitches() const;

signals:
    // "设置" was pressed: the boxes' choice. The receiver applies and saves it, and hides the dialog
    // once the save has worked; after a failed save the dialog stays open.
    void chosen(const MonitorSwitches& switches);

private:
    void showSwitches(const MonitorSwitches& shown);

    // Object names, which the style sheet and the tests use, in the comments.
    QPushButton* m_setButton;         // Button1 "设置"
    QPushButton* m_cancelButton;      // Button2 "取消": hides the dialog and touches nothing else
    QCheckBox* m_subfoldersBox;       // CheckBox1 监视子目录        <- watchSubfolders
    QCheckBox* m_promptsBox;          // CheckBox2 语音提示          <- promptsOn
    QCheckBox* m_autoDeleteBox;       // CheckBox3 自动删除新建文件  <- deleteNew
    QCheckBox* m_logCreationsBox;     // CheckBox4 新建              <- logCreations
    QCheckBox* m_logModificationsBox; // CheckBox5 修改              <- logModifications
    QCheckBox* m_logRenamesBox;       // CheckBox6 改名              <- logRenames
    QCheckBox* m_logDeletionsBox;     // CheckBox7 删除              <- logDeletions
    QCheckBox* m_namesProgramsBox;    // CheckBox8 进程              <- namePrograms
};
