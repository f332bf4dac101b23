#pragma once
// How a change source is drained, for the watcher's worker and the fanotify helper alike: read
// until the system's queue is empty; when the source holds events back, wait a moment for what may
// complete them and settle them if nothing came; then tell the source its queue is empty, which may
// bring more to read; until a step finds nothing left.
//
// The caller runs each step inside a turn of its own, so that it can look at what stops it, hold
// its locks across the step and hand the step's records on before it lets go of them.

#include "platform/ChangeRecord.h"

#include <functional>
#include <vector>

class ChangeSource;

// How long held events wait for more before they are settled. What completes them (a rename's
// other half) is queued by the same system call, so it is there at once or not at all; a source
// whose system hands it on later gives it longer itself (DirectoryChangeSource::waitReadable,
// ProgramSource's settleHeld).
constexpr int HeldEventsWaitMs = 2;

// What one step did.
enum class DriveStep {
    Read,    // read what the system had queued
    Waited,  // events are held and more came within the wait: the next read takes both
    Settled, // events were held and nothing more came: they were told as they stand
    Looked,  // the queue was empty; the source's look at that (queueDrained) found more
    Done,    // nothing queued, nothing held, nothing found: the drain is over
};

class DriveRun;
// Runs one step: looks at whatever stops the caller, calls run(source) on the source it holds,
// hands the records on, and returns false to stop. A turn that does not run the step stops too.
using DriveTurn = std::function<bool(DriveRun& run)>;

// The step a turn runs. Its records are appended to the vector the drain was given.
class DriveRun {
public:
    DriveStep operator()(ChangeSource& source);

private:
    friend void drainSource(std::vector<ChangeRecord>& records, const DriveTurn& turn);
    explicit DriveRun(std::vector<ChangeRecord>& records)
        : m_records(records)
    {
    }

    std::vector<ChangeRecord>& m_records;
    DriveStep m_step = DriveStep::Done;
};

// Calls `turn` step after step until it returns false or a step is Done. `records` is where each
// step's records go; the turn takes them out (a record left there goes along with the next step's).
void drainSource(std::vector<ChangeRecord>& records, const DriveTurn& turn);
