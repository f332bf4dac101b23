#pragma once
// The settings dialog: which kinds of change are logged, voice prompts, subfolders and the automatic
// deletion of new files. Created once after the main window; shown modeless; closing only hides it.

#include <QWidget>

class QCheckBox;
class QPushButton;
class TFileSystemWatcher;

class SettingsDialog : public QWidget {
    Q_OBJECT
public:
    // The two watchers are the main window's; their WatchSubTree follows the subfolder box on "设置".
    // The boxes are read from MonitorOptions here, so it must already hold the loaded settings.
    SettingsDialog(TFileSystemWatcher* watcher1, TFileSystemWatcher* watcher2, QWidget* parent = nullptr);

private:
    // Copies the seven integer settings into the boxes; runs once, from the constructor.
    void showOptions();
    // "设置": stores the boxes into MonitorOptions, applies the subfolder choice to both watchers,
    // saves the settings file and hides the dialog; a failed save shows the error box and keeps it open.
    void applyAndSave();

    TFileSystemWatcher* m_watcher1;
    TFileSystemWatcher* m_watcher2;

    // Object names, which the style sheet and the tests use, in the comments.
    QPushButton* m_setButton;         // Button1 "设置"
    QPushButton* m_cancelButton;      // Button2 "取消": hides the dialog and touches nothing else
    QCheckBox* m_subfoldersBox;       // CheckBox1 监视子目录        <- notreefiles
    QCheckBox* m_promptsBox;          // CheckBox2 语音提示          <- ifsound
    QCheckBox* m_autoDeleteBox;       // CheckBox3 自动删除新建文件  <- ifadel
    QCheckBox* m_logCreationsBox;     // CheckBox4 新建              <- ifnew
    QCheckBox* m_logModificationsBox; // CheckBox5 修改              <- ifmod
    QCheckBox* m_logRenamesBox;       // CheckBox6 改名              <- ifrn
    QCheckBox* m_logDeletionsBox;     // CheckBox7 删除              <- ifdel
};
