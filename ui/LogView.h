#pragma once
// The log memo (Memo1): the kept changes drawn as the log's lines, with whatever the user types
// among them. Only the lines on screen are drawn, their text made from the store as they are drawn;
// a line costs four bytes here however long it is. For the user it is a plain text editor without
// line wrapping: a caret, selection with the mouse and the keys, copying, typing, pasting and cutting.
// New lines come after everything there is, and the view follows them unless the user has scrolled
// up. A cleared store empties it.

#include "ui/LogLines.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>

class ChangeStore;
class QTextLayout;

class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogView(ChangeStore* store, QWidget* parent = nullptr);
    ~LogView() override;

    const LogLines& lines() const { return m_lines; }
    int lineCount() const { return m_lines.count(); }
    bool isEmpty() const { return m_lines.isEmpty(); }
    QString toPlainText() const;
    // Everything shown replaced by `text`, held as typed text; the caret at its start.
    void setPlainText(const QString& text);
    // Empties the view; the store keeps its records.
    void clear();
    // Brings in the changes the store holds and has not yet announced: whatever the user does next
    // comes after them, and a saved log holds them.
    void catchUp();

    QString selectedText() const;
    void selectAll();
    void copy();
    void cut();
    void paste();

    // Where a line lies in the viewport, also while it is scrolled out of it, and the caret's place
    // at `pos` on it.
    QRect lineRect(int line) const;
    QRect cursorRect(LogPos pos) const;
    // What is shown over a point of the viewport: the tooltip of the line there.
    QString toolTipAt(QPoint viewportPos) const;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    // "查看变化记录" in the context menu.
    void changesWindowRequested();

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    // The user's input: LogViewInput.cpp.
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // What a key does; None for a key the view leaves to others.
    enum class KeyAction {
        None,
        Type,
        LineBreak,
        Backspace,
        Delete,
        DeleteWordBefore,
        DeleteWordAfter,
        SelectAll,
        Copy,
        Cut,
        Paste,
        Move,
    };
    enum class Move {
        PrevChar,
        NextChar,
        PrevWord,
        NextWord,
        Up,
        Down,
        LineStart,
        LineEnd,
        Start,
        End,
        PageUp,
        PageDown
    };
    struct KeyMeaning {
        KeyAction action = KeyAction::None;
        Move move = Move::PrevChar;
        bool select = false;
    };
    static KeyMeaning meaningOf(const QKeyEvent* event);

    void appendRecords(quint32 first, quint32 end);

    // Geometry: lines of one height, scrolled a whole line at a time vertically and by pixels across.
    int lineHeight() const { return m_lineHeight; }
    int topLine() const;
    int linesOnScreen() const;
    QPointF lineOrigin(int line) const;
    void layOut(QTextLayout& layout, const QString& text) const;
    LogPos posAt(QPoint viewportPos) const;
    qreal xOf(LogPos pos) const;
    void measure(int from, int to);
    void updateScrollBars();
    void ensureVisible(LogPos pos);
    void fontChanged();

    // The caret, the selection and the edits.
    bool hasSelection() const { return m_anchor != m_caret; }
    LogPos selectionStart() const { return std::min(m_anchor, m_caret); }
    LogPos selectionEnd() const { return std::max(m_anchor, m_caret); }
    void moveCaret(LogPos to, bool select);
    LogPos moved(LogPos from, Move move);
    void replaceSelection(QStringView text);
    void removeRange(LogPos from, LogPos to);
    void edited(int firstLine);
    void showCaret();
    void updateLine(int line);
    void setSelectionClipboard();

    ChangeStore* m_store;
    LogLines m_lines;
    LogPos m_caret;
    LogPos m_anchor;
    qreal m_goalX = -1; // where Up and Down aim, kept across lines of other lengths
    QString m_preedit;  // what the input method is composing, shown at the caret
    int m_preeditCursor = 0;
    int m_lineHeight = 1;
    int m_widest = 0; // the widest line measured so far, in pixels
    bool m_caretOn = true;
    bool m_dragging = false;
    QPoint m_dragAt;
    QBasicTimer m_blink;
    QBasicTimer m_autoScroll;
};
