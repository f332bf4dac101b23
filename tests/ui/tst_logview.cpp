// The log memo drawn from the store of changes, on the offscreen platform with real key and mouse
// events: what a text editor gave the memo for free and the view now does itself. Selecting and
// copying across record lines and typed ones, typing among them while changes arrive, the tooltips
// of each line, following the end, a cleared store, the caret and selection as drawn.

#include "changes/ChangeLines.h"
#include "changes/ChangeStore.h"
#include "log/LogFormat.h"
#include "ui/LogView.h"
#include "widgets/ProgramLook.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QImage>
#include <QInputMethodEvent>
#include <QMenu>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <memory>
#include <string>

namespace {

const ChangeProgram Touch{42, "touch", "/usr/bin/touch", 1, "sh"};

// The keys of a typing script: these stand for a key each, '●' for a change logged (and not yet
// announced), every other character is typed.
void play(LogView* view, ChangeStore* store, const QString& script)
{
    for (const QChar c : script) {
        switch (c.unicode()) {
        case u'⇱':
            QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
            break;
        case u'⇲':
            QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
            break;
        case u'⇤':
            QTest::keyClick(view, Qt::Key_Home);
            break;
        case u'⇥':
            QTest::keyClick(view, Qt::Key_End);
            break;
        case u'↓':
            QTest::keyClick(view, Qt::Key_Down);
            break;
        case u'⏎':
            QTest::keyClick(view, Qt::Key_Return);
            break;
        case u'⌫':
            QTest::keyClick(view, Qt::Key_Backspace);
            break;
        case u'⌦':
            QTest::keyClick(view, Qt::Key_Delete);
            break;
        case u'●': {
            ChangeStore::Change change;
            change.name1 = "/w/logged";
            store->add(change);
            break;
        }
        default:
            QTest::keyClicks(view, QString(c));
        }
    }
}

} // namespace

class TestLogView : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void typing_data();
    void typing();
    void selectAndCopy_data();
    void selectAndCopy();
    void contextMenu();
    void inputMethodText();
    void toolTipsPerLine();
    void followsTheEndUnlessScrolledUp();
    void wideLineArrivingWidensTheScrollRange();
    void clearedStoreEmptiesTheView();
    void caretAndSelectionAreDrawn();
    // Last: it gives the whole application the program's look.
    void wearsTheSkin();

private:
    // Logs a change and announces it; returns its lines.
    QStringList log(RecordKind kind, const std::string& name1, const std::string& name2 = {},
                    const ChangeProgram* program = nullptr);
    // Text from the start of the log to a place in it: where that place lies in toPlainText().
    qsizetype offsetOf(LogPos pos) const;

    std::unique_ptr<QWidget> m_window;
    ChangeStore* m_store = nullptr;
    LogView* m_view = nullptr;
};

void TestLogView::init()
{
    m_window = std::make_unique<QWidget>();
    m_window->resize(640, 320);
    m_store = new ChangeStore(m_window.get());
    m_view = new LogView(m_store, m_window.get());
    m_view->setGeometry(0, 0, 640, 320);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_view->setFocus();
    QGuiApplication::clipboard()->clear();
}

void TestLogView::cleanup()
{
    QToolTip::hideText();
    m_window.reset();
}

QStringList TestLogView::log(RecordKind kind, const std::string& name1, const std::string& name2,
                             const ChangeProgram* program)
{
    ChangeStore::Change change;
    change.utcMSecs = QDateTime::currentMSecsSinceEpoch();
    change.kind = kind;
    change.name1 = name1;
    change.name2 = name2;
    change.program = program;
    const QString text = recordLogText(*m_store, m_store->add(change), LogStamp());
    m_store->announceNow();
    return text.split(u'\n');
}

qsizetype TestLogView::offsetOf(LogPos pos) const
{
    const QStringList lines = m_view->toPlainText().split(u'\n');
    qsizetype offset = pos.column;
    for (int i = 0; i < pos.line; ++i)
        offset += lines[i].size() + 1;
    return offset;
}

