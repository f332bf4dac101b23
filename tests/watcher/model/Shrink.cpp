#include "tests/watcher/model/Shrink.h"

#include <algorithm>

namespace model {

Verdict shrink(const Peer& peer, const Verdict& failed, const RunOptions& options, int maxRuns, int* runs)
{
    Verdict best = failed;
    int count = 0;
    // A failure of the same kind: a stuck watcher is not traded for a wrong one or back.
    auto stillFails = [&](const std::vector<Operation>& ops) {
        if (count >= maxRuns)
            return false;
        ++count;
        Verdict v = runSequence(peer, ops, options);
        if (v.exact || v.stuck != failed.stuck || (!v.problem.empty() && !v.stuck))
            return false;
        best = std::move(v);
        return true;
    };
    std::size_t chunks = 2;
    while (best.applied.size() >= 2 && count < maxRuns) {
        const std::vector<Operation> current = best.applied;
        const std::size_t size = (current.size() + chunks - 1) / chunks;
        bool reduced = false;
        for (std::size_t from = 0; from < current.size() && !reduced; from += size) {
            std::vector<Operation> rest(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(from));
            rest.insert(rest.end(),
                        current.begin() + static_cast<std::ptrdiff_t>(std::min(from + size, current.size())),
                        current.end());
            reduced = stillFails(rest);
        }
        if (reduced)
            chunks = std::max<std::size_t>(chunks - 1, 2);
        else if (chunks >= current.size())
            break;
        else
            chunks = std::min(chunks * 2, current.size());
    }
    if (runs)
        *runs = count;
    return best;
}

} // namespace model
