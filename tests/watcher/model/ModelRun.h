#pragma once
// One sequence of operations run against a real watcher: the watcher starts, the operations are
// applied (freeze and thaw stop and continue its process), a marker file shows when it has caught
// up, and its reports, replayed onto the tree as it was at the start, must give the tree as it is.

#include "tests/watcher/model/Operations.h"
#include "tests/watcher/model/TreeModel.h"

#include <string>
#include <vector>

namespace model {

// A watching program and how to read it.
struct Peer {
    std::string name;
    std::vector<std::string> command; // the watched folder is appended
    std::string readyWord;            // on stderr once watching has begun
    // The raw line the peer prints for a new file at path.
    std::string (*creationLine)(const std::string& path);
    // Raw lines into the probe's form ("kind\tname1\tname2").
    std::vector<std::string> (*translate)(const std::vector<std::string>& raw);
};

// build/watch-probe; runAs: "" for this user, else the uid (and gid) to run it as, through setpriv.
Peer probePeer(const std::string& probe, const std::string& runAs);
// build/watch-probe --programs as this user (fanotify needs root): its lines carry the program as a
// fourth field, which the reports leave out; the markers must name this process.
Peer probeProgramsPeer(const std::string& probe);
// inotifywait -m -r, its events mapped: CREATE added, DELETE removed, MOVED_FROM directly followed
// by MOVED_TO renamed (a lone one removed or added), MODIFY and CLOSE_WRITE modified.
Peer inotifywaitPeer(const std::string& runAs);

struct RunOptions {
    std::string scratch; // where each run makes its sandbox
    int markerTimeoutMs = 10000;
};

struct Verdict {
    bool exact = false;
    bool stuck = false;                 // the marker never came (or the peer did not start)
    std::vector<Operation> applied;     // what the system accepted, in order
    std::vector<std::string> lines;     // the peer's reports, "kind a [b]" relative, markers left out
    std::vector<std::string> errors;    // reports that do not fit the story
    std::vector<std::string> tolerated; // the same, beneath an overflow or moved in (Replay.h)
    std::vector<std::string> diff;      // replayed against real, at rest
    std::string problem;                // why the run could not be judged

    // Everything needed to see what went wrong: operations, reports, misfits and differences.
    std::string describe() const;
};

Verdict runSequence(const Peer& peer, const std::vector<Operation>& ops, const RunOptions& options);

// Replays lines in the probe's form (markers among them are left out) onto initial, the tree under
// watched when watching began, and compares the outcome with the disk: v's lines, errors,
// tolerated, diff and exact.
void judge(const std::vector<std::string>& lines, const std::string& watched, const TreeModel& initial, Verdict& v);

} // namespace model
