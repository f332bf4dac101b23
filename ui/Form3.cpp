#include "ui/Form3.h"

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

TForm3::TForm3(QWidget* parent)
    : QWidget(parent, ProgramWindowFlags)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("帮助"));
    // Closing this window hides it; it must never end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    SetUpProgramWindow(this, QSize(335, 171), QPoint(192, 158));

    Button1 = new QPushButton(QStringLiteral("确定"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(136, 128, 65, 25);
    Button1->setAutoDefault(false);

    Label1 = makeLabel(this, "Label1", QStringLiteral("箭袋软件"), QRect(112, 8, 97, 25));
    makeLink(Label1, 20);
    Label2 = makeLabel(this, "Label2", QStringLiteral("www.example.com"), QRect(104, 48, 129, 13));
    makeLink(Label2, 13);
    Label3 = makeLabel(this, "Label3", QStringLiteral("小巧实用的文件监视精灵"), QRect(96, 72, 161, 13));
    Label4 = makeLabel(this, "Label4", QStringLiteral("QQ：00000000"), QRect(104, 88, 97, 13));

    Label1->installEventFilter(this);
    Label2->installEventFilter(this);
    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
}

QUrl TForm3::MakerUrl()
{
    return QUrl(QStringLiteral("http://www.example.com/"));
}

void TForm3::Button1Click()
{
    close();
}

void TForm3::Label2Click()
{
    // Handed to the desktop's browser through Qt: no shell, no command line. A failure is silent
    // and the window stays. The browser must not inherit a name that points into this process.
    EndSoundCookieHandover();
    QDesktopServices::openUrl(MakerUrl());
}

void TForm3::Label1Click()
{
    Label2Click();
}

bool TForm3::eventFilter(QObject* watched, QEvent* event)
{
    // A label is clicked when the left button is released over it, as with a button.
    if ((watched == Label1 || watched == Label2) && event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        auto* label = static_cast<QLabel*>(watched);
        if (me->button() == Qt::LeftButton && label->rect().contains(me->position().toPoint())) {
            if (watched == Label1)
                Label1Click();
            else
                Label2Click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