void TestLogView::typing_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("expected"); // %0, %1a, %1b: the records' lines; %L: the change logged
    QTest::addColumn<QString>("tipped");   // the lines that still show a tooltip

    // The log starts as a change, a rename with its program named (two lines), and the empty line after.
    QTest::newRow("typed at the end, then a change") << "⇲abc●"
                                                     << "%0\n%1a\n%1b\nabc\n%L\n"
                                                     << "1 2";
    QTest::newRow("a change logged between two keys") << "⇲a●b"
                                                      << "%0\n%1a\n%1b\na\n%L\nb"
                                                      << "1 2";
    QTest::newRow("typed line ended, then a change") << "⇲abc⏎●"
                                                     << "%0\n%1a\n%1b\nabc\n%L\n"
                                                     << "1 2";
    QTest::newRow("typed at the start of the log") << "⇱x●y"
                                                   << "xy%0\n%1a\n%1b\n%L\n"
                                                   << "1 2";
    QTest::newRow("typed into a named line") << "⇱↓⇥x●"
                                             << "%0\n%1ax\n%1b\n%L\n"
                                             << "2";
    QTest::newRow("a line broken before a record line") << "⇱↓⏎●"
                                                        << "%0\n\n%1a\n%1b\n%L\n"
                                                        << "2 3";
    QTest::newRow("Backspace joins a typed line to a record line") << "⇲x⇤⌫●"
                                                                   << "%0\n%1a\n%1bx\n%L\n"
                                                                   << "1";
    QTest::newRow("Backspace on the empty last line, then typed") << "⇲⌫x●"
                                                                  << "%0\n%1a\n%1bx\n%L\n"
                                                                  << "1";
    QTest::newRow("Backspace of the last line break alone") << "⇲⌫●"
                                                            << "%0\n%1a\n%1b\n%L\n"
                                                            << "1 2";
    QTest::newRow("Delete joins two record lines") << "⇱↓⇥⌦●"
                                                   << "%0\n%1a%1b\n%L\n"
                                                   << "";
}

void TestLogView::typing()
{
    QFETCH(QString, keys);
    QFETCH(QString, expected);
    QFETCH(QString, tipped);
    const QStringList first = log(RecordKind::Added, "/w/first");
    const QStringList rename = log(RecordKind::Renamed, "/w/old", "/w/new", &Touch);
    play(m_view, m_store, keys);
    m_store->announceNow();
    const QString logged = recordLogText(*m_store, ChangeStore::Index(m_store->size() - 1), LogStamp());
    expected.replace("%0", first[0]).replace("%1a", rename[0]).replace("%1b", rename[1]).replace("%L", logged);
    QCOMPARE(m_view->toPlainText(), expected);
    QCOMPARE(m_view->lineCount(), int(expected.count(u'\n')) + 1);
    QStringList tips;
    for (int line = 0; line < m_view->lineCount(); ++line) {
        if (!m_view->toolTipAt(m_view->lineRect(line).center()).isEmpty())
            tips << QString::number(line);
    }
    QCOMPARE(tips.join(u' '), tipped);
}

void TestLogView::selectAndCopy_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("dragging the mouse") << "drag";
    QTest::newRow("a click, then a shift+click") << "shift-click";
    QTest::newRow("shift and the arrow keys") << "keys";
    QTest::newRow("select all") << "all";
}

