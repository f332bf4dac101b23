/*
 * Runs one operation sequence against a watching program and judges what it reported. runSequence
 * makes a temporary folder with a Sandbox inside it, applies the operations before Start, and
 * records the starting tree. It then starts the peer on the watched folder, and drive applies the
 * rest, with freeze and thaw stopping and continuing the process. Marker files named ".mark-N"
 * show when the peer has caught up. The peer's output is translated into the probe's
 * "kind\tname1\tname2" form, and judge replays it onto the starting tree and compares the result
 * with the disk, filling the one Verdict that settle, drive and judge all write to.
 */
#include "tests/watcher/model/ModelRun.h"

#include "tests/watcher/model/PeerProcess.h"
#include "tests/watcher/model/Replay.h"
#include "tests/watcher/model/TreeModel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace model {

namespace {

// How long start waits for the ready word on stderr; past this the run counts as stuck.
constexpr int StartTimeoutMs = 20000;
constexpr int FreezeTimeoutMs = 5000;
// A pump that brings nothing for this long ends the wait for late output after the last marker.
constexpr int QuietMs = 250;

// An empty runAs adds nothing, so the peer runs as this user; otherwise uid and gid are both set
// to runAs and supplementary groups are dropped, e.g. "1000" gives setpriv --reuid=1000
// --regid=1000 --clear-groups.
std::vector<std::string> setprivPrefix(const std::string& runAs)
{
    if (runAs.empty())
        return {};
    return {"setpriv", "--reuid=" + runAs, "--regid=" + runAs, "--clear-groups"};
}

std::string probeCreation(const std::string& path)
{
    // The trailing tab stands for the empty second name, so the whole line matches exactly what
    // the probe prints.
    return "added\t" + path + "\t";
}

std::vector<std::string> probeLines(const std::vector<std::string>& raw)
{
    // The probe already prints its own form, so nothing is changed.
    return raw;
}

// The markers are made by this process, which runs while they are read: named by pid and name.
std::string programsCreation(const std::string& path)
{
    // Worked out once per process: the pid and the first line of /proc/self/comm (at most 63
    // characters), without its newline.
    static const std::string self = [] {
        std::string comm;
        if (FILE* f = std::fopen("/proc/self/comm", "r")) {
            char buf[64] = {};
            if (std::fgets(buf, sizeof buf, f))
                comm = buf;
            std::fclose(f);
        }
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        return std::to_string(::getpid()) + " " + comm;
    }();
    // The second name stays empty and the program follows as the fourth field.
    return "added\t" + path + "\t\t" + self;
}

// The program, a fourth field, is not part of what is reported about the tree.
std::vector<std::string> programsLines(const std::vector<std::string>& raw)
{
    std::vector<std::string> out;
    out.reserve(raw.size());
    for (const std::string& line : raw) {
        const std::size_t first = line.find('\t');
        const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        const std::size_t third = second == std::string::npos ? second : line.find('\t', second + 1);
        // Keeps everything before the third tab, so "added\t/w/x\t\t12 t" becomes "added\t/w/x\t";
        // a line with fewer than three tabs stays whole because substr takes up to npos.
        out.push_back(line.substr(0, third));
    }
    return out;
}

std::string inotifyCreation(const std::string& path)
{
    return "CREATE\t" + path;
}

// "EVENTS\tPATH" lines as --format '%e\t%w%f' prints them.
std::vector<std::string> inotifyLines(const std::vector<std::string>& raw)
{
    std::vector<std::string> out;
    // True only when word is one whole comma-separated item, so "CREATE,ISDIR" has CREATE, while a
    // word that merely starts an item does not match it.
    auto has = [](const std::string& events, const char* e) {
        const std::string word = e;
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = events.find(',', from);
            if (events.compare(from, comma == std::string::npos ? std::string::npos : comma - from, word) == 0)
                return true;
            if (comma == std::string::npos)
                return false;
            from = comma + 1;
        }
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::size_t tab = raw[i].find('\t');
        // A line without a tab carries no path and is skipped.
        if (tab == std::string::npos)
            continue;
        const std::string events = raw[i].substr(0, tab);
        const std::string path = raw[i].substr(tab + 1);
        // MOVED_FROM is tested first, so a MOVED_FROM line is never counted as a creation. It
        // pairs only with a MOVED_TO on the very next line, which is then consumed; a lone one
        // counts as a removal.
        if (has(events, "MOVED_FROM")) {
            const std::size_t next = i + 1 < raw.size() ? raw[i + 1].find('\t') : std::string::npos;
            if (next != std::string::npos && has(raw[i + 1].substr(0, next), "MOVED_TO")) {
                out.push_back("renamed\t" + path + "\t" + raw[i + 1].substr(next + 1));
                ++i;
            } else {
                out.push_back("removed\t" + path + "\t");
            }
        } else if (has(events, "MOVED_TO") || has(events, "CREATE")) {
            // A MOVED_TO with no MOVED_FROM just before it means something came in from outside
            // the tree.
            out.push_back("added\t" + path + "\t");
        } else if (has(events, "DELETE")) {
            out.push_back("removed\t" + path + "\t");
        } else if (has(events, "MODIFY") || has(events, "CLOSE_WRITE")) {
            // A single write can give both MODIFY and CLOSE_WRITE, and so two modified reports.
            out.push_back("modified\t" + path + "\t");
        }
    }
    return out;
}

