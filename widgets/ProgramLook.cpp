#include "widgets/ProgramLook.h"

#include "platform/Diagnostics.h"

#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QPalette>
#include <QPixmap>
#include <QStyleFactory>
#include <QTranslator>

namespace {

// The skin's colours (see skin.qss), for what a style sheet does not reach.
QPalette skinPalette()
{
    const QColor panel("#f6f1e7"), text("#2b2b2b"), base("#ffffff"), alternate("#fbf7ef"), button("#f3e6c8"),
        edge("#a57c2c"), highlight("#2f6fd0"), disabledText("#9a9a9a");
    QPalette p;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, panel);
        p.setColor(group, QPalette::WindowText, disabled ? disabledText : text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, alternate);
        p.setColor(group, QPalette::ToolTipBase, QColor("#fffaf0"));
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::PlaceholderText, disabledText);
        p.setColor(group, QPalette::Text, disabled ? disabledText : text);
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, disabled ? disabledText : text);
        p.setColor(group, QPalette::BrightText, base);
        p.setColor(group, QPalette::Light, base);
        p.setColor(group, QPalette::Midlight, QColor("#fbf3e0"));
        p.setColor(group, QPalette::Mid, QColor("#d8c49a"));
        p.setColor(group, QPalette::Dark, edge);
        p.setColor(group, QPalette::Shadow, QColor("#6b5020"));
        p.setColor(group, QPalette::Highlight, disabled ? QColor("#c9bda2") : highlight);
        p.setColor(group, QPalette::HighlightedText, base);
        p.setColor(group, QPalette::Link, highlight);
        p.setColor(group, QPalette::LinkVisited, QColor("#6a3fb0"));
    }
    return p;
}

} // namespace

void applyProgramLook()
{
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(skinPalette());
    QFile sheet(QStringLiteral(":/skin.qss"));
    if (sheet.open(QIODevice::ReadOnly))
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

QIcon programIcon()
{
    // Read as the PNG it is and nothing else: left to guess, the reader would load every image format
    // plugin to ask whether it knows the file, before it tried its own PNG reader.
    QImageReader reader(QStringLiteral(":/MAINICON"), "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}

bool installChineseQtTexts()
{
    // Parented to the application: it must live as long as any text is translated.
    auto* translator = new QTranslator(qApp);
    if (!translator->load(QStringLiteral(":/translations/qtbase_zh_CN.qm")) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        diagnose("Qt's Chinese texts are missing from this build; its buttons and file dialogs "
                 "show English");
        return false;
    }
    return true;
}
