// The main window on the offscreen platform: its controls, start-up with the settings file, watch
// control, the change handler's lines, prompts and removals, and the log commands.

#include "changes/ChangeLines.h"
#include "changes/ChangeStore.h"
#include "log/LogFormat.h"
#include "platform/SoundOutput.h"
#include "platform/selfcheck/SelfCheck.h"
#include "settings/MonitorSettings.h"
#include "settings/dialog/SettingsDialog.h"
#include "tests/support/Child.h"
#include "tests/support/ModalProbe.h"
#include "tests/support/WindowChecks.h"
#include "ui/Application.h"
#include "ui/FolderPicker.h"
#include "ui/Globals.h"
#include "ui/HelpWindow.h"
#include "ui/LogView.h"
#include "ui/MainWindow.h"
#include "ui/TrayMinimizer.h"
#include "ui/changes/ChangesModel.h"
#include "ui/changes/ChangesWindow.h"
#include "watcher/FileSystemWatcher.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QtEndian>

#include <memory>

namespace {

// Converts to the locale's 8-bit encoding as a std::string. The form's stored folders and the
// names handed to the watchers' handlers are compared in this form, and expected log text is
// decoded back with QString::fromLocal8Bit.
std::string local(const QString& s)
{
    return s.toLocal8Bit().toStdString();
}

// Returns the text "<missing>" when the file cannot be opened. An absent file therefore never
// compares equal to an empty one, which is what the "empty file" row of startUp needs.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Truncates or creates the file; QFile's destructor closes it. On a failed open, QVERIFY returns
// from this helper only, but QTest has already recorded the failure for the running test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Writes the settings file that the next window made here starts from: "key=value,key=value" (the
// seven integers, as a hand would write them).
void setOptions(const QString& options)
{
    // For example, "ifdel=1,ifmod=1" becomes "[saveconfig]\nifdel=1\nifmod=1\n", and an empty
    // string leaves only the header. The relative path lands in the per-test cwd that init
    // entered.
    QByteArray file = "[saveconfig]\n";
    for (const QString& item : options.split(u',', Qt::SkipEmptyParts)) {
        const QString key = item.section(u'=', 0, 0);
        // Only the seven keys listed are accepted. A data row with any other key fails here, with
        // that key as the message.
        QVERIFY2(QStringList({"notreefiles", "ifsound", "ifnew", "ifmod", "ifrn", "ifdel", "ifadel"}).contains(key),
                 qPrintable(key));
        file += item.toUtf8() + "\n";
    }
    writeFile("kelpocfg.ini", file);
}

// Hands a change to the window as its watcher `which` (1 or 2) reports one: through the handler the
// window gave that watcher.
void reportChange(const MainWindow& window, int which, TFileOperation op, const std::string& name1,
                  const std::string& name2)
{
    // Looks the watcher up by object name and calls the handler stored in its OnChange() directly
    // and synchronously. No file system event is involved, and the watcher need not be started.
    const char* name = which == 1 ? "FileSystemWatcher1" : "FileSystemWatcher2";
    child<TFileSystemWatcher>(&window, name)->OnChange()(op, name1, name2);
}

// Moves the lines still on their way into the log view.
void flushLog(const MainWindow& window)
{
    // Pushes pending lines into the memo without waiting for the event loop. Tests call it before
    // reading the memo's text.
    window.changes()->announceNow();
}

// The lines of the change logged last, as the log shows them.
QString lastLogged(const MainWindow& window)
{
    // Renders the newest record with a fresh LogStamp. Call it only after at least one change has
    // been added, since it indexes size() - 1.
    const ChangeStore& store = *window.changes();
    return recordLogText(store, ChangeStore::Index(store.size() - 1), LogStamp());
}

// Maps a prompt image to a label by pointer identity against the four g_promptSounds fields, not
// by content. The labels match the "prompt" column of change_data. If two fields held the same
// pointer, the first match in this order (added, removed, modified, renamed) would win.
QString promptName(const unsigned char* image)
{
    if (!image)
        return QStringLiteral("null");
    if (image == g_promptSounds.added)
        return QStringLiteral("new");
    if (image == g_promptSounds.removed)
        return QStringLiteral("sdel");
    if (image == g_promptSounds.modified)
        return QStringLiteral("mod");
    if (image == g_promptSounds.renamed)
        return QStringLiteral("rn");
    return QStringLiteral("other");
}

} // namespace

// A Qt Test class: QTEST_MAIN runs each private slot as a test function in declaration order, a
// slot's *_data partner supplies its rows, and init and cleanup bracket every run.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startSequence_data();
    void startSequence();
    void window();
    void controls_data();
    void controls();
    void tabOrder();
    void components();
    void alertSounds();

    void startUp_data();
    void startUp();

    void startStop_data();
    void startStop();
    void unwritableSettingsFile();
    void clickInFieldEmptiesIt_data();
    void clickInFieldEmptiesIt();
    void browse_data();
    void browse();

    void change_data();
    void change();
    void absentPromptStillAsked();
    void removalOfNewEntries_data();
    void removalOfNewEntries();
    void oneChangeIsItsLines_data();
    void oneChangeIsItsLines();
    void appendAfterUserText_data();
    void appendAfterUserText();
    void burstKeepsOrder();
    void typingLandsAfterLoggedLines();
    void lineToolTips();
    void clearing_data();
    void clearing();
    void saveReadsPendingLines();
    void saveIncludesLinesLoggedWhileDialogOpen();

    void showsOtherWindows();
    void opensTheChangesWindow_data();
    void opensTheChangesWindow();
    void endingThePrograms_data();
    void endingThePrograms();
    void restoreFromTray();

private:
    // Builds a window whose prompts are recorded in m_prompts.
    std::unique_ptr<MainWindow> makeForm();
    // Runs the handler of watcher 1 and checks that the memo then holds `prior` followed by
    // `expected`, where %S stands for the date and time of the line.
    void expectLogged(MainWindow& form, const std::function<void()>& act, const QString& expected);

    // Owns the per-test temporary directory. Resetting it removes the directory with its contents,
    // so cleanup must first leave it as the current directory.
    std::unique_ptr<QTemporaryDir> m_tmp;
    // The working directory found at init, restored in cleanup.
    QString m_home;
    // Folders that exist on disk, created fresh for each test, which rows refer to as "d1" and
    // "d2".
    QString m_dir1;
    QString m_dir2;
    // Prompt labels in the order the window asked for them, filled by the wrapper that makeForm
    // installs.
    QStringList m_prompts;
};

void TestMainWindow::initTestCase()
{
    // As main does first.
    initApplication();
}

void TestMainWindow::init()
{
    // Recorded before anything changes the current directory, so that cleanup can return to it.
    m_home = QDir::currentPath();
    m_tmp = std::make_unique<QTemporaryDir>();
    // isValid is false when the directory could not be created. In a fresh directory the first
    // setCurrent below fails, so the mkdir branch creates "cwd" and then enters it.
    QVERIFY(m_tmp->isValid());
    // The settings file lives in the current directory: each test has its own.
    QVERIFY(QDir::setCurrent(m_tmp->path() + "/cwd") ||
            (QDir(m_tmp->path()).mkdir("cwd") && QDir::setCurrent(m_tmp->path() + "/cwd")));
    // The watched folders sit beside "cwd", not inside it, so writing the settings file never adds
    // an entry to a watched folder.
    m_dir1 = m_tmp->path() + "/watched1";
    m_dir2 = m_tmp->path() + "/watched2";
    QVERIFY(QDir().mkpath(m_dir1));
    QVERIFY(QDir().mkpath(m_dir2));
    // Prompts recorded in an earlier test must not count in this one.
    m_prompts.clear();
}

void TestMainWindow::cleanup()
{
    // These globals may have been created by button presses or assigned directly by a test.
    // Deleting and nulling them lets the next test start without them, which startSequence checks.
    // Deleting a null pointer does nothing.
    delete g_settingsDialog;
    g_settingsDialog = nullptr;
    delete g_helpWindow;
    g_helpWindow = nullptr;
    // Restores the cwd before the temporary directory is removed, because the current directory
    // lies inside it.
    QDir::setCurrent(m_home);
    m_tmp.reset();
}

std::unique_ptr<MainWindow> TestMainWindow::makeForm()
{
    // Wraps the handler the form already had: it is captured by value as `play`, the label is
    // recorded, then the call is forwarded. The lambda captures `this`, so the form must not
    // outlive the test object; each test's unique_ptr ends first.
    auto form = std::make_unique<MainWindow>();
    // The real player is still asked; the test only writes down what for.
    form->setPromptHandler([this, play = form->promptHandler()](const unsigned char* image) {
        m_prompts << promptName(image);
        play(image);
    });
    return form;
}

void TestMainWindow::startSequence_data()
{
    // Only 1 turns subfolder watching off; 0 keeps it on.
    QTest::addColumn<int>("notreefiles");
    QTest::newRow("subfolders watched") << 0;
    QTest::newRow("subfolders not watched") << 1;
}