bool isMarkerLine(const std::string& line)
{
    // A marker is recognised by its name anywhere in the line, whichever field holds it.
    return line.find("/.mark-") != std::string::npos;
}

void append(std::string& s, const char* title, const std::vector<std::string>& items)
{
    // A section with no items is left out, title included.
    if (items.empty())
        return;
    s += title;
    s += ":\n";
    for (const std::string& i : items)
        s += "    " + i + "\n";
}

// Makes marker number serial and waits for its report, which comes after everything the watcher
// had to say about earlier changes. False, with v saying why, if it does not come.
bool settle(PeerProcess& process, const Peer& peer, const std::string& watched, int serial, const RunOptions& options,
            Verdict& v)
{
    // The serial grows with each call within a run, so each marker is a file the watcher has not
    // seen before.
    const std::string marker = watched + "/.mark-" + std::to_string(serial);
    // If creat fails it returns -1, and close(-1) fails as well, so one test covers both calls.
    if (::close(::creat(marker.c_str(), 0644)) != 0) {
        v.problem = "could not make the marker";
        return false;
    }
    // Ticks are read before the wait, so the message shows whether the watcher was busy or idle
    // while the marker went unreported.
    const long ticksBefore = process.cpuTicks();
    if (process.waitForLine(peer.creationLine(marker), options.markerTimeoutMs))
        return true;
    v.stuck = true;
    v.problem = "the marker was not reported within " + std::to_string(options.markerTimeoutMs) +
        " ms; the watcher used " + std::to_string(process.cpuTicks() - ticksBefore) +
        " clock ticks of processor time meanwhile";
    return false;
}

// Applies ops[next...] with the peer watching; false when the run cannot go on (v says why).
bool drive(PeerProcess& process, const Peer& peer, Sandbox& sandbox, const std::vector<Operation>& ops,
           std::size_t next, const RunOptions& options, Verdict& v)
{
    // frozen holds whether the process is stopped right now; Freeze and Thaw flip it.
    bool frozen = false;
    int marks = 0;
    for (; next < ops.size(); ++next) {
        const Operation& op = ops[next];
        bool ok = true;
        if (op.verb == Verb::Freeze || op.verb == Verb::Thaw) {
            // Freeze counts only when running and Thaw only when stopped; any other is skipped and
            // not recorded, so freeze, freeze stops the process once.
            ok = (op.verb == Verb::Freeze) != frozen;
            if (ok && !process.freeze(!frozen, FreezeTimeoutMs)) {
                v.problem = "could not " + toText(op) + " " + peer.name;
                return false;
            }
            frozen = frozen != ok;
        } else if (op.verb == Verb::Settle) {
            // A stopped watcher cannot report a marker, so settle while frozen is skipped.
            ok = !frozen;
            if (ok && !settle(process, peer, sandbox.watched(), ++marks, options, v))
                return false;
        } else {
            ok = sandbox.apply(op);
        }
        if (ok)
            v.applied.push_back(op);
    }
    // The process is continued before the final marker, which it could not report while stopped.
    if (frozen && !process.freeze(false, FreezeTimeoutMs)) {
        v.problem = "could not thaw " + peer.name;
        return false;
    }
    // The quiet after the last marker lets listings the watcher does once its queue is empty come.
    if (!settle(process, peer, sandbox.watched(), ++marks, options, v))
        return false;
    // Its result is not needed: whatever came in is already buffered for judge.
    process.waitForQuiet(QuietMs, options.markerTimeoutMs);
    return true;
}

} // namespace

