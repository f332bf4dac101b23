#include "ui/MainWindow.h"

#include "changes/ChangeStore.h"
#include "platform/CurrentDirectory.h"
#include "platform/SafeRemove.h"
#include "platform/SoundOutput.h"
#include "platform/selfcheck/SelfCheck.h"
#include "resources/Resources.h"
#include "settings/Settings.h"
#include "settings/dialog/SettingsDialog.h"
#include "ui/FolderPicker.h"
#include "ui/Globals.h"
#include "ui/HelpWindow.h"
#include "ui/LocalText.h"
#include "ui/LogView.h"
#include "ui/SaveLog.h"
#include "ui/TaskbarHint.h"
#include "ui/TrayMinimizer.h"
#include "ui/changes/ChangesWindow.h"
#include "watcher/FileSystemWatcher.h"
#include "widgets/Messages.h"
#include "widgets/ProgramLook.h"
#include "widgets/WindowLook.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QToolTip>

#include <exception>
#include <iterator>

namespace {

template <class Control>
Control* place(Control* control, const char* objectName, int left, int top, int width, int height)
{
    control->setObjectName(QString::fromLatin1(objectName));
    control->setGeometry(left, top, width, height);
    return control;
}

const QString IdleCaption = QStringLiteral("开始监视");
const QString WatchingCaption = QStringLiteral("停止监视");

// Shows a window of the program and brings it forward, also out of a minimised state: while the
// program is off the taskbar, a minimised window has no other way back.
void showToFront(QWidget* w)
{
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, ProgramWindowFlags)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quiverel精灵 V1.0 "));
    setUpProgramWindow(this, QSize(456, 265), QPoint(442, 164));
    setWindowIcon(programIcon());

    // Before the log view, which draws from it.
    m_changes = new ChangeStore(this);
    buildControls();
    buildWatchers();
    buildTray();

    m_selfCheck = new SelfCheck(this);
    m_selfCheck->setObjectName(QStringLiteral("SelfAV1"));
    connect(m_selfCheck, &SelfCheck::sealBroken, this, &QWidget::close);
    m_selfCheck->check();

    m_promptPlayer = createSoundOutput(this, m_selfCheck);
    m_promptHandler = [player = m_promptPlayer](const unsigned char* image) { player->play(image); };

    loadSettings();
}

MainWindow::~MainWindow()
{
    // No change may reach this window while its parts are being taken down.
    stopWatchers();
    // The views of the store go before it does (the store, made first, would go first).
    m_changesWindow.reset();
    delete m_logView;
    m_logView = nullptr;
}

