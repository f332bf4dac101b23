#pragma once
// The process's current directory (platform/linux/CurrentDirectory.cpp asks getcwd,
// platform/windows/CurrentDirectory.cpp GetCurrentDirectoryA).

#include <string>

// The current directory as the system gives it (the locale's bytes); empty if the process has none.
std::string currentDirectory();

// `name` in the current directory as it is at this moment: the directory, the system's separator (a
// slash, or a backslash on Windows) and `name`, joined as they are. At the root of a Windows drive two
// backslashes come in a row ("C:\\kelpocfg.ini"), which the system accepts. Without a current
// directory, "." stands for it.
std::string inCurrentDirectory(const std::string& name);
