/*
 * Draws and edits the log from LogLines instead of a text document. Only the lines on screen are
 * laid out, each with a QTextLayout built when it is painted or hit-tested, so drawing costs
 * follow the lines shown rather than the log's length. The store's added signal appends record
 * lines, and its cleared signal empties the view. The vertical scroll bar counts lines, not
 * pixels, and its value is the top line. The horizontal range follows m_widest, the widest line
 * measured so far, which only grows until the font changes or the text is replaced.
 */
#include "ui/LogView.h"

#include "changes/ChangeStore.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

// Around the text, as a plain text editor keeps it.
constexpr int Margin = 4;
constexpr qreal TabStop = 80;
// A line as wide as any: no line is wrapped.
constexpr qreal Unbounded = 1e7;
// Of a burst, the lines measured as they arrive: the last ones, which a view that follows the end
// shows. The others are measured when they are drawn.
constexpr int MeasuredOnArrival = 64;

} // namespace

LogView::LogView(ChangeStore* store, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_store(store)
    , m_lines(*store)
{
    Q_ASSERT(store);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_KeyCompression);
    viewport()->setCursor(Qt::IBeamCursor);
    // The view follows the store through its signals; m_lines reads record text from the same
    // store.
    connect(store, &ChangeStore::added, this, &LogView::appendRecords);
    connect(store, &ChangeStore::cleared, this, &LogView::clear);
    // Sets m_lineHeight and the scroll ranges before the first paint or resize.
    fontChanged();
}

LogView::~LogView() = default;

QString LogView::toPlainText() const
{
    // Lines joined with '\n'. Because the log ends in an empty line, the lines "a", "" give "a\n".
    return m_lines.text(0, m_lines.count());
}

void LogView::setPlainText(const QString& text)
{
    m_lines.clear();
    // Replacement text goes in entirely as typed lines, so no line keeps a record.
    const LogPos end = m_lines.insert({0, 0}, text);
    m_caret = m_anchor = {};
    m_goalX = -1;
    m_preedit.clear();
    m_widest = 0;
    measure(0, std::min(end.line + 1, linesOnScreen() + 1));
    updateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

void LogView::clear()
{
    setPlainText(QString());
}

void LogView::catchUp()
{
    m_store->announceNow();
}

QString LogView::selectedText() const
{
    return m_lines.text(selectionStart(), selectionEnd());
}

void LogView::appendRecords(quint32 first, quint32 end)
{
    QScrollBar* bar = verticalScrollBar();
    // Checked before the append, since the append raises the maximum.
    const bool atEnd = bar->value() >= bar->maximum();
    const auto [before, after] = m_lines.append(first, end);
    // A caret at the very end stays there, below the new lines, as one in a text document would.
    if (m_caret == before)
        m_caret = after;
    if (m_anchor == before)
        m_anchor = after;
    measure(std::max(before.line, after.line - MeasuredOnArrival), after.line);
    updateScrollBars();
    if (atEnd)
        bar->setValue(bar->maximum());
    viewport()->update();
}

int LogView::topLine() const
{
    return verticalScrollBar()->value();
}

int LogView::linesOnScreen() const
{
    // Kept at least 1 so that the page step and the range are never zero. For example, a 200 px
    // viewport with 16 px lines gives (200 - 8) / 16 = 12.
    return std::max(1, (viewport()->height() - 2 * Margin) / lineHeight());
}

QPointF LogView::lineOrigin(int line) const
{
    // In viewport coordinates: lines above the top line get a negative y, and x moves left as the
    // view scrolls right.
    return QPointF(Margin - horizontalScrollBar()->value(), Margin + (line - topLine()) * lineHeight());
}

QRect LogView::lineRect(int line) const
{
    return QRect(0, int(lineOrigin(line).y()), viewport()->width(), lineHeight());
}

QRect LogView::cursorRect(LogPos pos) const
{
    const QPointF origin = lineOrigin(pos.line);
    const int width = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    // At least 1 px wide, even where the style reports 0.
    return QRect(int(origin.x() + xOf(pos)), int(origin.y()), std::max(1, width), lineHeight());
}

// One unwrapped line placed at (0,0), so cursorToX and xToCursor work within that line, in line
// coordinates; tabs stop every 80 px.
void LogView::layOut(QTextLayout& layout, const QString& text) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(TabStop);
    layout.setText(text);
    layout.setFont(font());
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(Unbounded);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
}

LogPos LogView::posAt(QPoint at) const
{
    const int row = int(std::floor(qreal(at.y() - Margin) / lineHeight()));
    const int line = std::clamp(topLine() + row, 0, m_lines.count() - 1);
    QTextLayout layout;
    layOut(layout, m_lines.text(line));
    // Turns viewport x into line x by undoing the margin and the horizontal scroll.
    const qreal x = at.x() - Margin + horizontalScrollBar()->value();
    return {line, layout.lineAt(0).xToCursor(x)};
}

