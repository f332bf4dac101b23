// The watcher's long model run: N random sequences (tests/watcher/model) run against watch-probe and,
// the same sequences, against inotifywait as the peer; prints how many of each were exact, and for the
// probe's failures (up to --shrink of them) a minimal failing operation list found by delta debugging.
// --ops runs one given list instead (--repeat times), to check a list or a fix.
//
// --without leaves verbs out of the sequences (lnover,mvin), to look past a failure known already.
//
// --programs runs the probe with --programs (fanotify, so as root: the fanotify source cannot be had
// as nobody) as the watcher under test, and the probe without it as one more peer; the sequences then
// make no unreadable folders, since root reads them all.
//
// --in-process runs each sequence on this build's change source driven in this process instead of
// the probe (tests/watcher/model/SourceRun.h): behind as the sequence says and behind throughout,
// with whole reads, the reads ending after each event in turn and one event per read. A sequence is
// wrong where any of these is, the same way every time, and is shrunk so; no peer is run. As root the
// source reads as nobody; with --programs it is the fanotify one, on a tmpfs of this process's own.
//
// Usage: watchmodel PROBE [--sequences N] [--first-seed S] [--length L] [--shrink K] [--scratch DIR]
//                         [--without VERB,...] [--no-peer] [--programs] [--in-process] [--ops LIST [--repeat R]]
#include "tests/watcher/model/ModelRun.h"
#include "tests/watcher/QuietFileSystem.h"
#include "tests/watcher/model/Generator.h"
#include "tests/watcher/model/Shrink.h"
#include "tests/watcher/model/SourceRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace model;
using wt::QuietFileSystem;

