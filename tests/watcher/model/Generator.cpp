/*
 * Draws a seeded, repeatable random sequence of file-system operations for the watcher model
 * tests. randomSequence plays each drawn operation in a Sandbox inside a fresh scratch folder. It
 * keeps only the operations that Sandbox::apply accepts, and rewalks the watched tree into a
 * TreeModel before each draw so every choice sees the current entries. The path helpers pick
 * existing entries by kind and fall back to a fresh name when none exist. Start, Freeze and Thaw
 * markers are mixed in, and a trailing Thaw closes any Freeze left open.
 */
#include "tests/watcher/model/Generator.h"

#include "tests/watcher/model/TreeModel.h"

#include <algorithm>
#include <cstdlib>

#include <unistd.h>

namespace model {

namespace {

// All randomness comes from one mt19937, so the same seed over the same tree states gives the same
// sequence.
class Draw {
public:
    explicit Draw(std::uint32_t seed)
        : m_rng(seed)
    {
    }

    // Uniform over 0..n-1; n must be positive, which is why callers check for an empty list before
    // pick.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(m_rng); }

    template <typename T> T pick(const std::vector<T>& from)
    {
        return from[static_cast<std::size_t>(below(static_cast<int>(from.size())))];
    }

private:
    std::mt19937 m_rng;
};

constexpr const char* Names[] = {"a", "b", "c", "d", "e"};

std::vector<std::string> everything(const TreeModel& tree)
{
    std::vector<std::string> out;
    for (const auto& [path, kind] : tree.entries())
        out.push_back(path);
    return out;
}

// A name in the root or in a folder not too deep, often one that is there already.
std::string somePath(Draw& draw, const TreeModel& tree)
{
    // The empty string stands for the root, so this list is never empty.
    std::vector<std::string> folders{std::string()};
    for (const std::string& f : tree.pathsOf(EntryKind::Folder)) {
        // Keeps folders with at most one '/', so "a/b" qualifies but "a/b/c" does not.
        if (std::count(f.begin(), f.end(), '/') < 2)
            folders.push_back(f);
    }
    // Only five names, so a drawn name often hits an entry that already exists.
    return joined(draw.pick(folders), Names[draw.below(5)]);
}

std::string someEntry(Draw& draw, const TreeModel& tree)
{
    const auto all = everything(tree);
    return all.empty() ? somePath(draw, tree) : draw.pick(all);
}

std::string someFolder(Draw& draw, const TreeModel& tree)
{
    const auto folders = tree.pathsOf(EntryKind::Folder);
    return folders.empty() ? somePath(draw, tree) : draw.pick(folders);
}

std::string someFile(Draw& draw, const TreeModel& tree)
{
    const auto files = tree.pathsOf(EntryKind::File);
    return files.empty() ? somePath(draw, tree) : draw.pick(files);
}

Operation drawOperation(Draw& draw, const TreeModel& tree, const std::vector<Verb>& without)
{
    struct Weighted {
        Verb verb;
        int weight;
    };
    static constexpr Weighted Weights[] = {
        {Verb::MakeFolder, 16}, {Verb::Touch, 12},   {Verb::Write, 6},   {Verb::Remove, 5}, {Verb::RemoveFolder, 3},
        {Verb::RemoveTree, 4},  {Verb::Rename, 14},  {Verb::MoveOut, 3}, {Verb::MoveIn, 3}, {Verb::Exchange, 8},
        {Verb::Link, 3},        {Verb::LinkOver, 3}, {Verb::Lock, 2},    {Verb::Unlock, 3},
    };
    auto weight = [&](const Weighted& w) {
        return std::find(without.begin(), without.end(), w.verb) == without.end() ? w.weight : 0;
    };
    int total = 0;
    for (const Weighted& w : Weights)
        total += weight(w);
    // With nothing excluded the total is 85; at = 30 passes MakeFolder (30-16 = 14) and Touch
    // (14-12 = 2), then lands on Write since 2 < 6. Excluded verbs weigh zero and are never
    // chosen.
    int at = draw.below(total);
    Verb verb = Weights[0].verb;
    for (const Weighted& w : Weights) {
        if (at < weight(w)) {
            verb = w.verb;
            break;
        }
        at -= weight(w);
    }
    switch (verb) {
    case Verb::MakeFolder:
    case Verb::Touch:
    case Verb::Link:
    case Verb::MoveIn:
        return {verb, somePath(draw, tree), {}};
    case Verb::Write:
        return {verb, someFile(draw, tree), {}};
    case Verb::Remove:
    case Verb::MoveOut:
    case Verb::LinkOver:
        return {verb, someEntry(draw, tree), {}};
    case Verb::RemoveFolder:
    case Verb::RemoveTree:
    case Verb::Lock:
    case Verb::Unlock:
        return {verb, someFolder(draw, tree), {}};
    case Verb::Rename:
        // The target is an existing entry 30% of the time, otherwise a drawn name.
        return {verb, someEntry(draw, tree), draw.chance(0.3) ? someEntry(draw, tree) : somePath(draw, tree)};
    case Verb::Exchange:
        return {verb, someEntry(draw, tree), someEntry(draw, tree)};
    default:
        return {Verb::MakeFolder, somePath(draw, tree), {}};
    }
}

} // namespace

std::vector<Operation> randomSequence(std::uint32_t seed, const std::string& scratch, const GeneratorOptions& options)
{
    Draw draw(seed);
    std::vector<Operation> ops;
    std::string base = scratch + "/gen-XXXXXX";
    // If the scratch folder cannot be made, the sequence is empty.
    if (!::mkdtemp(base.data()))
        return ops;
    {
        // The block ends the Sandbox before rmdir below removes the folder.
        Sandbox sandbox(base);
        if (!sandbox.valid())
            return ops;
        // Now and then the watcher starts on a tree that is there already.
        const int before = draw.chance(0.3) ? 1 + draw.below(8) : 0;
        bool frozen = false;
        for (int i = 0; i < options.length; ++i) {
            if (i == before && before > 0)
                ops.push_back({Verb::Start, {}, {}});
            // A Freeze or Thaw uses up its iteration, so the result can hold fewer than length
            // operations.
            if (i >= before && draw.chance(0.1)) {
                frozen = !frozen;
                ops.push_back({frozen ? Verb::Freeze : Verb::Thaw, {}, {}});
                continue;
            }
            const Operation op = drawOperation(draw, TreeModel::walk(sandbox.watched()), options.without);
            // Operations that fail on the real tree, such as removing a missing entry, are
            // dropped.
            if (sandbox.apply(op))
                ops.push_back(op);
        }
        if (frozen)
            ops.push_back({Verb::Thaw, {}, {}});
    }
    ::rmdir(base.c_str());
    return ops;
}

} // namespace model
