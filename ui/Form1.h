#pragma once
// The main window: the two path fields with their pickers, the start/stop button, the change log and
// the command buttons, the two folder watchers, the tray icon with its menu.

#include "log/LogFormat.h"
#include "watcher/FileSystemWatcherTypes.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

class QAction;
class QFileDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class TFileSystemWatcher;
class TRzSelectFolderDialog;
class TSelfAV;
class TSoundOutput;
class TTaskbarHint;
class TTrayMinimizer;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Creates every control and component with its settings, shows the tray icon, checks the
    // program's own file and runs FormCreate. The window stays hidden.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    QPlainTextEdit* Memo1;
    TFileSystemWatcher* FileSystemWatcher1;
    QPushButton* Button1;
    QLabel* Label1;
    QLineEdit* Edit1;
    QPushButton* Button2;
    QLabel* Label2;
    QLineEdit* Edit2;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QPushButton* Button6;
    TFileSystemWatcher* FileSystemWatcher2;
    QPushButton* Button7;
    QPushButton* Button8;
    QSystemTrayIcon* RzTrayIcon1;
    QMenu* PopupMenu1;
    QAction* N1;
    QAction* N2;
    QAction* N3;
    TSelfAV* SelfAV1;

    // Plays the voice prompts; stop it (shutdown) before leaving main.
    TSoundOutput* PromptPlayer;
    // Hands a prompt to PromptPlayer. Replaceable, so that tests can see which prompt was asked for.
    std::function<void(const unsigned char* image)> PlayPrompt;
    // Brings the program back from the tray (N2Click); set by main once all windows exist.
    TTrayMinimizer* TrayMinimizer = nullptr;

    // Log lines reach Memo1 in steps, shortly after they are logged, so that a burst of changes costs
    // one insertion rather than one per line. FlushLog moves what is waiting into Memo1 now: the
    // memo's own input, clearing and saving call it first.
    void FlushLog();
    // Appends `lines` (one or more lines, without a final line break) to the log.
    void AppendLog(const QString& lines);

    // The folder pickers of the two path fields and the log's save dialog, made on first use: file
    // dialogs are most of what a start would cost, and many runs never open one. The save dialog
    // opens first on the current directory at start.
    TRzSelectFolderDialog* RzSelectFolderDialog1();
    TRzSelectFolderDialog* RzSelectFolderDialog2();
    QFileDialog* SaveDialog1();

    // True once the window has been closed: the program ends (also when it happens during creation).
    bool Closed() const { return FClosed; }

    // Whether the program is off the taskbar: while its tray icon is shown in a tray.
    bool OffTaskbar() const;

    void FileSystemWatcher1Change(TFileOperation FileOperation, const std::string& FileName1,
                                  const std::string& FileName2);
    void Button1Click();
    void FormCreate();
    void Edit2Click();
    void Edit1Click();
    void Button2Click();
    void Button3Click();
    void Button6Click();
    void FileSystemWatcher2Change(TFileOperation FileOperation, const std::string& FileName1,
                                  const std::string& FileName2);
    void Memo1DblClick();
    void Button8Click();
    void Button7Click();
    void Button5Click();
    void Button4Click();
    void N1Click();
    void N2Click();
    void N3Click();
    void SelfAV1CRCError();

signals:
    // The window has closed: the program ends.
    void Terminated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The one routine behind both watchers' handlers.
    void WatcherChange(TFileSystemWatcher* source, TFileOperation op, const std::string& name1,
                       const std::string& name2);
    void ClearLog();
    // Both watchers inactive and deaf to changes still on their way; for good.
    void StopWatchers();

    TLogStamp FStamp;
    QString FPendingLog;
    QTimer FFlushTimer;
    TTaskbarHint* FTaskbarHint = nullptr;
    bool FClosed = false;
    TRzSelectFolderDialog* m_folderPicker1 = nullptr;
    TRzSelectFolderDialog* m_folderPicker2 = nullptr;
    QFileDialog* m_saveDialog = nullptr;
    QString m_saveDialogStart;
};