void TestMainWindow::startSequence()
{
    QFETCH(int, notreefiles);
    // Written before createForms because the main window reads its settings while it is being
    // made, as startUp shows.
    writeFile("kelpocfg.ini", "[saveconfig]\nnotreefiles=" + QByteArray::number(notreefiles) + "\n");
    // Both the display name and the quit-on-last-window setting come from initApplication, which
    // runs once in initTestCase.
    QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Quiverel程序"));
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    // Creates g_mainWindow only; the settings dialog and help window are made when first asked
    // for.
    createForms();
    // The main window exists and stays hidden until runForms shows it; the other two are made when
    // first asked for.
    QVERIFY(g_mainWindow && !g_mainWindow->isVisible());
    QVERIFY(!g_settingsDialog && !g_helpWindow);
    // With notreefiles=1 the first watcher has subtree watching off; with 0 it is on.
    QCOMPARE(child<TFileSystemWatcher>(g_mainWindow, "FileSystemWatcher1")->WatchSubTree(), notreefiles != 1);
    QVERIFY(g_mainWindow->findChild<TrayMinimizer*>());
    QVERIFY(child<QSystemTrayIcon>(g_mainWindow, "RzTrayIcon1")->isVisible());

    // Button5 opens the settings dialog and Button4 the help window. Each first press also creates
    // the global it shows.
    g_mainWindow->show();
    QTest::mouseClick(child<QPushButton>(g_mainWindow, "Button5"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(g_mainWindow, "Button4"), Qt::LeftButton);
    QVERIFY(g_settingsDialog && g_settingsDialog->isVisible());
    QVERIFY(g_helpWindow && g_helpWindow->isVisible());
    // The settings dialog shows the settings the main window loaded at start.
    QCOMPARE(child<QCheckBox>(g_settingsDialog, "CheckBox1")->isChecked(), notreefiles != 1);
    // One look for every window and box: the application wears the skin, no window its own.
    QVERIFY(qApp->styleSheet().contains("QPushButton"));
    for (QWidget* w : std::initializer_list<QWidget*>{g_mainWindow, g_settingsDialog, g_helpWindow})
        QCOMPARE(w->styleSheet(), QString());
    // Made once: shown again, not made again.
    QWidget* const dialog = g_settingsDialog;
    g_settingsDialog->hide();
    QTest::mouseClick(child<QPushButton>(g_mainWindow, "Button5"), Qt::LeftButton);
    // The global still points at the first dialog after the second press.
    QCOMPARE(static_cast<QWidget*>(g_settingsDialog), dialog);
    // The dialog is still listed once among the top-level widgets, so it was shown again rather
    // than deleted and replaced.
    QCOMPARE(QApplication::topLevelWidgets().count(dialog), 1);
    // Destroys all three windows and resets every global to null.
    destroyForms();
    QVERIFY(!g_mainWindow && !g_settingsDialog && !g_helpWindow);
}

void TestMainWindow::window()
{
    auto form = makeForm();
    // The helper reports through QTest's failure state, which is read back on the next line.
    // Returning early keeps later checks from adding failures on a window that is already wrong.
    verifyProgramWindow(form.get(), QStringLiteral("Quiverel精灵 V1.0 "), QSize(456, 265), QPoint(442, 164));
    if (QTest::currentTestFailed())
        return;
    // The window carries an icon from the moment it is made.
    QVERIFY(!form->windowIcon().isNull());
    // Created hidden; shown by main.
    QVERIFY(!form->isVisible());
    form->show();
    // On the offscreen platform, showing is only complete once the window is exposed; size and
    // focus are checked after that.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Showing keeps the design size; nothing resizes the window on first show.
    QCOMPARE(form->size(), QSize(456, 265));
    // The memo holds the focus when the window first shows.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(child<LogView>(form.get(), "Memo1")));
}

void TestMainWindow::controls_data()
{
    // The name used to find the widget, the class name its metaObject reports, its geometry in its
    // parent, and its text. "<cwd>" stands for the current directory, which differs per test.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Label1") << "Label1"
                            << "QLabel" << QRect(8, 12, 65, 13) << "监视路径1";
    QTest::newRow("Label2") << "Label2"
                            << "QLabel" << QRect(8, 36, 65, 13) << "监视路径2";
    QTest::newRow("Memo1") << "Memo1"
                           << "LogView" << QRect(8, 56, 369, 161) << "";
    QTest::newRow("Button1") << "Button1"
                             << "QPushButton" << QRect(384, 144, 65, 25) << "开始监视";
    QTest::newRow("Edit1") << "Edit1"
                           << "QLineEdit" << QRect(72, 8, 249, 21) << "<cwd>";
    QTest::newRow("Button2") << "Button2"
                             << "QPushButton" << QRect(328, 8, 49, 20) << "浏览";
    QTest::newRow("Edit2") << "Edit2"
                           << "QLineEdit" << QRect(72, 32, 249, 21) << "";
    QTest::newRow("Button3") << "Button3"
                             << "QPushButton" << QRect(328, 33, 49, 20) << "浏览";
    QTest::newRow("Button4") << "Button4"
                             << "QPushButton" << QRect(384, 32, 65, 25) << "帮助";
    QTest::newRow("Button5") << "Button5"
                             << "QPushButton" << QRect(384, 88, 65, 25) << "监视设置";
    QTest::newRow("Button6") << "Button6"
                             << "QPushButton" << QRect(384, 208, 65, 25) << "退出";
    QTest::newRow("Button7") << "Button7"
                             << "QPushButton" << QRect(304, 219, 72, 21) << "保存记录";
    QTest::newRow("Button8") << "Button8"
                             << "QPushButton" << QRect(216, 219, 72, 21) << "清空记录";
}

void TestMainWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, bounds);
    QFETCH(QString, caption);
    auto form = makeForm();
    QWidget* w = form->findChild<QWidget*>(name);
    QVERIFY(w);
    // An exact class-name match, so a subclass of the named class would fail here.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    QCOMPARE(w->geometry(), bounds);
    // Edit1 starts with the current directory when there is no settings file.
    if (caption == "<cwd>")
        caption = QDir::currentPath();
    // Text is read through the accessor of the widget's type; the memo must start empty.
    if (auto* b = qobject_cast<QPushButton*>(w))
        QCOMPARE(b->text(), caption);
    else if (auto* l = qobject_cast<QLabel*>(w))
        QCOMPARE(l->text(), caption);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        QCOMPARE(e->text(), caption);
    else if (auto* m = qobject_cast<LogView*>(w)) {
        QCOMPARE(m->toPlainText(), caption);
        // Both scroll bars are always shown, even on an empty memo.
        QCOMPARE(m->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(m->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // Not wrapped: a line wider than the memo stays one line, reached by scrolling across.
        const QString wide(200, u'w');
        // Two hundred 'w' characters, far wider than the 369-pixel memo. With wrapping off they
        // stay on one line, and the horizontal scroll bar gets a range above zero.
        m->setPlainText(wide);
        QCOMPARE(m->lineCount(), 1);
        QVERIFY(m->horizontalScrollBar()->maximum() > 0);
        // Not read-only: what the user types goes in.
        m->setFocus();
        // End moves to the end of the text; Key_A without Shift types a lowercase "a".
        QTest::keyClick(m, Qt::Key_End);
        QTest::keyClick(m, Qt::Key_A);
        QCOMPARE(m->toPlainText(), wide + "a");
    }
}

void TestMainWindow::tabOrder()
{
    // The eleven focusable controls in the order the Tab key reaches them.
    auto form = makeForm();
    const QList<QWidget*> expected = {
        child<LogView>(form.get(), "Memo1"),       child<QPushButton>(form.get(), "Button1"),
        child<QLineEdit>(form.get(), "Edit1"),     child<QPushButton>(form.get(), "Button2"),
        child<QLineEdit>(form.get(), "Edit2"),     child<QPushButton>(form.get(), "Button3"),
        child<QPushButton>(form.get(), "Button4"), child<QPushButton>(form.get(), "Button5"),
        child<QPushButton>(form.get(), "Button6"), child<QPushButton>(form.get(), "Button7"),
        child<QPushButton>(form.get(), "Button8")};
    // Walks the focus chain from the memo and keeps only the expected widgets, in the order met,
    // skipping any other widget in the chain. The walk stops on a null, on returning to the memo,
    // or once as many widgets as expected were collected, so it ends even if the chain never loops
    // back.
    QList<QWidget*> chain;
    QWidget* w = child<LogView>(form.get(), "Memo1");
    do {
        if (expected.contains(w))
            chain << w;
        w = w->nextInFocusChain();
    } while (w && w != child<LogView>(form.get(), "Memo1") && chain.size() < expected.size());
    QCOMPARE(chain, expected);
    // The labels never take focus, so the Tab key passes them by.
    QCOMPARE(child<QLabel>(form.get(), "Label1")->focusPolicy(), Qt::NoFocus);
    QCOMPARE(child<QLabel>(form.get(), "Label2")->focusPolicy(), Qt::NoFocus);
}

void TestMainWindow::components()
{
    auto form = makeForm();
    // Both watchers start inactive on "/", with subtree watching on, the three filters and a
    // handler already set.
    for (TFileSystemWatcher* w : {child<TFileSystemWatcher>(form.get(), "FileSystemWatcher1"),
                                  child<TFileSystemWatcher>(form.get(), "FileSystemWatcher2")}) {
        QVERIFY(!w->Actived());
        QCOMPARE(w->WatchedDir(), std::string("/"));
        QVERIFY(w->WatchSubTree());
        QCOMPARE(w->NotifyFilters(), (TNotifyFilters{nfFileNameChange, nfDirNameChange, nfWriteChange}));
        QVERIFY(w->OnChange());
    }
    // The expected start folder: the desktop when that folder exists, otherwise the home
    // directory.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString start = QDir(desktop).exists() ? desktop : QDir::homePath();
    // No file dialog is made before it is first wanted; each is made once, by its button.
    QVERIFY(form->findChildren<QFileDialog*>().isEmpty());
    // Each browse button is pressed twice, and every press must show exactly one modal dialog.
    for (const char* button : {"Button2", "Button3", "Button2", "Button3"}) {
        ModalProbe probe;
        child<QPushButton>(form.get(), button)->click();
        QCOMPARE(probe.seen.size(), 1);
    }
    // Four presses leave only two pickers, so each button's second press reused the picker its
    // first press made.
    QCOMPARE(form->findChildren<FolderPicker*>().size(), 2);
    for (const char* name : {"RzSelectFolderDialog1", "RzSelectFolderDialog2"}) {
        FolderPicker* d = child<FolderPicker>(form.get(), name);
        QCOMPARE(d->windowTitle(), QStringLiteral("请选择监视路径"));
        QCOMPARE(d->fileMode(), QFileDialog::Directory);
        QVERIFY(d->filter() & QDir::Hidden);
        // After two openings that were not confirmed, each picker still reports the start folder.
        QCOMPARE(d->chosenFolder(), start);
    }
    // The save dialog opens on a log that holds a line.
    reportChange(*form, 1, foAdded, "/w/a", "");
    for (int i = 0; i < 2; ++i) {
        ModalProbe probe;
        child<QPushButton>(form.get(), "Button7")->click();
        QCOMPARE(probe.seen.size(), 1);
        QCOMPARE(probe.seen[0].objectName, QStringLiteral("SaveDialog1"));
    }
    // Two pickers plus one save dialog: the second press of Button7 reused the dialog the first
    // press made.
    QCOMPARE(form->findChildren<QFileDialog*>().size(), 3);
    QFileDialog* save = child<QFileDialog>(form.get(), "SaveDialog1");
    QCOMPARE(save->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(save->defaultSuffix(), QStringLiteral("txt"));
    QCOMPARE(save->nameFilters(), QStringList{"*.txt"});
    QVERIFY(save->testOption(QFileDialog::DontConfirmOverwrite));
    // The save dialog opens in the current directory, where the settings file also lives.
    QCOMPARE(save->directory().absolutePath(), QDir::currentPath());

    QCOMPARE(child<QSystemTrayIcon>(form.get(), "RzTrayIcon1")->toolTip(), QStringLiteral("Quiverel精灵V1.0"));
    QVERIFY(child<QSystemTrayIcon>(form.get(), "RzTrayIcon1")->isVisible());
    QVERIFY(!child<QSystemTrayIcon>(form.get(), "RzTrayIcon1")->icon().isNull());
    // The tray icon's context menu is PopupMenu1, and its four actions come in this order.
    QCOMPARE(child<QSystemTrayIcon>(form.get(), "RzTrayIcon1")->contextMenu(), child<QMenu>(form.get(), "PopupMenu1"));
    QCOMPARE(child<QMenu>(form.get(), "PopupMenu1")->actions(),
             (QList<QAction*>{child<QAction>(form.get(), "N1"), child<QAction>(form.get(), "N2"),
                              child<QAction>(form.get(), "ChangesMenuItem"), child<QAction>(form.get(), "N3")}));
    QCOMPARE(child<QAction>(form.get(), "N1")->text(), QStringLiteral("关于我们"));
    QCOMPARE(child<QAction>(form.get(), "N2")->text(), QStringLiteral("还原"));
    QCOMPARE(child<QAction>(form.get(), "ChangesMenuItem")->text(), QStringLiteral("变化记录"));
    QCOMPARE(child<QAction>(form.get(), "N3")->text(), QStringLiteral("退出"));
    // The self-check object exists as a child named SelfAV1; endingThePrograms emits its
    // sealBroken signal.
    QVERIFY(child<SelfCheck>(form.get(), "SelfAV1"));
    // No tray on the offscreen platform: the program keeps its taskbar button there.
    QCOMPARE(form->isOffTaskbar(), QSystemTrayIcon::isSystemTrayAvailable());
}

void TestMainWindow::alertSounds()
{
    // Resets the prompt sounds to a default PromptSounds before the form is made. The checks below
    // expect all four images to be present after that.
    g_promptSounds = PromptSounds{};
    auto form = makeForm();
    // Each image with the total byte size expected for it.
    const struct {
        const unsigned char* image;
        quint32 size;
    } sounds[] = {{g_promptSounds.added, 83646},
                  {g_promptSounds.modified, 82326},
                  {g_promptSounds.renamed, 82326},
                  {g_promptSounds.removed, 85406}};
    for (const auto& s : sounds) {
        QVERIFY(s.image);
        // A RIFF file starts with "RIFF", then a 4-byte little-endian size of everything after
        // those 8 bytes, then "WAVE". For the added prompt the size field must be 83638, so that
        // 83638 + 8 = 83646.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(s.image), 4), QByteArray("RIFF"));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(s.image) + 8, 4), QByteArray("WAVE"));
        const quint32 riffSize = qFromLittleEndian<quint32>(s.image + 4);
        QCOMPARE(riffSize + 8, s.size);
    }
}

void TestMainWindow::startUp_data()
{
    QTest::addColumn<QByteArray>("ini"); // "<none>": no settings file
    QTest::addColumn<QString>("edit1");  // "<cwd>": the current directory
    QTest::addColumn<QString>("edit2");
    QTest::addColumn<bool>("subTree");
    QTest::newRow("no settings file") << QByteArray("<none>") << "<cwd>"
                                      << "" << true;
    QTest::newRow("empty file") << QByteArray("") << "<cwd>"
                                << "" << true;
    QTest::newRow("notreefiles 1") << QByteArray("[saveconfig]\nnotreefiles=1\n") << "<cwd>"
                                   << "" << false;
    QTest::newRow("notreefiles 0") << QByteArray("[saveconfig]\nnotreefiles=0\n") << "<cwd>"
                                   << "" << true;
    // Any value other than 1 keeps subfolder watching on, 2 included.
    QTest::newRow("notreefiles 2") << QByteArray("[saveconfig]\nnotreefiles=2\n") << "<cwd>"
                                   << "" << true;
    // A stored folder that does not exist is shown as stored, not replaced by the current
    // directory.
    QTest::newRow("folder that is gone, shown as stored")
        << QByteArray("[saveconfig]\nmon1=/no/such/folder\n") << "/no/such/folder"
        << "" << true;
    // Only Edit1 falls back to the current directory; Edit2 stays empty unless mon2 is stored.
    QTest::newRow("second path, no default for it") << QByteArray("[saveconfig]\nmon2=/srv/data\n") << "<cwd>"
                                                    << "/srv/data" << true;
    // A path with non-ASCII characters and a space; Edit1 must show it unchanged, while
    // notreefiles=1 turns subtrees off for both watchers.
    QTest::newRow("both paths, locale's encoding")
        << QByteArray("[saveconfig]\nnotreefiles=1\nmon1=/tmp/监视 一\nmon2=/tmp/b\n") << "/tmp/监视 一"
        << "/tmp/b" << false;
}

void TestMainWindow::startUp()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, edit1);
    QFETCH(QString, edit2);
    QFETCH(bool, subTree);
    // Written before the form is made, because the form reads the file on construction.
    if (ini != "<none>")
        writeFile("kelpocfg.ini", ini);
    if (edit1 == "<cwd>")
        edit1 = QDir::currentPath();
    auto form = makeForm();
    QCOMPARE(child<QLineEdit>(form.get(), "Edit1")->text(), edit1);
    QCOMPARE(child<QLineEdit>(form.get(), "Edit2")->text(), edit2);
    // Stored paths only fill the fields: both watchers stay inactive on "/" until Button1 is
    // pressed.
    for (TFileSystemWatcher* w : {child<TFileSystemWatcher>(form.get(), "FileSystemWatcher1"),
                                  child<TFileSystemWatcher>(form.get(), "FileSystemWatcher2")}) {
        QCOMPARE(w->WatchSubTree(), subTree);
        QVERIFY(!w->Actived());
        QCOMPARE(w->WatchedDir(), std::string("/"));
    }
    // Idle caption. The checks after it confirm that the settings file is still absent, or still
    // byte for byte as written.
    QCOMPARE(child<QPushButton>(form.get(), "Button1")->text(), QStringLiteral("开始监视"));
    // Start-up reads the settings; it never writes them.
    if (ini == "<none>")
        QVERIFY(!QFile::exists("kelpocfg.ini"));
    else
        QCOMPARE(readFile("kelpocfg.ini"), ini);
}

