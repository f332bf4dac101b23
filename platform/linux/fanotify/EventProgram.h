#pragma once
// The process behind a fanotify event, read while it is surely the process that made the change.

#include "platform/ChangeRecord.h"

#include <cstdint>

// pid as the event gave it; pidfd as the kernel opened it for the event (>= 0), or FAN_NOPIDFD /
// FAN_EPIDFD when it could not (the process had already been reaped). Takes the pidfd over and
// closes it. The name and executable are kept only if the pidfd shows, after they were read, that
// the pid still stood for the same process: otherwise the pid alone is given, never a wrong name.
// Its parent (pid and name, or 0 and empty) is read with them and kept with them, checked the same
// way: the parent it had while it was read, which for a process whose parent ended is the reaper
// that took it over.
ChangeProgram programOfEvent(std::int32_t pid, int pidfd);
