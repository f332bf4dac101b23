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

// Whom the records are for: a process that may look everywhere the source can, or the user the
// process runs as (its real ids), who is told of an entry only where that user may search every
// folder from the watched one down to it; what is left out is summed per folder (caNotShown).
enum class FanotifyView { Everything, Caller };

// When the first look at the tree (a walk of its first folders, or the listing of the watched one)
// is taken: at once, or at the first continueSetup or read, so that a helper takes it only after
// giving up what the marks needed.
enum class FanotifyLook { Now, Later };

// rootFd: the watched folder, open for reading (taken over; closed here): it is marked and known
// through this descriptor, whatever its path points at later. Records carry `generation` and the
// program behind each change.
FanotifyStart createFanotifySource(int rootFd, bool subTree, std::uint32_t mask, std::uint64_t generation,
                                   FanotifyView view, FanotifyLook look, std::vector<ChangeRecord>& out);
// The same for a folder opened here by its path (ending in "/"), for a process that may look
// everywhere.
FanotifyStart createFanotifySource(const std::string& root, bool subTree, std::uint32_t mask, std::uint64_t generation,
                                   std::vector<ChangeRecord>& out);
