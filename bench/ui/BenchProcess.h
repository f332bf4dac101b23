#pragma once
// What the window benchmarks need of processes: their own resident memory, and peers started beside
// them.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <unistd.h> // environ
#include <vector>

// A field of /proc/self/status in kB ("VmRSS:"), 0 when it is not there.
inline long statusKb(const char* key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(f, line))
        if (line.compare(0, n, key) == 0)
            return std::stol(line.substr(n + 1));
    return 0;
}

// Starts argv (searched in PATH) with its standard output and error on `out` and `err` where they
// are not -1; a program that cannot be started ends the benchmark.
inline pid_t spawnProgram(const std::vector<std::string>& argv, int out, int err)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&fa, out, 1);
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&fa, err, 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
        std::perror(args[0]);
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}