void TestMainWindow::startStop_data()
{
    // "d1"/"d2" stand for two real folders.
    QTest::addColumn<bool>("watching"); // state before the press (started on d1)
    // The field texts at the press under test, where "d1" and "d2" are replaced by the real
    // folders.
    QTest::addColumn<QString>("edit1");
    QTest::addColumn<QString>("edit2");
    QTest::addColumn<bool>("message"); // "请选择监视路径!" shown
    QTest::addColumn<bool>("watchingAfter");
    QTest::addColumn<bool>("active1");
    QTest::addColumn<bool>("active2");
    QTest::addColumn<QString>("dir1"); // WatchedDir afterwards
    QTest::addColumn<QString>("dir2");
    QTest::newRow("idle, first path") << false << "d1"
                                      << "" << false << true << true << false << "d1"
                                      << "";
    QTest::newRow("idle, only the second path") << false << ""
                                                << "d2" << false << true << false << true << ""
                                                << "d2";
    QTest::newRow("idle, both paths") << false << "d1"
                                      << "d2" << false << true << true << true << "d1"
                                      << "d2";
    // The same folder in both fields starts both watchers on it.
    QTest::newRow("idle, the same folder twice") << false << "d1"
                                                 << "d1" << false << true << true << true << "d1"
                                                 << "d1";
    // With both fields empty, the message appears, nothing starts and both watchers keep "/".
    QTest::newRow("idle, both empty") << false << ""
                                      << "" << true << false << false << false << "/"
                                      << "/";
    // Blanks are not trimmed: two spaces count as a path, and watcher 1 starts on "  ".
    QTest::newRow("idle, blanks are a path") << false << "  "
                                             << "" << false << true << true << false << "  "
                                             << "";
    // The folder's existence is not checked at the press: watcher 1 reports active on a folder
    // that is not there.
    QTest::newRow("idle, a folder that does not exist") << false << "/no/such/folder"
                                                        << "" << false << true << true << false << "/no/such/folder"
                                                        << "";
    // While watching, a press stops both watchers. Watcher 1 keeps d1 as its folder.
    QTest::newRow("watching, stop") << true << "d1"
                                    << "" << false << false << false << false << "d1"
                                    << "";
    // A path changed while watching is stored but not applied: the press stops, and watcher 1
    // still names d1.
    QTest::newRow("watching, a new path is only stored") << true << "d2"
                                                         << "" << false << false << false << false << "d1"
                                                         << "";
    // Emptying both fields while watching brings up the message, and the watch stays on.
    QTest::newRow("watching, both emptied") << true << ""
                                            << "" << true << true << true << false << "d1"
                                            << "";
}

