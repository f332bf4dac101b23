#include "widgets/WindowLook.h"

#include <QFont>
#include <QFontDatabase>

QStringList programFontFamilies()
{
    // A family that is not installed is left out rather than named: Qt answers a missing first
    // family with a fontconfig fallback search for every script it lays out (a tenth of the
    // instructions of a start on Linux, where "MS Sans Serif" is rarely installed) and then takes the
    // next family anyway, so the text is drawn in the same face either way.
    static const QStringList families = [] {
        const QStringList wanted{QStringLiteral("MS Sans Serif"), QStringLiteral("WenQuanYi Micro Hei")};
        const QStringList installed = QFontDatabase::families();
        QStringList chosen;
        for (const QString& family : wanted)
            if (installed.contains(family, Qt::CaseInsensitive))
                chosen << family;
        return chosen.isEmpty() ? wanted : chosen;
    }();
    return families;
}

void setUpProgramWindow(QWidget* window, QSize size, QPoint pos)
{
    window->setFixedSize(size);
    window->move(pos);
    QFont font = window->font();
    font.setFamilies(programFontFamilies());
    font.setPixelSize(11);
    window->setFont(font);
}
