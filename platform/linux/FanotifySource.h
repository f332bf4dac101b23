#pragma once
// The fanotify change source: one filesystem mark per file system that holds the watched folder (and
// those mounted beneath it), whose events carry the folder's file handle and the entry's name, both
// names of a rename, and the process that made the change. Watching starts with the marks: there is
// no walk, so a folder as large as "/" is watched at once.
//
// Filesystem marks need CAP_SYS_ADMIN; opening the handles of the folders the events name needs
// CAP_DAC_READ_SEARCH. The window never holds either: it reaches this source through the privileged
// helper (tools/fanotify-helper), and watch-probe uses it directly when run as root.

#include "platform/ChangeSource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct FanotifyStart {
    // Null when fanotify cannot watch the folder here; then `reason` says why and `detail` in the
    // system's words (for stderr).
    std::unique_ptr<ChangeSource> source;
    ProgramsUnnamed reason = ProgramsUnnamed::Unsupported;
    std::string detail;
};

// Root ends in "/". Records carry `generation` and the program behind each change.
FanotifyStart createFanotifySource(std::string root, bool subTree, std::uint32_t mask, std::uint64_t generation,
                                   std::vector<ChangeRecord>& out);
