#pragma once
// What the program's three windows share: a caption with the system menu, the minimise and close
// buttons and no maximise button, a client area fixed at its designed size, and one font.

#include <QPoint>
#include <QSize>
#include <QStringList>
#include <QWidget>

// The flags each window is constructed with.
inline constexpr Qt::WindowFlags ProgramWindowFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
    Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

// The font families of the program's windows: "MS Sans Serif" and "WenQuanYi Micro Hei" for the
// Chinese captions, each only where it is installed (both when neither is).
QStringList programFontFamilies();

// Fixes the window at `size` (a fixed border: it cannot be maximised or resized), puts it at `pos`
// and gives it the program's font.
void setUpProgramWindow(QWidget* window, QSize size, QPoint pos);
