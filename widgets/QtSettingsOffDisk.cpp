#include "widgets/QtSettingsOffDisk.h"

#include <QSettings>

void keepQtSettingsOffDisk()
{
    // A folder beneath a character device: no one, root included, can make it.
    const QString nowhere = QStringLiteral("/dev/null/quiverel-keeps-no-qt-settings");
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, nowhere);
}
