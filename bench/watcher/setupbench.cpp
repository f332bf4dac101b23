// Setup benchmark: how long until a whole tree (by default "/") is watched, against inotifywait -r on
// the same folder (the peer, started as a program, until it says "Watches established"), and how long
// the main thread stood still meanwhile: a 10 ms timer on the watcher's thread, its longest gap from
// just before setActived to the end of the setup (the window would freeze for that long).
//
// With --programs the same watcher with the programs named is measured too, in each round before the
// other two (as root: the fanotify source, which sets one mark per file system and walks nothing).
// With --probe PROBE also the probe as a program of its own, with --programs and without, until it
// says "ready" on stderr: started as inotifywait is, so its start-up is counted as the peer's.
//
// Usage: setupbench [--programs] [--probe PROBE] [FOLDER] [ROUNDS]
#include "watcher/FileSystemWatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A program started until it says `word` on stderr; -1 when it failed (its message on stderr).
double programSetup(const std::vector<std::string>& command, const char* word)
{
    int err[2];
    if (pipe(err) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    std::vector<char*> argv;
    for (const std::string& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const auto t0 = Clock::now();
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        return -1;
    posix_spawn_file_actions_destroy(&fa);
    close(err[1]);
    std::string seen;
    char buf[4096];
    double took = -1;
    for (;;) {
        const ssize_t n = read(err[0], buf, sizeof buf);
        if (n <= 0)
            break;
        seen.append(buf, std::size_t(n));
        if (seen.find(word) != std::string::npos) {
            took = ms(Clock::now() - t0);
            break;
        }
    }
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
    close(err[0]);
    if (took < 0)
        std::printf("%s failed: %s\n", command[0].c_str(), seen.c_str());
    else if (seen.find("programsunnamed") != std::string::npos || seen.find("not named") != std::string::npos)
        std::printf("%s did not name the programs: %s\n", command[0].c_str(), seen.c_str());
    return took;
}

// inotifywait -r FOLDER until it has its watches in place.
double peerSetup(const std::string& folder)
{
    return programSetup(
        {"inotifywait", "-m", "-r", "-e", "create", "-e", "delete", "-e", "modify", "-e", "move", folder},
        "Watches established");
}

struct Ours {
    double setup; // setActived until the setup is done
    double call;  // setActived itself
    double stall; // longest gap of the 10 ms timer
    qint64 folders;
    bool unnamed; // programs were asked for and cannot be named: the figure is inotify's
};

Ours ourSetup(const std::string& folder, bool programs)
{
    TFileSystemWatcher w;
    w.setWatchedDir(folder);
    w.setNamePrograms(programs);
    w.setNotifyFilters({nfFileNameChange, nfDirNameChange, nfWriteChange});
    bool unnamed = false;
    w.setOnChange([&unnamed](TFileOperation op, const std::string&, const std::string&) {
        unnamed = unnamed || op == foProgramsUnnamed;
    });
    Ours r{};
    QTimer timer;
    timer.setInterval(10);
    auto last = Clock::now();
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        r.stall = std::max(r.stall, ms(now - last));
        last = now;
    });
    bool done = false;
    QObject::connect(&w, &TFileSystemWatcher::setupProgress, [&](qint64 n, bool d) {
        r.folders = n;
        done = d;
    });
    timer.start();
    last = Clock::now();
    const auto t0 = Clock::now();
    w.setActived(true);
    r.call = ms(Clock::now() - t0);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    r.setup = ms(Clock::now() - t0);
    // The gap still open when the setup ended counts too.
    r.stall = std::max(r.stall, ms(Clock::now() - last));
    // Whatever came before the setup was done has been handed over by now.
    QCoreApplication::processEvents();
    r.unnamed = unnamed;
    w.setActived(false);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool programs = false;
    std::string probe;
    while (!args.empty() && args[0].starts_with("--")) {
        if (args[0] == "--programs") {
            programs = true;
            args.erase(args.begin());
        } else if (args[0] == "--probe" && args.size() > 1) {
            probe = args[1];
            args.erase(args.begin(), args.begin() + 2);
        } else {
            std::fprintf(stderr, "usage: setupbench [--programs] [--probe PROBE] [FOLDER] [ROUNDS]\n");
            return 2;
        }
    }
    const std::string folder = !args.empty() ? args[0] : "/";
    const int rounds = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 3;
    // The diagnostics of folders that cannot be watched are not the figure.
    std::fflush(stderr);
    QCoreApplication app(argc, argv);
    std::vector<double> peer, setup, call, stall, named, namedCall, namedStall, probeNamed, probePlain;
    qint64 folders = 0;
    bool unnamed = false;
    for (int i = 0; i < rounds; ++i) {
        if (programs) {
            const Ours n = ourSetup(folder, true);
            named.push_back(n.setup);
            namedCall.push_back(n.call);
            namedStall.push_back(n.stall);
            unnamed = unnamed || n.unnamed;
            QThread::msleep(500);
        }
        const Ours o = ourSetup(folder, false);
        setup.push_back(o.setup);
        call.push_back(o.call);
        stall.push_back(o.stall);
        folders = o.folders;
        // Let go of the watches before the peer takes its own.
        QThread::msleep(500);
        peer.push_back(peerSetup(folder));
        QThread::msleep(500);
        if (!probe.empty()) {
            probeNamed.push_back(programSetup({probe, "--programs", folder}, "ready"));
            QThread::msleep(500);
            probePlain.push_back(programSetup({probe, folder}, "ready"));
            QThread::msleep(500);
        }
    }
    std::printf("folder %s, %d rounds (medians)\n", folder.c_str(), rounds);
    std::printf("%-46s %10.1f ms  (%lld folders watched)\n", "watcher: setActived until the setup is done",
                median(setup), static_cast<long long>(folders));
    std::printf("%-46s %10.1f ms\n", "inotifywait -r: until \"Watches established\"", median(peer));
    std::printf("%-46s %10.2f\n", "ratio watcher/inotifywait", median(peer) > 0 ? median(setup) / median(peer) : 0.0);
    std::printf("%-46s %10.1f ms\n", "setActived call (the main thread's share)", median(call));
    std::printf("%-46s %10.1f ms  (timer interval 10 ms)\n", "longest gap of the main thread's timer", median(stall));
    if (programs) {
        std::printf("%-46s %10.1f ms%s\n", "programs named: setActived until set up", median(named),
                    unnamed ? "  (NOT named: inotify's figure)" : "");
        std::printf("%-46s %10.4f\n", "ratio programs named/inotifywait",
                    median(peer) > 0 ? median(named) / median(peer) : 0.0);
        std::printf("%-46s %10.4f\n", "ratio programs named/watcher",
                    median(setup) > 0 ? median(named) / median(setup) : 0.0);
        std::printf("%-46s %10.1f ms\n", "programs named: setActived call", median(namedCall));
        std::printf("%-46s %10.1f ms\n", "programs named: longest gap of the timer", median(namedStall));
    }
    if (!probe.empty()) {
        std::printf("%-46s %10.1f ms\n", "watch-probe --programs: until \"ready\"", median(probeNamed));
        std::printf("%-46s %10.1f ms\n", "watch-probe: until \"ready\"", median(probePlain));
        std::printf("%-46s %10.4f\n", "ratio probe --programs/inotifywait",
                    median(peer) > 0 ? median(probeNamed) / median(peer) : 0.0);
        std::printf("%-46s %10.3f\n", "ratio probe/inotifywait",
                    median(peer) > 0 ? median(probePlain) / median(peer) : 0.0);
    }
    return 0;
}