void TestMainWindow::startStop()
{
    QFETCH(bool, watching);
    QFETCH(QString, edit1);
    QFETCH(QString, edit2);
    QFETCH(bool, message);
    QFETCH(bool, watchingAfter);
    QFETCH(bool, active1);
    QFETCH(bool, active2);
    QFETCH(QString, dir1);
    QFETCH(QString, dir2);
    // Maps the placeholders to the real folders; any other text passes through unchanged.
    const auto real = [this](QString s) { return s == "d1" ? m_dir1 : s == "d2" ? m_dir2 : s; };

    auto form = makeForm();
    form->show();
    // The watching state is reached through a real press, with d1 in Edit1 and Edit2 empty.
    if (watching) {
        child<QLineEdit>(form.get(), "Edit1")->setText(m_dir1);
        child<QLineEdit>(form.get(), "Edit2")->clear();
        QTest::mouseClick(child<QPushButton>(form.get(), "Button1"), Qt::LeftButton);
        QCOMPARE(child<QPushButton>(form.get(), "Button1")->text(), QStringLiteral("停止监视"));
    }
    // The fields are set after that first press, so only the press under test sees them.
    child<QLineEdit>(form.get(), "Edit1")->setText(real(edit1));
    child<QLineEdit>(form.get(), "Edit2")->setText(real(edit2));
    // Made before the press, so any message box the press shows is recorded.
    ModalProbe probe;
    QTest::mouseClick(child<QPushButton>(form.get(), "Button1"), Qt::LeftButton);

    // The probe records each modal's object name, text, title and whether it shows an icon.
    QCOMPARE(probe.seen.size(), message ? 1 : 0);
    if (message) {
        QCOMPARE(probe.seen[0].objectName, QStringLiteral("ShowMessage"));
        QCOMPARE(probe.seen[0].text, QStringLiteral("请选择监视路径!"));
        QCOMPARE(probe.seen[0].title, QStringLiteral("Quiverel程序"));
        QVERIFY(!probe.seen[0].hasIcon);
    }
    // The button caption tells which state the press left.
    QCOMPARE(child<QPushButton>(form.get(), "Button1")->text(),
             watchingAfter ? QStringLiteral("停止监视") : QStringLiteral("开始监视"));
    QCOMPARE(child<TFileSystemWatcher>(form.get(), "FileSystemWatcher1")->Actived(), active1);
    QCOMPARE(child<TFileSystemWatcher>(form.get(), "FileSystemWatcher2")->Actived(), active2);
    QCOMPARE(QString::fromStdString(child<TFileSystemWatcher>(form.get(), "FileSystemWatcher1")->WatchedDir()),
             real(dir1));
    QCOMPARE(QString::fromStdString(child<TFileSystemWatcher>(form.get(), "FileSystemWatcher2")->WatchedDir()),
             real(dir2));

    // Every press stores both fields and writes the settings file first, whatever follows.
    QCOMPARE(form->settings().folder1, local(real(edit1)));
    QCOMPARE(form->settings().folder2, local(real(edit2)));
    // Reads the file back from its absolute path in the cwd. Even rows that showed the message
    // must find both fields saved.
    const MonitorSettings saved = loadMonitorSettings(QDir::currentPath().toStdString() + "/kelpocfg.ini");
    QCOMPARE(saved.folder1, local(real(edit1)));
    QCOMPARE(saved.folder2, local(real(edit2)));
}

void TestMainWindow::unwritableSettingsFile()
{
    auto form = makeForm();
    form->show();
    // A folder where the file should be: the save fails (also for root).
    QVERIFY(QDir().mkdir("kelpocfg.ini"));
    child<QLineEdit>(form.get(), "Edit1")->setText(m_dir1);
    ModalProbe probe;
    QTest::mouseClick(child<QPushButton>(form.get(), "Button1"), Qt::LeftButton);
    QCOMPARE(probe.seen.size(), 1);
    QCOMPARE(probe.seen[0].objectName, QStringLiteral("ErrorBox"));
    // The message names the file by its absolute path and ends with a full stop.
    QCOMPARE(probe.seen[0].text, "Unable to write to " + QDir::currentPath() + "/kelpocfg.ini.");
    QVERIFY(probe.seen[0].hasIcon);
    // The press ends there: nothing started, but the fields were stored.
    QCOMPARE(child<QPushButton>(form.get(), "Button1")->text(), QStringLiteral("开始监视"));
    // Even with a folder in Edit1, nothing starts once the write has failed.
    QVERIFY(!child<TFileSystemWatcher>(form.get(), "FileSystemWatcher1")->Actived());
    // The folder was stored in memory before the write was tried.
    QCOMPARE(form->settings().folder1, local(m_dir1));
}

void TestMainWindow::clickInFieldEmptiesIt_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("emptied");
    QTest::newRow("left click in Edit1") << 1 << int(Qt::LeftButton) << true;
    QTest::newRow("left click in Edit2") << 2 << int(Qt::LeftButton) << true;
    // A right click leaves the text as it was.
    QTest::newRow("right click in Edit1") << 1 << int(Qt::RightButton) << false;
}

