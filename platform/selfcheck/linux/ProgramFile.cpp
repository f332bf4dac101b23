#include "platform/selfcheck/ProgramFile.h"

QString runningProgramFile()
{
    // The very file that was loaded, even when its name has since been replaced or removed.
    return QStringLiteral("/proc/self/exe");
}
