#pragma once
// Delta debugging over a failing sequence: operations are dropped, in halves, then quarters and so
// on down to single ones, for as long as the sequence still fails the same way when run for real.

#include "tests/watcher/model/ModelRun.h"

#include <functional>
#include <optional>
#include <vector>

namespace model {

// Runs a list; where it still fails as wanted, the operations the system accepted (the list to go
// on from), else nothing.
using StillFails = std::function<std::optional<std::vector<Operation>>(const std::vector<Operation>&)>;
// The smallest list found that still fails; runs counts the lists run. The search gives up after
// maxRuns.
std::vector<Operation> shrinkOperations(std::vector<Operation> failing, const StillFails& stillFails, int maxRuns,
                                        int* runs = nullptr);

// The smallest list found that still fails as the given verdict did (stuck or wrong) with the peer,
// and its verdict.
Verdict shrink(const Peer& peer, const Verdict& failed, const RunOptions& options, int maxRuns, int* runs = nullptr);

} // namespace model