void TestMainWindow::clickInFieldEmptiesIt()
{
    QFETCH(int, field);
    QFETCH(int, button);
    QFETCH(bool, emptied);
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Both watchers are started first, so the checks below can show that the click leaves them
    // running.
    child<QLineEdit>(form.get(), "Edit1")->setText(m_dir1);
    child<QLineEdit>(form.get(), "Edit2")->setText(m_dir2);
    QTest::mouseClick(child<QPushButton>(form.get(), "Button1"), Qt::LeftButton);
    // A copy of the settings after the press, compared with those after the click.
    const MonitorSettings stored = form->settings();
    QLineEdit* clicked = field == 1 ? child<QLineEdit>(form.get(), "Edit1") : child<QLineEdit>(form.get(), "Edit2");
    QLineEdit* other = field == 1 ? child<QLineEdit>(form.get(), "Edit2") : child<QLineEdit>(form.get(), "Edit1");
    const QString before = clicked->text();
    if (button == Qt::RightButton) {
        // The context menu of a right click is not part of this.
        clicked->setContextMenuPolicy(Qt::NoContextMenu);
    }
    // Clicks at (5, 5), inside the field's frame.
    QTest::mouseClick(clicked, Qt::MouseButton(button), {}, QPoint(5, 5));
    QCOMPARE(clicked->text(), emptied ? QString() : before);
    // Only the clicked field is emptied; the other keeps its folder.
    QVERIFY(!other->text().isEmpty());
    // Neither the watch nor the settings are touched.
    QVERIFY(child<TFileSystemWatcher>(form.get(), "FileSystemWatcher1")->Actived());
    QVERIFY(child<TFileSystemWatcher>(form.get(), "FileSystemWatcher2")->Actived());
    QCOMPARE(child<QPushButton>(form.get(), "Button1")->text(), QStringLiteral("停止监视"));
    QCOMPARE(form->settings(), stored);
}

void TestMainWindow::browse_data()
{
    // Each step: "ok:<d1|d2>" confirms that folder, "cancel" cancels.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("field");      // the field's text afterwards ("<old>": as it was)
    QTest::addColumn<QStringList>("opened"); // the folder the picker showed at each opening
    // A cancel keeps the typed text, and the picker opened at the start folder.
    QTest::newRow("cancel on first use") << QStringList{"cancel"} << "<old>" << QStringList{"<start>"};
    QTest::newRow("confirm") << QStringList{"ok:d1"} << "d1" << QStringList{"<start>"};
    // The second opening starts at d1: the picker remembers the last folder confirmed.
    QTest::newRow("confirm, then cancel") << QStringList{"ok:d1", "cancel"} << "d1" << QStringList{"<start>", "d1"};
    // A second confirmation replaces the first one in the field.
    QTest::newRow("confirm twice") << QStringList{"ok:d1", "ok:d2"} << "d2" << QStringList{"<start>", "d1"};
}

void TestMainWindow::browse()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, field);
    QFETCH(QStringList, opened);
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString start = QDir(desktop).exists() ? desktop : QDir::homePath();
    // Like the mapping in startStop, with "<start>" added for the start folder.
    const auto real = [&](QString s) { return s == "d1" ? m_dir1 : s == "d2" ? m_dir2 : s == "<start>" ? start : s; };

    // The same steps run for each field, each time on a fresh form, so every first opening starts
    // at the start folder.
    for (int which : {1, 2}) {
        auto form = makeForm();
        form->show();
        QLineEdit* edit = which == 1 ? child<QLineEdit>(form.get(), "Edit1") : child<QLineEdit>(form.get(), "Edit2");
        QPushButton* button =
            which == 1 ? child<QPushButton>(form.get(), "Button2") : child<QPushButton>(form.get(), "Button3");
        // Hand-typed text shows whether a step replaced the field or left it alone.
        edit->setText(QStringLiteral("typed by hand"));
        QStringList seenOpen;
        for (const QString& step : steps) {
            // The probe hands the callback each modal it sees. The callback notes the folder shown
            // on opening, then confirms or cancels. A failing QVERIFY in it returns from the
            // callback only.
            ModalProbe probe([&](QWidget* w) {
                auto* d = qobject_cast<QFileDialog*>(w);
                QVERIFY(d);
                seenOpen << d->directory().absolutePath();
                if (step.startsWith("ok:")) {
                    // Points the dialog at the chosen folder before accepting it, and the field
                    // then shows that folder.
                    d->setDirectory(real(step.mid(3)));
                    static_cast<QDialog*>(d)->accept();
                } else {
                    // Wander off first: a cancel must not keep where the user went.
                    d->setDirectory(m_tmp->path());
                    d->reject();
                }
            });
            QTest::mouseClick(button, Qt::LeftButton);
            // Each press shows exactly one modal, the picker with its title.
            QCOMPARE(probe.seen.size(), 1);
            QCOMPARE(probe.seen[0].title, QStringLiteral("请选择监视路径"));
        }
        QCOMPARE(edit->text(), field == "<old>" ? QStringLiteral("typed by hand") : real(field));
        QStringList expectedOpen;
        // Expected folders go through absolutePath like the seen ones, so the two lists are
        // compared in the same form.
        for (const QString& o : opened)
            expectedOpen << QDir(real(o)).absolutePath();
        QCOMPARE(seenOpen, expectedOpen);
        // Browsing touches neither the watch nor the settings.
        QVERIFY(!child<TFileSystemWatcher>(form.get(), "FileSystemWatcher1")->Actived());
        // Browsing neither stores the folders nor writes the settings file.
        QVERIFY(form->settings().folder1.empty() && form->settings().folder2.empty());
        QVERIFY(!QFile::exists("kelpocfg.ini"));
    }
}

// Takes the time stamp before and after `act` and accepts the memo if it matches either one. For
// example, if act starts at 12:00:59 and ends at 12:01:00, a line stamped with either second
// passes. Only the comparison with the stamp taken before is reported as a failure. The bytes are
// compared as UTF-8, so a mismatch prints both texts.
void TestMainWindow::expectLogged(MainWindow& form, const std::function<void()>& act, const QString& expected)
{
    const QString prior = child<LogView>(&form, "Memo1")->toPlainText();
    // The stamp formatter whose now() yields the same date-and-time text the log writes in place
    // of %S.
    const LogStamp stamp;
    const QString before = stamp.now();
    act();
    const QString after = stamp.now();
    // Lines are still pending after act, so they are pushed into the memo before it is read.
    flushLog(form);
    const QString text = child<LogView>(&form, "Memo1")->toPlainText();
    // A copy is made because QString::replace works in place and `expected` is const.
    const QString withBefore = prior + QString(expected).replace("%S", before);
    const QString withAfter = prior + QString(expected).replace("%S", after);
    if (text != withAfter)
        QCOMPARE(text.toUtf8(), withBefore.toUtf8());
}

void TestMainWindow::change_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("expected"); // %S: date and time; %1, %2: the two names
    QTest::addColumn<QString>("prompt");   // "" for none

    // A creation line: the stamp, the label, the name, three trailing spaces and a line feed.
    const QString created = "%S 新  建: %1   \n";
    QTest::newRow("created") << int(foAdded) << "" << created << "new";
    // ifnew=1 drops both the line and the prompt.
    QTest::newRow("created, ifnew 1") << int(foAdded) << "ifnew=1"
                                      << ""
                                      << "";
    // Only the value 1 closes a gate; 2 still logs the line and asks for the prompt.
    QTest::newRow("created, ifnew 2 is logged") << int(foAdded) << "ifnew=2" << created << "new";
    // The gates for the other kinds have no effect on creations.
    QTest::newRow("created, the other gates closed") << int(foAdded) << "ifdel=1,ifmod=1,ifrn=1" << created << "new";
    // Each of 1, 2 and -1 for ifsound silences the prompt and keeps the line.
    QTest::newRow("created, ifsound 1") << int(foAdded) << "ifsound=1" << created << "";
    QTest::newRow("created, ifsound 2") << int(foAdded) << "ifsound=2" << created << "";
    QTest::newRow("created, ifsound -1") << int(foAdded) << "ifsound=-1" << created << "";
    QTest::newRow("deleted") << int(foRemoved) << ""
                             << "%S 删  除: %1   \n"
                             << "sdel";
    QTest::newRow("deleted, ifdel 1") << int(foRemoved) << "ifdel=1"
                                      << ""
                                      << "";
    // ifnew applies to creations only; a deletion is still logged and prompted.
    QTest::newRow("deleted, ifnew 1") << int(foRemoved) << "ifnew=1"
                                      << "%S 删  除: %1   \n"
                                      << "sdel";
    QTest::newRow("modified") << int(foModified) << ""
                              << "%S 修  改: %1   \n"
                              << "mod";
    QTest::newRow("modified, ifmod 1") << int(foModified) << "ifmod=1"
                                       << ""
                                       << "";
    // A rename takes two lines. The second carries the new name without trailing spaces.
    QTest::newRow("renamed") << int(foRenamed) << ""
                             << "%S 重命名: %1\n重命名为:%2\n"
                             << "rn";
    QTest::newRow("renamed, ifrn 1") << int(foRenamed) << "ifrn=1"
                                     << ""
                                     << "";
    QTest::newRow("renamed, silent") << int(foRenamed) << "ifsound=1"
                                     << "%S 重命名: %1\n重命名为:%2\n"
                                     << "";
    // A kind number outside the known operations logs nothing and prompts nothing.
    QTest::newRow("unknown kind") << 9 << ""
                                  << ""
                                  << "";
    // An overflow is logged even with all four gates closed, and never prompts; %1 is the first
    // name.
    QTest::newRow("changes lost: no gate, no prompt") << int(foOverflow) << "ifnew=1,ifdel=1,ifmod=1,ifrn=1"
                                                      << "%S 溢  出: %1   部分变化未能记录\n"
                                                      << "";
    // A "not shown" change uses the second name as its count, so %2 becomes the "12" passed below.
    QTest::newRow("changes not shown: no gate, no prompt") << int(foNotShown) << "ifnew=1,ifdel=1,ifmod=1,ifrn=1"
                                                           << "%S 未列出: %1 中 %2 个变化   无权查看\n"
                                                           << "";
}

