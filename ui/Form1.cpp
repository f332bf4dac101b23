#include "ui/Form1.h"

#include "log/LogText.h"
#include "platform/CurrentDirectory.h"
#include "platform/SafeRemove.h"
#include "platform/SelfAV.h"
#include "platform/SoundOutput.h"
#include "resources/Resources.h"
#include "settings/Settings.h"
#include "settings/dialog/Form2.h"
#include "ui/FolderPicker.h"
#include "ui/Form3.h"
#include "ui/Globals.h"
#include "ui/SaveLog.h"
#include "ui/TaskbarHint.h"
#include "ui/TrayMinimizer.h"
#include "watcher/FileSystemWatcher.h"
#include "widgets/Messages.h"
#include "widgets/WindowLook.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTextCursor>
#include <QTextDocument>

#include <exception>

namespace {

QString FromLocal(const std::string& s)
{
    return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}

// A character the locale's encoding lacks stays visible as an escape instead of turning into "?".
std::string ToLocal(const QString& s)
{
    return LocalBytes(s).toStdString();
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, int left, int top, int width, int height)
{
    auto* b = new QPushButton(caption, parent);
    b->setGeometry(left, top, width, height);
    return b;
}

QLineEdit* MakeEdit(QWidget* parent, int left, int top, int width, int height)
{
    auto* e = new QLineEdit(parent);
    e->setGeometry(left, top, width, height);
    return e;
}

QLabel* MakeLabel(QWidget* parent, const QString& caption, int left, int top, int width, int height)
{
    auto* l = new QLabel(caption, parent);
    l->setGeometry(left, top, width, height);
    return l;
}

const QString IdleCaption = QStringLiteral("开始监视");
const QString WatchingCaption = QStringLiteral("停止监视");

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, ProgramWindowFlags)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quiverel精灵 V1.0 "));
    SetUpProgramWindow(this, QSize(456, 265), QPoint(442, 164));
    setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));

    // Visual controls, in creation order.
    Label1 = MakeLabel(this, QStringLiteral("监视路径1"), 8, 12, 65, 13);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = MakeLabel(this, QStringLiteral("监视路径2"), 8, 36, 65, 13);
    Label2->setObjectName(QStringLiteral("Label2"));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(8, 56, 369, 161);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The log only grows: an undo history would keep a second record of every line for nothing.
    Memo1->setUndoRedoEnabled(false);
    Button1 = MakeButton(this, IdleCaption, 384, 144, 65, 25);
    Button1->setObjectName(QStringLiteral("Button1"));
    Edit1 = MakeEdit(this, 72, 8, 249, 21);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Button2 = MakeButton(this, QStringLiteral("浏览"), 328, 8, 49, 20);
    Button2->setObjectName(QStringLiteral("Button2"));
    Edit2 = MakeEdit(this, 72, 32, 249, 21);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Button3 = MakeButton(this, QStringLiteral("浏览"), 328, 33, 49, 20);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button4 = MakeButton(this, QStringLiteral("帮助"), 384, 32, 65, 25);
    Button4->setObjectName(QStringLiteral("Button4"));
    Button5 = MakeButton(this, QStringLiteral("监视设置"), 384, 88, 65, 25);
    Button5->setObjectName(QStringLiteral("Button5"));
    Button6 = MakeButton(this, QStringLiteral("退出"), 384, 208, 65, 25);
    Button6->setObjectName(QStringLiteral("Button6"));
    Button7 = MakeButton(this, QStringLiteral("保存记录"), 304, 219, 72, 21);
    Button7->setObjectName(QStringLiteral("Button7"));
    Button8 = MakeButton(this, QStringLiteral("清空记录"), 216, 219, 72, 21);
    Button8->setObjectName(QStringLiteral("Button8"));

    // Tab order: the memo first, so it holds the focus when the window first shows.
    QWidget* order[] = {Memo1, Button1, Edit1, Button2, Edit2, Button3, Button4, Button5, Button6, Button7, Button8};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    Memo1->setFocus();

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    // Clicks in the path fields and the memo's double click have no signal of their own.
    Edit1->installEventFilter(this);
    Edit2->installEventFilter(this);
    Memo1->installEventFilter(this);
    Memo1->viewport()->installEventFilter(this);

    // Non-visual components.
    const TNotifyFilters filters{nfFileNameChange, nfDirNameChange, nfWriteChange};
    FileSystemWatcher1 = new TFileSystemWatcher(this);
    FileSystemWatcher1->setObjectName(QStringLiteral("FileSystemWatcher1"));
    FileSystemWatcher1->setWatchSubTree(true);
    FileSystemWatcher1->setNotifyFilters(filters);
    FileSystemWatcher1->setOnChange([this](TFileOperation op, const std::string& n1, const std::string& n2) {
        FileSystemWatcher1Change(op, n1, n2);
    });
    FileSystemWatcher2 = new TFileSystemWatcher(this);
    FileSystemWatcher2->setObjectName(QStringLiteral("FileSystemWatcher2"));
    FileSystemWatcher2->setWatchSubTree(true);
    FileSystemWatcher2->setNotifyFilters(filters);
    FileSystemWatcher2->setOnChange([this](TFileOperation op, const std::string& n1, const std::string& n2) {
        FileSystemWatcher2Change(op, n1, n2);
    });

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    N1 = PopupMenu1->addAction(QStringLiteral("关于我们"));
    N1->setObjectName(QStringLiteral("N1"));
    N2 = PopupMenu1->addAction(QStringLiteral("还原"));
    N2->setObjectName(QStringLiteral("N2"));
    N3 = PopupMenu1->addAction(QStringLiteral("退出"));
    N3->setObjectName(QStringLiteral("N3"));
    connect(N1, &QAction::triggered, this, &TForm1::N1Click);
    connect(N2, &QAction::triggered, this, &TForm1::N2Click);
    connect(N3, &QAction::triggered, this, &TForm1::N3Click);

    // The tray icon is shown before the window is; while it is, the program stays off the taskbar.
    RzTrayIcon1 = new QSystemTrayIcon(windowIcon(), this);
    RzTrayIcon1->setObjectName(QStringLiteral("RzTrayIcon1"));
    RzTrayIcon1->setToolTip(QStringLiteral("Quiverel精灵V1.0"));
    RzTrayIcon1->setContextMenu(PopupMenu1);
    RzTrayIcon1->show();
    FTaskbarHint = new TTaskbarHint([this] { return OffTaskbar(); }, this);

    PromptPlayer = CreateSoundOutput(this);
    PlayPrompt = [player = PromptPlayer](const unsigned char* image) { player->play(image); };

    // Handed over a little after the first waiting line: a burst then fills the memo in large steps,
    // which costs less time and less memory per line, and nobody sees 15 ms.
    FFlushTimer.setSingleShot(true);
    FFlushTimer.setInterval(15);
    connect(&FFlushTimer, &QTimer::timeout, this, &TForm1::FlushLog);

    SelfAV1 = new TSelfAV(this);
    SelfAV1->setObjectName(QStringLiteral("SelfAV1"));
    connect(SelfAV1, &TSelfAV::OnCRCError, this, &TForm1::SelfAV1CRCError);
    SelfAV1->Check();

    FormCreate();
}

