#pragma once
// What the program's three windows share: a caption with the system menu, the minimise and close
// buttons and no maximise button, a client area fixed at its designed size, and one font.

#include <QFont>
#include <QPoint>
#include <QSize>
#include <QWidget>

// The flags each window is constructed with.
inline constexpr Qt::WindowFlags ProgramWindowFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
    Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

// Fixes the window at `size` (a fixed border: it cannot be maximised or resized), puts it at `pos`
// and gives it the program's font.
inline void setUpProgramWindow(QWidget* window, QSize size, QPoint pos)
{
    window->setFixedSize(size);
    window->move(pos);
    QFont font = window->font();
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(11);
    window->setFont(font);
}