namespace {

int usage()
{
    std::fputs("usage: watchmodel PROBE [--sequences N] [--first-seed S] [--length L] [--shrink K] [--scratch DIR]\n"
               "                        [--without VERB,...] [--no-peer] [--programs] [--in-process]\n"
               "                        [--ops LIST [--repeat R]]\n",
               stderr);
    return 2;
}

const char* kindOf(const Verdict& v)
{
    return v.exact ? "exact" : v.stuck ? "stuck" : "wrong";
}

// The sequences (or the one list, opsText) with the source driven here.
int runInProcess(const std::string& scratch, bool programs, GeneratorOptions generator, unsigned firstSeed,
                 int sequences, int shrinkCount, const std::string& opsText, int repeat)
{
    ::mkdir(scratch.c_str(), 0755);
    if (::chmod(scratch.c_str(), 0755) != 0) {
        std::perror(scratch.c_str());
        return 2;
    }
    // Root reads every folder: the source reads as nobody so that an unreadable folder is one.
    const bool asNobody = ::geteuid() == 0 && !programs;
    if (!asNobody) {
        generator.without.push_back(Verb::Lock);
        generator.without.push_back(Verb::Unlock);
    }
    const uid_t reader = asNobody ? 65534 : 0;
    const char* const name = programs ? "fanotify source" : "inotify source";
    // One way of reading that went wrong, out of how many.
    auto report = [](const std::vector<SplitRun>& wrong, std::size_t runs) {
        std::printf("wrong in %zu of %zu ways of reading; %s:\n%s\n", wrong.size(), runs, wrong.front().how.c_str(),
                    wrong.front().verdict.describe().c_str());
    };
    if (!opsText.empty()) {
        std::vector<Operation> ops;
        std::string error;
        if (!parseOperations(opsText, ops, &error)) {
            std::fprintf(stderr, "watchmodel: not an operation: %s\n", error.c_str());
            return 2;
        }
        int exact = 0;
        for (int r = 0; r < repeat; ++r) {
            std::size_t runs = 0;
            const std::vector<SplitRun> wrong = wrongSplits(ops, scratch, programs, reader, &runs);
            exact += wrong.empty();
            std::printf("%s, run %d: %s\n", name, r + 1, wrong.empty() ? "exact" : "wrong");
            if (!wrong.empty())
                report(wrong, runs);
        }
        std::printf("%s: %d of %d runs exact in every way of reading\n", name, exact, repeat);
        return exact == repeat ? 0 : 1;
    }
    int exact = 0;
    int shrunk = 0;
    for (int i = 0; i < sequences; ++i) {
        const unsigned seed = firstSeed + static_cast<unsigned>(i);
        const auto ops = randomSequence(seed, scratch, generator);
        std::size_t runs = 0;
        const std::vector<SplitRun> wrong = wrongSplits(ops, scratch, programs, reader, &runs);
        if (wrong.empty()) {
            ++exact;
            continue;
        }
        std::printf("seed %u: wrong in %zu of %zu ways of reading\n", seed, wrong.size(), runs);
        if (shrunk < shrinkCount) {
            ++shrunk;
            int tried = 0;
            const std::vector<Operation> small = shrinkOperations(
                wrong.front().verdict.applied,
                [&](const std::vector<Operation>& candidate) -> std::optional<std::vector<Operation>> {
                    const std::vector<SplitRun> still = wrongSplits(candidate, scratch, programs, reader);
                    if (still.empty())
                        return std::nullopt;
                    return still.front().verdict.applied;
                },
                400, &tried);
            std::size_t smallRuns = 0;
            const std::vector<SplitRun> again = wrongSplits(small, scratch, programs, reader, &smallRuns);
            std::printf("seed %u, shrunk in %d runs to %zu operations: %s\n", seed, tried, small.size(),
                        toText(small).c_str());
            if (!again.empty())
                report(again, smallRuns);
        }
        std::fflush(stdout);
    }
    std::printf("%s: %d of %d sequences exact in every way of reading\n", name, exact, sequences);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string probe = argv[1];
    int sequences = 2000;
    unsigned firstSeed = 1;
    int shrinkCount = 10;
    int repeat = 1;
    bool withPeer = true;
    bool programs = false;
    bool inProcess = false;
    std::string scratch = "/tmp/quiverel-watchmodel";
    std::string opsText;
    GeneratorOptions generator;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--sequences" && hasValue)
            sequences = std::atoi(argv[++i]);
        else if (arg == "--first-seed" && hasValue)
            firstSeed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 0));
        else if (arg == "--length" && hasValue)
            generator.length = std::atoi(argv[++i]);
        else if (arg == "--shrink" && hasValue)
            shrinkCount = std::atoi(argv[++i]);
        else if (arg == "--scratch" && hasValue)
            scratch = argv[++i];
        else if (arg == "--ops" && hasValue)
            opsText = argv[++i];
        else if (arg == "--repeat" && hasValue)
            repeat = std::atoi(argv[++i]);
        else if (arg == "--without" && hasValue) {
            std::stringstream names(argv[++i]);
            for (std::string name; std::getline(names, name, ',');) {
                Verb verb;
                if (!verbNamed(name, verb))
                    return usage();
                generator.without.push_back(verb);
            }
        } else if (arg == "--no-peer")
            withPeer = false;
        else if (arg == "--programs")
            programs = true;
        else if (arg == "--in-process")
            inProcess = true;
        else
            return usage();
    }
    if (inProcess) {
        // Before anything else: the file system of its own needs a process without threads.
        if (programs && !QuietFileSystem::path().empty())
            scratch = QuietFileSystem::path() + "/watchmodel";
        return runInProcess(scratch, programs, generator, firstSeed, sequences, shrinkCount, opsText, repeat);
    }
    ::mkdir(scratch.c_str(), 0755);
    if (::chmod(scratch.c_str(), 0755) != 0) {
        std::perror(scratch.c_str());
        return 2;
    }
    // Root reads every folder: the watchers run as nobody so that an unreadable folder is one.
    const bool asNobody = ::geteuid() == 0 && std::system("command -v setpriv >/dev/null") == 0;
    const std::string runAs = asNobody ? "65534" : "";
    if (!asNobody || programs) {
        generator.without.push_back(Verb::Lock);
        generator.without.push_back(Verb::Unlock);
    }
    const RunOptions options{scratch, 5000};
    // The watcher under test; with --programs the probe without them is a peer.
    const Peer probePeerNow = programs ? probeProgramsPeer(probe) : probePeer(probe, runAs);
    std::vector<Peer> others;
    if (programs)
        others.push_back(probePeer(probe, runAs));
    if (withPeer)
        others.push_back(inotifywaitPeer(runAs));

    if (!opsText.empty()) {
        std::vector<Operation> ops;
        std::string error;
        if (!parseOperations(opsText, ops, &error)) {
            std::fprintf(stderr, "watchmodel: not an operation: %s\n", error.c_str());
            return 2;
        }
        std::vector<Peer> peers{probePeerNow};
        peers.insert(peers.end(), others.begin(), others.end());
        bool allExact = true;
        for (const Peer& peer : peers) {
            int exact = 0;
            for (int r = 0; r < repeat; ++r) {
                const Verdict v = runSequence(peer, ops, options);
                exact += v.exact;
                std::printf("%s, run %d: %s\n", peer.name.c_str(), r + 1, kindOf(v));
                if (!v.exact)
                    std::printf("%s\n", v.describe().c_str());
            }
            std::printf("%s: %d of %d runs exact\n", peer.name.c_str(), exact, repeat);
            allExact = allExact && exact == repeat;
        }
        return allExact ? 0 : 1;
    }

    int probeExact = 0;
    std::vector<int> othersExact(others.size(), 0);
    int shrunk = 0;
    for (int i = 0; i < sequences; ++i) {
        const unsigned seed = firstSeed + static_cast<unsigned>(i);
        const auto ops = randomSequence(seed, scratch, generator);
        const Verdict v = runSequence(probePeerNow, ops, options);
        probeExact += v.exact;
        for (std::size_t p = 0; p < others.size(); ++p)
            othersExact[p] += runSequence(others[p], ops, options).exact;
        if (!v.exact) {
            std::printf("seed %u: %s\n", seed, kindOf(v));
            if (shrunk < shrinkCount) {
                ++shrunk;
                int runs = 0;
                const Verdict small = shrink(probePeerNow, v, options, 400, &runs);
                std::printf("seed %u, shrunk in %d runs to %zu operations:\n%s\n", seed, runs, small.applied.size(),
                            small.describe().c_str());
            }
            std::fflush(stdout);
        }
    }
    std::printf("%s: %d of %d sequences exact\n", probePeerNow.name.c_str(), probeExact, sequences);
    for (std::size_t p = 0; p < others.size(); ++p)
        std::printf("%s: %d of %d sequences exact\n", others[p].name.c_str(), othersExact[p], sequences);
    // The command that runs the same sequences again.
    std::string command;
    for (int i = 0; i < argc; ++i)
        command += std::string(i ? " " : "") + argv[i];
    std::printf("(%s; watchers run as %s)\n", command.c_str(),
                programs ? (asNobody ? "nobody but the probe with --programs, without unreadable folders"
                                     : "this user, without unreadable folders")
                         : (asNobody ? "nobody" : "this user, without unreadable folders"));
    return 0;
}
