#pragma once
// The running program's own file, for the self-check (platform/selfcheck/SelfCheck.h): /proc/self/exe on Linux
// (platform/selfcheck/linux/ProgramFile.cpp), the module's .exe on Windows.

#include <QString>

// A name QFile opens to read the file the running program was loaded from.
QString runningProgramFile();
