#pragma once
// A test hook: where a change source's reads end. The kernel ends a read wherever its buffer fills,
// which for a watcher that is behind may be between any two events; a test chooses the place, so
// that each boundary can be tried every time rather than when the scheduler happens to pick it.
//
// While a plan is set, a source hands over only the first part of what a read of the kernel gave
// and keeps the rest back as still queued: its next read hands that over first, its wait for input
// finds it ready, and the source does not take the kernel queue for empty while it holds any.
// Without a plan (the default) a read costs one relaxed load more.

#include <sys/types.h>

#include <cstddef>
#include <functional>

struct ReadSplits {
    // The read that reaches this event (counted from the source's start, from 1) ends after it. One
    // never reached (SIZE_MAX) has the events counted only.
    std::size_t after = 0;
    // No read hands over more than this many events.
    std::size_t each = 0;
    // Only this process's events are counted, where the source is told (fanotify, whose marks see
    // the whole file system and so the work of others); 0 counts every event.
    pid_t onlyOf = 0;
};

// For tests only: set before the source is made, and reset (a default plan) after it is gone.
void setReadSplitsForTests(const ReadSplits& plan);
// How many reads a plan has ended early, and how many events it has counted, since it was set.
std::size_t readSplitsMade();
std::size_t readSplitsCounted();

// One source's count of the events it has handed over.
class ReadCutter {
public:
    static bool on();
    // How many of the `available` events of the read that begins now it hands over (at least one);
    // pidOf(i) is event i's process, or 0 where the source cannot tell.
    std::size_t handOver(std::size_t available, const std::function<pid_t(std::size_t)>& pidOf);
    // The last `count` events handed over are read again first: they count once.
    void giveBack(std::size_t count) { m_again = count; }

private:
    std::size_t m_counted = 0;
    std::size_t m_again = 0;
};
