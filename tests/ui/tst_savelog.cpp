// "保存记录" with a real memo, a real Qt save dialog driven as a user would, and real files.
#include "changes/ChangeLines.h"
#include "changes/ChangeStore.h"
#include "log/LogFormat.h"
#include "log/LogText.h"
#include "tests/support/FileDialogTyping.h"
#include "tests/support/ModalProbe.h"
#include "ui/LogView.h"
#include "ui/SaveLog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Returns the file's bytes, or the marker "<missing>" when it cannot be opened, so a comparison
// against expected content fails with a visible value instead of matching an empty expectation.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The save dialog as the main window sets it up.
void configure(QFileDialog* dialog, const QString& startDir)
{
    // AcceptSave with AnyFile accepts a name that does not exist yet. The "txt" default suffix is
    // what the tests expect on bare names. DontConfirmOverwrite keeps an overwrite question from
    // appearing as a second modal. The non-native dialog gives the probe real child widgets to
    // type into.
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->setNameFilter(QStringLiteral("文本文件 (*.txt)"));
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDirectory(startDir);
}

} // namespace

// Every slot gets a fresh window, store, memo and dialog from init and loses them in cleanup. Each
// save goes through SaveMemoToFile while a ModalProbe answers the modal windows it opens and
// records them in seen.
class TestSaveLog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void emptyLogShowsTheBoxOnly();
    void savedBytes_data();
    void savedBytes();
    void typedNameWithoutExtensionGetsTxt();
    void existingFileIsReplacedWithoutAQuestion();
    void cancelWritesNothing();
    void nextDialogOffersTheSameName();
    void linesAddedWhileTheDialogIsOpenAreSaved();
    void manyRecordLinesAmongTypedOnes();
    void currentDirectoryStaysWhereItWas();
    void errors_data();
    void errors();

private:
    // Owned through unique_ptr so cleanup controls the teardown order. The store, memo and dialog
    // below are children of m_window, deleted with it, and set again by the next init.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QWidget> m_window;
    ChangeStore* m_store = nullptr;
    LogView* m_memo = nullptr;
    QFileDialog* m_dialog = nullptr;
    // Working directory at init, restored in cleanup because a test changes it.
    QString m_startCwd;
};

void TestSaveLog::initTestCase()
{
    // The message boxes' titles are compared against this display name in emptyLogShowsTheBoxOnly
    // and errors.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quiverel程序"));
}

void TestSaveLog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_startCwd = QDir::currentPath();
    m_window = std::make_unique<QWidget>();
    m_store = new ChangeStore(m_window.get());
    m_memo = new LogView(m_store, m_window.get());
    m_dialog = new QFileDialog(m_window.get());
    // Starting the dialog in the temporary directory makes typed relative names such as "mylog" or
    // "old.txt" resolve there.
    configure(m_dialog, m_dir->path());
    m_window->show();
    // Waiting until the window is exposed gives later key clicks a mapped window.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestSaveLog::cleanup()
{
    // The window and its children go first. The working directory is restored before the temporary
    // directory is removed, since a test may have left it pointing inside.
    m_window.reset();
    QDir::setCurrent(m_startCwd);
    m_dir.reset();
}

