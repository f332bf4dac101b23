#pragma once
// What a worker's wait watches for its change source to have something to read: a file descriptor
// on Linux, an event handle on Windows. An integer wide enough for either keeps the interfaces free
// of the systems' own headers.

#include <cstdint>

struct WaitHandle {
    // -1 stands for nothing to watch (no descriptor, and never an event handle either).
    std::intptr_t value = -1;

    constexpr bool valid() const { return value != -1; }
};
