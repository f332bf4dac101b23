// Runs the self-integrity check on its own file, as the program does (started at the top of main,
// its verdict given later), and reports: prints the file's result as read again afterwards, then
// "SealBroken" and exits with 3 when sealBroken was raised.
#include "platform/selfcheck/ProgramFile.h"
#include "platform/selfcheck/SelfCheck.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    SelfCheck::startEarly();
    QCoreApplication app(argc, argv);
    SelfCheck selfCheck;
    bool raised = false;
    QObject::connect(&selfCheck, &SelfCheck::sealBroken, [&] { raised = true; });
    selfCheck.check();

    static const char* const names[] = {"Ok", "Mismatch", "Unsealed", "Unreadable"};
    std::printf("%s\n", names[int(SelfCheck::checkFile(runningProgramFile()))]);
    if (raised) {
        std::printf("SealBroken\n");
        return 3;
    }
    return 0;
}