qreal LogView::xOf(LogPos pos) const
{
    QTextLayout layout;
    layOut(layout, m_lines.text(pos.line));
    return layout.lineAt(0).cursorToX(pos.column);
}

QString LogView::toolTipAt(QPoint at) const
{
    const int row = int(std::floor(qreal(at.y() - Margin) / lineHeight()));
    const int line = topLine() + row;
    // Unlike posAt, this does not clamp: a point beyond the lines shows no tooltip.
    if (line < 0 || line >= m_lines.count())
        return QString();
    return m_lines.toolTip(line);
}

void LogView::measure(int from, int to)
{
    const QFontMetrics metrics(font());
    for (int line = from; line < to; ++line)
        m_widest = std::max(m_widest, metrics.horizontalAdvance(m_lines.text(line)));
}

void LogView::updateScrollBars()
{
    const int shown = linesOnScreen();
    QScrollBar* v = verticalScrollBar();
    // Range in lines: the top line goes as far as leaves the last screen full. For example, 100
    // lines with 12 shown give 0 to 88.
    v->setRange(0, std::max(0, m_lines.count() - shown));
    v->setPageStep(shown);
    v->setSingleStep(1);
    const int caretWidth = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    QScrollBar* h = horizontalScrollBar();
    // The caret's width is added so that a caret after the widest line can still be scrolled into
    // view.
    h->setRange(0, std::max(0, m_widest + 2 * Margin + caretWidth - viewport()->width()));
    h->setPageStep(viewport()->width());
    h->setSingleStep(std::max(1, QFontMetrics(font()).averageCharWidth() * 2));
}

void LogView::ensureVisible(LogPos pos)
{
    QScrollBar* v = verticalScrollBar();
    const int shown = linesOnScreen();
    // Scrolls by as little as brings the line onto the screen, at the top or at the bottom.
    if (pos.line < v->value())
        v->setValue(pos.line);
    else if (pos.line >= v->value() + shown)
        v->setValue(pos.line - shown + 1);
    QScrollBar* h = horizontalScrollBar();
    const int x = int(xOf(pos));
    const int room = viewport()->width() - 2 * Margin - 1;
    // A column out of view is brought to a quarter of the room inside, not to the edge, so typing
    // does not scroll at every character. With room 400, value 400 and x 900, the value becomes
    // 600 and x sits at 300; with value 300 and x 100, the value becomes max(0, 0) = 0.
    if (x < h->value())
        h->setValue(std::max(0, x - room / 4));
    else if (x > h->value() + room)
        h->setValue(x - room + room / 4);
}

void LogView::fontChanged()
{
    // Kept at least 1 because linesOnScreen, posAt and paintEvent divide by it.
    m_lineHeight = std::max(1, QFontMetrics(font()).lineSpacing());
    // Widths measured in another font say nothing any more.
    m_widest = 0;
    // Again only the lines on screen are measured; the others add their width when drawn.
    measure(topLine(), std::min(m_lines.count(), topLine() + linesOnScreen() + 1));
    updateScrollBars();
    viewport()->update();
}

void LogView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    // The selection looks different when the view has no focus.
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    const QBrush highlight = palette().brush(group, QPalette::Highlight);
    const QBrush highlightedText = palette().brush(group, QPalette::HighlightedText);
    painter.setPen(palette().color(QPalette::Text));
    const LogPos start = selectionStart();
    const LogPos end = selectionEnd();
    const int caretWidth = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    const int spaceWidth = QFontMetrics(font()).horizontalAdvance(u' ');
    const int first = topLine();
    // One row more than fits, for a line partly shown at the bottom.
    const int last = std::min(m_lines.count(), first + viewport()->height() / lineHeight() + 1);
    // A snapshot, so the end of paintEvent can tell whether this drawing widened anything.
    const int widest = m_widest;
    for (int line = first; line < last; ++line) {
        QString text = m_lines.text(line);
        const bool composing = line == m_caret.line && !m_preedit.isEmpty();
        // The input method's text is put into this copy only and never into m_lines.
        if (composing)
            text.insert(m_caret.column, m_preedit);
        QTextLayout layout;
        layOut(layout, text);
        // A line while composing is not measured: the extra text is not the line's own.
        if (!composing)
            m_widest = std::max(m_widest, int(std::ceil(layout.lineAt(0).naturalTextWidth())));
        QList<QTextLayout::FormatRange> formats;
        if (hasSelection() && line >= start.line && line <= end.line) {
            QTextLayout::FormatRange selected;
            selected.start = line == start.line ? start.column : 0;
            // The first selected line starts at the selection's column and the last ends at its
            // column; lines between are selected whole.
            selected.length = (line == end.line ? end.column : int(text.size())) - selected.start;
            selected.format.setBackground(highlight);
            selected.format.setForeground(highlightedText);
            formats.append(selected);
        }
        if (composing) {
            QTextLayout::FormatRange composed;
            composed.start = m_caret.column;
            composed.length = int(m_preedit.size());
            composed.format.setFontUnderline(true);
            formats.append(composed);
        }
        const QPointF origin = lineOrigin(line);
        layout.draw(&painter, origin, formats);
        // A selected line break shows as a space's width of selection after the line.
        if (hasSelection() && line >= start.line && line < end.line)
            painter.fillRect(
                QRectF(origin.x() + layout.lineAt(0).naturalTextWidth(), origin.y(), spaceWidth, lineHeight()),
                highlight);
        // The caret is drawn only in the blink's on phase and while focused; while composing it
        // sits at m_preeditCursor within the composed text.
        if (line == m_caret.line && m_caretOn && hasFocus())
            layout.drawCursor(&painter, origin, m_caret.column + (composing ? m_preeditCursor : 0), caretWidth);
    }
    // Lines wider than any before widen the scroll range, once this drawing is done.
    if (m_widest > widest)
        QMetaObject::invokeMethod(this, &LogView::updateScrollBars, Qt::QueuedConnection);
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    QScrollBar* bar = verticalScrollBar();
    // Checked before the ranges change, so a view that followed the end keeps following it.
    const bool atEnd = bar->value() >= bar->maximum();
    updateScrollBars();
    if (atEnd)
        bar->setValue(bar->maximum());
}