void TestMainWindow::change()
{
    QFETCH(int, op);
    QFETCH(QString, options);
    QFETCH(QString, expected);
    QFETCH(QString, prompt);
    // Written before the form is made, because the settings are read at construction.
    setOptions(options);
    auto form = makeForm();
    // A name with non-ASCII characters and a space, in the locale's encoding, as watchers report
    // names.
    const std::string name1 = local(m_dir1 + "/新建 文本.txt");
    // The second name depends on the kind: a new path for a rename, the count text for "not
    // shown", empty otherwise.
    const std::string name2 = op == foRenamed ? local(m_dir1 + "/b.txt") : op == foNotShown ? "12" : std::string();
    // replace changes the fetched `expected` in place, so the second call below reuses the text
    // with %1 and %2 already filled.
    expectLogged(
        *form, [&] { reportChange(*form, 1, TFileOperation(op), name1, name2); },
        expected.replace("%1", QString::fromLocal8Bit(name1)).replace("%2", QString::fromLocal8Bit(name2)));
    QCOMPARE(m_prompts, prompt.isEmpty() ? QStringList() : QStringList{prompt});

    // The second watcher's handler does the same.
    child<LogView>(form.get(), "Memo1")->clear();
    // With the memo and the prompts emptied, the second watcher's run is compared from an empty
    // start.
    m_prompts.clear();
    expectLogged(
        *form, [&] { reportChange(*form, 2, TFileOperation(op), name1, name2); }, expected);
    QCOMPARE(m_prompts, prompt.isEmpty() ? QStringList() : QStringList{prompt});
}

void TestMainWindow::absentPromptStillAsked()
{
    auto form = makeForm();
    // A prompt whose resource could not be had: the player is still asked, with nothing, which
    // only stops a prompt that is playing.
    const unsigned char* sdel = g_promptSounds.removed;
    g_promptSounds.removed = nullptr;
    reportChange(*form, 1, foRemoved, "/w/a", "");
    g_promptSounds.removed = sdel;
    flushLog(*form);
    // The handler was called once with a null image, and the line was logged all the same.
    QCOMPARE(m_prompts, QStringList{"null"});
    QVERIFY(child<LogView>(form.get(), "Memo1")->toPlainText().endsWith(" 删  除: /w/a   \n"));
}

void TestMainWindow::removalOfNewEntries_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("folder"); // the new entry is a folder
    QTest::addColumn<int>("watcher"); // which watcher reports it
    QTest::addColumn<bool>("logged");
    QTest::addColumn<bool>("removed");
    // Only ifadel=1 removes a new file; this holds for either watcher, and whether the prompt is
    // silenced or not.
    QTest::newRow("ifadel 1") << "ifadel=1" << false << 1 << true << true;
    QTest::newRow("ifadel 1, silent") << "ifadel=1,ifsound=1" << false << 1 << true << true;
    QTest::newRow("ifadel 1, second watcher") << "ifadel=1" << false << 2 << true << true;
    // With no ifadel in the file, new entries stay.
    QTest::newRow("ifadel 0") << "" << false << 1 << true << false;
    // Only the value 1 turns removal on; 2 keeps the entry.
    QTest::newRow("ifadel 2") << "ifadel=2" << false << 1 << true << false;
    // An entry whose creation is not logged (ifnew=1) is not removed either.
    QTest::newRow("not logged, not removed") << "ifadel=1,ifnew=1" << false << 1 << false << false;
    // Removal applies to files; a new folder stays.
    QTest::newRow("a folder stays") << "ifadel=1" << true << 1 << true << false;
}

void TestMainWindow::removalOfNewEntries()
{
    QFETCH(QString, options);
    QFETCH(bool, folder);
    QFETCH(int, watcher);
    QFETCH(bool, logged);
    QFETCH(bool, removed);
    setOptions(options);
    auto form = makeForm();
    // Both watchers are pointed at the folder that holds the entry, without being started.
    child<TFileSystemWatcher>(form.get(), "FileSystemWatcher1")->setWatchedDir(local(m_dir1));
    child<TFileSystemWatcher>(form.get(), "FileSystemWatcher2")->setWatchedDir(local(m_dir1));
    const QString entry = m_dir1 + "/new entry";
    // The entry is made on disk, so whether it was removed can be checked afterwards.
    if (folder)
        QVERIFY(QDir().mkdir(entry));
    else
        writeFile(entry, "data");
    if (watcher == 1)
        reportChange(*form, 1, foAdded, local(entry), "");
    else
        reportChange(*form, 2, foAdded, local(entry), "");
    flushLog(*form);
    // Checks for the creation label followed by the entry's full path and the three trailing
    // spaces.
    QCOMPARE(child<LogView>(form.get(), "Memo1")->toPlainText().contains(" 新  建: " + entry + "   "), logged);
    // The entry is gone exactly when the row expects removal.
    QCOMPARE(!QFileInfo::exists(entry), removed);
}

void TestMainWindow::oneChangeIsItsLines_data()
{
    // Each name ends in, or contains, characters that could break a line in the memo.
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("line feed") << QByteArray("a\nb");
    QTest::newRow("carriage return") << QByteArray("a\rb");
    QTest::newRow("CR LF") << QByteArray("a\r\nb");
    QTest::newRow("vertical tab and form feed") << QByteArray("a\v\fb");
    QTest::newRow("next line") << QByteArray("a\xc2\x85");
    QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8");
    QTest::newRow("paragraph separator") << QByteArray("a\xe2\x80\xa9");
    QTest::newRow("frame marks") << QByteArray("a\xef\xb7\x90\xef\xb7\x91");
    // A name with a line feed followed by text shaped like a log line. It must stay inside its own
    // change's lines.
    QTest::newRow("a forged log line") << QByteArray("x\n1/1/26  00:00:00 删  除: /etc/passwd   ");
}

void TestMainWindow::oneChangeIsItsLines()
{
    QFETCH(QByteArray, name);
    auto form = makeForm();
    // The odd name is appended to a real folder's path.
    const std::string path = local(m_dir1) + "/" + name.toStdString();
    // Each of the four ordinary kinds is reported, with the same path as both names.
    for (TFileOperation op : {foAdded, foRemoved, foModified, foRenamed})
        reportChange(*form, 1, op, path, path);
    reportChange(*form, 1, foOverflow, path, "");
    // The count "1" stands in the second-name slot, as the handler expects for this kind.
    reportChange(*form, 1, foNotShown, path, "1");
    flushLog(*form);
    // Six lines for three changes, a rename, an overflow and changes not shown, plus the empty line
    // after the last.
    QCOMPARE(child<LogView>(form.get(), "Memo1")->lineCount(), 8);
    const QStringList lines = child<LogView>(form.get(), "Memo1")->toPlainText().split(u'\n');
    QCOMPARE(lines.size(), 8);
    QVERIFY(lines[0].contains(" 新  建: "));
    QVERIFY(lines[1].contains(" 删  除: "));
    QVERIFY(lines[2].contains(" 修  改: "));
    QVERIFY(lines[3].contains(" 重命名: "));
    QVERIFY(lines[4].startsWith("重命名为:"));
    QVERIFY(lines[5].contains(" 溢  出: "));
    QVERIFY(lines[6].contains(" 未列出: "));
    QCOMPARE(lines[7], QString());
    // The rename's second line carries the name as logName renders it, so logName decides how the
    // break characters appear in the line.
    QCOMPARE(lines[4], "重命名为:" + logName(path));
}

void TestMainWindow::appendAfterUserText_data()
{
    QTest::addColumn<QString>("prior");
    QTest::addColumn<QString>("expected"); // %L: the logged line
    // An empty memo gets no leading line feed before the first logged line.
    QTest::newRow("empty memo") << ""
                                << "%L\n";
    // Typed text without a final line feed gets one before the logged line. For example, "abc"
    // becomes "abc\n" followed by the line.
    QTest::newRow("typed text without a line break") << "abc"
                                                     << "abc\n%L\n";
    // Text that already ends with a line feed gets no second one.
    QTest::newRow("typed text with a line break") << "abc\n"
                                                  << "abc\n%L\n";
    // A typed empty line is kept as it is, and the logged line follows it.
    QTest::newRow("an empty line typed") << "\n"
                                         << "\n%L\n";
    QTest::newRow("blank lines typed") << "a\n\n"
                                       << "a\n\n%L\n";
}

