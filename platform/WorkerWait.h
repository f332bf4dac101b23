#pragma once
// Where a watcher's worker thread sleeps: until its change source has something to read or another
// thread wakes it (platform/linux/WorkerWait.cpp: poll() on the source's descriptor and an eventfd;
// platform/windows/WorkerWait.cpp: a wait for the source's event or an event of its own).

#include "platform/WaitHandle.h"

#include <cstdint>
#include <string>

class WorkerWait {
public:
    // Throws std::runtime_error ("Wake-up event creation error: <system message>") when the system
    // refuses the wake-up channel.
    WorkerWait();
    ~WorkerWait();
    WorkerWait(const WorkerWait&) = delete;
    WorkerWait& operator=(const WorkerWait&) = delete;

    // Ends the current or the next wait; from any thread.
    void wake();

    enum class Outcome {
        Interrupted, // a signal came first: look again and wait again
        Failed,      // the wait itself failed (failureText() says why): the worker cannot go on
        Woken,       // wake() was called (the wake-up is consumed)
        SourceReady, // the source has something to read (a wake-up may have been consumed too)
    };
    // Sleeps, without a time-out, until wake() or until `sourceHandle` (a change source's
    // waitHandle(); not valid() for none) is ready.
    Outcome wait(WaitHandle sourceHandle);
    // The system's reason for the last wait that Failed.
    const std::string& failureText() const { return m_failure; }

private:
    std::intptr_t m_wake = -1; // the eventfd, or the event handle
    std::string m_failure;
};

// Names the calling thread for debuggers and process listings (at most 15 bytes on Linux).
void nameCurrentThread(const char* name);
