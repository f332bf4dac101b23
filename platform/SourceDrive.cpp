/*
 * One drain step reads once, or else waits for or settles held events, or else asks the source
 * about its empty queue. drainSource gives each turn a fresh run.
 */
#include "platform/SourceDrive.h"

#include "platform/ChangeSource.h"

DriveStep DriveRun::operator()(ChangeSource& source)
{
    if (source.readOnce(m_records))
        return m_step = DriveStep::Read;
    if (source.holdsEvents()) {
        if (source.waitReadable(HeldEventsWaitMs))
            return m_step = DriveStep::Waited;
        source.settleHeld(m_records);
        return m_step = DriveStep::Settled;
    }
    return m_step = source.queueDrained(m_records) ? DriveStep::Looked : DriveStep::Done;
}

void drainSource(std::vector<ChangeRecord>& records, const DriveTurn& turn)
{
    for (;;) {
        DriveRun run(records);
        // A run that the turn never called keeps its step at Done, which ends the drain.
        if (!turn(run) || run.m_step == DriveStep::Done)
            return;
    }
}
