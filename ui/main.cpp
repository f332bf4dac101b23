// Quiverel: watches up to two folders and logs every change in them, with a voice prompt per kind.

#include "platform/SoundOutput.h"
#include "platform/selfcheck/SelfCheck.h"
#include "ui/Application.h"
#include "widgets/DisplayChoice.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // The main window gives the self-check's verdict while it is made; the reading and hashing of the
    // program's file go on meanwhile.
    SelfCheck::startEarly();
    preferX11OnWayland();
    keepSoundClientFromWritingCookie();
    QApplication app(argc, argv);
    initApplication();
    createForms();
    const int rc = runForms();
    destroyForms();
    return rc;
}
