/*
 * Gives a window the resource style sheet, read once on first call and reused by every later call.
 */
#include "Skin.h"

#include <QFile>
#include <QWidget>

void ApplySkin(QWidget* window)
{
    static const QString sheet = [] {
        QFile file(QStringLiteral(":/skin.qss"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    if (window && !sheet.isEmpty())
        window->setStyleSheet(sheet);
}