void TestSaveLog::emptyLogShowsTheBoxOnly()
{
    // Zero finished signals afterwards shows the empty memo led only to the message box, never to
    // the save dialog.
    QSignalSpy dialogRuns(m_dialog, &QDialog::finished);
    ModalProbe probe;
    SaveMemoToFile(m_window.get(), m_memo, m_dialog);

    QCOMPARE(probe.seen.size(), 1);
    const SeenModal& box = probe.seen.first();
    QCOMPARE(box.objectName, QStringLiteral("ShowMessage"));
    QCOMPARE(box.text, QStringLiteral("还没有记录，你希望保存为空白文件？"));
    QCOMPARE(box.title, QStringLiteral("Quiverel程序"));
    QCOMPARE(box.buttons, 1);
    QVERIFY(!box.hasIcon);
    QCOMPARE(dialogRuns.size(), 0);
    // Nothing was written to the directory.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void TestSaveLog::savedBytes_data()
{
    QTest::addColumn<QString>("typed"); // typed into the memo, "\n" as Enter
    QTest::addColumn<QString>("set");   // or put there by the program
    QTest::addColumn<QByteArray>("expected");

    // Each row fills either typed or set, and savedBytes types only when typed is non-empty. Every
    // line is written with CR LF, so "L1\nL2" gives "L1\r\nL2\r\n". Text already ending in a line
    // break keeps an empty last line, hence the closing "\r\n\r\n".
    QTest::newRow("one typed letter") << "a" << QString() << QByteArray("a\r\n");
    QTest::newRow("only a typed line break") << "\n" << QString() << QByteArray("\r\n\r\n");
    QTest::newRow("typed lines") << "L1\nL2" << QString() << QByteArray("L1\r\nL2\r\n");
    QTest::newRow("log ending in a line break") << QString() << "L1\nL2\n" << QByteArray("L1\r\nL2\r\n\r\n");
    // An existing CR LF stays a single CR LF, not CR CR LF.
    QTest::newRow("pasted CR LF") << QString() << "x\r\ny" << QByteArray("x\r\ny\r\n");
    QTest::newRow("chinese log line") << QString() << "2026/12/12  10:00:00 新  建: /tmp/文件\n"
                                      << QByteArray("2026/12/12  10:00:00 \xe6\x96\xb0  \xe5\xbb\xba: /tmp/"
                                                    "\xe6\x96\x87\xe4\xbb\xb6\r\n\r\n");
    QTest::newRow("no-break space kept") << QString() << "a\u00a0b"
                                         << QByteArray("a\xc2\xa0"
                                                       "b\r\n");
}

void TestSaveLog::savedBytes()
{
    QFETCH(QString, typed);
    QFETCH(QString, set);
    QFETCH(QByteArray, expected);
    if (!typed.isEmpty()) {
        m_memo->setFocus();
        // Return is pressed between parts. "L1\nL2" types L1, Return, L2, while "\n" splits into
        // two empty parts and so sends only Return.
        const QStringList parts = typed.split(QLatin1Char('\n'));
        for (int i = 0; i < parts.size(); ++i) {
            if (i > 0)
                QTest::keyClick(m_memo, Qt::Key_Return);
            QTest::keyClicks(m_memo, parts[i]);
        }
    } else {
        m_memo->setPlainText(set);
    }
    // Captured to show that saving leaves the memo text unchanged.
    const QString before = m_memo->toPlainText();
    const QString target = m_dir->filePath(QStringLiteral("log.txt"));
    // The probe answers the one expected modal, the save dialog, by typing the full target path.
    ModalProbe probe(typeFileName(target));
    SaveMemoToFile(m_window.get(), m_memo, m_dialog);

    QCOMPARE(probe.seen.size(), 1);
    QCOMPARE(readAll(target), expected);
    // Saving leaves the memo as it was.
    QCOMPARE(m_memo->toPlainText(), before);
}

void TestSaveLog::typedNameWithoutExtensionGetsTxt()
{
    // The trailing line break leaves an empty second line, giving "line\r\n\r\n".
    m_memo->setPlainText(QStringLiteral("line\n"));
    ModalProbe probe(typeFileName(QStringLiteral("mylog")));
    SaveMemoToFile(m_window.get(), m_memo, m_dialog);
    QCOMPARE(readAll(m_dir->filePath(QStringLiteral("mylog.txt"))), QByteArray("line\r\n\r\n"));
    // The suffix is added before writing, so no file without the extension is created.
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("mylog"))));
}

void TestSaveLog::existingFileIsReplacedWithoutAQuestion()
{
    const QString target = m_dir->filePath(QStringLiteral("old.txt"));
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The 4096 bytes are far longer than the new content, so the exact comparison below also
        // shows the file was truncated.
        f.write(QByteArray(4096, 'x'));
    }
    m_memo->setPlainText(QStringLiteral("new"));
    ModalProbe probe(typeFileName(QStringLiteral("old.txt")));
    SaveMemoToFile(m_window.get(), m_memo, m_dialog);
    // Only the save dialog appeared: no question before replacing.
    QCOMPARE(probe.seen.size(), 1);
    QCOMPARE(readAll(target), QByteArray("new\r\n"));
}

