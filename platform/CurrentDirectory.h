#pragma once
// The process's current directory (platform/linux/CurrentDirectory.cpp asks getcwd).

#include <string>

// The current directory as the system gives it (the locale's bytes); empty if the process has none.
std::string CurrentDirectory();
