#pragma once
// Landlock for the confined helper: it may list folders beneath the watched one and read files
// beneath /proc (a program's name), and nothing else: no other file read, nothing written, made or
// removed, nothing executed, no TCP, and (where the kernel scopes them) no signal to a process
// outside and no abstract socket.

#include <string>

enum class LandlockResult { Applied, Unavailable, Failed };

// watchedFd: the watched folder, open. `detail` says why when not Applied.
LandlockResult restrictFiles(int watchedFd, std::string& detail);
