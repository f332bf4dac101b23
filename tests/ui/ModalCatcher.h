#pragma once
// Test helper: answers each modal window that opens while a call runs. Every one is recorded, then
// handed to the answer, which must close it.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>

struct CaughtModal {
    QString objectName;
    QString title;
    QString text; // a message box's text
    bool hasIcon = false;
};

class ModalCatcher : public QObject {
public:
    using Answer = std::function<void(QWidget*)>;

    explicit ModalCatcher(Answer answer = Dismiss)
        : FAnswer(std::move(answer))
    {
        // A zero timer fires once per turn of whatever event loop runs, the modal ones included.
        connect(&FTimer, &QTimer::timeout, this, &ModalCatcher::Poll);
        FTimer.start(0);
    }

    QList<CaughtModal> caught;

    // Presses a message box's button, or rejects any other dialog.
    static void Dismiss(QWidget* w)
    {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && !box->buttons().isEmpty())
            box->buttons().first()->click();
        else if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
        else
            w->close();
    }

private:
    void Poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == FCurrent || !w->isVisible())
            return;
        FCurrent = w;
        CaughtModal m;
        m.objectName = w->objectName();
        m.title = w->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            m.text = box->text();
            m.hasIcon = box->icon() != QMessageBox::NoIcon;
        }
        caught.append(m);
        FAnswer(w);
    }

    Answer FAnswer;
    QTimer FTimer;
    QPointer<QWidget> FCurrent;
};