void MainWindow::buildControls()
{
    // In creation order.
    place(new QLabel(QStringLiteral("监视路径1"), this), "Label1", 8, 12, 65, 13);
    place(new QLabel(QStringLiteral("监视路径2"), this), "Label2", 8, 36, 65, 13);
    m_logView = place(new LogView(m_changes, this), "Memo1", 8, 56, 369, 161);
    m_logView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_logView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_startStopButton = place(new QPushButton(IdleCaption, this), "Button1", 384, 144, 65, 25);
    m_pathEdit1 = place(new QLineEdit(this), "Edit1", 72, 8, 249, 21);
    auto* browse1 = place(new QPushButton(QStringLiteral("浏览"), this), "Button2", 328, 8, 49, 20);
    m_pathEdit2 = place(new QLineEdit(this), "Edit2", 72, 32, 249, 21);
    auto* browse2 = place(new QPushButton(QStringLiteral("浏览"), this), "Button3", 328, 33, 49, 20);
    auto* help = place(new QPushButton(QStringLiteral("帮助"), this), "Button4", 384, 32, 65, 25);
    auto* settings = place(new QPushButton(QStringLiteral("监视设置"), this), "Button5", 384, 88, 65, 25);
    auto* exit = place(new QPushButton(QStringLiteral("退出"), this), "Button6", 384, 208, 65, 25);
    auto* save = place(new QPushButton(QStringLiteral("保存记录"), this), "Button7", 304, 219, 72, 21);
    auto* clear = place(new QPushButton(QStringLiteral("清空记录"), this), "Button8", 216, 219, 72, 21);

    // Tab order: the log first, so it holds the focus when the window first shows.
    QWidget* order[] = {m_logView, m_startStopButton, m_pathEdit1, browse1, m_pathEdit2, browse2,
                        help,      settings,          exit,        save,    clear};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    m_logView->setFocus();

    connect(m_startStopButton, &QPushButton::clicked, this, &MainWindow::toggleWatching);
    connect(browse1, &QPushButton::clicked, this, [this] { browseFolder(1); });
    connect(browse2, &QPushButton::clicked, this, [this] { browseFolder(2); });
    connect(help, &QPushButton::clicked, this, &MainWindow::showHelp);
    connect(settings, &QPushButton::clicked, this, &MainWindow::showSettings);
    connect(exit, &QPushButton::clicked, this, &QWidget::close);
    connect(save, &QPushButton::clicked, this, &MainWindow::saveLog);
    connect(clear, &QPushButton::clicked, this, &MainWindow::clearLog);
    // The changes window: from the log's context menu, and Ctrl+F anywhere in this window.
    connect(m_logView, &LogView::changesWindowRequested, this, &MainWindow::showChangesWindow);
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, &MainWindow::showChangesWindow);
    // Clicks in the path fields and the log's double click have no signal of their own.
    m_pathEdit1->installEventFilter(this);
    m_pathEdit2->installEventFilter(this);
    m_logView->viewport()->installEventFilter(this);
}

void MainWindow::buildWatchers()
{
    const TNotifyFilters filters{nfFileNameChange, nfDirNameChange, nfWriteChange};
    m_watcher1 = new TFileSystemWatcher(this);
    m_watcher1->setObjectName(QStringLiteral("FileSystemWatcher1"));
    m_watcher2 = new TFileSystemWatcher(this);
    m_watcher2->setObjectName(QStringLiteral("FileSystemWatcher2"));
    for (TFileSystemWatcher* watcher : {m_watcher1, m_watcher2}) {
        const std::uint8_t which = watcher == m_watcher1 ? 1 : 2;
        watcher->setWatchSubTree(true);
        watcher->setNotifyFilters(filters);
        watcher->setOnChange([this, watcher](TFileOperation op, const std::string& name1, const std::string& name2) {
            routeChange(watcher, op, name1, name2);
        });
        connect(watcher, &TFileSystemWatcher::setupProgress, this, &MainWindow::showSetupProgress);
        // A watch that ended by itself says so in the log, as lost changes do; no message box.
        connect(watcher, &TFileSystemWatcher::stopped, this, [this, which](const std::string& folder) {
            m_changes->add({.utcMSecs = QDateTime::currentMSecsSinceEpoch(),
                            .kind = RecordKind::Stopped,
                            .watcher = which,
                            .name1 = folder,
                            .name2 = {},
                            .program = nullptr,
                            .own = false});
        });
    }
}

void MainWindow::buildTray()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("PopupMenu1"));
    QAction* about = menu->addAction(QStringLiteral("关于我们"));
    about->setObjectName(QStringLiteral("N1"));
    QAction* restore = menu->addAction(QStringLiteral("还原"));
    restore->setObjectName(QStringLiteral("N2"));
    QAction* changes = menu->addAction(QStringLiteral("变化记录"));
    changes->setObjectName(QStringLiteral("ChangesMenuItem"));
    QAction* exit = menu->addAction(QStringLiteral("退出"));
    exit->setObjectName(QStringLiteral("N3"));
    connect(about, &QAction::triggered, this, &MainWindow::showHelp);
    connect(changes, &QAction::triggered, this, &MainWindow::showChangesWindow);
    connect(restore, &QAction::triggered, this, &MainWindow::restoreFromTray);
    connect(exit, &QAction::triggered, this, &QWidget::close);

    // The tray icon is shown before the window is; while it is, the program stays off the taskbar.
    m_trayIcon = new QSystemTrayIcon(windowIcon(), this);
    m_trayIcon->setObjectName(QStringLiteral("RzTrayIcon1"));
    m_trayIcon->setToolTip(QStringLiteral("Quiverel精灵V1.0"));
    m_trayIcon->setContextMenu(menu);
    m_trayIcon->show();
    new TaskbarHint([this] { return isOffTaskbar(); }, this);
}

