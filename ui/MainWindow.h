#pragma once
// The main window: the two path fields with their pickers, the start/stop button, the change log and
// the command buttons, the two folder watchers, the tray icon with its menu.
//
// Every control keeps its component name as its object name (Button1, Memo1, Edit1, …): the style
// sheet and the tests find the controls by it. docs/architecture.md maps those names to the members.

#include "settings/MonitorSettings.h"
#include "watcher/FileSystemWatcherTypes.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <utility>

class ChangeStore;
class ChangesWindow;
class FolderPicker;
class LogView;
class QFileDialog;
class QLineEdit;
class QPushButton;
class QSystemTrayIcon;
class TFileSystemWatcher;
class TrayMinimizer;
class SelfCheck;
class SoundOutput;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Creates every control and component with its settings, shows the tray icon, checks the
    // program's own file and loads the settings. The window stays hidden.
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The watchers of the two path fields (object names FileSystemWatcher1 and FileSystemWatcher2).
    TFileSystemWatcher* watcher1() const { return m_watcher1; }
    TFileSystemWatcher* watcher2() const { return m_watcher2; }
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    // Every change and notice logged, from which the log view draws its lines.
    ChangeStore* changes() const { return m_changes; }

    // Plays the voice prompts; stop it (shutdown) before leaving main.
    SoundOutput* promptPlayer() const { return m_promptPlayer; }
    // What a change's prompt is handed to; at first the prompt player. Replaceable, so that tests
    // can see which prompt was asked for.
    using PromptHandler = std::function<void(const unsigned char* image)>;
    const PromptHandler& promptHandler() const { return m_promptHandler; }
    void setPromptHandler(PromptHandler handler) { m_promptHandler = std::move(handler); }

    // Brings the program back from the tray ("还原" in the tray menu); the settings dialog and help
    // window join it as they are made.
    void setTrayMinimizer(TrayMinimizer* minimizer) { m_trayMinimizer = minimizer; }

    // True once the window has been closed: the program ends (also when it happens during creation).
    bool isClosed() const { return m_closed; }

    // Whether the program is off the taskbar: while its tray icon is shown in a tray.
    bool isOffTaskbar() const;

    // The settings in effect: loaded at start, changed by the start/stop button and the settings
    // dialog, which also save them.
    const MonitorSettings& settings() const { return m_settings; }

signals:
    // The window has closed: the program ends.
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The parts, in the order the constructor makes them.
    void buildControls();
    void buildWatchers();
    void buildTray();
    void loadSettings();

    // The command buttons, the tray menu and the self-check.
    void toggleWatching();
    void browseFolder(int field);
    void saveLog();
    // 清空记录: the log and every change kept.
    void clearLog();
    void showSettings();
    void showHelp();
    // The changes window, in front, its path filter focused: Ctrl+F, the log's context menu and the
    // tray menu.
    void showChangesWindow();
    void restoreFromTray();
    // The watchers' setup progress, in the start/stop button's tooltip.
    void showSetupProgress();

    // The settings dialog's choice: the subfolder switch to both watchers, every switch into the
    // settings, and the file saved. False when the save failed (the error box has said so).
    bool applyChosen(const MonitorSwitches& chosen);

    // The one routine behind both watchers' change handlers: logs, prompts and removes as the
    // settings say.
    void routeChange(TFileSystemWatcher* source, TFileOperation op, const std::string& name1, const std::string& name2);
    // Both watchers inactive and deaf to changes still on their way; for good.
    void stopWatchers();

    // Made on first use: file dialogs are most of what a start would cost, and many runs never open
    // one. The save dialog opens first on the current directory at start.
    FolderPicker* folderPicker(int field);
    QFileDialog* saveDialog();
    // The settings dialog and the help window, made when first shown (g_settingsDialog, g_helpWindow):
    // laying out their captions would cost every start some milliseconds for windows most runs never
    // open. The dialog copies the switches into its boxes as it is made; only its own choice
    // changes them after start, so it shows what it would have shown had it been made then.
    QWidget* settingsDialog();
    QWidget* helpWindow();
    // Made on first use, like the help window; it lives as long as this window.
    ChangesWindow* changesWindow();
    void addToTray(QWidget* window);

    ChangeStore* m_changes = nullptr;
    std::unique_ptr<ChangesWindow> m_changesWindow;
    LogView* m_logView = nullptr;             // Memo1
    QPushButton* m_startStopButton = nullptr; // Button1; its caption alone holds the watch's state
    QLineEdit* m_pathEdit1 = nullptr;         // Edit1
    QLineEdit* m_pathEdit2 = nullptr;         // Edit2
    TFileSystemWatcher* m_watcher1 = nullptr; // FileSystemWatcher1, watches Edit1's folder
    TFileSystemWatcher* m_watcher2 = nullptr; // FileSystemWatcher2, watches Edit2's folder
    QSystemTrayIcon* m_trayIcon = nullptr;    // RzTrayIcon1
    FolderPicker* m_folderPickers[2] = {};    // RzSelectFolderDialog1, RzSelectFolderDialog2
    QFileDialog* m_saveDialog = nullptr;      // SaveDialog1
    QString m_saveDialogStart;
    SelfCheck* m_selfCheck = nullptr; // SelfAV1
    SoundOutput* m_promptPlayer = nullptr;
    PromptHandler m_promptHandler;
    TrayMinimizer* m_trayMinimizer = nullptr;
    MonitorSettings m_settings;
    bool m_closed = false;
};