void TestMainWindow::appendAfterUserText()
{
    QFETCH(QString, prior);
    QFETCH(QString, expected);
    auto form = makeForm();
    // Text placed in the memo stands for what the user typed before any change arrived.
    child<LogView>(form.get(), "Memo1")->setPlainText(prior);
    reportChange(*form, 1, foAdded, "/w/L1", "");
    // The store holds the record as soon as reportChange returns, even before the memo shows it.
    const QString l1 = lastLogged(*form);
    flushLog(*form);
    QCOMPARE(child<LogView>(form.get(), "Memo1")->toPlainText(), QString(expected).replace("%L", l1));
    // Further lines follow directly.
    reportChange(*form, 1, foAdded, "/w/L2", "");
    const QString l2 = lastLogged(*form);
    flushLog(*form);
    // The second line follows the first one's line feed directly, with no blank line between.
    QCOMPARE(child<LogView>(form.get(), "Memo1")->toPlainText(), QString(expected).replace("%L", l1) + l2 + "\n");
}

void TestMainWindow::burstKeepsOrder()
{
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Even i reports a creation and odd i a modification. So i = 0 gives the first prompt "new",
    // and i = 4999 gives the last one "mod".
    const int n = 5000;
    for (int i = 0; i < n; ++i)
        reportChange(*form, 1, i % 2 ? foModified : foAdded, "/w/f" + std::to_string(i), "");
    // Handed over by the event loop, not by the test.
    QTRY_COMPARE(child<LogView>(form.get(), "Memo1")->lineCount(), n + 1);
    const QStringList lines = child<LogView>(form.get(), "Memo1")->toPlainText().split(u'\n');
    for (int i = 0; i < n; ++i)
        QVERIFY2(lines[i].endsWith(QString::fromLatin1(": /w/f%1   ").arg(i)), qPrintable(lines[i]));
    // One prompt per change was asked for, each with its own kind.
    QCOMPARE(m_prompts.size(), n);
    QCOMPARE(m_prompts.first(), QStringLiteral("new"));
    QCOMPARE(m_prompts.last(), QStringLiteral("mod"));
    // The view follows the log's end.
    QCOMPARE(child<LogView>(form.get(), "Memo1")->verticalScrollBar()->value(),
             child<LogView>(form.get(), "Memo1")->verticalScrollBar()->maximum());
}

void TestMainWindow::typingLandsAfterLoggedLines()
{
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // The memo ends without a line feed, and the cursor is put at its end.
    child<LogView>(form.get(), "Memo1")->setPlainText(QStringLiteral("abc"));
    child<LogView>(form.get(), "Memo1")->setFocus();
    QTest::keyClick(child<LogView>(form.get(), "Memo1"), Qt::Key_End, Qt::ControlModifier);
    // The line is only pending when the key is pressed.
    reportChange(*form, 1, foAdded, "/w/L1", "");
    // The key press comes before the log has been handed over in this turn.
    QTest::keyClick(child<LogView>(form.get(), "Memo1"), Qt::Key_X);
    // The logged line comes before the typed "x", so pending lines reach the memo before the key's
    // character goes in.
    QCOMPARE(child<LogView>(form.get(), "Memo1")->toPlainText(), "abc\n" + lastLogged(*form) + "\nx");
}

// A line logged with a tooltip shows it over that line alone: not over the lines around it, nor
// over text typed after it; the text itself is the same as without.
void TestMainWindow::lineToolTips()
{
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    auto* memo = child<LogView>(form.get(), "Memo1");
    // Plain before, with a tip (its program's file), plain after.
    const ChangeProgram touch{42, "touch", "/usr/bin/touch", 1, "sh"};
    QStringList logged;
    for (const ChangeProgram* program :
         {static_cast<const ChangeProgram*>(nullptr), &touch, static_cast<const ChangeProgram*>(nullptr)}) {
        ChangeStore::Change change;
        // Changes are added straight to the store, bypassing watchers and gates, so only the
        // program differs between the three.
        change.utcMSecs = QDateTime::currentMSecsSinceEpoch();
        change.name1 = "/w/entry";
        change.program = program;
        // add returns the new record's index, which recordLogText renders as the memo will show
        // it.
        logged << recordLogText(*form->changes(), form->changes()->add(change), LogStamp());
    }
    flushLog(*form);
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(memo, QStringLiteral("typed"));
    // The three logged lines come first, and the typed text follows the last line feed.
    QCOMPARE(memo->toPlainText(), logged.join(u'\n') + "\ntyped");
    // What the view shows over a point is the tooltip of the line there.
    const auto pointOnLine = [memo](int line) { return QPoint(15, memo->lineRect(line).center().y()); };
    const auto tipOverLine = [memo, &pointOnLine](int line) { return memo->toolTipAt(pointOnLine(line)); };
    QCOMPARE(tipOverLine(0), QString());
    QCOMPARE(tipOverLine(1), QStringLiteral("/usr/bin/touch"));
    QCOMPARE(tipOverLine(2), QString());
    QCOMPARE(tipOverLine(3), QString());
    // And the view shows it.
    const QPoint at = pointOnLine(1);
    // A ToolTip help event sent to the viewport makes the view show the line's tip through
    // QToolTip.
    QHelpEvent event(QEvent::ToolTip, at, memo->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(memo->viewport(), &event);
    QCOMPARE(QToolTip::text(), QStringLiteral("/usr/bin/touch"));
    // Hidden so that no tip is left open for later tests.
    QToolTip::hideText();
}

void TestMainWindow::clearing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("清空记录") << "button";
    QTest::newRow("double click in the memo") << "dblclick";
}

