// Runs the self-integrity check on its own file, as the program does (started at the top of main,
// its verdict given later), and reports: prints the file's result as read again afterwards, then
// "SealBroken" and exits with 3 when sealBroken was raised.
#include "platform/ProgramFile.h"
#include "platform/SelfCheck.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    TSelfCheck::startEarly();
    QCoreApplication app(argc, argv);
    TSelfCheck selfCheck;
    bool raised = false;
    QObject::connect(&selfCheck, &TSelfCheck::sealBroken, [&] { raised = true; });
    selfCheck.check();

    static const char* const names[] = {"Ok", "Mismatch", "Unsealed", "Unreadable"};
    std::printf("%s\n", names[int(TSelfCheck::checkFile(RunningProgramFile()))]);
    if (raised) {
        std::printf("SealBroken\n");
        return 3;
    }
    return 0;
}
