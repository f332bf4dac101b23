// The log view's side of the user: keys, the input method, the mouse, the clipboard and the context
// menu, and the edits they make.

#include "ui/LogView.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <iterator>

namespace {

// Text a key press types: printable, or a tab, never a control combination (AltGr is fine).
bool typesText(const QKeyEvent* event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    // Only the first code unit is judged; a character outside the basic plane arrives as a
    // surrogate pair, which the last line accepts only when both halves are there.
    const QChar c = text.front();
    // Joiners and direction marks, which some layouts type with Ctrl+Shift.
    if (c.category() == QChar::Other_Format)
        return true;
    // The keypad flag is dropped so that Ctrl with a keypad key still counts as a control
    // combination; Ctrl together with Alt, which AltGr may report, matches neither mask and so
    // still types.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::ControlModifier || mods == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    // Private-use characters and the tab are accepted besides printable ones.
    if (c.isPrint() || c.category() == QChar::Other_PrivateUse || c == u'\t')
        return true;
    return c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate();
}

} // namespace

// Turns a key press into one action by trying the platform's standard bindings in a fixed order,
// so the first binding that matches wins; a press that matches none of them and types text becomes
// Type, and anything else is None.
LogView::KeyMeaning LogView::meaningOf(const QKeyEvent* event)
{
    struct Binding {
        QKeySequence::StandardKey key;
        Move move;
        bool select;
    };
    // Each standard move key with the move it makes and whether it extends the selection; block
    // start and end map to the line's ends because the view never wraps, so a line is its own
    // block.
    static constexpr Binding Moves[] = {
        {QKeySequence::MoveToPreviousChar, Move::PrevChar, false},
        {QKeySequence::MoveToNextChar, Move::NextChar, false},
        {QKeySequence::MoveToPreviousWord, Move::PrevWord, false},
        {QKeySequence::MoveToNextWord, Move::NextWord, false},
        {QKeySequence::MoveToPreviousLine, Move::Up, false},
        {QKeySequence::MoveToNextLine, Move::Down, false},
        {QKeySequence::MoveToStartOfLine, Move::LineStart, false},
        {QKeySequence::MoveToEndOfLine, Move::LineEnd, false},
        {QKeySequence::MoveToStartOfBlock, Move::LineStart, false},
        {QKeySequence::MoveToEndOfBlock, Move::LineEnd, false},
        {QKeySequence::MoveToStartOfDocument, Move::Start, false},
        {QKeySequence::MoveToEndOfDocument, Move::End, false},
        {QKeySequence::MoveToPreviousPage, Move::PageUp, false},
        {QKeySequence::MoveToNextPage, Move::PageDown, false},
        {QKeySequence::SelectPreviousChar, Move::PrevChar, true},
        {QKeySequence::SelectNextChar, Move::NextChar, true},
        {QKeySequence::SelectPreviousWord, Move::PrevWord, true},
        {QKeySequence::SelectNextWord, Move::NextWord, true},
        {QKeySequence::SelectPreviousLine, Move::Up, true},
        {QKeySequence::SelectNextLine, Move::Down, true},
        {QKeySequence::SelectStartOfLine, Move::LineStart, true},
        {QKeySequence::SelectEndOfLine, Move::LineEnd, true},
        {QKeySequence::SelectStartOfBlock, Move::LineStart, true},
        {QKeySequence::SelectEndOfBlock, Move::LineEnd, true},
        {QKeySequence::SelectStartOfDocument, Move::Start, true},
        {QKeySequence::SelectEndOfDocument, Move::End, true},
        {QKeySequence::SelectPreviousPage, Move::PageUp, true},
        {QKeySequence::SelectNextPage, Move::PageDown, true},
    };
    // The clipboard's keys first: Shift+Delete cuts, Shift+Insert pastes.
    if (event->matches(QKeySequence::SelectAll))
        return {KeyAction::SelectAll};
    if (event->matches(QKeySequence::Copy))
        return {KeyAction::Copy};
    if (event->matches(QKeySequence::Cut))
        return {KeyAction::Cut};
    if (event->matches(QKeySequence::Paste))
        return {KeyAction::Paste};
    if (event->matches(QKeySequence::DeleteStartOfWord))
        return {KeyAction::DeleteWordBefore};
    if (event->matches(QKeySequence::DeleteEndOfWord))
        return {KeyAction::DeleteWordAfter};
    if (event->matches(QKeySequence::Delete))
        return {KeyAction::Delete};
    // Backspace is matched by key code: alone or with Shift it deletes, and with any other
    // modifier it goes on to the later checks and may end as None.
    if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier))
        return {KeyAction::Backspace};
    // Enter and Shift+Enter both insert the same plain line break.
    if (event->matches(QKeySequence::InsertParagraphSeparator) || event->matches(QKeySequence::InsertLineSeparator))
        return {KeyAction::LineBreak};
    for (const Binding& b : Moves) {
        if (event->matches(b.key))
            return {KeyAction::Move, b.move, b.select};
    }
    if (typesText(event))
        return {KeyAction::Type};
    return {};
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    const KeyMeaning meaning = meaningOf(event);
    switch (meaning.action) {
    case KeyAction::None:
        // The scroll area gets keys the view has no use for, so they can still reach its parent.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    case KeyAction::Type:
        replaceSelection(event->text());
        break;
    case KeyAction::LineBreak:
        replaceSelection(u"\n");
        break;
    case KeyAction::Backspace:
        if (hasSelection()) {
            // removeRange sorts its ends itself, so anchor and caret can be passed in either
            // order.
            removeRange(m_anchor, m_caret);
        } else if (m_caret.column > 0) {
            // One character back, a surrogate pair whole; a combining mark goes on its own.
            const QString text = m_lines.text(m_caret.line);
            // Example: a line holding 'a' and then one character outside the basic plane is three
            // code units long; with the caret at 3, from starts at 2, the low half, and since unit
            // 1 is the high half it drops to 1, so both halves go.
            int from = m_caret.column - 1;
            if (from > 0 && text.at(from).isLowSurrogate() && text.at(from - 1).isHighSurrogate())
                --from;
            removeRange({m_caret.line, from}, m_caret);
        } else if (m_caret.line > 0) {
            // At column 0 the break between the previous line's end and the caret is removed,
            // joining the two lines.
            removeRange({m_caret.line - 1, m_lines.length(m_caret.line - 1)}, m_caret);
        }
        break;
    case KeyAction::Delete:
        // With nothing selected the range runs to the next character stop, which at a line end is
        // the next line's start, so the lines join; at the very end moved returns the caret itself
        // and the range is empty.
        removeRange(hasSelection() ? m_anchor : moved(m_caret, Move::NextChar), m_caret);
        break;
    case KeyAction::DeleteWordBefore:
        removeRange(hasSelection() ? m_anchor : moved(m_caret, Move::PrevWord), m_caret);
        break;
    case KeyAction::DeleteWordAfter:
        removeRange(hasSelection() ? m_anchor : moved(m_caret, Move::NextWord), m_caret);
        break;
    case KeyAction::SelectAll:
        selectAll();
        break;
    case KeyAction::Copy:
        copy();
        break;
    case KeyAction::Cut:
        cut();
        break;
    case KeyAction::Paste:
        paste();
        break;
    case KeyAction::Move: {
        const bool vertical = meaning.move == Move::Up || meaning.move == Move::Down || meaning.move == Move::PageUp ||
            meaning.move == Move::PageDown;
        LogPos to;
        // Left or Right without Shift on a selection only collapses it, leaving the caret at the
        // matching end.
        if (!meaning.select && hasSelection() && meaning.move == Move::PrevChar)
            to = selectionStart(); // a selection collapses to its side
        else if (!meaning.select && hasSelection() && meaning.move == Move::NextChar)
            to = selectionEnd();
        else
            to = moved(m_caret, meaning.move);
        // The goal is taken from the caret on the first vertical step only; because moveCaret
        // resets m_goalX, it is kept in goal and restored afterwards. Example: from x=120 on a
        // long line, Down onto a 40-pixel line lands at its end, and the next Down aims at 120
        // again.
        if (vertical && m_goalX < 0)
            m_goalX = xOf(m_caret);
        const qreal goal = m_goalX;
        // A page move also scrolls by a screenful, so the text shifts along with the caret instead
        // of the caret being brought in at an edge.
        if (meaning.move == Move::PageUp || meaning.move == Move::PageDown) {
            const int page = linesOnScreen();
            QScrollBar* bar = verticalScrollBar();
            bar->setValue(bar->value() + (meaning.move == Move::PageUp ? -page : page));
        }
        moveCaret(to, meaning.select);
        if (vertical)
            m_goalX = goal;
        // Keyboard selections also go to the selection clipboard, as mouse selections do on
        // release.
        if (meaning.select)
            setSelectionClipboard();
        break;
    }
    }
    event->accept();
}

