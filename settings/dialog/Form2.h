#pragma once
// The settings dialog: which kinds of change are logged, voice prompts, subfolders and the automatic
// deletion of new files. Created once after the main window; shown modeless; closing only hides it.

#include <QWidget>

class QCheckBox;
class QPushButton;
class TFileSystemWatcher;

class TForm2 : public QWidget {
    Q_OBJECT
public:
    // The two watchers are the main window's; their WatchSubTree follows the subfolder box on "设置".
    // FormCreate runs here, so MonitorOptions must already hold the loaded settings.
    TForm2(TFileSystemWatcher* w1, TFileSystemWatcher* w2, QWidget* parent = nullptr);

    QPushButton* Button1; // "设置"
    QPushButton* Button2; // "取消"
    QCheckBox* CheckBox1; // 监视子目录        <- notreefiles
    QCheckBox* CheckBox2; // 语音提示          <- ifsound
    QCheckBox* CheckBox3; // 自动删除新建文件  <- ifadel
    QCheckBox* CheckBox4; // 新建              <- ifnew
    QCheckBox* CheckBox5; // 修改              <- ifmod
    QCheckBox* CheckBox6; // 改名              <- ifrn
    QCheckBox* CheckBox7; // 删除              <- ifdel

    // Copies the seven integer settings into the boxes; runs once, from the constructor.
    void FormCreate();
    // Stores the boxes into MonitorOptions, applies the subfolder choice to both watchers, saves the
    // settings file and hides the dialog; a failed save shows the error box and keeps it open.
    void Button1Click();
    // Hides the dialog and touches nothing else.
    void Button2Click();

private:
    TFileSystemWatcher* FWatcher1;
    TFileSystemWatcher* FWatcher2;
};