void MainWindow::loadSettings()
{
    // The four prompts, straight from the program image.
    g_promptSounds.added = QuiverelResources::image(QStringLiteral(":/WAVE/NEW"));
    g_promptSounds.modified = QuiverelResources::image(QStringLiteral(":/WAVE/MOD"));
    g_promptSounds.renamed = QuiverelResources::image(QStringLiteral(":/WAVE/RN"));
    g_promptSounds.removed = QuiverelResources::image(QStringLiteral(":/WAVE/SDEL"));

    m_saveDialogStart = fromLocalBytes(currentDirectory());

    try {
        m_settings = loadMonitorSettings(settingsFilePath());
    } catch (const std::exception& e) {
        showErrorBox(QString::fromLocal8Bit(e.what()));
    }
    if (!m_settings.switches.watchSubfolders.isOn()) {
        m_watcher1->setWatchSubTree(false);
        m_watcher2->setWatchSubTree(false);
    }
    m_watcher1->setNamePrograms(m_settings.switches.namePrograms.isOn());
    m_watcher2->setNamePrograms(m_settings.switches.namePrograms.isOn());
    m_pathEdit1->setText(m_settings.folder1.empty() ? fromLocalBytes(currentDirectory())
                                                    : fromLocalBytes(m_settings.folder1));
    m_pathEdit2->setText(fromLocalBytes(m_settings.folder2));
}

void MainWindow::stopWatchers()
{
    m_watcher1->setOnChange({});
    m_watcher2->setOnChange({});
    m_watcher1->setActived(false);
    m_watcher2->setActived(false);
}

FolderPicker* MainWindow::folderPicker(int field)
{
    Q_ASSERT(field == 1 || field == 2);
    FolderPicker*& picker = m_folderPickers[field - 1];
    if (!picker) {
        picker = new FolderPicker(this);
        picker->setObjectName(field == 1 ? QStringLiteral("RzSelectFolderDialog1")
                                         : QStringLiteral("RzSelectFolderDialog2"));
    }
    return picker;
}

QFileDialog* MainWindow::saveDialog()
{
    if (!m_saveDialog) {
        m_saveDialog = new QFileDialog(this);
        m_saveDialog->setObjectName(QStringLiteral("SaveDialog1"));
        m_saveDialog->setOption(QFileDialog::DontUseNativeDialog);
        m_saveDialog->setAcceptMode(QFileDialog::AcceptSave);
        m_saveDialog->setFileMode(QFileDialog::AnyFile);
        m_saveDialog->setDefaultSuffix(QStringLiteral("txt"));
        m_saveDialog->setNameFilter(QStringLiteral("*.txt"));
        m_saveDialog->setOption(QFileDialog::DontConfirmOverwrite);
        m_saveDialog->setDirectory(m_saveDialogStart);
    }
    return m_saveDialog;
}