// Computes a target position without changing any state; steps within a line use QTextLayout
// cursor stops, so they follow grapheme and word boundaries, while crossing between lines is
// handled here because a layout covers one line only.
LogPos LogView::moved(LogPos from, Move move)
{
    const int lastLine = m_lines.count() - 1;
    const auto inLine = [this](LogPos at, QTextLayout::CursorMode mode, bool forward) -> LogPos {
        QTextLayout layout;
        layOut(layout, m_lines.text(at.line));
        return {at.line,
                forward ? layout.nextCursorPosition(at.column, mode) : layout.previousCursorPosition(at.column, mode)};
    };
    const auto onLine = [this](int line, qreal x) -> LogPos {
        QTextLayout layout;
        layOut(layout, m_lines.text(line));
        return {line, layout.lineAt(0).xToCursor(x)};
    };
    const qreal goal = m_goalX >= 0 ? m_goalX : xOf(from);
    switch (move) {
    case Move::PrevChar:
    case Move::PrevWord:
        if (from.column == 0)
            return from.line > 0 ? LogPos{from.line - 1, m_lines.length(from.line - 1)} : from;
        return inLine(from, move == Move::PrevWord ? QTextLayout::SkipWords : QTextLayout::SkipCharacters, false);
    case Move::NextChar:
    case Move::NextWord:
        if (from.column >= m_lines.length(from.line))
            return from.line < lastLine ? LogPos{from.line + 1, 0} : from;
        return inLine(from, move == Move::NextWord ? QTextLayout::SkipWords : QTextLayout::SkipCharacters, true);
    case Move::Up:
        // Up on the first line goes to its start, and Down on the last line goes to the end of
        // everything.
        return from.line > 0 ? onLine(from.line - 1, goal) : LogPos{0, 0};
    case Move::Down:
        return from.line < lastLine ? onLine(from.line + 1, goal) : m_lines.end();
    case Move::PageUp:
        return onLine(std::max(0, from.line - linesOnScreen()), goal);
    case Move::PageDown:
        return onLine(std::min(lastLine, from.line + linesOnScreen()), goal);
    case Move::LineStart:
        return {from.line, 0};
    case Move::LineEnd:
        return {from.line, m_lines.length(from.line)};
    case Move::Start:
        return {0, 0};
    case Move::End:
        return m_lines.end();
    }
    return from;
}