// Marker lines are skipped. A line that does not parse as a report of the watched tree becomes an
// error. A "lost" difference for a path that heldWhenMovedIn accepts is counted as tolerated, not
// as a diff. exact ignores tolerated entries.
void judge(const std::vector<std::string>& lines, const std::string& watched, const TreeModel& initial, Verdict& v)
{
    std::vector<Report> reports;
    for (const std::string& line : lines) {
        if (isMarkerLine(line))
            continue;
        Report r;
        if (!parseReport(line, watched, r)) {
            v.errors.push_back("not a report of the watched tree: " + line);
            continue;
        }
        reports.push_back(r);
        // The readable form uses "." for an empty first name (the watched folder itself) and
        // leaves out an empty second name.
        v.lines.push_back(r.kind + " " + (r.a.empty() ? "." : r.a) + (r.b.empty() ? "" : " " + r.b));
    }
    Replay replay(initial);
    replay.apply(reports);
    std::set<std::string> unreadable;
    // Folders the walk cannot read are collected, so differences can account for their unknown
    // contents.
    const TreeModel real = TreeModel::walk(watched, &unreadable);
    v.errors.insert(v.errors.end(), replay.errors().begin(), replay.errors().end());
    v.tolerated = replay.tolerated();
    for (std::string& d : differences(replay.tree(), real, unreadable)) {
        // "lost " is five characters, so substr(5) is the rest of the difference.
        const bool unreported = d.rfind("lost ", 0) == 0 && heldWhenMovedIn(d.substr(5));
        (unreported ? v.tolerated : v.diff).push_back(std::move(d));
    }
    v.exact = v.problem.empty() && v.errors.empty() && v.diff.empty();
}

Peer probePeer(const std::string& probe, const std::string& runAs)
{
    auto command = setprivPrefix(runAs);
    command.push_back(probe);
    return {"watch-probe", command, "ready", probeCreation, probeLines};
}

Peer probeProgramsPeer(const std::string& probe)
{
    // Runs without the setpriv prefix, as this user.
    return {"probe --programs", {probe, "--programs"}, "ready", programsCreation, programsLines};
}

Peer inotifywaitPeer(const std::string& runAs)
{
    auto command = setprivPrefix(runAs);
    // Recursive and monitoring, limited to these events, printing in the two-field form that
    // inotifyLines reads.
    for (const char* a : {"inotifywait", "-m", "-r", "-e", "create", "-e", "delete", "-e", "move", "-e", "modify", "-e",
                          "close_write", "--format", "%e\t%w%f"})
        command.push_back(a);
    return {"inotifywait", command, "Watches established", inotifyCreation, inotifyLines};
}

std::string Verdict::describe() const
{
    std::string s = "operations: " + toText(applied) + "\n";
    if (!problem.empty())
        s += "problem: " + problem + "\n";
    append(s, "reports", lines);
    append(s, "reports that do not fit", errors);
    append(s, "tolerated (beneath an overflow, or moved in)", tolerated);
    // The heading tells whether the comparison was made after a marker timed out or with the
    // watcher at rest.
    append(s, stuck ? "when given up (not at rest), replayed against the disk" : "at rest, replayed against the disk",
           diff);
    return s;
}

Verdict runSequence(const Peer& peer, const std::vector<Operation>& ops, const RunOptions& options)
{
    Verdict v;
    ::umask(022);
    std::string base = options.scratch + "/run-XXXXXX";
    // mkdtemp fills in the XXXXXX of base in place, so base then names the folder it made.
    if (!::mkdtemp(base.data())) {
        v.problem = "no scratch folder under " + options.scratch;
        return v;
    }
    {
        Sandbox sandbox(base);
        const std::size_t next = sandbox.applyUntilStart(ops, v.applied);
        // The starting tree is taken after the operations before Start, as the watcher will first
        // see it.
        const TreeModel initial = TreeModel::walk(sandbox.watched());
        auto command = peer.command;
        command.push_back(sandbox.watched());
        PeerProcess process;
        if (!sandbox.valid()) {
            v.problem = "no sandbox in " + base;
        } else if (!process.start(command, peer.readyWord, StartTimeoutMs)) {
            v.stuck = true;
            v.problem = peer.name + " did not start: " + process.errors();
        } else {
            // Whether drive finished is not needed here: v.problem is set when it did not, which
            // keeps exact false, and the reports so far are still judged.
            drive(process, peer, sandbox, ops, next, options, v);
            process.stop();
            // stop comes first, so output still in the pipes is read before the lines are taken.
            judge(peer.translate(process.lines()), sandbox.watched(), initial, v);
        }
    }
    ::rmdir(base.c_str());
    return v;
}

} // namespace model
