#pragma once
// Hands log lines to the log view in steps, shortly after they are logged, so that a burst of
// changes costs one insertion rather than one per line. Whatever touches the view's text first
// calls flush(): the user's own input in the view (watched here), clearing and saving.

#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

class QPlainTextEdit;

class LogBatcher : public QObject {
    Q_OBJECT
public:
    // The batcher is a child of `view` and lives as long as it does.
    explicit LogBatcher(QPlainTextEdit* view);

    // Queues `lines` (one or more lines, without a final line break) for the view; a tooltip, when
    // given, is shown over them there. It is not part of the text (nor of a saved log).
    void append(const QString& lines, const QString& toolTip = QString());
    // Moves what is waiting into the view now, after the text already there.
    void flush();
    // Drops what is waiting and empties the view.
    void clear();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPlainTextEdit* m_view;
    QString m_pending; // whole lines, each ending in '\n'
    // The waiting lines that have a tooltip: where in m_pending, and the tooltip.
    struct Tip {
        qsizetype at;
        qsizetype length;
        QString text;
    };
    std::vector<Tip> m_tips;
    QTimer m_timer;
};
