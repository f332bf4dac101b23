#pragma once
// Replays a watcher's reports onto the tree as it was when watching began.
//
// Lines are the probe's: "kind\tname1\tname2" with absolute names. added inserts (an error if the
// entry is there already or its folder is not), removed erases the subtree and modified needs the
// entry (errors if it is absent), renamed a b moves a's subtree over b (an error if a is absent).
// An exchange is "renamed a b" directly followed by "renamed b a" while both are there; with b
// absent the pair is two plain renames, back and forth.
//
// "overflow F" says the watcher lost track beneath F and will list it again: from then on, what the
// replay cannot apply at or beneath F (added twice, removed while absent...) is noted but tolerated,
// since the listing reports differences from what the watcher believed, not from this model. The
// final comparison stays strict everywhere: once the listing is done nothing may be missing or left
// over, so nothing can be lost silently behind an overflow.
//
// A folder moved in from outside is reported as one addition: what it holds is not new (as on
// Windows), and the replay cannot know it. The sandbox names those entries "in-..." (a name the
// generator never makes), so reports on such an entry the story lacks are tolerated, and so is the
// entry missing at rest. Whatever is made beneath one later counts in full.

#include "tests/watcher/model/TreeModel.h"

#include <set>
#include <string>
#include <vector>

namespace model {

struct Report {
    std::string kind;
    std::string a; // relative to the watched folder; "" is the folder itself
    std::string b;
};

// The probe's line as a report; false for a line that is none or names something outside watched.
bool parseReport(const std::string& line, const std::string& watched, Report& out);

// The entry came in inside a moved-in folder (its own name starts with "in-").
bool heldWhenMovedIn(const std::string& path);

class Replay {
public:
    explicit Replay(TreeModel initial)
        : m_tree(std::move(initial))
    {
    }

    void apply(const std::vector<Report>& reports);

    const TreeModel& tree() const { return m_tree; }
    // Reports that do not fit the story, with their position (1-based).
    const std::vector<std::string>& errors() const { return m_errors; }
    // The same, beneath a folder the watcher had said overflow for, or about moved-in contents.
    const std::vector<std::string>& tolerated() const { return m_tolerated; }
    const std::set<std::string>& doubts() const { return m_doubts; }

private:
    void complain(std::size_t index, const Report& r, const std::string& path, const char* what);
    bool tolerable(const std::string& path) const;

    TreeModel m_tree;
    std::set<std::string> m_doubts;
    std::vector<std::string> m_errors;
    std::vector<std::string> m_tolerated;
};

} // namespace model