bool MainWindow::isOffTaskbar() const
{
    return m_trayIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::toggleWatching()
{
    try {
        m_settings.folder1 = toLocalBytes(m_pathEdit1->text());
        m_settings.folder2 = toLocalBytes(m_pathEdit2->text());
        // Saved at every press, before anything is checked.
        saveMonitorSettings(settingsFilePath(), m_settings);

        if (m_pathEdit1->text().isEmpty() && m_pathEdit2->text().isEmpty()) {
            showMessage(QStringLiteral("请选择监视路径!"));
            return;
        }
        // The caption alone holds the state of the watch.
        if (m_startStopButton->text() == IdleCaption) {
            m_watcher1->setWatchedDir(m_settings.folder1);
            m_watcher2->setWatchedDir(m_settings.folder2);
            if (!m_pathEdit1->text().isEmpty())
                m_watcher1->setActived(true);
            if (!m_pathEdit2->text().isEmpty())
                m_watcher2->setActived(true);
            m_startStopButton->setText(WatchingCaption);
        } else {
            m_watcher1->setActived(false);
            m_watcher2->setActived(false);
            m_startStopButton->setText(IdleCaption);
        }
        showSetupProgress();
    } catch (const std::exception& e) {
        showErrorBox(QString::fromLocal8Bit(e.what()));
    }
}

// The start/stop button's tooltip tells how far watching has got: its caption must stay 开始监视 or
// 停止监视 (it holds the watch's state, and people and scripts read it), and the window keeps its
// layout and caption. Empty while nothing is watched.
void MainWindow::showSetupProgress()
{
    qint64 folders = 0;
    bool any = false;
    bool done = true;
    for (const TFileSystemWatcher* watcher : {m_watcher1, m_watcher2}) {
        if (!watcher->Actived() || !watcher->hasWorker())
            continue;
        any = true;
        folders += watcher->foldersWatched();
        done = done && watcher->setupDone();
    }
    QString tip;
    if (any && done)
        tip = QStringLiteral("正在监视 %1 个文件夹").arg(folders);
    else if (any)
        tip = QStringLiteral("正在准备监视: 已监视 %1 个文件夹…").arg(folders);
    if (tip == m_startStopButton->toolTip())
        return;
    m_startStopButton->setToolTip(tip);
    // A tooltip on show follows; setToolTip alone would change only the next one.
    if (QToolTip::isVisible() && m_startStopButton->underMouse())
        QToolTip::showText(QCursor::pos(), tip, m_startStopButton);
}

void MainWindow::browseFolder(int field)
{
    FolderPicker* picker = folderPicker(field);
    // A cancelled picker leaves the field as it was.
    if (picker->choose())
        (field == 1 ? m_pathEdit1 : m_pathEdit2)->setText(picker->chosenFolder());
}

void MainWindow::routeChange(TFileSystemWatcher* source, TFileOperation op, const std::string& name1,
                             const std::string& name2)
{
    Q_ASSERT(source == m_watcher1 || source == m_watcher2);
    // The settings are read afresh for every change.
    const MonitorSwitches& s = m_settings.switches;
    ChangeStore::Change change{.utcMSecs = QDateTime::currentMSecsSinceEpoch(),
                               .kind = RecordKind(op),
                               .watcher = std::uint8_t(source == m_watcher1 ? 1 : 2),
                               .name1 = name1,
                               .name2 = name2,
                               .program = nullptr,
                               .own = false};
    const Switch* logged = nullptr;
    const unsigned char* prompt = nullptr;
    switch (op) {
    case foAdded:
        logged = &s.logCreations;
        prompt = g_promptSounds.added;
        break;
    case foRemoved:
        logged = &s.logDeletions;
        prompt = g_promptSounds.removed;
        break;
    case foModified:
        logged = &s.logModifications;
        prompt = g_promptSounds.modified;
        break;
    case foRenamed:
        logged = &s.logRenames;
        prompt = g_promptSounds.renamed;
        break;
    case foOverflow:
    case foLeftOut:
    case foNotShown:
    case foProgramsUnnamed:
        // Lost changes, folders left out of the watch, changes the user may not see and programs
        // that cannot be named are always worth a line, and not a prompt: nothing goes missing
        // without a word.
        m_changes->add(change);
        return;
    default:
        return;
    }
    if (!logged->isOn())
        return;
    if (source->namesPrograms()) {
        // The line then names the program behind the change, and marks this program's own.
        change.program = &source->currentProgram();
        change.own = change.program->pid == QCoreApplication::applicationPid();
    }
    m_changes->add(change);
    if (m_settings.playsPrompts() && m_promptHandler)
        m_promptHandler(prompt);
    if (op == foAdded && s.deleteNew.isOn())
        removeNewEntry(source->WatchedDir(), name1);
}

void MainWindow::saveLog()
{
    SaveMemoToFile(this, m_logView, saveDialog());
}

void MainWindow::clearLog()
{
    // The view empties itself when the store says it is cleared.
    m_changes->clear();
}

QWidget* MainWindow::settingsDialog()
{
    if (!g_settingsDialog) {
        SettingsDialog* dialog = new SettingsDialog(m_settings.switches);
        g_settingsDialog = dialog;
        connect(dialog, &SettingsDialog::chosen, this, [this, dialog](const MonitorSwitches& chosen) {
            if (applyChosen(chosen))
                dialog->close();
        });
        addToTray(dialog);
    }
    return g_settingsDialog;
}

bool MainWindow::applyChosen(const MonitorSwitches& chosen)
{
    // A watcher whose setting already matches leaves its watch as it is.
    const bool subTree = chosen.watchSubfolders.isOn();
    m_watcher1->setWatchSubTree(subTree);
    m_watcher2->setWatchSubTree(subTree);
    m_watcher1->setNamePrograms(chosen.namePrograms.isOn());
    m_watcher2->setNamePrograms(chosen.namePrograms.isOn());
    m_settings.switches = chosen;
    try {
        saveMonitorSettings(settingsFilePath(), m_settings);
    } catch (const std::exception& e) {
        // The choice stays in effect; the dialog stays open so the user sees what failed.
        showErrorBox(QString::fromLocal8Bit(e.what()));
        return false;
    }
    return true;
}

ChangesWindow* MainWindow::changesWindow()
{
    if (!m_changesWindow) {
#ifdef _WIN32
        constexpr bool showPrograms = false; // the system names no program behind a change
#else
        constexpr bool showPrograms = true;
#endif
        m_changesWindow = std::make_unique<ChangesWindow>(m_changes, showPrograms);
        addToTray(m_changesWindow.get());
    }
    return m_changesWindow.get();
}

void MainWindow::showChangesWindow()
{
    changesWindow()->showForFilter();
}

QWidget* MainWindow::helpWindow()
{
    if (!g_helpWindow) {
        g_helpWindow = new HelpWindow;
        addToTray(g_helpWindow);
    }
    return g_helpWindow;
}

void MainWindow::addToTray(QWidget* window)
{
    if (m_trayMinimizer)
        m_trayMinimizer->addWindow(window);
}

void MainWindow::showSettings()
{
    showToFront(settingsDialog());
}

void MainWindow::showHelp()
{
    showToFront(helpWindow());
}

void MainWindow::restoreFromTray()
{
    if (m_trayMinimizer)
        m_trayMinimizer->restore();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Once the user has chosen to leave, nothing more may happen: the rest of the shutdown runs the
    // event loop (the prompt player's settle), and a watcher still active then would go on logging
    // and, with deleteNew, deleting.
    stopWatchers();
    m_closed = true;
    event->accept();
    emit closed();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((watched == m_pathEdit1 || watched == m_pathEdit2) && type == QEvent::MouseButtonRelease) {
        // A left click in a path field empties it.
        auto* me = static_cast<QMouseEvent*>(event);
        auto* edit = static_cast<QLineEdit*>(watched);
        if (me->button() == Qt::LeftButton && edit->rect().contains(me->position().toPoint()))
            edit->clear();
    } else if (watched == m_logView->viewport() && type == QEvent::MouseButtonDblClick &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // A double click in the log clears it.
        clearLog();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