void TestSaveLog::cancelWritesNothing()
{
    m_memo->setPlainText(QStringLiteral("kept"));
    ModalProbe probe; // rejects the dialog
    SaveMemoToFile(m_window.get(), m_memo, m_dialog);
    QCOMPARE(probe.seen.size(), 1);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    QCOMPARE(m_memo->toPlainText(), QStringLiteral("kept"));
}

void TestSaveLog::nextDialogOffersTheSameName()
{
    // Saving into a subfolder lets the second dialog's directory be told apart from the start
    // directory set in init.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("elsewhere")));
    const QString first = m_dir->filePath(QStringLiteral("elsewhere/first.txt"));
    m_memo->setPlainText(QStringLiteral("one"));
    {
        // Scoped so this probe ends before the second probe is created.
        ModalProbe probe(typeFileName(first));
        SaveMemoToFile(m_window.get(), m_memo, m_dialog);
    }
    QCOMPARE(readAll(first), QByteArray("one\r\n"));

    QString offeredName, offeredDir;
    // Reads what the reused dialog offers, then presses Return on that name. reject runs only if
    // Return left the dialog open, so the dialog closes either way. A failed accept then shows up
    // as unchanged file content.
    ModalProbe probe([&](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        offeredName = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        offeredDir = d->directory().absolutePath();
        QTest::keyClick(d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
        if (d->isVisible())
            d->reject();
    });
    m_memo->setPlainText(QStringLiteral("two"));
    SaveMemoToFile(m_window.get(), m_memo, m_dialog);
    QCOMPARE(offeredName, QStringLiteral("first.txt"));
    QCOMPARE(offeredDir, m_dir->filePath(QStringLiteral("elsewhere")));
    // Enter on the offered name saves there again.
    QCOMPARE(readAll(first), QByteArray("two\r\n"));
}

void TestSaveLog::linesAddedWhileTheDialogIsOpenAreSaved()
{
    m_memo->setPlainText(QStringLiteral("before\n"));
    const QString target = m_dir->filePath(QStringLiteral("late.txt"));
    // The typing answer is built once and called inside the probe's own answer, after the change
    // has been added.
    const ModalProbe::Answer type = typeFileName(target);
    QString during;
    ModalProbe probe([&](QWidget* w) {
        // A change reported while the dialog is open adds a line.
        ChangeStore::Change change;
        change.name1 = "/w/during";
        // recordLogText gives the added record's text, and localBytes of it is what the file must
        // hold after "before".
        during = recordLogText(*m_store, m_store->add(change), LogStamp());
        type(w);
    });
    SaveMemoToFile(m_window.get(), m_memo, m_dialog);
    QCOMPARE(readAll(target), "before\r\n" + localBytes(during) + "\r\n\r\n");
}

// The kept changes' lines, two for a rename, then a typed line: far more lines than are converted at
// once, every one in its place.
void TestSaveLog::manyRecordLinesAmongTypedOnes()
{
    const int n = 6000;
    QByteArray expected;
    for (int i = 0; i < n; ++i) {
        const std::string name = "/w/变化 " + std::to_string(i);
        ChangeStore::Change change;
        // Each record gets its own timestamp and name, so every expected line is distinct and
        // misplaced lines show in the comparison.
        change.utcMSecs = 1800000000000 + i;
        // i = 0, 3, 6 and so on are renames, all others additions. A rename's embedded "\n" is
        // turned into "\r\n" when building the expected bytes.
        change.kind = i % 3 ? RecordKind::Added : RecordKind::Renamed;
        change.name1 = name;
        change.name2 = name + ".new";
        expected += localBytes(recordLogText(*m_store, m_store->add(change), LogStamp())).replace('\n', "\r\n");
        expected += "\r\n";
    }
    // announceNow is called once, after all 6000 adds and before typing. The expected bytes put
    // every record line ahead of "typed".
    m_store->announceNow();
    m_memo->setFocus();
    // Ctrl+End puts the cursor at the very end, so "typed" lands after the last record line.
    QTest::keyClick(m_memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(m_memo, QStringLiteral("typed"));
    expected += "typed\r\n";
    const QString target = m_dir->filePath(QStringLiteral("many.txt"));
    ModalProbe probe(typeFileName(target));
    SaveMemoToFile(m_window.get(), m_memo, m_dialog);
    QCOMPARE(readAll(target), expected);
}

void TestSaveLog::currentDirectoryStaysWhereItWas()
{
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("cwd")));
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("other")));
    QVERIFY(QDir::setCurrent(m_dir->filePath(QStringLiteral("cwd"))));
    // getcwd checks the process directory at system level, not only through QDir.
    char before[4096];
    QVERIFY(getcwd(before, sizeof before));

    m_memo->setPlainText(QStringLiteral("x"));
    // The target lies in another folder and has no suffix, so the dialog moves away from the
    // working directory and must add ".txt".
    ModalProbe probe(typeFileName(m_dir->filePath(QStringLiteral("other/saved"))));
    SaveMemoToFile(m_window.get(), m_memo, m_dialog);

    QCOMPARE(readAll(m_dir->filePath(QStringLiteral("other/saved.txt"))), QByteArray("x\r\n"));
    char after[4096];
    QVERIFY(getcwd(after, sizeof after));
    QCOMPARE(QByteArray(after), QByteArray(before));
}

