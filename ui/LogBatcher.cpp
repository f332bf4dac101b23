#include "ui/LogBatcher.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCharFormat>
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

void LogBatcher::append(const QString& lines, const QString& toolTip)
{
    if (!toolTip.isEmpty())
        m_tips.push_back(Tip{m_pending.size(), lines.size(), toolTip});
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
        cursor.insertText(QStringLiteral("\n"));
    if (m_tips.empty()) {
        cursor.insertText(m_pending);
    } else {
        // Lines with a tooltip carry it in their format; everything else, the line breaks too, has
        // none, so that nothing typed after them takes it on.
        const QTextCharFormat plain;
        qsizetype done = 0;
        for (const Tip& tip : m_tips) {
            cursor.insertText(m_pending.mid(done, tip.at - done), plain);
            QTextCharFormat withTip;
            withTip.setToolTip(tip.text);
            cursor.insertText(m_pending.mid(tip.at, tip.length), withTip);
            done = tip.at + tip.length;
        }
        cursor.insertText(m_pending.mid(done), plain);
        m_tips.clear();
    }
    m_pending.clear();
    if (atBottom)
        bar->setValue(bar->maximum());
}

void LogBatcher::clear()
{
    m_timer.stop();
    m_pending.clear();
    m_tips.clear();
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