// From the middle of a change's line, across a rename's two lines, into text typed among them.
void TestLogView::selectAndCopy()
{
    QFETCH(QString, how);
    log(RecordKind::Added, "/w/first");
    log(RecordKind::Renamed, "/w/old", "/w/new", &Touch);
    play(m_view, m_store, QStringLiteral("⇲typed text"));
    log(RecordKind::Removed, "/w/last");
    const QString before = m_view->toPlainText();
    LogPos from{0, 5};
    LogPos to{3, 3};
    QWidget* viewport = m_view->viewport();
    if (how == "drag") {
        QTest::mousePress(viewport, Qt::LeftButton, {}, m_view->cursorRect(from).center());
        QTest::mouseMove(viewport, m_view->cursorRect({2, 1}).center());
        QTest::mouseMove(viewport, m_view->cursorRect(to).center());
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, m_view->cursorRect(to).center());
    } else if (how == "shift-click") {
        QTest::mouseClick(viewport, Qt::LeftButton, {}, m_view->cursorRect(from).center());
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, m_view->cursorRect(to).center());
    } else if (how == "keys") {
        QTest::mouseClick(viewport, Qt::LeftButton, {}, m_view->cursorRect(from).center());
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(m_view, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(m_view, Qt::Key_Home, Qt::ShiftModifier);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(m_view, Qt::Key_Right, Qt::ShiftModifier);
    } else {
        QTest::keyClick(m_view, Qt::Key_A, Qt::ControlModifier);
        from = {0, 0};
        to = {m_view->lineCount() - 1, 0};
    }
    QTest::keyClick(m_view, Qt::Key_C, Qt::ControlModifier);
    const QString expected = before.mid(offsetOf(from), offsetOf(to) - offsetOf(from));
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    QVERIFY(expected.contains(u'\n'));
    QCOMPARE(m_view->toPlainText(), before);
    // Cut takes it out, and a paste puts it back where it was.
    QTest::keyClick(m_view, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(m_view->toPlainText(), before.left(offsetOf(from)) + before.mid(offsetOf(from) + expected.size()));
    QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(m_view->toPlainText(), before);
}

void TestLogView::contextMenu()
{
    const QStringList lines = log(RecordKind::Added, "/w/a");
    QSignalSpy requested(m_view, &LogView::changesWindowRequested);
    const auto choose = [this](const QString& text) {
        const QPoint at = m_view->lineRect(0).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, m_view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(m_view->viewport(), &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text() == text)
                chosen = action;
        }
        QVERIFY2(chosen, qPrintable(text));
        QVERIFY(chosen->isEnabled());
        chosen->trigger();
        menu->close();
    };
    choose(QStringLiteral("全选"));
    choose(QStringLiteral("复制"));
    QCOMPARE(QGuiApplication::clipboard()->text(), lines[0] + "\n");
    QCOMPARE(requested.size(), 0);
    choose(QStringLiteral("查看变化记录"));
    QCOMPARE(requested.size(), 1);
}

void TestLogView::inputMethodText()
{
    QInputMethodEvent composing(QStringLiteral("bian"), {});
    QCoreApplication::sendEvent(m_view, &composing);
    // What is being composed is not text yet.
    QCOMPARE(m_view->toPlainText(), QString());
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("变化"));
    QCoreApplication::sendEvent(m_view, &committed);
    QCOMPARE(m_view->toPlainText(), QStringLiteral("变化"));
    QCOMPARE(m_view->inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);
}

