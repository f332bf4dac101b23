#pragma once
// Delta debugging over a failing sequence: operations are dropped, in halves, then quarters and so
// on down to single ones, for as long as the sequence still fails the same way when run for real.

#include "tests/watcher/model/ModelRun.h"

#include <functional>
#include <vector>

namespace model {

// The smallest list found that still fails as the given verdict did (stuck or wrong), and its
// verdict; runs counts the sequences run. The search gives up after maxRuns.
Verdict shrink(const Peer& peer, const Verdict& failed, const RunOptions& options, int maxRuns, int* runs = nullptr);

} // namespace model
