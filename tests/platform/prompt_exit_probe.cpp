// Starts a prompt, lets it play briefly, shuts the player down and leaves main with the prompt
// still sounding, as the program does at exit. Prints the number of sink restarts and whether a
// prompt was playing; a crash while the process ends shows in its exit status.
#include "platform/linux/sound/PromptPlayer.h"
#include "resources/Resources.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto* player = new PromptPlayer(&app); // owned like the main window's player
    player->play(QuiverelResources::image(QStringLiteral(":/WAVE/NEW")));
    QTimer::singleShot(150, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("%d %s\n", player->restarts(), player->isPlaying() ? "playing" : "silent");
    std::fflush(stdout);
    player->shutdown();
    return 0;
}