void TestLogView::toolTipsPerLine()
{
    const ChangeProgram noFile{43, "gone", "", 1, "sh"};
    log(RecordKind::Added, "/w/a");
    log(RecordKind::Renamed, "/w/b", "/w/c", &Touch);
    log(RecordKind::Modified, "/w/d", {}, &noFile);
    play(m_view, m_store, QStringLiteral("⇲typed"));
    const QStringList expected = {"", "/usr/bin/touch", "/usr/bin/touch", "", ""};
    for (int line = 0; line < expected.size(); ++line)
        QCOMPARE(m_view->toolTipAt(m_view->lineRect(line).center()), expected[line]);
    // Below the last line there is none.
    QCOMPARE(m_view->toolTipAt(m_view->lineRect(expected.size()).center()), QString());
    // The view shows it.
    const QPoint at = m_view->lineRect(2).center();
    QHelpEvent event(QEvent::ToolTip, at, m_view->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(m_view->viewport(), &event);
    QCOMPARE(QToolTip::text(), QStringLiteral("/usr/bin/touch"));
}

void TestLogView::followsTheEndUnlessScrolledUp()
{
    QScrollBar* bar = m_view->verticalScrollBar();
    const auto logMany = [this](int n) {
        for (int i = 0; i < n; ++i) {
            ChangeStore::Change change;
            change.name1 = "/w/f" + std::to_string(i);
            m_store->add(change);
        }
        m_store->announceNow();
    };
    logMany(100);
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // Scrolled up, the view stays where the user put it.
    QTest::keyClick(m_view, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(bar->value(), 0);
    const int before = bar->maximum();
    logMany(50);
    QCOMPARE(bar->maximum(), before + 50);
    QCOMPARE(bar->value(), 0);
    // Back at the end, it follows again.
    QTest::keyClick(m_view, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(bar->value(), bar->maximum());
    logMany(50);
    QCOMPARE(bar->maximum(), before + 100);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(m_view->lineCount(), 201);
}

void TestLogView::wideLineArrivingWidensTheScrollRange()
{
    log(RecordKind::Added, "/w/short");
    QCOMPARE(m_view->horizontalScrollBar()->maximum(), 0);
    // Measured as it arrives, before it is ever drawn.
    log(RecordKind::Added, "/w/" + std::string(300, 'w'));
    QVERIFY(m_view->horizontalScrollBar()->maximum() > 0);
}

void TestLogView::clearedStoreEmptiesTheView()
{
    log(RecordKind::Added, "/w/a");
    log(RecordKind::Renamed, "/w/b", "/w/c");
    play(m_view, m_store, QStringLiteral("⇲typed⇱"));
    QTest::keyClick(m_view, Qt::Key_A, Qt::ControlModifier);
    // A change still on its way goes too.
    ChangeStore::Change pending;
    pending.name1 = "/w/pending";
    m_store->add(pending);
    m_store->clear();
    QCOMPARE(m_view->toPlainText(), QString());
    QCOMPARE(m_view->lineCount(), 1);
    QVERIFY(m_view->isEmpty());
    QCOMPARE(m_view->verticalScrollBar()->maximum(), 0);
    m_store->announceNow();
    QCOMPARE(m_view->toPlainText(), QString());
    // Logging and typing go on from nothing.
    const QStringList lines = log(RecordKind::Added, "/w/after");
    play(m_view, m_store, QStringLiteral("x"));
    QCOMPARE(m_view->toPlainText(), lines[0] + "\nx");
}

void TestLogView::caretAndSelectionAreDrawn()
{
    QPalette palette = m_view->palette();
    const QColor highlight(0, 200, 0);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::Base, Qt::white);
    m_view->setPalette(palette);
    // The caret inverts the page under it, as a text editor's does.
    const QColor caret(Qt::black);
    const auto pixels = [this](const QColor& colour) {
        const QImage image = m_view->viewport()->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y) == colour;
        }
        return count;
    };
    // An empty log with the focus shows the caret alone; a key shows it at once.
    QTest::keyClick(m_view, Qt::Key_End);
    QVERIFY(pixels(caret) >= m_view->cursorRect({0, 0}).height() / 2);
    QCOMPARE(pixels(highlight), 0);
    log(RecordKind::Added, "/w/a");
    QTest::keyClick(m_view, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(pixels(highlight) > 0);
    // Without the focus there is no caret.
    m_view->clear();
    m_view->clearFocus();
    QCOMPARE(pixels(caret), 0);
}

// The skin styles the memo as it styled the plain text editor: a white page, its selection colours,
// an amber border that turns blue with the focus.
void TestLogView::wearsTheSkin()
{
    applyProgramLook();
    auto restore = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    const QStringList lines = log(RecordKind::Added, "/w/a");
    QTest::keyClick(m_view, Qt::Key_A, Qt::ControlModifier);
    const auto pixel = [](QWidget* w, QPoint at) { return w->grab().toImage().pixelColor(at); };
    QWidget* page = m_view->viewport();
    QCOMPARE(pixel(page, QPoint(page->width() - 5, page->height() - 5)), QColor("#ffffff"));
    // The selected line break, just after the line's text.
    const QRect lineEnd = m_view->cursorRect({0, int(lines[0].size())});
    QCOMPARE(pixel(page, QPoint(lineEnd.right() + 2, lineEnd.center().y())), QColor("#2f6fd0"));
    QCOMPARE(m_view->palette().color(QPalette::HighlightedText), QColor("#ffffff"));
    const QPoint edge(0, m_view->height() / 2);
    QCOMPARE(pixel(m_view, edge), QColor("#2f6fd0"));
    m_view->clearFocus();
    QCOMPARE(pixel(m_view, edge), QColor("#b89a5a"));
}

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