void TestSaveLog::errors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cause");

    // Each row gives the relative target name and a fragment the error box must contain, compared
    // without regard to case.
    QTest::newRow("a folder of that name") << "taken.txt"
                                           << "directory";
    QTest::newRow("under a missing folder") << "gone/log.txt"
                                            << "No such file or directory";
    QTest::newRow("disk full") << "full.txt"
                               << "No space left on device";
}

void TestSaveLog::errors()
{
    QFETCH(QString, name);
    QFETCH(QString, cause);
    const QString target = m_dir->filePath(name);
    if (name == QLatin1String("full.txt")) {
        // Writing to /dev/full fails with ENOSPC, the same as a full disk.
        if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
            QSKIP("/dev/full is not writable here");
        // The link opens like a file, so the failure only comes when the bytes are written.
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), target));
    }
    if (name == QLatin1String("gone/log.txt"))
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("gone")));
    const QString text = QStringLiteral("L1\nL2\n");
    m_memo->setPlainText(text);
    // Recorded to show a failed save adds no lines to the memo.
    const int blocks = m_memo->lineCount();

    // The folder appears, or the parent goes, between the choice and the write: the dialog itself
    // would not accept a folder's name.
    connect(m_dialog, &QFileDialog::fileSelected, this, [&] {
        if (name == QLatin1String("taken.txt"))
            QVERIFY(QDir(m_dir->path()).mkdir(name));
        if (name == QLatin1String("gone/log.txt"))
            QVERIFY(QDir(m_dir->filePath(QStringLiteral("gone"))).removeRecursively());
    });
    ModalProbe probe(typeFileName(target));
    SaveMemoToFile(m_window.get(), m_memo, m_dialog);

    // The dialog, then exactly one error box that names the file and the real cause.
    QCOMPARE(probe.seen.size(), 2);
    const SeenModal& box = probe.seen[1];
    QCOMPARE(box.objectName, QStringLiteral("ErrorBox"));
    QCOMPARE(box.title, QStringLiteral("Quiverel程序"));
    QVERIFY(box.hasIcon);
    QVERIFY2(box.text.contains(target), qPrintable(box.text));
    QVERIFY2(box.text.contains(cause, Qt::CaseInsensitive), qPrintable(box.text));
    // The message must end with a full stop.
    QVERIFY2(box.text.endsWith(QLatin1Char('.')), qPrintable(box.text));
    QCOMPARE(m_memo->toPlainText(), text);
    QCOMPARE(m_memo->lineCount(), blocks);
    // A failed save also leaves the working directory where init found it.
    QCOMPARE(QDir::currentPath(), m_startCwd);
}

// Runs every slot in order, with init and cleanup around each test function and each data row.
QTEST_MAIN(TestSaveLog)
#include "tst_savelog.moc"
