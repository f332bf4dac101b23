#pragma once
// Operation lists run with this build's change source driven in the calling thread rather than
// through the probe: it reads nothing while "frozen" (or, behind throughout, before the end) and
// catches up after every other operation, and where its reads end is a test's read plan
// (platform/linux/ReadSplits.h). What the probe leaves to the scheduler is chosen here, so a list
// goes wrong the same way every time it is run. Judged as a probe's run (ModelRun.h).

#include "tests/watcher/model/ModelRun.h"

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace model {

// programs: the fanotify source (as root); reader: the uid whose file-system rights the source reads
// with, 0 for this process's own.
Verdict runOnSource(const std::vector<Operation>& ops, const std::string& scratch, bool programs, uid_t reader,
                    bool allBehind);

struct SplitRun {
    std::string how; // which way of reading it was
    Verdict verdict;
};
// Every way of reading ops: behind as written and behind throughout, each with whole reads, with the
// reads ending after each event in turn, and one event per read. The runs that went wrong; runs
// counts them all. The read plan is reset at the end.
std::vector<SplitRun> wrongSplits(const std::vector<Operation>& ops, const std::string& scratch, bool programs,
                                  uid_t reader, std::size_t* runs = nullptr);

} // namespace model
