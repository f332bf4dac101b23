#include "ui/HelpWindow.h"

#include "platform/SoundOutput.h"
#include "widgets/WindowLook.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace {

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, const QRect& bounds)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(bounds);
    label->setFixedSize(bounds.size());
    return label;
}

void makeLink(QLabel* label, int pixelSize)
{
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::blue);
    label->setPalette(p);
    // The skin's style sheet colours every label; a sheet of the link's own comes before it.
    label->setStyleSheet(QStringLiteral("color: #0000ff;"));
    label->setCursor(Qt::PointingHandCursor);
}

} // namespace

HelpWindow::HelpWindow(QWidget* parent)
    : QWidget(parent, ProgramWindowFlags)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("帮助"));
    // Closing this window hides it; it must never end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setUpProgramWindow(this, QSize(335, 171), QPoint(192, 158));

    auto* okButton = new QPushButton(QStringLiteral("确定"), this);
    okButton->setObjectName(QStringLiteral("Button1"));
    okButton->setGeometry(136, 128, 65, 25);
    okButton->setAutoDefault(false);

    m_makerLink = makeLabel(this, "Label1", QStringLiteral("箭袋软件"), QRect(112, 8, 97, 25));
    makeLink(m_makerLink, 20);
    m_addressLink = makeLabel(this, "Label2", QStringLiteral("www.example.com"), QRect(104, 48, 129, 13));
    makeLink(m_addressLink, 13);
    makeLabel(this, "Label3", QStringLiteral("小巧实用的文件监视精灵"), QRect(96, 72, 161, 13));
    makeLabel(this, "Label4", QStringLiteral("QQ：00000000"), QRect(104, 88, 97, 13));

    m_makerLink->installEventFilter(this);
    m_addressLink->installEventFilter(this);
    connect(okButton, &QPushButton::clicked, this, &QWidget::close);
}

QUrl HelpWindow::makerUrl()
{
    return QUrl(QStringLiteral("http://www.example.com/"));
}

void HelpWindow::openMakerSite()
{
    // Handed to the desktop's browser through Qt: no shell, no command line. A failure is silent
    // and the window stays. The browser must not inherit a name that points into this process.
    endSoundCookieHandover();
    QDesktopServices::openUrl(makerUrl());
}

bool HelpWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A label is clicked when the left button is released over it, as with a button.
    if ((watched == m_makerLink || watched == m_addressLink) && event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        auto* label = static_cast<QLabel*>(watched);
        if (me->button() == Qt::LeftButton && label->rect().contains(me->position().toPoint())) {
            openMakerSite();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