void TestMainWindow::clearing()
{
    QFETCH(QString, how);
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Watching is on, so the checks below can show that clearing leaves it on.
    child<QLineEdit>(form.get(), "Edit1")->setText(m_dir1);
    QTest::mouseClick(child<QPushButton>(form.get(), "Button1"), Qt::LeftButton);
    reportChange(*form, 1, foAdded, "/w/a", "");
    flushLog(*form);
    child<LogView>(form.get(), "Memo1")->setFocus();
    QTest::keyClick(child<LogView>(form.get(), "Memo1"), Qt::Key_End, Qt::ControlModifier);
    // Text typed after the logged line, to be cleared along with it.
    QTest::keyClicks(child<LogView>(form.get(), "Memo1"), QStringLiteral("typed"));
    // A line still on its way is part of what is cleared.
    reportChange(*form, 1, foAdded, "/w/b", "");
    if (how == "button")
        QTest::mouseClick(child<QPushButton>(form.get(), "Button8"), Qt::LeftButton);
    else
        QTest::mouseDClick(child<LogView>(form.get(), "Memo1")->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
    // The memo is empty as soon as the clear returns.
    QCOMPARE(child<LogView>(form.get(), "Memo1")->toPlainText(), QString());
    // Lets queued events run, so any pending handover would have had its turn.
    QTest::qWait(0);
    // What was on its way is gone, not only not yet shown.
    flushLog(*form);
    // Even a forced flush brings nothing back.
    QCOMPARE(child<LogView>(form.get(), "Memo1")->toPlainText(), QString());
    // Nothing else is touched.
    QVERIFY(child<TFileSystemWatcher>(form.get(), "FileSystemWatcher1")->Actived());
    // The button still shows the watching caption.
    QCOMPARE(child<QPushButton>(form.get(), "Button1")->text(), QStringLiteral("停止监视"));
    // Logging goes on.
    reportChange(*form, 1, foAdded, "/w/c", "");
    flushLog(*form);
    // New lines are logged after a clear.
    QVERIFY(child<LogView>(form.get(), "Memo1")->toPlainText().endsWith(" 新  建: /w/c   \n"));
}

void TestMainWindow::saveReadsPendingLines()
{
    auto form = makeForm();
    form->show();
    // Logged in this turn, not yet handed to the memo: the log is not empty.
    reportChange(*form, 1, foAdded, "/w/a", "");
    // The memo itself is still empty here, yet the press opens the save dialog, because pending
    // lines count as log content.
    ModalProbe probe;
    QTest::mouseClick(child<QPushButton>(form.get(), "Button7"), Qt::LeftButton);
    QCOMPARE(probe.seen.size(), 1);
    QCOMPARE(probe.seen[0].objectName, QStringLiteral("SaveDialog1"));
}

void TestMainWindow::saveIncludesLinesLoggedWhileDialogOpen()
{
    auto form = makeForm();
    form->show();
    reportChange(*form, 1, foAdded, "/w/a", "");
    // The target file is outside the cwd, in the temporary directory that cleanup removes.
    const QString file = m_tmp->path() + "/log.txt";
    ModalProbe probe([&](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        QVERIFY(d);
        // A change reported in the same turn as the user's confirmation.
        reportChange(*form, 1, foRemoved, "/w/late", "");
        // The file is chosen and accepted inside the probe's callback, so the save runs after the
        // late report.
        d->selectFile(file);
        static_cast<QDialog*>(d)->accept();
    });
    QTest::mouseClick(child<QPushButton>(form.get(), "Button7"), Qt::LeftButton);
    QCOMPARE(probe.seen.size(), 1);
    const QByteArray saved = readFile(file);
    // Saved lines end in CR LF, and the deletion reported while the dialog was open is among them.
    QVERIFY2(saved.contains(" 删  除: /w/late   \r\n"), saved.constData());
    QVERIFY(saved.endsWith("\r\n\r\n"));
    // Three CR LFs: one after each of the two lines and one for the empty line after them, which
    // endsWith also requires.
    QCOMPARE(saved.count("\r\n"), 3);
}

void TestMainWindow::showsOtherWindows()
{
    auto form = makeForm();
    // Assigned directly, so the buttons show these objects rather than creating new ones; cleanup
    // deletes them.
    g_settingsDialog = new SettingsDialog(MonitorSwitches{});
    g_helpWindow = new HelpWindow;
    form->show();
    QVERIFY(!g_settingsDialog->isVisible());
    QVERIFY(!g_helpWindow->isVisible());
    QTest::mouseClick(child<QPushButton>(form.get(), "Button5"), Qt::LeftButton);
    QVERIFY(g_settingsDialog->isVisible());
    // The settings dialog is shown modeless, so the main window stays usable.
    QVERIFY(!g_settingsDialog->isModal());
    QTest::mouseClick(child<QPushButton>(form.get(), "Button4"), Qt::LeftButton);
    QVERIFY(g_helpWindow->isVisible());
    g_helpWindow->hide();
    // The tray's first action shows the help window as well.
    child<QAction>(form.get(), "N1")->trigger();
    QVERIFY(g_helpWindow->isVisible());
    // Shown again, not made again.
    QCOMPARE(form->findChildren<HelpWindow*>().size() + QApplication::topLevelWidgets().count(g_helpWindow), 1);
    QVERIFY(form->isVisible());

    // A window minimised while the program is off the taskbar comes back through its button.
    g_settingsDialog->showMinimized();
    g_helpWindow->showMinimized();
    // Both windows are minimised before the buttons are pressed.
    QVERIFY(g_settingsDialog->isMinimized() && g_helpWindow->isMinimized());
    QTest::mouseClick(child<QPushButton>(form.get(), "Button5"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(form.get(), "Button4"), Qt::LeftButton);
    QVERIFY(!g_settingsDialog->isMinimized());
    // A press restores a minimised window as well as showing it.
    QVERIFY(!g_helpWindow->isMinimized());
    QVERIFY(g_settingsDialog->isVisible() && g_helpWindow->isVisible());
}

void TestMainWindow::opensTheChangesWindow_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Ctrl+F") << "key";
    QTest::newRow("the tray menu") << "tray";
    QTest::newRow("the log's context menu") << "memo";
}

void TestMainWindow::opensTheChangesWindow()
{
    QFETCH(QString, how);
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    reportChange(*form, 1, foAdded, "/w/a", "");
    // Polled, with no flush: the event loop must deliver the line on its own.
    QTRY_VERIFY(child<LogView>(form.get(), "Memo1")->toPlainText().contains(QStringLiteral("/w/a")));
    const QString logged = child<LogView>(form.get(), "Memo1")->toPlainText();
    // The three routes to the changes window, one for each row.
    const auto open = [&] {
        if (how == "key") {
            QTest::keyClick(child<LogView>(form.get(), "Memo1"), Qt::Key_F, Qt::ControlModifier);
        } else if (how == "tray") {
            child<QAction>(form.get(), "ChangesMenuItem")->trigger();
        } else {
            LogView* memo = child<LogView>(form.get(), "Memo1");
            const QPoint at(20, 10);
            // A mouse context-menu event at (20, 10) in the viewport opens the menu as the active
            // popup. The entry with the caption is triggered, and the menu is then closed. A
            // failing QVERIFY returns from this lambda only.
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, memo->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(memo->viewport(), &event);
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction* action : menu->actions())
                if (action->text() == QStringLiteral("查看变化记录"))
                    action->trigger();
            menu->close();
        }
    };
    open();
    ChangesWindow* changes = nullptr;
    // The assignment inside the polled condition keeps the window once it becomes active.
    QTRY_VERIFY((changes = qobject_cast<ChangesWindow*>(QApplication::activeWindow())));
    QCOMPARE(changes->windowTitle(), QStringLiteral("变化记录"));
    // Ready to filter, and showing what the log holds.
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("pathFilter"));
    // The model shows the one change logged above.
    QTRY_COMPARE(changes->model()->rowCount(), 1);
    QCOMPARE(changes->model()->index(0, ChangesModel::PathColumn).data().toString(), QStringLiteral("/w/a"));
    // Shown again, not made again; the log is as it was.
    changes->hide();
    // The main window is made active again, so the second opening starts from it.
    form->activateWindow();
    QTRY_VERIFY(form->isActiveWindow());
    open();
    // The same window object becomes active again.
    QTRY_COMPARE(qobject_cast<ChangesWindow*>(QApplication::activeWindow()), changes);
    // Opening the changes window leaves the log's text untouched.
    QCOMPARE(child<LogView>(form.get(), "Memo1")->toPlainText(), logged);
}

void TestMainWindow::endingThePrograms_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("退出 button") << "button";
    QTest::newRow("退出 in the tray menu") << "menu";
    QTest::newRow("close box") << "close";
    QTest::newRow("the self-check's error") << "selfav";
}

void TestMainWindow::endingThePrograms()
{
    QFETCH(QString, how);
    // Watching, with new files deleted as they appear.
    setOptions("ifadel=1");
    // Settings in place before the form is made; both watchers are then started through Button1.
    auto form = makeForm();
    child<QLineEdit>(form.get(), "Edit1")->setText(m_dir1);
    child<QLineEdit>(form.get(), "Edit2")->setText(m_dir2);
    child<QPushButton>(form.get(), "Button1")->click();
    QVERIFY(child<TFileSystemWatcher>(form.get(), "FileSystemWatcher1")->Actived() &&
            child<TFileSystemWatcher>(form.get(), "FileSystemWatcher2")->Actived());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Counts emissions of closed; each way of ending must emit it exactly once.
    QSignalSpy ended(form.get(), &MainWindow::closed);
    QVERIFY(!form->isClosed());
    if (how == "button")
        QTest::mouseClick(child<QPushButton>(form.get(), "Button6"), Qt::LeftButton);
    else if (how == "menu")
        child<QAction>(form.get(), "N3")->trigger();
    else if (how == "close")
        form->close();
    else
        emit child<SelfCheck>(form.get(), "SelfAV1")->sealBroken();
    // Each of the four ways leaves the form closed and hidden.
    QVERIFY(form->isClosed());
    QVERIFY(!form->isVisible());
    QCOMPARE(ended.size(), 1);

    // Nothing happens after the choice to leave, though the shutdown still runs the event loop: a
    // new file is neither logged nor deleted. A watcher of the test's own sees it, so the form's
    // watchers had their chance.
    QVERIFY(!child<TFileSystemWatcher>(form.get(), "FileSystemWatcher1")->Actived() &&
            !child<TFileSystemWatcher>(form.get(), "FileSystemWatcher2")->Actived());
    // A separate watcher on the same folder with the file-name filter. Its seeing the new file
    // shows that file events were delivered while the form's watchers stayed quiet.
    TFileSystemWatcher witness;
    witness.setWatchedDir(local(m_dir1));
    witness.setNotifyFilters(TNotifyFilters{nfFileNameChange});
    bool seen = false;
    witness.setOnChange([&](TFileOperation, const std::string&, const std::string&) { seen = true; });
    witness.setActived(true);
    // A new file that ifadel=1 would remove if the form still reacted.
    writeFile(m_dir1 + "/after exit", "data");
    // Polls until the witness has seen the file.
    QTRY_VERIFY(seen);
    // Shuts the prompt player down and drains events, so nothing queued by the form is left before
    // the memo is read.
    form->promptPlayer()->shutdown();
    QCoreApplication::processEvents();
    flushLog(*form);
    QCOMPARE(child<LogView>(form.get(), "Memo1")->toPlainText(), QString());
    // The new file is still there: nothing removed it after the end.
    QVERIFY(QFileInfo::exists(m_dir1 + "/after exit"));
}

void TestMainWindow::restoreFromTray()
{
    auto form = makeForm();
    // The test installs a tray minimizer itself, with the form as the only window it manages.
    form->setTrayMinimizer(
        new TrayMinimizer(child<QSystemTrayIcon>(form.get(), "RzTrayIcon1"), {form.get()}, form.get()));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->showMinimized();
    // Polled, because the window state changes through the window system.
    QTRY_VERIFY(form->isMinimized());
    // The tray's restore action brings the window back from its minimised state.
    child<QAction>(form.get(), "N2")->trigger();
    QTRY_VERIFY(!form->isMinimized());
    QVERIFY(form->isVisible());
}

// Generates main, which makes the application object and runs every test slot of TestMainWindow.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