TForm1::~TForm1()
{
    // No change may reach this window while its parts are being taken down.
    StopWatchers();
}

void TForm1::StopWatchers()
{
    FileSystemWatcher1->setOnChange({});
    FileSystemWatcher2->setOnChange({});
    FileSystemWatcher1->setActived(false);
    FileSystemWatcher2->setActived(false);
}

TRzSelectFolderDialog* TForm1::RzSelectFolderDialog1()
{
    if (!m_folderPicker1) {
        m_folderPicker1 = new TRzSelectFolderDialog(this);
        m_folderPicker1->setObjectName(QStringLiteral("RzSelectFolderDialog1"));
    }
    return m_folderPicker1;
}

TRzSelectFolderDialog* TForm1::RzSelectFolderDialog2()
{
    if (!m_folderPicker2) {
        m_folderPicker2 = new TRzSelectFolderDialog(this);
        m_folderPicker2->setObjectName(QStringLiteral("RzSelectFolderDialog2"));
    }
    return m_folderPicker2;
}

QFileDialog* TForm1::SaveDialog1()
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
        // Lines logged while the dialog was open are in the memo before the saved text is read.
        connect(m_saveDialog, &QDialog::finished, this, &TForm1::FlushLog);
    }
    return m_saveDialog;
}

bool TForm1::OffTaskbar() const
{
    return RzTrayIcon1->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TForm1::FormCreate()
{
    // The four prompts, straight from the program image.
    AlertSounds.new_ = QuiverelResources::Image(QStringLiteral(":/WAVE/NEW"));
    AlertSounds.mod = QuiverelResources::Image(QStringLiteral(":/WAVE/MOD"));
    AlertSounds.rn = QuiverelResources::Image(QStringLiteral(":/WAVE/RN"));
    AlertSounds.sdel = QuiverelResources::Image(QStringLiteral(":/WAVE/SDEL"));

    m_saveDialogStart = FromLocal(CurrentDirectory());

    try {
        IniOptions.LoadFromFile(SettingsFilePath());
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    }
    if (MonitorOptions.notreefiles == 1) {
        FileSystemWatcher1->setWatchSubTree(false);
        FileSystemWatcher2->setWatchSubTree(false);
    }
    Edit1->setText(MonitorOptions.mon1.empty() ? FromLocal(CurrentDirectory()) : FromLocal(MonitorOptions.mon1));
    Edit2->setText(FromLocal(MonitorOptions.mon2));
}

void TForm1::Button1Click()
{
    try {
        MonitorOptions.mon1 = ToLocal(Edit1->text());
        MonitorOptions.mon2 = ToLocal(Edit2->text());
        // Saved at every press, before anything is checked.
        IniOptions.SaveToFile(SettingsFilePath());

        if (Edit1->text().isEmpty() && Edit2->text().isEmpty()) {
            ShowMessage(QStringLiteral("请选择监视路径!"));
            return;
        }
        // The caption alone holds the state of the watch.
        if (Button1->text() == IdleCaption) {
            FileSystemWatcher1->setWatchedDir(MonitorOptions.mon1);
            FileSystemWatcher2->setWatchedDir(MonitorOptions.mon2);
            if (!Edit1->text().isEmpty())
                FileSystemWatcher1->setActived(true);
            if (!Edit2->text().isEmpty())
                FileSystemWatcher2->setActived(true);
            Button1->setText(WatchingCaption);
        } else {
            FileSystemWatcher1->setActived(false);
            FileSystemWatcher2->setActived(false);
            Button1->setText(IdleCaption);
        }
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    }
}

void TForm1::Edit1Click()
{
    Edit1->clear();
}

void TForm1::Edit2Click()
{
    Edit2->clear();
}

void TForm1::Button2Click()
{
    // A cancelled picker leaves the field as it was.
    if (RzSelectFolderDialog1()->Execute())
        Edit1->setText(RzSelectFolderDialog1()->SelectedPathName());
}

void TForm1::Button3Click()
{
    if (RzSelectFolderDialog2()->Execute())
        Edit2->setText(RzSelectFolderDialog2()->SelectedPathName());
}

void TForm1::FileSystemWatcher1Change(TFileOperation FileOperation, const std::string& FileName1,
                                      const std::string& FileName2)
{
    WatcherChange(FileSystemWatcher1, FileOperation, FileName1, FileName2);
}

void TForm1::FileSystemWatcher2Change(TFileOperation FileOperation, const std::string& FileName1,
                                      const std::string& FileName2)
{
    WatcherChange(FileSystemWatcher2, FileOperation, FileName1, FileName2);
}

void TForm1::WatcherChange(TFileSystemWatcher* source, TFileOperation op, const std::string& name1,
                           const std::string& name2)
{
    // The settings are read afresh for every change; each kind is turned off by exactly 1.
    const TMonitorOptions& o = MonitorOptions;
    std::int32_t off = 0;
    const unsigned char* prompt = nullptr;
    switch (op) {
    case foAdded:
        off = o.ifnew;
        prompt = AlertSounds.new_;
        break;
    case foRemoved:
        off = o.ifdel;
        prompt = AlertSounds.sdel;
        break;
    case foModified:
        off = o.ifmod;
        prompt = AlertSounds.mod;
        break;
    case foRenamed:
        off = o.ifrn;
        prompt = AlertSounds.rn;
        break;
    case foOverflow:
        // Lost changes are always worth a line, and not a prompt.
        AppendLog(OverflowLogText(FStamp.Now(), name1));
        return;
    default:
        return;
    }
    if (off == 1)
        return;
    AppendLog(ChangeLogText(op, FStamp.Now(), name1, name2));
    if (o.ifsound == 0 && PlayPrompt)
        PlayPrompt(prompt);
    if (op == foAdded && o.ifadel == 1)
        RemoveNewEntry(source->WatchedDir(), name1);
}

void TForm1::AppendLog(const QString& lines)
{
    FPendingLog += lines;
    FPendingLog += u'\n';
    if (!FFlushTimer.isActive())
        FFlushTimer.start();
}

void TForm1::FlushLog()
{
    FFlushTimer.stop();
    if (FPendingLog.isEmpty())
        return;
    QScrollBar* bar = Memo1->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    QTextCursor cursor(Memo1->document());
    cursor.movePosition(QTextCursor::End);
    // Every line the log adds ends with a line break; text typed at the end without one gets one first.
    if (cursor.positionInBlock() > 0)
        FPendingLog.prepend(u'\n');
    cursor.insertText(FPendingLog);
    FPendingLog.clear();
    if (atBottom)
        bar->setValue(bar->maximum());
}

void TForm1::ClearLog()
{
    FFlushTimer.stop();
    FPendingLog.clear();
    Memo1->clear();
}

void TForm1::Memo1DblClick()
{
    ClearLog();
}

void TForm1::Button8Click()
{
    ClearLog();
}

void TForm1::Button7Click()
{
    FlushLog();
    SaveMemoToFile(this, Memo1, SaveDialog1());
}

// Shows a window of the program and brings it forward, also out of a minimised state: while the
// program is off the taskbar, a minimised window has no other way back.
static void ShowToFront(QWidget* w)
{
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
}

void TForm1::Button5Click()
{
    if (Form2)
        ShowToFront(Form2);
}

void TForm1::Button4Click()
{
    if (Form3)
        ShowToFront(Form3);
}

void TForm1::N1Click()
{
    Button4Click();
}

void TForm1::N2Click()
{
    if (TrayMinimizer)
        TrayMinimizer->restore();
}

void TForm1::N3Click()
{
    close();
}

void TForm1::Button6Click()
{
    close();
}

void TForm1::SelfAV1CRCError()
{
    close();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Once the user has chosen to leave, nothing more may happen: the rest of the shutdown runs the
    // event loop (the prompt player's settle), and a watcher still active then would go on logging
    // and, with ifadel, deleting.
    StopWatchers();
    FClosed = true;
    event->accept();
    emit Terminated();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((watched == Edit1 || watched == Edit2) && type == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        auto* edit = static_cast<QLineEdit*>(watched);
        if (me->button() == Qt::LeftButton && edit->rect().contains(me->position().toPoint())) {
            if (watched == Edit1)
                Edit1Click();
            else
                Edit2Click();
        }
    } else if (watched == Memo1 || watched == Memo1->viewport()) {
        if (type == QEvent::MouseButtonDblClick && watched == Memo1->viewport() &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            Memo1DblClick();
            return true;
        }
        // The user's edits land after every line logged before them.
        if (type == QEvent::KeyPress || type == QEvent::InputMethod || type == QEvent::MouseButtonPress ||
            type == QEvent::Drop || type == QEvent::ContextMenu || type == QEvent::ShortcutOverride)
            FlushLog();
    }
    return QWidget::eventFilter(watched, event);
}
