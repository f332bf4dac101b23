#include "ui/LogBatcher.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

LogBatcher::LogBatcher(QPlainTextEdit* view)
    : QObject(view)
    , m_view(view)
{
    Q_ASSERT(view);
    // Handed over a little after the first waiting line: a burst then fills the view in large steps,
    // which costs less time and less memory per line, and nobody sees 15 ms.
    m_timer.setSingleShot(true);
    m_timer.setInterval(15);
    connect(&m_timer, &QTimer::timeout, this, &LogBatcher::flush);
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
}

void LogBatcher::append(const QString& lines)
{
    m_pending += lines;
    m_pending += u'\n';
    if (!m_timer.isActive())
        m_timer.start();
}

void LogBatcher::flush()
{
    m_timer.stop();
    if (m_pending.isEmpty())
        return;
    Q_ASSERT(m_pending.endsWith(u'\n'));
    QScrollBar* bar = m_view->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    QTextCursor cursor(m_view->document());
    cursor.movePosition(QTextCursor::End);
    // Every line the log adds ends with a line break; text typed at the end without one gets one first.
    if (cursor.positionInBlock() > 0)
        m_pending.prepend(u'\n');
    cursor.insertText(m_pending);
    m_pending.clear();
    if (atBottom)
        bar->setValue(bar->maximum());
}

void LogBatcher::clear()
{
    m_timer.stop();
    m_pending.clear();
    m_view->clear();
}

bool LogBatcher::eventFilter(QObject* watched, QEvent* event)
{
    // The user's edits land after every line logged before them.
    if (watched == m_view || watched == m_view->viewport()) {
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress || type == QEvent::InputMethod || type == QEvent::MouseButtonPress ||
            type == QEvent::Drop || type == QEvent::ContextMenu || type == QEvent::ShortcutOverride)
            flush();
    }
    return QObject::eventFilter(watched, event);
}