void LogView::moveCaret(LogPos to, bool select)
{
    const bool hadSelection = hasSelection();
    const int oldLine = m_caret.line;
    m_caret = to;
    if (!select)
        m_anchor = to;
    // Any caret move ends a run of vertical steps; keyPressEvent puts the goal back itself for Up,
    // Down and the page keys.
    m_goalX = -1;
    showCaret();
    ensureVisible(m_caret);
    // A selection before or after the move can change many lines, so the whole viewport repaints;
    // otherwise only the old and new caret lines do.
    if (hadSelection || hasSelection()) {
        viewport()->update();
    } else {
        updateLine(oldLine);
        updateLine(m_caret.line);
    }
}

void LogView::removeRange(LogPos from, LogPos to)
{
    if (to < from)
        std::swap(from, to);
    m_lines.remove(from, to);
    // After the removal no selection is left: both ends sit at the earlier position.
    m_caret = m_anchor = from;
    edited(from.line);
}

void LogView::replaceSelection(QStringView text)
{
    const LogPos start = selectionStart();
    m_lines.remove(start, selectionEnd());
    // With no selection, start and end are the same and this is a plain insert; the caret and
    // anchor go to the position insert returns.
    m_caret = m_anchor = m_lines.insert(start, text);
    edited(start.line);
}

void LogView::edited(int firstLine)
{
    m_goalX = -1;
    // The lines the edit touched, a pasted screenful at most: the rest are measured when drawn.
    measure(firstLine, std::min(m_caret.line + 1, firstLine + linesOnScreen() + 1));
    updateScrollBars();
    showCaret();
    ensureVisible(m_caret);
    viewport()->update();
}

void LogView::selectAll()
{
    m_anchor = {0, 0};
    // The caret goes to the end and the anchor to the start, so a following Shift move extends
    // from the end.
    m_caret = m_lines.end();
    setSelectionClipboard();
    viewport()->update();
}

