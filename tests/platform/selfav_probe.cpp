// Runs the self-integrity check on its own file, as the program does (started at the top of main,
// its verdict given later), and reports: prints the file's result as read again afterwards, then
// "CRCError" and exits with 3 when OnCRCError was raised.
#include "platform/ProgramFile.h"
#include "platform/SelfAV.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    TSelfAV::StartEarly();
    QCoreApplication app(argc, argv);
    TSelfAV selfAV;
    bool raised = false;
    QObject::connect(&selfAV, &TSelfAV::OnCRCError, [&] { raised = true; });
    selfAV.Check();

    static const char* const names[] = {"Ok", "Mismatch", "Unsealed", "Unreadable"};
    std::printf("%s\n", names[int(TSelfAV::CheckFile(RunningProgramFile()))]);
    if (raised) {
        std::printf("CRCError\n");
        return 3;
    }
    return 0;
}
