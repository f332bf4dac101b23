/*
 * Shrinks a failing operation list by delta debugging. shrinkOperations removes one chunk at a
 * time and keeps any shorter list the callback still finds failing. shrink supplies a callback
 * that runs the list for real and accepts only a failure of the same kind.
 */
#include "tests/watcher/model/Shrink.h"

#include <algorithm>

namespace model {

std::vector<Operation> shrinkOperations(std::vector<Operation> failing, const StillFails& stillFails, int maxRuns,
                                        int* runs)
{
    int count = 0;
    // Past maxRuns every candidate counts as passing. On success, failing becomes the accepted
    // operations, which may be fewer than ops.
    auto fails = [&](const std::vector<Operation>& ops) {
        if (count >= maxRuns)
            return false;
        ++count;
        std::optional<std::vector<Operation>> applied = stillFails(ops);
        if (!applied)
            return false;
        failing = std::move(*applied);
        return true;
    };
    std::size_t chunks = 2;
    while (failing.size() >= 2 && count < maxRuns) {
        const std::vector<Operation> current = failing;
        // Ten operations in 2 chunks gives a size of 5, removing [0,5) and then [5,10). In 4
        // chunks the size is 3, removing [0,3), [3,6), [6,9) and [9,10).
        const std::size_t size = (current.size() + chunks - 1) / chunks;
        bool reduced = false;
        for (std::size_t from = 0; from < current.size() && !reduced; from += size) {
            std::vector<Operation> rest(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(from));
            rest.insert(rest.end(),
                        current.begin() + static_cast<std::ptrdiff_t>(std::min(from + size, current.size())),
                        current.end());
            reduced = fails(rest);
        }
        // After a success the search coarsens again, never below 2 chunks. After a failure at one
        // operation per chunk, nothing is left to try.
        if (reduced)
            chunks = std::max<std::size_t>(chunks - 1, 2);
        else if (chunks >= current.size())
            break;
        else
            chunks = std::min(chunks * 2, current.size());
    }
    if (runs)
        *runs = count;
    return failing;
}

Verdict shrink(const Peer& peer, const Verdict& failed, const RunOptions& options, int maxRuns, int* runs)
{
    Verdict best = failed;
    // A failure of the same kind: a stuck watcher is not traded for a wrong one or back.
    shrinkOperations(
        failed.applied,
        [&](const std::vector<Operation>& ops) -> std::optional<std::vector<Operation>> {
            Verdict v = runSequence(peer, ops, options);
            // Rejects a passing run, a switch between stuck and not stuck, and a non-stuck run
            // with a setup problem.
            if (v.exact || v.stuck != failed.stuck || (!v.problem.empty() && !v.stuck))
                return std::nullopt;
            best = std::move(v);
            return best.applied;
        },
        maxRuns, runs);
    return best;
}

} // namespace model