void LogView::copy()
{
    // With nothing selected the clipboard is left as it was.
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void LogView::cut()
{
    if (!hasSelection())
        return;
    // The text is copied before it is removed; with no selection the earlier return means nothing
    // is copied or removed.
    copy();
    removeRange(m_anchor, m_caret);
}

void LogView::paste()
{
    const QString text = QGuiApplication::clipboard()->text();
    // A clipboard with no text leaves the selection untouched.
    if (!text.isEmpty())
        replaceSelection(text);
}

void LogView::setSelectionClipboard()
{
    // What is selected is pasted with the middle button elsewhere, where the system has such a selection.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void LogView::inputMethodEvent(QInputMethodEvent* event)
{
    // The selection is removed only when the event brings text, so an event that only moves the
    // preedit cursor keeps it.
    if (hasSelection() && (!event->commitString().isEmpty() || !event->preeditString().isEmpty()))
        removeRange(m_anchor, m_caret);
    if (event->replacementLength() > 0) {
        const int length = m_lines.length(m_caret.line);
        // The replacement range is relative to the caret and is clamped to the caret's line.
        // Example: with the caret at column 3, start -5 and length 2 give from 0 and to 2.
        const int from = std::clamp(m_caret.column + event->replacementStart(), 0, length);
        const int to = std::clamp(from + event->replacementLength(), 0, length);
        removeRange({m_caret.line, from}, {m_caret.line, to});
    }
    if (!event->commitString().isEmpty())
        replaceSelection(event->commitString());
    m_preedit = event->preeditString();
    // The preedit cursor stays at the end of the composed text unless a Cursor attribute places it
    // elsewhere.
    m_preeditCursor = int(m_preedit.size());
    for (const QInputMethodEvent::Attribute& a : event->attributes()) {
        if (a.type == QInputMethodEvent::Cursor)
            m_preeditCursor = std::clamp(a.start, 0, int(m_preedit.size()));
    }
    // The preedit is drawn at the caret and is never put into the lines, so only the caret's line
    // needs repainting.
    updateLine(m_caret.line);
    event->accept();
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragAt = at;
        // Shift with a left click extends the selection from the anchor; a plain click collapses
        // it.
        moveCaret(posAt(at), event->modifiers() & Qt::ShiftModifier);
    } else if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
        moveCaret(posAt(at), false);
        if (!text.isEmpty())
            replaceSelection(text);
    }
    event->accept();
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    // Only a drag that began with a left press in this view moves the caret.
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    m_dragAt = event->position().toPoint();
    moveCaret(posAt(m_dragAt), true);
    // Held above or below the lines, the selection goes on growing.
    if (viewport()->rect().contains(m_dragAt))
        m_autoScroll.stop();
    else if (!m_autoScroll.isActive())
        m_autoScroll.start(50, this);
}

void LogView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Releasing ends the drag and its scrolling, and the finished selection goes to the selection
    // clipboard.
    m_dragging = false;
    m_autoScroll.stop();
    setSelectionClipboard();
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu is built afresh for each request and deletes itself when closed; popup returns
    // without waiting.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The slot may be a member function or a lambda, and the shortcut set here is shown beside the
    // item's text.
    const auto add = [menu, this](const QString& text, QKeySequence::StandardKey key, bool enabled, auto slot) {
        QAction* action = menu->addAction(text, this, slot);
        action->setShortcut(key);
        action->setShortcutVisibleInContextMenu(true);
        action->setEnabled(enabled);
    };
    add(QStringLiteral("剪切"), QKeySequence::Cut, hasSelection(), &LogView::cut);
    add(QStringLiteral("复制"), QKeySequence::Copy, hasSelection(), &LogView::copy);
    // Paste is enabled according to the clipboard's text at the moment the menu opens.
    add(QStringLiteral("粘贴"), QKeySequence::Paste, !QGuiApplication::clipboard()->text().isEmpty(), &LogView::paste);
    // Delete removes the selection without copying it.
    add(QStringLiteral("删除"), QKeySequence::Delete, hasSelection(), [this] { removeRange(m_anchor, m_caret); });
    menu->addSeparator();
    add(QStringLiteral("全选"), QKeySequence::SelectAll, !isEmpty(), &LogView::selectAll);
    menu->addSeparator();
    menu->addAction(QStringLiteral("查看变化记录"), this, &LogView::changesWindowRequested);
    menu->popup(event->globalPos());
    event->accept();
}
