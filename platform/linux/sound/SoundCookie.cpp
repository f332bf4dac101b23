#include "platform/SoundOutput.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

#include <sys/mman.h>
#include <unistd.h>

namespace {
bool g_handedOver = false;
} // namespace

// libpulse, the sound client under Qt Multimedia, writes a cookie file into the user's home when it
// finds none, although a server that asks for one has written it already. Where no cookie exists,
// this hands the client one held in memory.
void keepSoundClientFromWritingCookie()
{
    if (!qEnvironmentVariableIsEmpty("PULSE_COOKIE"))
        return;
    const QString home = QDir::homePath();
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = home + QStringLiteral("/.config");
    if (QFileInfo::exists(config + QStringLiteral("/pulse/cookie")) ||
        QFileInfo::exists(home + QStringLiteral("/.pulse-cookie")))
        return;
    // libpulse creates the file it is pointed at, and falls back to the home folder when it cannot:
    // so point it at a cookie in memory, kept open for the whole run. The name is taken back out of
    // the environment before a program is started from here (endSoundCookieHandover).
    const int fd = ::memfd_create("quiverel-sound-cookie", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 256) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    qputenv("PULSE_COOKIE", QByteArray("/proc/") + QByteArray::number(::getpid()) + "/fd/" + QByteArray::number(fd));
    g_handedOver = true;
}

void endSoundCookieHandover()
{
    if (!g_handedOver)
        return;
    g_handedOver = false;
    qunsetenv("PULSE_COOKIE");
}