void LogView::scrollContentsBy(int, int)
{
    // Every line on screen is drawn anew: there are few of them.
    viewport()->update();
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fontChanged();
}

void LogView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    showCaret();
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // The caret also needs focus to be drawn, so stopping the blink is enough to hide it.
    m_blink.stop();
    viewport()->update();
}

void LogView::showCaret()
{
    // The caret is shown at once whenever this is called, and the blink starts over. A flash time
    // of 1000 ms toggles it every 500 ms; 0 means it never blinks.
    m_caretOn = true;
    const int flash = QApplication::cursorFlashTime();
    if (flash > 0 && hasFocus())
        m_blink.start(flash / 2, this);
    else
        m_blink.stop();
}

void LogView::updateLine(int line)
{
    viewport()->update(lineRect(line));
}

void LogView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_blink.timerId()) {
        m_caretOn = !m_caretOn;
        // Only the caret's line is repainted.
        updateLine(m_caret.line);
    } else if (event->timerId() == m_autoScroll.timerId()) {
        // The pointer held above or below the lines while selecting: the selection goes on growing.
        moveCaret(posAt(m_dragAt), true);
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

// Returning false stops Tab and Shift+Tab from moving focus out of the view.
bool LogView::focusNextPrevChild(bool)
{
    // Tab is typed into the log, as into any text editor.
    return false;
}

bool LogView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
        // What the user types lands after every change logged before it.
        catchUp();
        break;
    default:
        break;
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys that edit or move in the log are the log's, not a shortcut's of the window; a letter
        // with Alt stays a mnemonic's.
        auto* key = static_cast<QKeyEvent*>(event);
        const KeyAction action = meaningOf(key).action;
        // Plain means no modifier other than Shift or the keypad flag.
        const bool plain = !(key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
        // The view claims any key with an action, except typing with Ctrl or Alt held. Alt+F, for
        // example, is left to a mnemonic.
        if (action != KeyAction::None && (action != KeyAction::Type || plain)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

bool LogView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::ContextMenu:
        catchUp();
        break;
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = toolTipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            // Shown while the pointer stays on that line.
            const int row = int(std::floor(qreal(help->pos().y() - Margin) / lineHeight()));
            // The rectangle limits the tip to that line; leaving it hides the tip.
            QToolTip::showText(help->globalPos(), tip, viewport(), lineRect(topLine() + row));
        }
        // Handled here either way; an empty tip is marked ignored and nothing is shown.
        return true;
    }
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

QVariant LogView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        // cursorRect is in viewport coordinates; input methods expect widget coordinates.
        return cursorRect(m_caret).translated(viewport()->pos());
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return m_caret.column;
    case Qt::ImAnchorPosition:
        // Input methods see only the caret's line, so an anchor on another line is reported as the
        // caret's column: no selection within that text.
        return m_anchor.line == m_caret.line ? m_anchor.column : m_caret.column;
    case Qt::ImSurroundingText:
        return m_lines.text(m_caret.line);
    case Qt::ImCurrentSelection:
        return selectedText();
    case Qt::ImHints:
        // Multi-line is added to whatever hints are set on the widget.
        return int(inputMethodHints() | Qt::ImhMultiLine);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}
