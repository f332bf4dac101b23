#pragma once
// Test helper of the widget suites: answers the modal windows that open while a call runs (message
// boxes, file and folder dialogs). Each one is recorded, then handed to the answer function, which
// must close it. A dialog that is shown again later (the save dialog is reused) is seen again.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>

struct SeenModal {
    QString objectName;
    QString className;
    QString title;
    QString text;    // a message box's text, or every label's text joined by newlines
    int buttons = 0; // push buttons of a message box
    bool hasIcon = false;
};

class ModalProbe : public QObject {
public:
    using Answer = std::function<void(QWidget*)>;

    explicit ModalProbe(Answer answer = closeIt)
        : m_answer(std::move(answer))
    {
        // A zero timer runs once per turn of whichever event loop is running, the modal ones included.
        connect(&m_timer, &QTimer::timeout, this, &ModalProbe::poll);
        m_timer.start(0);
    }

    QList<SeenModal> seen;

    // Presses a message box's first button, or rejects any other dialog.
    static void closeIt(QWidget* w)
    {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            const QList<QAbstractButton*> buttons = box->buttons();
            if (!buttons.isEmpty()) {
                buttons.first()->click();
                return;
            }
        }
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
        else
            w->close();
    }

private:
    void poll()
    {
        if (m_last && !m_last->isVisible())
            m_last = nullptr;
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || w == m_last)
            return;
        m_last = w;
        SeenModal s;
        s.objectName = w->objectName();
        s.className = QString::fromLatin1(w->metaObject()->className());
        s.title = w->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            s.text = box->text();
            s.buttons = box->buttons().size();
            s.hasIcon = box->icon() != QMessageBox::NoIcon;
        } else {
            QStringList texts;
            for (QLabel* l : w->findChildren<QLabel*>())
                if (!l->text().isEmpty())
                    texts << l->text();
            s.text = texts.join(QLatin1Char('\n'));
            s.buttons = int(w->findChildren<QPushButton*>().size());
        }
        seen.append(s);
        m_answer(w);
    }

    Answer m_answer;
    QTimer m_timer;
    QPointer<QWidget> m_last;
};
